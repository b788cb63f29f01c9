#include "base/ascii.h"
#include "platform/gtk/backend.h"
#include "platform/gtk/conversions.h"
#include "platform/gtk/gtk_browser.h"
#include "platform/gtk/gtk_reload.h"
#include "platform/guard.h"
#include "platform/resources/message_post_js.h"
#include "platform/resources/message_relay_js.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

namespace platform::gtk {

GtkWebWindow::GtkWebWindow(GtkPlatform& platform, WindowDescription description)
    : m_platform(platform), m_description(std::move(description)) {}

GtkWebWindow::~GtkWebWindow() {
    // The content manager can outlive the view inside WebKit; no message may reach us now.
    if (m_content) g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
        gtk_widget_destroy(m_window);
    }
}

void GtkWebWindow::destroy_native() {
    // The destroy handler hands this object back to the platform, which deletes it.
    if (m_window) gtk_widget_destroy(m_window);
}

namespace {

// The world of the script-message relay: the page's scripts and its frames cannot reach it.
constexpr const char* kMessageWorld = "tandemora-message-relay";

std::string script_text(std::span<const unsigned char> resource) {
    return std::string(resource.begin(), resource.end());
}

using base::replace_all;

void add_top_frame_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                 nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// A JavaScript string literal of the text.
std::string js_quoted(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            quoted += "\\u00";
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 0xF];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Scheme, host and port; URLs the engine reports, so written the same way for the same origin.
bool same_origin(const std::string& a, const std::string& b) {
    g_autoptr(GUri) first = g_uri_parse(a.c_str(), G_URI_FLAGS_NONE, nullptr);
    g_autoptr(GUri) second = g_uri_parse(b.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!first || !second) return false;
    return g_ascii_strcasecmp(g_uri_get_scheme(first), g_uri_get_scheme(second)) == 0 &&
           g_strcmp0(g_uri_get_host(first), g_uri_get_host(second)) == 0 &&
           g_uri_get_port(first) == g_uri_get_port(second);
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
    if (!value || !jsc_value_is_string(value)) return std::nullopt;
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", size);
}

}  // namespace

const SchemeHandler* GtkWebWindow::scheme_handler(const std::string& scheme) const {
    for (const auto& [name, handler] : m_description.schemes) {
        if (name == scheme) return &handler;
    }
    return nullptr;
}

