/*
 * Keeps the listeners of pages and of the host, and turns one emitted event into scripts for the
 * web views that listen to it and then into host calls. Every form of emit ends in emit_filtered,
 * which goes through the book under m_mutex, releases it and passes the event to deliver_to_host,
 * whose queue keeps the order of emission. A web view's book belongs to one document: listen
 * checks it, document_committed replaces it, and dispatch scripts are bound to it.
 * emit_window_event feeds platform events into the same path.
 */
#include "bridge/events.h"
#include "base/try.h"

#include "base/diagnostic.h"
#include "platform/guard.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace bridge {
namespace {

Error host_name_error(std::string_view event) {
    return Error::refused("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                          std::string(event));
}

bool has_label(EventTarget::Kind kind) {
    return kind == EventTarget::Kind::AnyLabel || kind == EventTarget::Kind::Window ||
           kind == EventTarget::Kind::Webview || kind == EventTarget::Kind::WebviewWindow;
}

}  // namespace

nlohmann::json EventTarget::to_json() const {
    // Indexed by the enum's value, so the order must be that of Kind's declaration: Window is 3
    // and gives names[3].
    static constexpr const char* names[] = {"Any", "AnyLabel", "App", "Window", "Webview", "WebviewWindow"};
    nlohmann::json out = {{"kind", names[static_cast<int>(kind)]}};
    if (has_label(kind)) out["label"] = label;
    return out;
}

// Reads back what to_json writes. A null label counts as missing, and a label given with Any or
// App is ignored, so the result equals one read without it.
std::expected<EventTarget, std::string> EventTarget::from_json(const nlohmann::json& value) {
    static constexpr std::pair<std::string_view, Kind> kinds[] = {
        {"Any", Kind::Any},       {"AnyLabel", Kind::AnyLabel}, {"App", Kind::App},
        {"Window", Kind::Window}, {"Webview", Kind::Webview},   {"WebviewWindow", Kind::WebviewWindow},
    };
    const char* variants = "`Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`";
    if (!value.is_object())
        return std::unexpected(std::string("invalid type: expected internally tagged enum EventTarget"));
    auto kind = value.find("kind");
    if (kind == value.end()) return std::unexpected(std::string("missing field `kind`"));
    if (!kind->is_string()) return std::unexpected(std::string("invalid type: expected variant identifier"));
    for (const auto& [name, found] : kinds) {
        if (*kind != name) continue;
        EventTarget target{found, {}};
        if (has_label(found)) {
            auto label = value.find("label");
            if (label == value.end() || label->is_null())
                return std::unexpected(std::string("missing field `label`"));
            if (!label->is_string()) return std::unexpected(std::string("invalid type: expected a string"));
            target.label = label->get<std::string>();
        }
        return target;
    }
    return std::unexpected("unknown variant `" + kind->get<std::string>() + "`, expected one of " + variants);
}

// Walks the name by code point. U8_NEXT moves i past what it reads and gives a negative c for
// ill-formed UTF-8, which fails the name. Quotes and backslashes fail too, and dispatch_script
// depends on that, since it puts the name between single quotes unescaped.
bool valid_event_name(std::string_view name) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = static_cast<int32_t>(name.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
        if (c == '-' || c == '/' || c == ':' || c == '_') continue;
        const auto category = u_charType(c);
        const bool numeric =
            category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
        if (!numeric && !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return false;
    }
    return true;
}

// Each test assumes that the ones before it did not answer. An event emitted to Window `main`
// reaches listeners for Any, AnyLabel `main` and Window `main`, but not those for Webview `main`
// or WebviewWindow `main`.
bool target_included(const EventTarget& emitted, const EventTarget& registered) {
    using Kind = EventTarget::Kind;
    if (emitted.kind == Kind::Any || registered.kind == Kind::Any) return true;
    if (emitted.kind == Kind::App) return registered.kind == Kind::App;
    if (registered.kind == Kind::App || registered.label != emitted.label) return false;
    if (emitted.kind == Kind::AnyLabel) return true;
    return registered.kind == Kind::AnyLabel || registered.kind == emitted.kind;
}

std::string registration_script(std::string_view event, std::uint32_t id, const EventTarget& target,
                                std::uint32_t handler) {
    const std::string table = "window['" + std::string(kListenersTable) + "']";
    const std::string entry = table + "['" + std::string(event) + "']";
    // The table and the event's object have no prototype, so an event named like an inherited
    // member, such as toString, is still undefined at first use. Both become fixed properties, and
    // defining them again with a new object would throw, hence the tests against void 0. The
    // listener's entry is configurable, so it can be deleted later.
    return "(function () {\n"
           "  if (" +
           table +
           " === void 0) {\n"
           "    Object.defineProperty(window, '" +
           std::string(kListenersTable) +
           "', { value: Object.create(null) });\n"
           "  }\n"
           "  if (" +
           entry +
           " === void 0) {\n"
           "    Object.defineProperty(" +
           table + ", '" + std::string(event) +
           "', { value: Object.create(null) });\n"
           "  }\n"
           "  Object.defineProperty(" +
           entry + ", '" + std::to_string(id) +
           "', {\n"
           "    value: { target: " +
           app::to_json_text(target.to_json()) + ", handlerId: " + std::to_string(handler) +
           " },\n"
           "    configurable: true\n"
           "  });\n"
           "})()";
}

// A page without the dispatch function ignores the script instead of raising an error. For ids 3
// and 7 the second argument is `[3,7]`: the host has already chosen the listeners.
std::string dispatch_script(std::string_view event, const nlohmann::json& payload,
                            const std::vector<std::uint32_t>& ids) {
    return "(function () { const fn = window['" + std::string(kDispatchFunction) + "']; fn && fn({event: '" +
           std::string(event) + "', payload: " + app::to_json_text(payload) + "}, " +
           app::to_json_text(nlohmann::json(ids)) + ") })()";
}

std::expected<std::uint32_t, Error> Events::listen(const std::string& webview_label, std::uint64_t document,
                                                   const std::string& event, const EventTarget& target,
                                                   std::uint32_t handler) {
    const std::uint32_t id = next_listener_id();
    // Held from the document check until the listener is in the book, so that document_committed
    // cannot come between them and have its fresh book filled for the old page.
    std::lock_guard lock(m_mutex);
    PageBook& book = m_book[webview_label];
    // A late command of a document that is gone must not leave a listener to the next one.
    if (book.document && *book.document != document) return std::unexpected(Error::page_gone());
    // If the sink fails, the book stays without the listener, so no event is addressed to an id
    // the page never registered.
    TRY_VOID(m_sink(webview_label, document, registration_script(event, id, target, handler)));
    book.document = document;
    book.events[event].push_back(PageListener{id, target});
    return id;
}

// Replaces the whole book, also for a label not seen before. With document 5 committed, a late
// listen call of document 4 finds 5 in the book and gets page_gone.
void Events::document_committed(const std::string& webview_label, std::uint64_t document) {
    std::lock_guard lock(m_mutex);
    m_book[webview_label] = PageBook{document, {}};
}

// Needs no web view label, because ids come from one counter. The entry in the page itself is not
// touched here.
void Events::unlisten(std::string_view event, std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    for (auto& [label, book] : m_book) {
        auto& events = book.events;
        auto found = events.find(event);
        if (found == events.end()) continue;
        std::erase_if(found->second, [&](const PageListener& listener) { return listener.id == id; });
        if (found->second.empty()) events.erase(found);
    }
}

std::expected<void, Error> Events::emit(std::string_view event, const nlohmann::json& payload) {
    return emit_to(EventTarget::any(), event, payload);
}

std::expected<void, Error> Events::emit_to(const EventTarget& target, std::string_view event,
                                           const nlohmann::json& payload) {
    // Captures the target by value: the filter is stored with the pending event and may run on
    // another thread after this call has returned.
    return emit_filtered(event, payload, [target](const EventTarget& registered) {
        return target_included(target, registered);
    });
}

// An error from the sink ends the emit at once: web views with later labels and the host listeners
// do not get the event.
std::expected<void, Error> Events::emit_filtered(std::string_view event, const nlohmann::json& payload,
                                                 const std::function<bool(const EventTarget&)>& include) {
    if (!valid_event_name(event)) return std::unexpected(host_name_error(event));
    {
        // Released before the host listeners run, so they can themselves listen, unlisten or emit.
        std::lock_guard lock(m_mutex);
        for (const auto& [label, book] : m_book) {
            auto found = book.events.find(event);
            if (found == book.events.end()) continue;
            std::vector<std::uint32_t> ids;
            for (const auto& listener : found->second) {
                if (include(listener.target)) ids.push_back(listener.id);
            }
            TRY_VOID(m_sink(label, book.document, dispatch_script(event, payload, ids)));
        }
    }
    deliver_to_host(Pending{std::string(event), payload, include});
    return {};
}

// One thread delivers at a time. When a listener emits, its event is queued and its call returns;
// the outer loop delivers it after the current one. An emit can therefore return before its host
// listeners have run.
void Events::deliver_to_host(Pending pending) {
    std::unique_lock lock(m_host_mutex);
    m_queue.push_back(std::move(pending));
    // Whoever is delivering already (this thread from inside a listener, or another thread)
    // delivers what is queued, in the order of emission.
    if (m_delivering) return;
    m_delivering = true;
    while (!m_queue.empty()) {
        Pending next = std::move(m_queue.front());
        m_queue.pop_front();
        // Copies, chosen when the event's turn comes and not when it was emitted. m_host may
        // change once the lock is released, and a listener removed meanwhile still runs for this
        // event.
        std::vector<HostListener> listeners;
        for (const auto& entry : m_host) {
            if (entry.event == next.event && next.include(entry.target)) listeners.push_back(entry.listener);
        }
        lock.unlock();
        for (const auto& listener : listeners) {
            const std::string where = "a host listener of " + next.event;
            platform::guarded(where.c_str(), [&] { listener(next.payload); });
        }
        lock.lock();
    }
    // Cleared under the same hold of the lock that saw the queue empty, so an event from another
    // thread is either taken by the loop or finds the flag down and starts its own delivery.
    m_delivering = false;
}

std::uint32_t Events::listen_host(std::string event, EventTarget target, HostListener listener) {
    const std::uint32_t id = next_listener_id();
    std::lock_guard lock(m_host_mutex);
    m_host.push_back(HostEntry{id, std::move(event), std::move(target), std::move(listener)});
    return id;
}

void Events::unlisten_host(std::uint32_t id) {
    std::lock_guard lock(m_host_mutex);
    std::erase_if(m_host, [&](const HostEntry& entry) { return entry.id == id; });
}

// Searches the books of all web views, since the label compared is the target's, not that of the
// web view that registered it. Listeners for Any or AnyLabel do not count.
bool Events::has_window_listener(std::string_view event, std::string_view label) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [webview, book] : m_book) {
        auto found = book.events.find(event);
        if (found == book.events.end()) continue;
        for (const auto& listener : found->second) {
            const auto kind = listener.target.kind;
            if ((kind == EventTarget::Kind::Window || kind == EventTarget::Kind::WebviewWindow) &&
                listener.target.label == label) {
                return true;
            }
        }
    }
    return false;
}

