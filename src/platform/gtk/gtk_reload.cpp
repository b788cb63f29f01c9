#include "platform/gtk/gtk_reload.h"

#include "base/diagnostic.h"
#include "platform/gtk/conversions.h"
#include "platform/guard.h"

#include <utility>

namespace platform::gtk {
namespace {

constexpr std::pair<guint, GdkModifierType> kReloadKeys[] = {
    {GDK_KEY_F5, GdkModifierType(0)},
    {GDK_KEY_r, GDK_CONTROL_MASK},
};

}  // namespace

PageReloader::PageReloader(GtkWindow* window, WebKitWebView* view)
    : m_view(WEBKIT_WEB_VIEW(g_object_ref(view))), m_keys(gtk_accel_group_new()) {
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    for (const auto& [key, modifiers] : kReloadKeys) {
        gtk_accel_group_connect(m_keys.get(), key, modifiers, GtkAccelFlags(0),
                                g_cclosure_new(G_CALLBACK(on_reload_key), this, nullptr));
    }
    gtk_window_add_accel_group(window, m_keys.get());
}

PageReloader::~PageReloader() {
    if (m_timer) g_source_remove(m_timer);
    if (m_network) g_signal_handlers_disconnect_by_data(m_network.get(), this);
    g_signal_handlers_disconnect_by_data(m_view.get(), this);
    for (const auto& [key, modifiers] : kReloadKeys)
        gtk_accel_group_disconnect_key(m_keys.get(), key, modifiers);
}

void PageReloader::reload() {
    if (m_retries.active())
        retry();
    else
        webkit_web_view_reload(m_view.get());
}

void PageReloader::failed(const char* uri, const GError* error) {
    const LoadFailure failure = load_failure_of(error);
    if (failure == LoadFailure::Interrupted) return;  // what interrupted it has its own outcome
    m_loading_address = false;
    const bool first = !m_retries.active();
    const auto decision = m_retries.failed(failure);
    const std::string address = uri ? uri : "";
    if (decision.report) {
        base::diagnostic(load_failure_text(address, error && error->message ? error->message : "", failure));
    }
    if (!decision.retry_after || (first && address.empty())) {
        end();
        return;
    }
    if (first) m_address = address;
    wait(*decision.retry_after);
}

void PageReloader::wait(std::chrono::milliseconds delay) {
    if (m_timer) g_source_remove(m_timer);
    m_timer = g_timeout_add(static_cast<guint>(delay.count()), on_timer, this);
    if (!m_network) {
        m_network.reset(G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default())));
        g_signal_connect(m_network.get(), "network-changed", G_CALLBACK(on_network_changed), this);
    }
}

void PageReloader::retry() {
    if (m_timer) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
    m_loading_address = true;
    // The error page stands at the address that failed: reloading asks for it again without
    // adding an entry to the history for every try.
    if (g_strcmp0(webkit_web_view_get_uri(m_view.get()), m_address.c_str()) == 0) {
        webkit_web_view_reload(m_view.get());
    } else {
        webkit_web_view_load_uri(m_view.get(), m_address.c_str());
    }
}

void PageReloader::end() {
    m_retries.ended();
    m_address.clear();
    m_loading_address = false;
    if (m_timer) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
    if (m_network) {
        g_signal_handlers_disconnect_by_data(m_network.get(), this);
        m_network.reset();
    }
}

gboolean PageReloader::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer data) {
    guarded("load failed", [&] { static_cast<PageReloader*>(data)->failed(uri, error); });
    return FALSE;  // the view shows its own error page
}

// The retried address has its document: the retries are over. (The error page's own commit
// comes after its failure, when no load of the address is under way.)
void PageReloader::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<PageReloader*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && self->m_loading_address) self->end();
}

// Every main-frame navigation asks here first, the retries themselves included; the error page
// that stands meanwhile has no frames of its own. Any navigation elsewhere ends the retries.
gboolean PageReloader::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<PageReloader*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->m_retries.active()) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_is_redirect(action)) return FALSE;  // a load of the address goes on
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (g_strcmp0(uri, self->m_address.c_str()) != 0) {
        self->end();
    } else {
        // The address again (a retry, or the user's reload): no other retry while it loads.
        self->m_loading_address = true;
        if (self->m_timer) {
            g_source_remove(self->m_timer);
            self->m_timer = 0;
        }
    }
    return FALSE;
}

void PageReloader::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    auto* self = static_cast<PageReloader*>(data);
    if (available && self->m_timer) self->retry();
}

gboolean PageReloader::on_timer(gpointer data) {
    auto* self = static_cast<PageReloader*>(data);
    self->m_timer = 0;
    self->retry();
    return G_SOURCE_REMOVE;
}

gboolean PageReloader::on_reload_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    static_cast<PageReloader*>(data)->reload();
    return TRUE;
}

}  // namespace platform::gtk