std::expected<void, PlatformError> GtkWebWindow::build(WebKitWebContext* context, const Menu* menu) {
    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    if (m_description.user_agent) webkit_settings_set_user_agent(settings, m_description.user_agent->c_str());
    // Compositing through a software GL renderer makes the first paint slow and costs much
    // memory; drawing without it is faster there. Machines with a GPU keep WebKit's default.
    if (m_platform.software_rendering()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // Back and Forward load their page again instead of waking it from the engine's page cache:
    // the host forgets what a document registered (listeners, a close hold) once another
    // replaces it, and a woken page would never register again.
    webkit_settings_set_enable_page_cache(settings, FALSE);

    m_content.reset(webkit_user_content_manager_new());
    WebKitUserContentManager* content = m_content.get();
    // The handler is registered in a world of its own, where no frame of the page can reach it.
    // The main frame's document posts to itself; a relay in that world checks with the engine
    // that the post came from that very window and stamps the document's URL (PLATFORM_NOTES §5).
    if (m_description.message_handler) {
        const auto& name = m_description.message_handler->first;
        const std::string quoted_name = "\"" + name + "\"";
        const std::string marker = "\"__tandemora_message_" + name + "__\"";
        std::string post = script_text(resources::message_post_js);
        replace_all(post, "__HANDLER_NAME__", quoted_name);
        replace_all(post, "__MARKER__", marker);
        std::string relay = script_text(resources::message_relay_js);
        replace_all(relay, "__HANDLER_NAME__", quoted_name);
        replace_all(relay, "__MARKER__", marker);
        replace_all(relay, "__TOKEN__", js_quoted(m_description.message_token));
        std::string limits = "{";
        for (const auto& [origin, limit] : m_description.message_origin_limits)
            limits += (limits.size() > 1 ? ", " : "") + js_quoted(origin) + ": " + std::to_string(limit);
        replace_all(relay, "__ORIGIN_LIMITS__", limits + "}");
        replace_all(relay, "__LIMIT__", std::to_string(m_description.message_limit));
        add_top_frame_script(content, post, nullptr);
        add_top_frame_script(content, relay, kMessageWorld);
        g_signal_connect(content, ("script-message-received::" + name).c_str(), G_CALLBACK(on_script_message),
                         this);
        webkit_user_content_manager_register_script_message_handler_in_world(content, name.c_str(),
                                                                             kMessageWorld);
    }
    for (const auto& source : m_description.init_scripts) add_top_frame_script(content, source, nullptr);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", content, "settings", settings, nullptr));
    if (!m_view)
        return std::unexpected(PlatformError{PlatformErrorKind::Window, "failed to create the web view"});

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), m_description.title.c_str());
    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(m_box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), m_box);
    connect_window_signals();
    connect_drag_signals();
    watch_use();
    m_reloader = std::make_unique<PageReloader>(GTK_WINDOW(m_window), m_view);
    std::vector<std::string> own_schemes;
    for (const auto& [scheme, handler] : m_description.schemes) own_schemes.push_back(scheme);
    m_browser = std::make_unique<BrowserChrome>(GTK_WINDOW(m_window), GTK_BOX(m_box), m_view,
                                                m_platform.data_directory(), std::move(own_schemes));
    // The load starts before the menu bar and the window's geometry are made: the web and
    // network processes start up meanwhile, on the other cores.
    webkit_web_view_load_uri(m_view, m_description.url.c_str());

    // The menu bar sits inside the window, so the window grows by its height and the page
    // keeps the described viewport.
    const int menu_height = install_menu_bar(menu);

    const int width = m_description.inner_size.width;
    const int height = m_description.inner_size.height + menu_height;
    gtk_window_set_default_size(GTK_WINDOW(m_window), width, height);
    if (m_description.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = m_description.min_inner_size->width;
        geometry.min_height = m_description.min_inner_size->height + menu_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (m_description.centred) place(width, height);
    gtk_widget_show_all(m_window);
    return {};
}

void GtkWebWindow::place(int width, int height) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const int x = area.x + std::max(0, (area.width - width) / 2);
    const int y = area.y + std::max(0, (area.height - height) / 2);
    gtk_window_move(GTK_WINDOW(m_window), x, y);
}

void GtkWebWindow::connect_window_signals() {
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(m_window, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "size-allocate", G_CALLBACK(on_view_allocate), this);
}

// The document that can send messages is the committed one. From the start of a navigation
// the view's URI already names the page being requested, while the old document still runs
// and can still post; so the sender's URL is recorded here, when the new document commits.
void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<GtkWebWindow*>(data);
    guarded("load committed", [&] {
        const char* uri = webkit_web_view_get_uri(view);
        self->m_committed_uri = uri ? uri : "";
    });
    // A new document: what the previous one left behind goes with it. (emit stops the
    // handler's exceptions.)
    ++self->m_document;
    self->m_platform.emit(DocumentCommitted{self->label(), self->m_document});
}

// The page sees every key first. WebKit takes the key and, when neither the page nor the
// engine handles it, sends it back to the toplevel; only then do the menu accelerators run.
// So a page that handles Ctrl+Z keeps it, and no key acts twice.
gboolean GtkWebWindow::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    return guarded("key press", gboolean(TRUE), [&]() -> gboolean {
        if (gtk_window_propagate_key_event(GTK_WINDOW(widget), event)) return TRUE;
        gtk_window_activate_key(GTK_WINDOW(widget), event);
        return TRUE;  // the default handler would propagate the key a second time
    });
}

