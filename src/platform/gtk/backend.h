#pragma once

// The GTK 3 + WebKitGTK 4.1 backend. Internal to src/platform/gtk.

#include "platform/platform.h"
#include "platform/task_queue.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace platform::gtk {

class GtkPlatform;
class PageReloader;
struct BrowserChrome;

// Holds one reference to a GObject of ours (members; locals use g_autoptr).
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Rendering and sandbox decisions taken from the machine (gtk_environment.cpp).
// True when WebKit would composite through a software GL renderer: no usable render node, or
// Mesa told to render in software. Reads a few file names and environment values only.
bool software_rendering_only();

// Whether bubblewrap can build the web process's sandbox here. Started early, read once when the
// web context is made; the answer comes within a bounded time.
class SandboxProbe {
  public:
    SandboxProbe();
    ~SandboxProbe();
    SandboxProbe(const SandboxProbe&) = delete;
    SandboxProbe& operator=(const SandboxProbe&) = delete;
    // Empty when the sandbox can be used, else why not (one line).
    std::optional<std::string> result();

  private:
    GPid m_child = 0;
    std::optional<std::optional<std::string>> m_result;
};

// A drag from outside the application over a web view, while it lasts. (At namespace scope:
// clang cannot default-construct a nested type with member initialisers inside its class.)
struct OutsideDrag {
    enum class Kind { Probing, Files, Other };
    GObjectPtr<GdkDragContext> context;
    Kind kind = Kind::Probing;
    std::vector<std::string> paths;
    bool entered = false;       // Enter was reported
    bool drop_pending = false;  // dropped before its data arrived
    int x = 0, y = 0;
    guint time = 0;
};

class GtkWebWindow final : public Window {
  public:
    GtkWebWindow(GtkPlatform& platform, WindowDescription description);
    ~GtkWebWindow() override;

    // Builds the native window and starts the load.
    std::expected<void, PlatformError> build(WebKitWebContext* context, const Menu* menu);

    const std::string& label() const override { return m_description.label; }
    std::string url() const override;
    std::uint64_t document() const override { return m_document; }
    // The URL of the main frame's current document, as it committed.
    const std::string& committed_uri() const { return m_committed_uri; }
    // The longest script message any document of the window may post.
    std::size_t largest_message() const;
    void evaluate_script(const std::string& script, std::function<void(ScriptResult)> done) override;
    void present() override;
    void present_for_launch(const std::string& activation_id) override;  // gtk_activation.cpp
    void complete_launch(const std::string& activation_id) override;
    void close() override;
    WindowState state() const override;
    void toggle_maximize() override;
    void toggle_devtools() override;
    void set_menu(const Menu* menu) override;
    void popup_menu(const Submenu& menu, const AboutRecord& about, std::optional<Point> at) override;
    bool used() const override { return m_used; }
    void show_update_bar(UpdateBar bar) override;

    WebKitWebView* view() const { return m_view; }
    GtkWidget* widget() const { return m_window; }
    // The handler this window registered for `scheme`, if any.
    const SchemeHandler* scheme_handler(const std::string& scheme) const;
    void destroy_native();

  private:
    // What an item does: a native action, or a report of the program's item with this tag.
    struct MenuBinding {
        GtkWebWindow* window;
        std::variant<MenuAction, std::uint64_t> target;
        AboutRecord about;
    };

    // A drag from outside the application while it is over the view. Whether it carries files
    // is known once its data has arrived (asked for on its first motion); until then neither
    // the page nor the application sees it.
    using OutsideDrag = gtk::OutsideDrag;

    GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators);
    void fill_menu(GtkWidget* shell, const std::vector<MenuEntry>& entries, const AboutRecord& about,
                   GtkAccelGroup* accelerators);
    GtkWidget* menu_entry(const MenuEntry& entry, const AboutRecord& about, GtkAccelGroup* accelerators);
    void bind(GtkWidget* item, std::variant<MenuAction, std::uint64_t> target, const AboutRecord& about);
    // Puts `menu` at the top of the window in place of the bar it has; returns its height.
    int install_menu_bar(const Menu* menu);
    void perform(const MenuBinding& binding, GtkMenuItem* item);
    void show_about(const AboutRecord& about);
    void connect_window_signals();
    void connect_drag_signals();
    // Notes the user's first key, click or scroll in the view (gtk_update_bar.cpp).
    void watch_use();
    void place(int width, int height);
    OutsideDrag* outside_drag(GdkDragContext* context);
    void files_arrived(GtkWidget* widget, OutsideDrag& drag);
    void drop_files(OutsideDrag& drag, guint time);

    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer self);
    static void on_scale_factor(GObject* widget, GParamSpec* property, gpointer self);
    static void on_menu_activate(GtkMenuItem* item, gpointer binding);
    static void on_popup_deactivate(GtkMenuShell* menu, gpointer);
    static gboolean on_use(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_update_bar_response(GtkInfoBar* bar, gint response, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_view_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                  gpointer self);
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                   gpointer self);
    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer self);
    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      GtkSelectionData* data, guint info, guint time, gpointer self);

    GtkPlatform& m_platform;
    WindowDescription m_description;
    GtkWidget* m_window = nullptr;    // a toplevel: GTK holds it until gtk_widget_destroy
    WebKitWebView* m_view = nullptr;  // owned by the window
    GObjectPtr<WebKitUserContentManager> m_content;
    GtkWidget* m_box = nullptr;               // owned by the window: the menu bar above the view
    GtkWidget* m_menu_bar = nullptr;          // owned by the box; null without a bar
    GtkAccelGroup* m_accelerators = nullptr;  // held by the window while the bar is there
    GdkWindowState m_state = GdkWindowState(0);
    int m_last_width = -1, m_last_height = -1, m_last_x = INT32_MIN, m_last_y = INT32_MIN;
    std::optional<OutsideDrag> m_drag;
    unsigned m_drag_generation = 0;  // counts drops and new drags, so a stale Leave is not sent
    // Expires with this object; lets queued tasks tell whether the window still exists.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // The main frame's last committed document: its URL and generation. Script messages are
    // taken only from a document of its origin, and are counted for it.
    std::string m_committed_uri;
    std::uint64_t m_document = 0;
    // Reloads on F5 and Ctrl+R, and after a load that could not reach its server (gtk_reload.h).
    std::unique_ptr<PageReloader> m_reloader;
    // Downloads, permission prompts, other schemes and the browser's keys (gtk_browser.h).
    std::unique_ptr<BrowserChrome> m_browser;
    // A key, click or scroll in the view since it was built.
    bool m_used = false;
    GtkWidget* m_update_bar = nullptr;  // owned by the box; null without one
    std::function<void()> m_update_action;
};

