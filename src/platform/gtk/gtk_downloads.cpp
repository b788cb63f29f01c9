/*
 * Shows the downloads of one web view as rows in a bar below it, and turns answers the view cannot
 * display into downloads. WebKit's signals drive it: "download-started" builds an Item,
 * "decide-destination" gives it a partial file, and "finished" moves that file to its final name
 * or discards it. A second path starts at a cancelled GET navigation, which is asked for again as
 * a hidden download and gets a visible row only if its head shows that it is one. The items, one
 * shared timer and the list of recent navigations live in DownloadBar, whose callbacks receive raw
 * pointers to it or to an Item.
 */
#include "base/diagnostic.h"
#include "base/log_text.h"
#include "platform/desktop_notification.h"
#include "platform/gtk/gtk_browser.h"
#include "platform/guard.h"
#include "platform/launcher.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace platform::gtk {

// How often a running download's row is refreshed: the engine reports every chunk it receives,
// which during a large download is far more often than a person can read.
constexpr guint kProgressIntervalMs = 250;
// Navigations remembered for their method; only the provisional one can be cancelled.
constexpr std::size_t kNavigationsKept = 8;

// One download and its row. Signal handlers and button callbacks hold its raw address, so it lives
// on the heap in m_items and must leave only through remove() or the destructor, which disconnect
// the download's handlers first.
struct DownloadBar::Item {
    DownloadBar* owner = nullptr;
    GObjectPtr<WebKitDownload> download;
    // Empty until a destination is chosen, and again once the file has been finished or discarded.
    // finished() treats an item that has none as one that produced no file.
    std::optional<PartialDownload> partial;
    std::string name;                  // shown until it has its final name
    std::filesystem::path final_path;  // once finished
    // Set on the first failure, refusal or rejected recheck. It stops later progress text and
    // failure reports from replacing the reason already shown.
    bool failed = false;
    // Set when "finished" arrives, after success and failure alike. Until then the item keeps the
    // timer running, and closing the window cancels its download.
    bool done = false;
    // A cancelled navigation asked for again: unseen until its head makes it a download.
    bool recheck = false;
    GtkWidget* row = nullptr;  // owned by the bar
    GtkWidget* label = nullptr;
    GtkWidget* progress = nullptr;
    GtkWidget* status = nullptr;
    GtkWidget* open = nullptr;
    GtkWidget* reveal = nullptr;
    GtkWidget* cancel = nullptr;
};

namespace {

// The callback gets `data` as a bare pointer, so whatever it points to must outlive the button.
GtkWidget* button(const char* text, GCallback clicked, gpointer data) {
    GtkWidget* widget = gtk_button_new_with_label(text);
    g_signal_connect(widget, "clicked", clicked, data);
    return widget;
}

// Returns a copy, because the buffer from GLib is freed on leaving. GLib counts in powers of 1000
// here: 1500000 bytes reads as 1.5 MB.
std::string size_text(guint64 bytes) {
    g_autofree char* text = g_format_size(bytes);
    return text;
}

}  // namespace