// A close request (the title bar, Close Window) may be held by the window's page; either way it
// is reported.
gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    bool keep_open = false;
    guarded("close request", [&] {
        if (self->m_description.keep_open_on_close) keep_open = self->m_description.keep_open_on_close();
    });
    self->m_platform.emit(CloseRequested{self->label()});
    return keep_open ? TRUE : FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // The view and the window may outlive this object inside GTK for a moment; none of their
    // signals may reach it once it is gone.
    if (self->m_view) g_signal_handlers_disconnect_by_data(self->m_view, self);
    if (self->m_window) g_signal_handlers_disconnect_by_data(self->m_window, self);
    self->m_window = nullptr;
    self->m_view = nullptr;
    self->m_box = nullptr;
    self->m_menu_bar = nullptr;
    self->m_update_bar = nullptr;
    self->m_accelerators = nullptr;
    guarded("window destroyed", [&] { self->m_platform.window_destroyed(self); });  // deletes self
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // Each move arrives one to three times; report it once. (emit stops the handler's
    // exceptions.)
    if (event->x != self->m_last_x || event->y != self->m_last_y) {
        self->m_last_x = event->x;
        self->m_last_y = event->y;
        const int scale = gtk_widget_get_scale_factor(self->m_window);
        self->m_platform.emit(WindowMoved{self->label(), event->x * scale, event->y * scale});
    }
    return FALSE;
}

// What the page sees resize is the web view, not the window around it and its menu bar.
void GtkWebWindow::on_view_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    const int scale = gtk_widget_get_scale_factor(widget);
    const int width = allocation->width * scale;
    const int height = allocation->height * scale;
    if (width == self->m_last_width && height == self->m_last_height) return;
    self->m_last_width = width;
    self->m_last_height = height;
    self->m_platform.emit(WindowResized{self->label(), width, height});
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->m_state = event->new_window_state;
    // Full screen is the page's alone, whether F11, the menu or the page asked for it.
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) && self->m_menu_bar)
        gtk_widget_set_visible(self->m_menu_bar, !(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN));
    return FALSE;
}

gboolean GtkWebWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->m_platform.emit(WindowFocusChanged{self->label(), event->in != 0});
    return FALSE;
}

// The factor changes when the window moves to a monitor of another scale, or the monitor's
// scale changes; the view keeps its logical size, so its physical size changes with it.
void GtkWebWindow::on_scale_factor(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!self->m_window || !self->m_view) return;
    const int scale = gtk_widget_get_scale_factor(self->m_window);
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(self->m_view)) * scale;
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(self->m_view)) * scale;
    self->m_platform.emit(ScaleChanged{self->label(), double(scale), width, height});
}

namespace {

// A click on a link with Control or Shift held, or with the middle button, asks to open it in a
// new window. WebKitGTK reports it as an ordinary navigation carrying the button and the
// modifiers, and with no window to open follows it in this view, replacing the page.
bool opens_new_window(WebKitNavigationAction* action) {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return false;
    return webkit_navigation_action_get_mouse_button(action) == 2 ||
           (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

}  // namespace

// New-window requests (a link with a target of its own, a Control-, Shift- or middle-click on a
// link) are refused: no window opens and the page stays.
gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer) {
    bool refuse = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        refuse = opens_new_window(webkit_navigation_policy_decision_get_navigation_action(navigation));
    }
    if (!refuse) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkWebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                     gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!self->m_view || !self->m_description.message_handler) return;
    guarded("script message", [&] {
        // Only the relay can post here: { url, body } from the main frame's document, or
        // { frame } when another frame tried.
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_object(value)) return;
        ScriptMessage message;
        message.document = self->m_document;
        if (auto frame = string_property(value, "frame")) {
            message.sender = ScriptMessage::Sender::OtherFrame;
            message.document_url = std::move(*frame);
            self->m_description.message_handler->second(std::move(message));
            return;
        }
        auto url = string_property(value, "url");
        auto body = string_property(value, "body");
        if (!url || !body || body->size() > self->largest_message()) return;
        // A document replaced by one of another origin (in another web process, whose commit
        // may overtake the old document's last messages) no longer speaks for this view.
        if (!same_origin(*url, self->m_committed_uri)) return;
        message.body = std::move(*body);
        message.document_url = std::move(*url);
        self->m_description.message_handler->second(std::move(message));
    });
}