class GtkPlatform final : public Platform {
  public:
    explicit GtkPlatform(PlatformOptions options);
    ~GtkPlatform() override;

    std::expected<void, PlatformError> initialise();

    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> task) override { return m_tasks->push(std::move(task)); }
    void request_exit(int code) override;
    void set_event_handler(std::function<void(const Event&)> handler) override {
        m_handler = std::move(handler);
    }
    std::expected<void, PlatformError> set_menu(const Menu& menu) override;
    std::expected<Window*, PlatformError> create_window(WindowDescription description) override;
    std::vector<Monitor> monitors() const override;
    std::optional<Point> cursor_position() const override;
    Theme theme() const override;

    // Reports `event` to the handler; an exception from it is reported and the event dropped.
    void emit(const Event& event);
    // Called by a window whose native window is gone; releases it after its event.
    void window_destroyed(GtkWebWindow* window);
    // Decided once at start-up: web views then draw without GPU compositing.
    bool software_rendering() const { return m_software_rendering; }
    // The program's data folder, where the windows keep what the user decided per site.
    const std::filesystem::path& data_directory() const { return m_options.data_directory; }

  private:
    std::expected<WebKitWebContext*, PlatformError> context();
    void register_scheme(const std::string& scheme);
    void attach_task_source();
    void watch_signals();
    void watch_theme();
    // Reports ThemeChanged to every window when the theme differs from the last one reported.
    void theme_may_have_changed();
    // Takes the portal's colour scheme and sets the toolkit's dark preference by it.
    void follow_portal_scheme(guint32 scheme);
    static void on_theme_setting(GObject* settings, GParamSpec* property, gpointer self);
    static void on_portal_proxy(GObject* source, GAsyncResult* result, gpointer self);
    static void on_portal_read(GObject* source, GAsyncResult* result, gpointer self);
    static void on_portal_signal(GDBusProxy* proxy, const gchar* sender, const gchar* signal,
                                 GVariant* parameters, gpointer self);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    void answer_scheme_request(WebKitURISchemeRequest* request, bool& answered);

    PlatformOptions m_options;
    std::function<void(const Event&)> m_handler;
    std::unique_ptr<Menu> m_menu;
    GObjectPtr<WebKitWebContext> m_context;
    std::set<std::string> m_schemes;
    std::map<GtkWebWindow*, std::unique_ptr<GtkWebWindow>> m_windows;
    // Shared with scheme responders, which may outlive the platform on worker threads.
    std::shared_ptr<TaskQueue> m_tasks;
    GSource* m_task_source = nullptr;  // attached to the default context, destroyed with us
    std::vector<guint> m_signal_sources;
    std::thread::id m_main_thread = std::this_thread::get_id();
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::unique_ptr<SandboxProbe> m_sandbox_probe;
    bool m_software_rendering = false;
    bool m_exit_requested = false;
    int m_exit_code = 0;
    // The desktop's colour scheme from the settings portal: 0 no preference (or no portal),
    // 1 dark, 2 light. Read once at start and followed through its change signal.
    guint32 m_portal_scheme = 0;
    // The toolkit's own dark preference while the portal's scheme overrides it.
    std::optional<bool> m_own_prefer_dark;
    GObjectPtr<GDBusProxy> m_portal;
    GObjectPtr<GCancellable> m_portal_cancel{g_cancellable_new()};
    Theme m_theme = Theme::Light;  // the last theme reported
};

// Initialises GTK on the display and makes the platform; the module's entry point hands this
// out (module.cpp).
std::expected<std::unique_ptr<Platform>, PlatformError> create_platform(PlatformOptions options);

}  // namespace platform::gtk