// Takes its own references to the view and its context, so both still exist when the destructor
// disconnects from them. The handlers get `this` as a bare pointer, so the object must not be
// moved or freed while they are connected.
DownloadBar::DownloadBar(GtkWindow* window, GtkBox* box, WebKitWebView* view)
    : m_window(window),
      m_view(WEBKIT_WEB_VIEW(g_object_ref(view))),
      m_context(WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(view)))) {
    m_bar = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_name(m_bar, "downloads");
    gtk_container_set_border_width(GTK_CONTAINER(m_bar), 4);
    add_bar(box, GTK_WIDGET(view), m_bar, BarEdge::Below);
    // Downloads are announced by the context, not by the view, so this handler also hears of those
    // that belong to other views.
    g_signal_connect(m_context.get(), "download-started", G_CALLBACK(on_download_started), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
}

DownloadBar::~DownloadBar() {
    // The timer and the handlers go before the items do: a callback arriving later would work on
    // freed memory.
    if (m_timer) g_source_remove(m_timer);
    g_signal_handlers_disconnect_by_data(m_context.get(), this);
    g_signal_handlers_disconnect_by_data(m_view.get(), this);
    for (auto& item : m_items) {
        // Disconnected before the cancel below, so the "failed" and "finished" that a cancel
        // brings no longer reach this item.
        g_signal_handlers_disconnect_by_data(item->download.get(), item.get());
        // A download still running when the window goes is stopped; its partial file goes with it.
        if (!item->done) webkit_download_cancel(item->download.get());
    }
}

// An answer the view cannot show is downloaded rather than dropped.
gboolean DownloadBar::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* self = static_cast<DownloadBar*>(data);
        WebKitURIRequest* request =
            webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        const char* uri = webkit_uri_request_get_uri(request);
        const char* method = webkit_uri_request_get_http_method(request);
        // A later cancellation reports only the address, so the method is noted here, while the
        // request is at hand. A request without a method counts as GET.
        self->m_navigations.emplace_back(uri ? uri : "", method ? method : "GET");
        // The ninth entry pushes out the oldest, so the list stays at eight.
        if (self->m_navigations.size() > kNavigationsKept) self->m_navigations.pop_front();
        // FALSE leaves the decision itself to WebKit; the navigation was only noted.
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
    // Only an answer with content: "no content" and errors are not files.
    const guint status =
        webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(response));
    if (status < 200 || status > 299 || status == 204 || status == 205) return FALSE;
    // Reached, for example, by a 200 whose type the view cannot show; a 404 or a 204 of the same
    // type has already returned above. TRUE then tells WebKit that the decision has been made.
    webkit_policy_decision_download(decision);
    return TRUE;
}

gboolean DownloadBar::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                     gpointer data) {
    // Only a load still waiting for its answer: a committed document is no download.
    if (event != WEBKIT_LOAD_STARTED) return FALSE;
    auto* self = static_cast<DownloadBar*>(data);
    guarded("navigation cancelled", [&] { self->navigation_cancelled(uri, error); });
    // The failure is only observed, so WebKit's own handling of it still runs.
    return FALSE;
}

// Asks again for a GET navigation that was cancelled before its answer, this time as a download.
// The new download stays hidden as a recheck until decide_destination() can judge its head.
void DownloadBar::navigation_cancelled(const char* uri, const GError* error) {
    if (!uri || !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
    const std::string address = uri;
    // Searched from the newest entry backwards, so when an address was visited twice the method of
    // the latest visit counts.
    const auto navigation = std::find_if(m_navigations.rbegin(), m_navigations.rend(),
                                         [&](const auto& entry) { return entry.first == address; });
    // Asking again is safe for a GET only, and only the web's own schemes answer with a head.
    if (navigation == m_navigations.rend() || navigation->second != "GET") return;
    if (!g_str_has_prefix(uri, "https://") && !g_str_has_prefix(uri, "http://")) return;
    // A reverse iterator's base() lies one past its element, so the next one's base() is the
    // element itself: for a match at index 1, navigation.base() is index 2 and
    // next(navigation).base() is index 1. Erasing the entry means it can cause only one new
    // request.
    m_navigations.erase(std::next(navigation).base());
    // The call returns a reference that the caller owns, so it goes into the pointer without
    // another g_object_ref.
    GObjectPtr<WebKitDownload> download(webkit_web_view_download_uri(m_view.get(), uri));
    if (!download) return;
    // "download-started" may come during the call above or after it. If it has come, started() has
    // already made a visible row, which is hidden again here; if not, the download waits in
    // m_rechecks for started() to recognise it.
    if (Item* item = item_of(download.get())) {
        // Announced while it was being made.
        item->recheck = true;
        gtk_widget_hide(item->row);
        if (std::none_of(m_items.begin(), m_items.end(), [](const auto& it) { return !it->recheck; }))
            gtk_widget_hide(m_bar);
    } else {
        m_rechecks.push_back(std::move(download));
    }
}

// What the view would have downloaded had the navigation gone on: an answer with content sent as
// an attachment, or one the view cannot show.
bool DownloadBar::is_download(WebKitDownload* download) const {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return true;  // no head to judge by: kept rather than lost
    const guint status = webkit_uri_response_get_status_code(response);
    if (status < 200 || status > 299 || status == 204 || status == 205) return false;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        char* disposition = nullptr;
        // On success the disposition string belongs to the caller, hence the g_free. Another
        // value, such as "inline", falls through to the check of the type.
        if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
            const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
            g_free(disposition);
            if (attachment) return true;
        }
    }
    const char* type = webkit_uri_response_get_mime_type(response);
    // An answer without a type counts as a download, since the view cannot be asked about it.
    return !type || !webkit_web_view_can_show_mime_type(m_view.get(), type);
}

