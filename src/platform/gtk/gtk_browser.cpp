/*
 * Puts together the browser features around one web view and holds two helpers for them: one
 * derives a page's origin, the other places a bar in the window's box. It also filters navigations
 * by scheme. An address the view can show is left to the engine; another one is either handed to
 * the desktop or dropped with a diagnostic line, and the page stays.
 */
#include "platform/gtk/gtk_browser.h"

#include "base/diagnostic.h"
#include "base/log_text.h"
#include "platform/guard.h"
#include "platform/launcher.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace platform::gtk {

std::string origin_of(const char* uri) {
    if (!uri) return {};
    g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    // Addresses without a host, such as about: or data: ones, have no origin. Callers get an empty
    // string for them, as for null or unparsable input.
    if (!parsed || !g_uri_get_host(parsed) || !*g_uri_get_host(parsed)) return {};
    g_autofree char* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
    std::string origin = std::string(scheme) + "://" + g_uri_get_host(parsed);
    // GUri reports -1 when the address names no port, and the origin then has none either.
    if (g_uri_get_port(parsed) != -1) {
        origin += ':';
        origin += std::to_string(g_uri_get_port(parsed));
    }
    return origin;
}

void add_bar(GtkBox* box, GtkWidget* view, GtkWidget* bar, BarEdge edge) {
    gtk_widget_set_no_show_all(bar, TRUE);
    if (edge == BarEdge::Below) {
        gtk_box_pack_end(box, bar, FALSE, FALSE, 0);
        return;
    }
    gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
    int view_position = 0;
    gtk_container_child_get(GTK_CONTAINER(box), view, "position", &view_position, nullptr);
    // The bar was packed behind the view and now takes the view's place, pushing it down by one.
    // With the menu bar at 0 and the view at 1, the first bar lands at 1; a second one lands at 2,
    // between the first bar and the view.
    gtk_box_reorder_child(box, bar, view_position);
}

// Members are built in the order the struct declares them, so the scheme filter connects its
// decide-policy handler before the later members are constructed. GObject runs handlers in the
// order they were connected.
BrowserChrome::BrowserChrome(GtkWindow* window, GtkBox* box, WebKitWebView* view,
                             const std::filesystem::path& data_directory,
                             std::vector<std::string> own_schemes)
    : schemes(view, std::move(own_schemes)),
      downloads(window, box, view),
      permissions(window, box, view, data_directory / SiteSettings::kFileName),
      keys(window, box, view, data_directory / SiteSettings::kFileName) {}

namespace {

// What the view shows itself; any other scheme would replace the page with an error.
constexpr std::array<std::string_view, 6> kShownSchemes = {"http", "https", "about", "data", "blob", "file"};
// Handed to the desktop's default application when the user clicked them.
constexpr std::array<std::string_view, 4> kDesktopSchemes = {"mailto", "tel", "sms", "callto"};

// Compares exactly, so the scheme must already be in lower case.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view scheme) {
    return std::find(list.begin(), list.end(), scheme) != list.end();
}

}  // namespace

ExternalSchemes::ExternalSchemes(WebKitWebView* view, std::vector<std::string> own_schemes)
    : m_view(WEBKIT_WEB_VIEW(g_object_ref(view))), m_own_schemes(std::move(own_schemes)) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
}

ExternalSchemes::~ExternalSchemes() {
    // The handler holds a bare pointer to this object. The reference in m_view keeps the view
    // alive until the handler is gone.
    g_signal_handlers_disconnect_by_data(m_view.get(), this);
}

gboolean ExternalSchemes::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
    // FALSE leaves the decision to the next handler or to the engine's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* self = static_cast<ExternalSchemes*>(data);
    return guarded("external scheme", gboolean(FALSE), [&]() -> gboolean {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        g_autofree char* raw_scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
        if (!raw_scheme) return FALSE;
        // Schemes are case-insensitive, so "MAILTO:" has to match "mailto".
        g_autofree char* lowered = g_ascii_strdown(raw_scheme, -1);
        const std::string_view scheme(lowered);
        if (one_of(kShownSchemes, scheme) || std::find(self->m_own_schemes.begin(), self->m_own_schemes.end(),
                                                       scheme) != self->m_own_schemes.end())
            return FALSE;
        // From here on the page stays as it is, whatever becomes of the address.
        webkit_policy_decision_ignore(decision);
        // The order matters: an unlisted scheme is refused even when clicked, and a listed one
        // reaches the desktop only after the user gesture is confirmed.
        if (!one_of(kDesktopSchemes, scheme)) {
            base::diagnostic("not opening " + base::log_excerpt(uri) + ": the window shows no " +
                             std::string(scheme) + ": addresses and hands them to no application");
        } else if (!webkit_navigation_action_is_user_gesture(action)) {
            base::diagnostic("not opening " + base::log_excerpt(uri) +
                             ": the page asked without the user's click");
        } else if (auto opened = open_with_default_application(uri); !opened) {
            base::diagnostic("could not open " + base::log_excerpt(uri) + ": " + opened.error());
        }
        // The decision has been made above, so no further handler may act on it.
        return TRUE;
    });
}

}  // namespace platform::gtk
