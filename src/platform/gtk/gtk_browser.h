#pragma once

// What a browser tab gives a page and the window gives it too: downloads the user sees and that
// never destroy a file, permission prompts remembered per site, links of other schemes handed to
// the desktop, and the browser's own keys (find, print, zoom, back and forward). Native bars
// beside the web view, never inside the page. Internal to src/platform/gtk.

#include "platform/download_files.h"
#include "platform/gtk/backend.h"
#include "platform/site_settings.h"

#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform::gtk {

// "scheme://host[:port]" of an address the engine reports; empty when it has no host.
std::string origin_of(const char* uri);

// Native bars share the window's vertical box with the menu bar and the view: Above stacks a bar
// right above the view (below the menu bar and the bars added before), Below right under it.
// The bar starts hidden and is not shown by a show_all of the window.
enum class BarEdge { Above, Below };
void add_bar(GtkBox* box, GtkWidget* view, GtkWidget* bar, BarEdge edge);

// The downloads of one view: each one gets its destination here and a row in a bar under the
// view with its name, progress and, when done, "Open" and "Show in Folder" (or why it failed).
//
// A main-frame navigation is only known to be a download once its answer's head arrives; the
// engine cancels it silently when the next navigation starts before then (a second click on a
// slow link, a `download` link clicked meanwhile). So a GET navigation cancelled that way is
// asked for once more as a download and kept only when its head makes it one; anything else is
// dropped without a row, as the cancelled page would have been.
class DownloadBar {
  public:
    DownloadBar(GtkWindow* window, GtkBox* box, WebKitWebView* view);
    ~DownloadBar();
    DownloadBar(const DownloadBar&) = delete;
    DownloadBar& operator=(const DownloadBar&) = delete;

  private:
    struct Item;
    void started(WebKitDownload* download);
    bool decide_destination(Item& item, const char* suggested);
    void failed(Item& item, const GError* error);
    void finished(Item& item);
    void update_progress(Item& item);
    void remove(Item& item);
    Item* item_of(WebKitDownload* download);
    void navigation_cancelled(const char* uri, const GError* error);
    bool is_download(WebKitDownload* download) const;
    void show_row(Item& item);

    static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
    static void on_failed(WebKitDownload* download, GError* error, gpointer self);
    static void on_finished(WebKitDownload* download, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                   gpointer self);
    static gboolean on_progress_timer(gpointer self);

    GtkWindow* m_window;  // the toplevel, which outlives this object's widgets
    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<WebKitWebContext> m_context;
    GtkWidget* m_bar = nullptr;  // owned by the box
    std::list<std::unique_ptr<Item>> m_items;
    guint m_timer = 0;  // refreshes progress while a download runs
    // The latest navigations' addresses and methods, newest last, to tell a cancelled GET.
    std::deque<std::pair<std::string, std::string>> m_navigations;
    // Cancelled navigations asked for again whose download has not been announced yet.
    std::vector<GObjectPtr<WebKitDownload>> m_rechecks;
};

// Permission requests of one view's pages, asked one at a time in a bar above the view and kept
// per origin and permission in the site settings.
class PermissionPrompts {
  public:
    PermissionPrompts(GtkWindow* window, GtkBox* box, WebKitWebView* view, std::filesystem::path settings);
    ~PermissionPrompts();
    PermissionPrompts(const PermissionPrompts&) = delete;
    PermissionPrompts& operator=(const PermissionPrompts&) = delete;

  private:
    struct Pending {
        GObjectPtr<WebKitPermissionRequest> request;
        std::vector<std::string> keys;  // the permissions it asks for, as kept in the settings
        std::string origin;
        std::uint64_t document = 0;
    };
    enum class Answer { Allow, Block, Ask };
    Answer stored_answer(const std::string& origin, const std::vector<std::string>& keys) const;
    void show_next();
    void answered(bool allow);
    void drop_all();

    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                          gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_response(GtkInfoBar* bar, gint response, gpointer self);
    static gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                                         gpointer window);

    GtkWindow* m_window;
    GObjectPtr<WebKitWebView> m_view;
    SiteSettings m_settings;
    GtkWidget* m_bar = nullptr;    // a GtkInfoBar, owned by the box
    GtkWidget* m_label = nullptr;  // owned by the bar
    std::deque<Pending> m_queue;   // the front one is shown
    std::string m_origin;          // of the main frame's committed document
    std::uint64_t m_document = 0;  // counts committed documents
};

// The browser's keys, each acting only when the page and the view leave it unhandled: Ctrl+F
// (a find bar above the view), Ctrl+P, Ctrl+plus/minus/0 and Ctrl+wheel (zoom, kept per origin);
// and back and forward on Alt+Left/Right and the mouse's buttons, which the engine never leaves.
// Also turns on spell-checking in the locale's languages.
class BrowserKeys {
  public:
    BrowserKeys(GtkWindow* window, GtkBox* box, WebKitWebView* view, std::filesystem::path settings);
    ~BrowserKeys();
    BrowserKeys(const BrowserKeys&) = delete;
    BrowserKeys& operator=(const BrowserKeys&) = delete;

  private:
    void open_find();
    void close_find();
    void search(bool backwards);
    void zoom(int step);  // +1, -1, or 0 to reset

    static gboolean on_key(GtkAccelGroup* group, GObject* window, guint key, GdkModifierType modifiers,
                           gpointer self);
    static gboolean on_button(GtkWidget* view, GdkEventButton* event, gpointer self);
    static gboolean on_history_key(GtkWidget* view, GdkEventKey* event, gpointer self);
    static gboolean on_scroll(GtkWidget* view, GdkEventScroll* event, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_find_changed(GtkSearchEntry* entry, gpointer self);
    static gboolean on_find_key(GtkWidget* entry, GdkEventKey* event, gpointer self);
    static void on_counted(WebKitFindController* finder, guint count, gpointer self);
    static void on_not_found(WebKitFindController* finder, gpointer self);

    GtkWindow* m_window;
    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<GtkAccelGroup> m_keys;
    SiteSettings m_settings;
    std::string m_origin;
    GtkWidget* m_find_bar = nullptr;  // owned by the box
    GtkWidget* m_find_entry = nullptr;
    GtkWidget* m_find_count = nullptr;
};

// A main-frame navigation to a scheme the view cannot show never replaces the page: mail,
// telephone and messaging links the user clicked go to the desktop's default handler, anything
// else is refused with one diagnostic line.
class ExternalSchemes {
  public:
    // `own_schemes`: the custom schemes the view answers itself.
    ExternalSchemes(WebKitWebView* view, std::vector<std::string> own_schemes);
    ~ExternalSchemes();
    ExternalSchemes(const ExternalSchemes&) = delete;
    ExternalSchemes& operator=(const ExternalSchemes&) = delete;

  private:
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    GObjectPtr<WebKitWebView> m_view;
    std::vector<std::string> m_own_schemes;
};

// All of the above for one window, made with the view before its first load.
struct BrowserChrome {
    BrowserChrome(GtkWindow* window, GtkBox* box, WebKitWebView* view,
                  const std::filesystem::path& data_directory, std::vector<std::string> own_schemes);
    ExternalSchemes schemes;
    DownloadBar downloads;
    PermissionPrompts permissions;
    BrowserKeys keys;
};

}  // namespace platform::gtk