// Compares object addresses. That is reliable because each item holds a reference, so the address
// of a listed download cannot be reused.
DownloadBar::Item* DownloadBar::item_of(WebKitDownload* download) {
    for (auto& item : m_items) {
        if (item->download.get() == download) return item.get();
    }
    return nullptr;
}

void DownloadBar::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<DownloadBar*>(data);
    // Every view of the context hears of every download; each takes its own.
    if (webkit_download_get_web_view(download) != self->m_view.get()) return;
    guarded("download started", [&] { self->started(download); });
}

// Builds the row, connects the download's signals and makes sure the timer runs. The item is added
// even for a recheck, whose row merely stays hidden.
void DownloadBar::started(WebKitDownload* download) {
    auto item = std::make_unique<Item>();
    item->owner = this;
    item->download.reset(WEBKIT_DOWNLOAD(g_object_ref(download)));
    item->name = "download";
    item->row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    item->label = gtk_label_new(item->name.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(item->label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(item->label), 40);
    item->progress = gtk_progress_bar_new();
    gtk_widget_set_valign(item->progress, GTK_ALIGN_CENTER);
    item->status = gtk_label_new("");
    // Moving the unique_ptr into m_items later does not move the Item, so this address stays valid
    // for the callbacks until the item is removed.
    Item* raw = item.get();
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    auto on_open = +[](GtkButton*, gpointer data) {
        auto* it = static_cast<Item*>(data);
        if (auto opened = open_with_default_application(it->final_path.string()); !opened)
            gtk_label_set_text(GTK_LABEL(it->status), opened.error().c_str());
    };
    auto on_reveal = +[](GtkButton*, gpointer data) {
        auto* it = static_cast<Item*>(data);
        // Copied, so that the reply below does not depend on the item still being in the list.
        const auto path = it->final_path;
        // A desktop without a file manager on the bus still gets the folder opened.
        show_items_in_file_manager({path}, [path](std::expected<void, RevealError> shown) {
            if (!shown) (void)open_with_default_application(path.parent_path().string());
        });
    };
    auto on_cancel =
        +[](GtkButton*, gpointer data) { webkit_download_cancel(static_cast<Item*>(data)->download.get()); };
    auto on_dismiss = +[](GtkButton*, gpointer data) {
        auto* it = static_cast<Item*>(data);
        if (!it->done) webkit_download_cancel(it->download.get());
        // Frees the item and destroys the row holding the clicked button, so nothing may use `it`
        // after this.
        it->owner->remove(*it);
    };
    item->open = button("Open", G_CALLBACK(on_open), raw);
    item->reveal = button("Show in Folder", G_CALLBACK(on_reveal), raw);
    item->cancel = button("Cancel", G_CALLBACK(on_cancel), raw);
    GtkWidget* dismiss = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(dismiss), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(dismiss, "Remove from the list");
    g_signal_connect(dismiss, "clicked", G_CALLBACK(on_dismiss), raw);
    gtk_box_pack_start(GTK_BOX(item->row), item->label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(item->row), item->progress, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(item->row), item->status, FALSE, FALSE, 0);
    // Widgets packed at the end are placed from the right inwards. The row therefore reads label,
    // progress, status, Open, Show in Folder, Cancel, dismiss.
    gtk_box_pack_end(GTK_BOX(item->row), dismiss, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(item->row), item->cancel, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(item->row), item->reveal, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(item->row), item->open, FALSE, FALSE, 0);
    gtk_widget_show_all(item->row);
    // Must follow gtk_widget_show_all, which would show these again. finished() reveals them once
    // there is a file to open.
    gtk_widget_hide(item->open);
    gtk_widget_hide(item->reveal);
    gtk_box_pack_start(GTK_BOX(m_bar), item->row, FALSE, FALSE, 0);
    // A download requested by navigation_cancelled() but not yet announced is recognised by its
    // address. The item has its own reference by now, so the one in m_rechecks can go.
    const auto recheck = std::find_if(m_rechecks.begin(), m_rechecks.end(),
                                      [&](const auto& pending) { return pending.get() == download; });
    if (recheck != m_rechecks.end()) {
        item->recheck = true;
        m_rechecks.erase(recheck);
        gtk_widget_hide(item->row);
    } else {
        gtk_widget_show(m_bar);
    }

    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), raw);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), raw);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), raw);
    m_items.push_back(std::move(item));
    // One timer serves the whole list. It clears m_timer when nothing is running, so the next
    // download starts a new one here.
    if (!m_timer) m_timer = g_timeout_add(kProgressIntervalMs, on_progress_timer, this);
}

