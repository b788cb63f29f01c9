#include "platform/gtk/gtk_browser.h"
#include "platform/guard.h"

#include <algorithm>

namespace platform::gtk {
namespace {

constexpr const char* kAllow = "allow";
constexpr const char* kBlock = "block";

// The permissions a request asks for, under the names the settings keep; empty for a request
// the window leaves to the engine (which refuses it).
std::vector<std::string> keys_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {"notifications"};
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {"location"};
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {"clipboard"};
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) return {"screen"};
        std::vector<std::string> keys;
        if (webkit_user_media_permission_is_for_video_device(media)) keys.push_back("camera");
        if (webkit_user_media_permission_is_for_audio_device(media)) keys.push_back("microphone");
        return keys;
    }
    return {};
}

// "<origin> wants to …", naming what it asks for.
std::string question(const std::string& origin, const std::vector<std::string>& keys) {
    auto has = [&](const char* key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    std::string what;
    if (has("notifications"))
        what = "show notifications";
    else if (has("location"))
        what = "know your location";
    else if (has("clipboard"))
        what = "read your clipboard";
    else if (has("screen"))
        what = "share your screen";
    else if (has("camera") && has("microphone"))
        what = "use your camera and microphone";
    else if (has("camera"))
        what = "use your camera";
    else
        what = "use your microphone";
    return origin + " wants to " + what;
}

}  // namespace

PermissionPrompts::PermissionPrompts(GtkWindow* window, GtkBox* box, WebKitWebView* view,
                                     std::filesystem::path settings)
    : m_window(window), m_view(WEBKIT_WEB_VIEW(g_object_ref(view))), m_settings(std::move(settings)) {
    m_bar =
        gtk_info_bar_new_with_buttons("Block", GTK_RESPONSE_REJECT, "Allow", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_widget_set_name(m_bar, "permission-prompt");
    gtk_info_bar_set_message_type(GTK_INFO_BAR(m_bar), GTK_MESSAGE_QUESTION);
    m_label = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(m_label), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(m_bar))), m_label);
    gtk_widget_show(m_label);
    add_bar(box, GTK_WIDGET(view), m_bar, BarEdge::Above);
    g_signal_connect(m_bar, "response", G_CALLBACK(on_response), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    // A click on one of the page's notifications brings the window to the front; the engine
    // shows them through the desktop's notification service.
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), window);
}

PermissionPrompts::~PermissionPrompts() {
    // The bar goes with the window, which may be gone already; its signals reach nobody then.
    g_signal_handlers_disconnect_by_data(m_view.get(), this);
    g_signal_handlers_disconnect_by_data(m_view.get(), m_window);
    for (auto& pending : m_queue) webkit_permission_request_deny(pending.request.get());
}

PermissionPrompts::Answer PermissionPrompts::stored_answer(const std::string& origin,
                                                           const std::vector<std::string>& keys) const {
    bool all_allowed = true;
    for (const auto& key : keys) {
        const auto value = m_settings.get(origin, key);
        if (value == kBlock) return Answer::Block;
        if (value != kAllow) all_allowed = false;
    }
    return all_allowed ? Answer::Allow : Answer::Ask;
}

gboolean PermissionPrompts::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                                  gpointer data) {
    auto* self = static_cast<PermissionPrompts*>(data);
    return guarded("permission request", gboolean(FALSE), [&]() -> gboolean {
        // Listing the devices follows the answer about the camera and the microphone; it is
        // never asked on its own.
        if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
            const bool known = self->stored_answer(self->m_origin, {"camera"}) == Answer::Allow ||
                               self->stored_answer(self->m_origin, {"microphone"}) == Answer::Allow;
            known ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
            return TRUE;
        }
        auto keys = keys_of(request);
        if (keys.empty() || self->m_origin.empty()) return FALSE;
        switch (self->stored_answer(self->m_origin, keys)) {
            case Answer::Allow:
                webkit_permission_request_allow(request);
                return TRUE;
            case Answer::Block:
                webkit_permission_request_deny(request);
                return TRUE;
            case Answer::Ask:
                break;
        }
        self->m_queue.push_back(
            Pending{GObjectPtr<WebKitPermissionRequest>(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))),
                    std::move(keys), self->m_origin, self->m_document});
        // One question at a time: a later one waits for the answer to the one on screen.
        if (self->m_queue.size() == 1) self->show_next();
        return TRUE;
    });
}

// Shows the front request, after answering from the settings those an earlier answer decided.
void PermissionPrompts::show_next() {
    while (!m_queue.empty()) {
        Pending& front = m_queue.front();
        const Answer answer =
            front.document != m_document ? Answer::Block : stored_answer(front.origin, front.keys);
        if (answer == Answer::Ask) {
            gtk_label_set_text(GTK_LABEL(m_label), question(front.origin, front.keys).c_str());
            gtk_widget_show(m_bar);
            return;
        }
        answer == Answer::Allow ? webkit_permission_request_allow(front.request.get())
                                : webkit_permission_request_deny(front.request.get());
        m_queue.pop_front();
    }
    gtk_widget_hide(m_bar);
}

void PermissionPrompts::on_response(GtkInfoBar*, gint response, gpointer data) {
    auto* self = static_cast<PermissionPrompts*>(data);
    guarded("permission answer", [&] {
        if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT)
            self->answered(response == GTK_RESPONSE_ACCEPT);
    });
}

void PermissionPrompts::answered(bool allow) {
    if (m_queue.empty()) return;
    Pending front = std::move(m_queue.front());
    m_queue.pop_front();
    // Kept even when the file cannot be written: this answer still holds for this request.
    for (const auto& key : front.keys) (void)m_settings.set(front.origin, key, allow ? kAllow : kBlock);
    allow ? webkit_permission_request_allow(front.request.get())
          : webkit_permission_request_deny(front.request.get());
    show_next();
}

// A request belongs to the document that made it: once another one is committed, what the old
// one asked is refused without a question.
void PermissionPrompts::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<PermissionPrompts*>(data);
    guarded("permission document", [&] {
        ++self->m_document;
        self->m_origin = origin_of(webkit_web_view_get_uri(view));
        self->drop_all();
    });
}

void PermissionPrompts::drop_all() {
    for (auto& pending : m_queue) webkit_permission_request_deny(pending.request.get());
    m_queue.clear();
    gtk_widget_hide(m_bar);
}

gboolean PermissionPrompts::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                                 gpointer window) {
    g_signal_connect_object(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer w) {
                                gtk_window_present(GTK_WINDOW(w));
                            }),
                            window, GConnectFlags(0));
    return FALSE;  // the engine shows it
}

}  // namespace platform::gtk