void emit_window_event(Events& events, const platform::Event& event) {
    using platform::FileDrag;
    // Most window events reach listeners of the window itself or of everything.
    auto for_window = [](std::string label) {
        // Narrower than target_included: a listener for AnyLabel with the window's label is not
        // accepted. The label is copied because the filter can outlive this call in the host
        // queue.
        return [label](const EventTarget& target) {
            using Kind = EventTarget::Kind;
            return target.kind == Kind::Any ||
                   ((target.kind == Kind::Window || target.kind == Kind::WebviewWindow) &&
                    target.label == label);
        };
    };
    auto emit = [&](std::string_view name, const nlohmann::json& payload,
                    const std::function<bool(const EventTarget&)>& include) {
        if (auto sent = events.emit_filtered(name, payload, include); !sent)
            base::diagnostic(sent.error().text);
    };
    if (const auto* resized = std::get_if<platform::WindowResized>(&event)) {
        emit("corvane://resize", {{"width", resized->width}, {"height", resized->height}},
             for_window(resized->label));
    } else if (const auto* moved = std::get_if<platform::WindowMoved>(&event)) {
        emit("corvane://move", {{"x", moved->x}, {"y", moved->y}}, for_window(moved->label));
    } else if (const auto* focus = std::get_if<platform::WindowFocusChanged>(&event)) {
        emit(focus->focused ? "corvane://focus" : "corvane://blur", nullptr, for_window(focus->label));
    } else if (const auto* close = std::get_if<platform::CloseRequested>(&event)) {
        emit("corvane://close-requested", nullptr, for_window(close->label));
    } else if (const auto* destroyed = std::get_if<platform::WindowDestroyed>(&event)) {
        emit("corvane://destroyed", nullptr, for_window(destroyed->label));
    } else if (const auto* scale = std::get_if<platform::ScaleChanged>(&event)) {
        emit("corvane://scale-change",
             {{"scaleFactor", scale->scale_factor},
              {"size", {{"width", scale->width}, {"height", scale->height}}}},
             for_window(scale->label));
    } else if (const auto* theme = std::get_if<platform::ThemeChanged>(&event)) {
        emit("corvane://theme-changed", theme->theme == platform::Theme::Dark ? "dark" : "light",
             for_window(theme->label));
    } else if (const auto* drag = std::get_if<FileDrag>(&event)) {
        // Drags use the wider rule of target_included, so they also reach AnyLabel and Webview
        // listeners with this label, which for_window leaves out.
        const EventTarget any_label = EventTarget::labelled(EventTarget::Kind::AnyLabel, drag->label);
        auto include = [any_label](const EventTarget& target) { return target_included(any_label, target); };
        const nlohmann::json position = {{"x", drag->x}, {"y", drag->y}};
        switch (drag->phase) {
            case FileDrag::Phase::Enter:
                emit("corvane://drag-enter", {{"paths", drag->paths}, {"position", position}}, include);
                break;
            case FileDrag::Phase::Over:
                emit("corvane://drag-over", {{"position", position}}, include);
                break;
            case FileDrag::Phase::Drop:
                emit("corvane://drag-drop", {{"paths", drag->paths}, {"position", position}}, include);
                break;
            case FileDrag::Phase::Leave:
                emit("corvane://drag-leave", nullptr, include);
                break;
        }
    }
}

}  // namespace bridge