gboolean DownloadBar::on_decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
    auto* item = static_cast<Item*>(data);
    return guarded("download destination", gboolean(TRUE), [&]() -> gboolean {
        return item->owner->decide_destination(*item, suggested) ? TRUE : FALSE;
    });
}

// The engine writes the partial file, made for this download alone: so it may replace it, and
// nothing else. (Left to itself the engine refuses an existing name, and removes that file while
// cleaning up.)
bool DownloadBar::decide_destination(Item& item, const char* suggested) {
    // This is the first point where the head of a recheck is judged. If it is a download, the item
    // becomes an ordinary one and its row appears.
    if (item.recheck) {
        if (!is_download(item.download.get())) {
            // A page after all: it goes, unseen, as the cancelled navigation went.
            item.failed = true;
            // With `failed` already set, the failure report caused by this cancel returns at once.
            // `recheck` stays set, so finished() removes the hidden row.
            webkit_download_cancel(item.download.get());
            return true;
        }
        item.recheck = false;
        show_row(item);
    }
    item.name = clean_download_name(suggested ? suggested : "");
    gtk_label_set_text(GTK_LABEL(item.label), item.name.c_str());
    auto partial = PartialDownload::create(download_folder(), item.name);
    if (!partial) {
        base::diagnostic("download of " + base::log_excerpt(item.name) + " refused: " + partial.error());
        webkit_download_cancel(item.download.get());
        item.failed = true;
        // Written after the cancel, so that the reason for the refusal is what the row ends up
        // showing.
        gtk_label_set_text(GTK_LABEL(item.status), partial.error().c_str());
        return true;
    }
    // The destination is set as a URI, so the path has to be converted first.
    g_autofree char* uri = g_filename_to_uri(partial->partial_path().c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(item.download.get(), TRUE);
    webkit_download_set_destination(item.download.get(), uri);
    // Kept in the item until finished() either moves it to the final name or discards it.
    item.partial = std::move(*partial);
    return true;
}

void DownloadBar::on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* item = static_cast<Item*>(data);
    guarded("download failed", [&] { item->owner->failed(*item, error); });
}

void DownloadBar::failed(Item& item, const GError* error) {
    // The first reason stands. This also keeps quiet the cancels that decide_destination() makes
    // itself.
    if (item.failed) return;
    item.failed = true;
    if (item.recheck) {
        // Failed before its head told whether it is a download at all.
        base::diagnostic(
            "navigation to " +
            base::log_excerpt(webkit_uri_request_get_uri(webkit_download_get_request(item.download.get()))) +
            " was cancelled and could not be asked for again: " +
            base::log_excerpt(error ? error->message : ""));
        return;
    }
    // A cancel by the user gets its own wording and no diagnostic, since nothing went wrong.
    const bool cancelled =
        g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    const std::string reason =
        cancelled ? "Cancelled" : std::string("Failed: ") + (error ? error->message : "");
    gtk_label_set_text(GTK_LABEL(item.status), reason.c_str());
    if (!cancelled)
        base::diagnostic("download of " + base::log_excerpt(item.name) +
                         " failed: " + base::log_excerpt(error ? error->message : ""));
}

