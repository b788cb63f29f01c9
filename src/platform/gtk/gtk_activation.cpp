// A later launch's focus. Desktops that prevent focus stealing (GNOME's mutter among them) let a
// window take the focus from the one the user last used only with proof of the user's request:
// on Wayland the activation token the launcher got for the click, on X11 a time no older than
// the user's last input elsewhere. A plain gtk_window_present offers neither: on Wayland GTK asks
// for a token of its own, which the compositor refuses for a window without the user's input,
// and on X11 it sends the time of this process's own last input. Either way the window is only
// marked as needing attention.

#include "platform/gtk/backend.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>
#include <string_view>

namespace platform::gtk {
namespace {

#ifdef GDK_WINDOWING_X11
// The time a launcher writes into an X11 startup id ("…_TIME<decimal>"), the moment of the
// user's request; GDK_CURRENT_TIME when it has none.
guint32 time_of_startup_id(std::string_view id) {
    const auto at = id.rfind("_TIME");
    if (at == std::string_view::npos) return GDK_CURRENT_TIME;
    const std::string digits(id.substr(at + 5));
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 10);
    if (end == digits.c_str() || *end != '\0') return GDK_CURRENT_TIME;
    return static_cast<guint32>(value);
}
#endif

}  // namespace

void GtkWebWindow::present_for_launch(const std::string& activation_id) {
    if (!m_window) return;
    GtkWindow* window = GTK_WINDOW(m_window);
    GdkDisplay* display = gtk_widget_get_display(m_window);
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // GTK activates the window with this token (xdg-activation) when it presents it; the
        // compositor ends the launch's busy cursor with it.
        if (!activation_id.empty())
            gdk_wayland_display_set_startup_notification_id(display, activation_id.c_str());
        gtk_window_present(window);
        return;
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        guint32 time = GDK_CURRENT_TIME;
        if (!activation_id.empty()) {
            // Names the launch on the window, makes its time the window's user time and ends
            // the launch's startup notification.
            gtk_window_set_startup_id(window, activation_id.c_str());
            time = time_of_startup_id(activation_id);
        }
        // A launch the desktop did not start (a terminal, a script) or whose id carries no time:
        // the request is the user's, now.
        GdkWindow* native = gtk_widget_get_window(m_window);
        if (time == GDK_CURRENT_TIME && native) time = gdk_x11_get_server_time(native);
        gtk_window_present_with_time(window, time);
        return;
    }
#endif
    (void)display;
    gtk_window_present(window);
}

void GtkWebWindow::complete_launch(const std::string& activation_id) {
    if (activation_id.empty()) return;
    gdk_notify_startup_complete_with_id(activation_id.c_str());
}

}  // namespace platform::gtk
