#pragma once

// The GTK 3 + WebKitGTK 4.1 backend. Internal to src/platform/gtk.

#include "platform/platform.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform::gtk {

class GtkPlatform;

// Queues `task` on the default main context; false once the loop has stopped.
bool post_to_main(std::function<void()> task);

class GtkWebWindow final : public Window {
public:
    GtkWebWindow(GtkPlatform& platform, WindowDescription description);
    ~GtkWebWindow() override;

    // Builds the native window and starts the load.
    std::expected<void, PlatformError> build(WebKitWebContext* context, const Menu* menu);

    const std::string& label() const override { return m_description.label; }
    std::string url() const override;
    void evaluate_script(const std::string& script, std::function<void(ScriptResult)> done) override;
    void present() override;
    void close() override;

    WebKitWebView* view() const { return m_view; }
    GtkWidget* widget() const { return m_window; }
    // The handler this window registered for `scheme`, if any.
    const SchemeHandler* scheme_handler(const std::string& scheme) const;
    void destroy_native();

private:
    struct MenuBinding {
        GtkWebWindow* window;
        MenuAction action;
        AboutRecord about;
    };

    GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators);
    void perform(const MenuBinding& binding);
    void show_about(const AboutRecord& about);
    void connect_window_signals();
    void connect_drag_signals();
    void place(int width, int height);

    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer self);
    static void on_menu_activate(GtkMenuItem* item, gpointer binding);
    static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      GtkSelectionData* data, guint info, guint time, gpointer self);

    GtkPlatform& m_platform;
    WindowDescription m_description;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr;  // owned reference
    std::vector<std::unique_ptr<MenuBinding>> m_bindings;
    GdkWindowState m_state = GdkWindowState(0);
    int m_last_width = -1, m_last_height = -1, m_last_x = INT32_MIN, m_last_y = INT32_MIN;
    bool m_dragging = false;
    bool m_drop_pending = false;
    unsigned m_drops = 0;
    // Expires with this object; lets queued tasks tell whether the window still exists.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    int m_drop_x = 0, m_drop_y = 0;
};

class GtkPlatform final : public Platform {
public:
    explicit GtkPlatform(PlatformOptions options);
    ~GtkPlatform() override;

    std::expected<void, PlatformError> initialise();

    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> task) override { return post_to_main(std::move(task)); }
    void request_exit(int code) override;
    void set_event_handler(std::function<void(const Event&)> handler) override { m_handler = std::move(handler); }
    std::expected<void, PlatformError> set_menu(const Menu& menu) override;
    std::expected<Window*, PlatformError> create_window(WindowDescription description) override;

    void emit(const Event& event);
    // Called by a window whose native window is gone; releases it after its event.
    void window_destroyed(GtkWebWindow* window);

private:
    std::expected<WebKitWebContext*, PlatformError> context();
    void register_scheme(const std::string& scheme);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

    PlatformOptions m_options;
    std::function<void(const Event&)> m_handler;
    std::unique_ptr<Menu> m_menu;
    WebKitWebContext* m_context = nullptr;
    std::set<std::string> m_schemes;
    std::map<GtkWebWindow*, std::unique_ptr<GtkWebWindow>> m_windows;
    bool m_running = false;
    bool m_exit_requested = false;
    int m_exit_code = 0;
};

}  // namespace platform::gtk
