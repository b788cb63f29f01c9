#pragma once

// The page bridge: what every web view gets (the injected scripts, the `ipc` scheme, the `ipc`
// script-message handler) and the dispatch of page commands to the services. Reading requests is
// request.h's, encoding answers answer.h's, events to pages events.h's.

#include "app/app.h"
#include "app/page_link.h"
#include "bridge/channel.h"
#include "bridge/error.h"
#include "bridge/events.h"
#include "bridge/gate.h"
#include "bridge/menus.h"
#include "bridge/request.h"
#include "runtime/diagnostics.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bridge {

// The operating-system name the transport script carries.
inline constexpr std::string_view kOsName = "linux";
// A scheme request from a frame or document other than the one the window shows is answered
// this (status 403).
inline constexpr std::string_view kOtherDocumentText =
    "the request does not come from the document the window shows";
// The console error of a script message from a page that may call no command.
inline constexpr std::string_view kNoGrantsText =
    "script messages of this page are refused: it may call no command";
// Bodies and envelopes up to this size are parsed on the thread that received them; larger
// ones on a worker, so that no page holds the event loop up while its JSON is parsed.
inline constexpr std::size_t kParseInPlaceLimit = 64 * 1024;

// The text of a compiled-in resource (a page script).
inline std::string text_of(std::span<const unsigned char> resource) {
    return std::string(resource.begin(), resource.end());
}

// 16 bytes from the operating system's entropy source, in Z85 (20 characters).
std::expected<std::string, Error> make_invoke_key();

// A message that passed the gate and found its command, before its body is read.
struct Admission {
    app::Origin origin;
    std::vector<config::ResolvedCommand> entries;  // the grants that allowed it
    app::Command command;
};

// Why a message was not admitted: the answer it gets, or none (a wrong key: no answer at all).
using Refusal = std::optional<app::CommandAnswer>;

class Bridge final : public app::PageLink, public std::enable_shared_from_this<Bridge> {
  public:
    Bridge() = default;

    // Called once while the application is built: makes the invoke key and the permission
    // gate. An error ends start-up.
    std::expected<void, app::AppError> start(const app::App& app);
    // For tests: a known key.
    void start_with_key(const app::App& app, std::string invoke_key);

    // What every web view gets: the bridge's scripts ahead of the window's own, the `ipc`
    // scheme and the `ipc` script-message handler, bound to the window's label.
    void prepare_window(const app::App& app, platform::WindowDescription& description);

    // The window's events for its pages.
    void on_platform_event(const app::App& app, const platform::Event& event);

    // Whether closing the window `label` is left to its page (a page listener of the close
    // request registered for that window).
    bool holds_close(std::string_view label) const;

    // Transports.
    void handle_scheme_request(const app::App& app, const std::string& label, platform::SchemeRequest request,
                               platform::SchemeResponder responder);
    void handle_script_message(const app::App& app, const std::string& label,
                               platform::ScriptMessage message);

    // Both transports end here: origin, key, permission, routing, arguments, run, answer.
    void dispatch(const app::App& app, const std::string& label, Message message, app::Responder responder);
    // The part of dispatch that needs no body: origin, key, permission and routing. The channel
    // fetch, which needs only headers, is answered here.
    std::expected<Admission, Refusal> admit(const app::App& app, const std::string& label,
                                            const Message& message);
    // The rest, once the body is there: arguments, run, answer.
    void run(const app::App& app, const std::string& label, Admission admission, Message message,
             app::Responder responder);

    // The largest message a page of `origin` may send in the window: what the largest of its
    // granted commands takes; nothing when it is granted none.
    std::optional<std::size_t> message_limit(const app::App& app, const std::string& label,
                                             const app::Origin& origin) const;

    Events& events() { return *m_events; }
    const std::shared_ptr<ChannelQueue>& channels() const { return m_channels; }
    // The pages' menus; main thread only.
    Menus& menus() { return *m_menus; }
    const PermissionGate& gate() const { return *m_gate; }
    // Hands a script to the web view with the label, through the main loop; with a document,
    // the script runs only while the web view still shows that document.
    std::expected<void, Error> evaluate(const std::string& label, std::string script) const;
    std::expected<void, Error> evaluate(const std::string& label, std::optional<std::uint64_t> document,
                                        std::string script) const;
    // The same, for holders (channels, the listener book) that must not keep the bridge alive.
    Events::ScriptSink script_sink();
    // The channel that the command's argument `name` names ("__CHANNEL__:<callback id>"), to the
    // calling web view. Errors are the argument texts the page sees. Dropping the channel sends
    // its end message.
    std::expected<std::unique_ptr<Channel>, Error> open_channel(const app::Invocation& invocation,
                                                                std::string_view name);

    // What features reach pages through (app::PageLink).
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override;
    std::expected<std::unique_ptr<app::PageChannel>, std::string> open_page_channel(
        const app::Invocation& invocation, std::string_view name) override;

    // The bridge's scripts for one web view, in injection order.
    std::vector<std::string> scripts(const std::string& window_label, const std::string& webview_label) const;

  private:
    // A message that did not carry the key is dropped without an answer, and said so (a line at
    // most a second, whatever the page sends).
    void refuse_wrong_key(std::function<std::string()> command);
    // Runs the message's dispatch on the main thread.
    void dispatch_later(const app::App& app, const std::string& label, Message message,
                        app::Responder responder);
    // Reads an admitted scheme request's body, at most what its command takes, and runs it.
    void read_and_run(const app::App& app, const std::string& label, Admission admission, SchemeHead head,
                      platform::BodyReader read_body, platform::SchemeResponder responder);
    // Refuses a script message, with a console error in its document.
    void refuse_message(const std::string& label, std::uint64_t document, const std::string& text);

    std::string m_invoke_key;
    runtime::ThrottledDiagnostic m_wrong_key_lines;
    runtime::ThrottledDiagnostic m_other_frame_lines;
    runtime::ThrottledDiagnostic m_other_page_lines;
    app::WeakApp m_app;
    std::unique_ptr<PermissionGate> m_gate;
    std::unique_ptr<Events> m_events;
    std::shared_ptr<ChannelQueue> m_channels = std::make_shared<ChannelQueue>();
    std::shared_ptr<Menus> m_menus = std::make_shared<Menus>();
};

}  // namespace bridge