std::size_t GtkWebWindow::largest_message() const {
    std::size_t largest = m_description.message_limit;
    for (const auto& [origin, limit] : m_description.message_origin_limits)
        largest = std::max(largest, limit);
    return largest;
}

std::string GtkWebWindow::url() const {
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri ? uri : "";
}

void GtkWebWindow::evaluate_script(const std::string& script, std::function<void(ScriptResult)> done) {
    if (!m_view) {
        done(std::unexpected(PlatformError{PlatformErrorKind::Window, "the window is closed"}));
        return;
    }
    auto* callback = new std::function<void(ScriptResult)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async_result, gpointer data) {
            std::unique_ptr<std::function<void(ScriptResult)>> finish(
                static_cast<std::function<void(ScriptResult)>*>(data));
            guarded("script result", [&] {
                g_autoptr(GError) error = nullptr;
                g_autoptr(JSCValue) value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async_result, &error);
                if (!value) {
                    (*finish)(std::unexpected(from_gerror(PlatformErrorKind::Script, error)));
                    return;
                }
                std::string json;
                if (!jsc_value_is_undefined(value)) {
                    g_autofree char* text = jsc_value_to_json(value, 0);
                    if (text) json = text;
                }
                (*finish)(std::move(json));
            });
        },
        callback);
}

void GtkWebWindow::present() {
    if (m_window) gtk_window_present(GTK_WINDOW(m_window));
}

void GtkWebWindow::close() {
    if (m_window) gtk_window_close(GTK_WINDOW(m_window));
}

WindowState GtkWebWindow::state() const {
    WindowState state;
    if (!m_window) return state;
    GtkWindow* window = GTK_WINDOW(m_window);
    const int scale = gtk_widget_get_scale_factor(m_window);
    const char* title = gtk_window_get_title(window);
    state.title = title ? title : "";
    state.scale_factor = scale;
    state.focused = gtk_window_is_active(window);
    // The window system's state now, not the last state event, which may still be on its way.
    GdkWindow* native = gtk_widget_get_window(m_window);
    const GdkWindowState flags = native ? gdk_window_get_state(native) : m_state;
    state.visible = gtk_widget_get_visible(m_window) && !(flags & GDK_WINDOW_STATE_WITHDRAWN);
    state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
    state.decorated = gtk_window_get_decorated(window);
    state.resizable = gtk_window_get_resizable(window);
    state.closable = gtk_window_get_deletable(window);
    // GTK 3 offers no way to take minimising away from a normal window; maximising needs a
    // window that can be resized.
    state.minimizable = true;
    state.maximizable = state.resizable;
    state.enabled = gtk_widget_get_sensitive(m_window);

    if (m_view) {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(m_view), m_window, 0, 0, &x, &y);
        state.webview_offset = {x * scale, y * scale};
        state.inner.size = {gtk_widget_get_allocated_width(GTK_WIDGET(m_view)) * scale,
                            gtk_widget_get_allocated_height(GTK_WIDGET(m_view)) * scale};
        state.inner.position = state.webview_offset;
    }
    if (!native) {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        state.outer.size = {width * scale, height * scale};
        return state;
    }
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(native, &origin_x, &origin_y);
    state.inner.position = {origin_x * scale + state.webview_offset.x,
                            origin_y * scale + state.webview_offset.y};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    state.outer = {{frame.x * scale, frame.y * scale}, {frame.width * scale, frame.height * scale}};
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native)) {
        state.monitor = to_monitor(monitor);
    }
    return state;
}

void GtkWebWindow::toggle_maximize() {
    if (!m_window || !gtk_window_get_resizable(GTK_WINDOW(m_window))) return;
    if (m_state & GDK_WINDOW_STATE_MAXIMIZED)
        gtk_window_unmaximize(GTK_WINDOW(m_window));
    else
        gtk_window_maximize(GTK_WINDOW(m_window));
}

void GtkWebWindow::toggle_devtools() {
    if (!m_view) return;
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    if (!webkit_settings_get_enable_developer_extras(settings))
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_view);
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
}

}  // namespace platform::gtk
