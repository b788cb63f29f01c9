#pragma once

// Reloading a window's page: on F5 and Ctrl+R, and after a main-frame load that could not reach
// its server (platform/load_retry.h). Internal to src/platform/gtk.

#include "platform/gtk/backend.h"
#include "platform/load_retry.h"

#include <chrono>
#include <string>

namespace platform::gtk {

class PageReloader {
  public:
    // Watches `view`'s loads, and puts F5 and Ctrl+R on `window` as accelerators: they act only
    // when the page and the view leave the key unhandled, as the menu's shortcuts do. Made
    // before the view's first load, after the window's own navigation handler.
    PageReloader(GtkWindow* window, WebKitWebView* view);
    ~PageReloader();
    PageReloader(const PageReloader&) = delete;
    PageReloader& operator=(const PageReloader&) = delete;

    // Reloads the page; while an unreachable address waits for its next retry, retries it now.
    void reload();

  private:
    void failed(const char* uri, const GError* error);
    void retry();
    void end();
    void wait(std::chrono::milliseconds delay);

    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                   gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);
    static gboolean on_timer(gpointer self);
    static gboolean on_reload_key(GtkAccelGroup* group, GObject* window, guint key, GdkModifierType modifiers,
                                  gpointer self);

    // Our own references: the view's handlers and the keys' closures are removed from them in
    // the destructor, whatever has become of the window by then.
    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<GtkAccelGroup> m_keys;
    GObjectPtr<GNetworkMonitor> m_network;  // watched while an address waits for its server
    LoadRetries m_retries;
    std::string m_address;           // the address being retried while m_retries is active
    bool m_loading_address = false;  // a load of it has started and not failed yet
    guint m_timer = 0;
};

}  // namespace platform::gtk
