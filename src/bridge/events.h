#pragma once

// Named events from the host to pages (and between pages): the listener book, the scripts
// that register and dispatch listeners in a page, target filtering, and host-side listeners.

#include "app/invocation.h"
#include "bridge/error.h"
#include "platform/events.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

inline constexpr std::string_view kListenersTable = "__internal_unstable_listeners_object_id__";
inline constexpr std::string_view kDispatchFunction = "__internal_unstable_listeners_function_id__";

struct EventTarget {
    enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
    Kind kind = Kind::Any;
    std::string label;  // for AnyLabel, Window, Webview and WebviewWindow

    static EventTarget any() { return {}; }
    static EventTarget labelled(Kind kind, std::string label) { return {kind, std::move(label)}; }
    nlohmann::json to_json() const;
    static std::expected<EventTarget, std::string> from_json(const nlohmann::json& value);
    bool operator==(const EventTarget&) const = default;
};

// Letters and digits in the Unicode sense, and "-", "/", ":", "_"; the empty name passes.
bool valid_event_name(std::string_view name);

// Whether a listener registered with `registered` receives an event emitted to `emitted`.
bool target_included(const EventTarget& emitted, const EventTarget& registered);

// The scripts the host evaluates in a page.
std::string registration_script(std::string_view event, std::uint32_t id, const EventTarget& target,
                                std::uint32_t handler);
std::string dispatch_script(std::string_view event, const nlohmann::json& payload,
                            const std::vector<std::uint32_t>& ids);

class Events {
  public:
    // Hands a script to the web view with the label, to be run only while its main frame still
    // shows the document of that generation (any document when none is given); an error when
    // it cannot be handed over.
    using ScriptSink = std::function<std::expected<void, Error>(
        const std::string& webview_label, std::optional<std::uint64_t> document, std::string script)>;
    using HostListener = std::function<void(const nlohmann::json& payload)>;

    explicit Events(ScriptSink sink) : m_sink(std::move(sink)) {}

    std::uint32_t next_listener_id() { return m_next_id.fetch_add(1); }

    // The `listen` command of the document `document` of the web view: registers in the page
    // first, then in the book. Refused once that document has been replaced.
    std::expected<std::uint32_t, Error> listen(const std::string& webview_label, std::uint64_t document,
                                               const std::string& event, const EventTarget& target,
                                               std::uint32_t handler);
    // The web view's main frame committed a new document: the previous one's listeners go.
    void document_committed(const std::string& webview_label, std::uint64_t document);
    void unlisten(std::string_view event, std::uint32_t id);

    // Host emit operations; the name is checked with the host's own text.
    std::expected<void, Error> emit(std::string_view event, const nlohmann::json& payload);
    std::expected<void, Error> emit_to(const EventTarget& target, std::string_view event,
                                       const nlohmann::json& payload);
    // Delivery to page listeners accepted by `include` (a target filter of our own), then to
    // host listeners accepted by it.
    std::expected<void, Error> emit_filtered(std::string_view event, const nlohmann::json& payload,
                                             const std::function<bool(const EventTarget&)>& include);

    // Host-side listeners; the id comes from the same counter as the pages'.
    std::uint32_t listen_host(std::string event, EventTarget target, HostListener listener);
    void unlisten_host(std::uint32_t id);

    // Whether a page listener of `event` registered for the window `label` (target Window or
    // WebviewWindow with that label) exists.
    bool has_window_listener(std::string_view event, std::string_view label) const;

  private:
    struct PageListener {
        std::uint32_t id;
        EventTarget target;
    };
    struct HostEntry {
        std::uint32_t id;
        std::string event;
        EventTarget target;
        HostListener listener;
    };
    struct Pending {
        std::string event;
        nlohmann::json payload;
        std::function<bool(const EventTarget&)> include;
    };
    void deliver_to_host(Pending pending);

    // The listeners of one web view's current document.
    struct PageBook {
        std::optional<std::uint64_t> document;  // unknown until a commit or a listener names it
        std::map<std::string, std::vector<PageListener>, std::less<>> events;  // in registration order
    };

    ScriptSink m_sink;
    std::atomic<std::uint32_t> m_next_id{0};
    // Guards m_book. Taken alone; page scripts are only queued while it is held.
    mutable std::mutex m_mutex;
    // web view label → its document's listeners.
    std::map<std::string, PageBook, std::less<>> m_book;
    // Guards m_host, m_queue and m_delivering. Never held while a host listener runs.
    std::mutex m_host_mutex;
    std::vector<HostEntry> m_host;
    std::deque<Pending> m_queue;
    bool m_delivering = false;
};

// The page events of a window's event (resized, moved, focused, closing, dropped files…), to the
// listeners of that window or of everything.
void emit_window_event(Events& events, const platform::Event& event);

}  // namespace bridge