void DownloadBar::on_finished(WebKitDownload*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    guarded("download finished", [&] { item->owner->finished(*item); });
}

// "finished" follows "failed" too: only a download that did not fail reaches its final name.
void DownloadBar::finished(Item& item) {
    // Set before anything else, so the timer skips the item from here on, whichever branch
    // follows.
    item.done = true;
    // Still a recheck at the end means that it was a page or that it failed before its head came.
    // The row was hidden all along, so the item goes without a trace; remove() frees it, hence the
    // immediate return.
    if (item.recheck) {
        if (item.partial) item.partial->discard();
        remove(item);
        return;
    }
    gtk_widget_hide(item.cancel);
    gtk_widget_hide(item.progress);
    // The row stays with the status written earlier, so the user can read why there is no file. A
    // download refused a partial file has none to discard.
    if (item.failed || !item.partial) {
        if (item.partial) item.partial->discard();
        item.partial.reset();
        return;
    }
    auto final_path = item.partial->finish();
    item.partial.reset();
    if (!final_path) {
        gtk_label_set_text(GTK_LABEL(item.status), ("Failed: " + final_path.error()).c_str());
        base::diagnostic("download of " + base::log_excerpt(item.name) + " failed: " + final_path.error());
        return;
    }
    // Set only on success, and before Open and Show in Folder become visible, since both rely on
    // it.
    item.final_path = *final_path;
    // The label takes the name from the final path, which replaces the one shown while the
    // download ran.
    const std::string name = final_path->filename().string();
    gtk_label_set_text(GTK_LABEL(item.label), name.c_str());
    gtk_label_set_text(GTK_LABEL(item.status),
                       size_text(webkit_download_get_received_data_length(item.download.get())).c_str());
    gtk_widget_show(item.open);
    gtk_widget_show(item.reveal);
    if (!gtk_window_is_active(m_window)) show_desktop_notification("Download complete", name);
}

gboolean DownloadBar::on_progress_timer(gpointer data) {
    auto* self = static_cast<DownloadBar*>(data);
    bool running = false;
    guarded("download progress", [&] {
        for (auto& item : self->m_items) {
            if (item->done) continue;
            running = true;
            self->update_progress(*item);
        }
    });
    // Returning G_SOURCE_REMOVE destroys the source, so m_timer is cleared with it. Otherwise the
    // destructor would remove an id that is gone, and started() would not start a new timer.
    if (running) return G_SOURCE_CONTINUE;
    self->m_timer = 0;
    return G_SOURCE_REMOVE;
}

void DownloadBar::update_progress(Item& item) {
    // Between "failed" and "finished" the item is not done yet; without this check the byte count
    // would overwrite the reason.
    if (item.failed) return;
    const double fraction = webkit_download_get_estimated_progress(item.download.get());
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(item.progress), fraction);
    gtk_label_set_text(GTK_LABEL(item.status),
                       size_text(webkit_download_get_received_data_length(item.download.get())).c_str());
}

void DownloadBar::show_row(Item& item) {
    gtk_widget_show(item.row);
    gtk_widget_show(m_bar);
}

// Ends the life of `item`, so callers must not touch it afterwards. The handlers and the row go
// first, because both hold its address.
void DownloadBar::remove(Item& item) {
    g_signal_handlers_disconnect_by_data(item.download.get(), &item);
    gtk_widget_destroy(item.row);
    m_items.remove_if([&](const std::unique_ptr<Item>& it) { return it.get() == &item; });
    // Hidden rechecks do not count, so the bar disappears once no visible row is left. An empty
    // list gives the same result.
    if (std::none_of(m_items.begin(), m_items.end(), [](const auto& it) { return !it->recheck; }))
        gtk_widget_hide(m_bar);
}

}  // namespace platform::gtk
