#pragma once

// Conversions between the platform's plain types and GTK/WebKit/libsoup types.

#include "platform/error.h"
#include "platform/load_retry.h"
#include "platform/menu.h"
#include "platform/scheme.h"
#include "platform/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::gtk {

// "&Copy" → "_Copy": our mnemonic marker to GTK's; literal underscores are doubled.
std::string to_gtk_mnemonic(std::string_view title);

struct GtkAccelerator {
    guint keyval;
    GdkModifierType modifiers;
};
std::optional<GtkAccelerator> to_gtk(const Accelerator& accelerator);

// The WebKit editing command for an editing action; null for the other actions.
const char* editing_command(MenuAction action);

Headers from_soup(SoupMessageHeaders* headers);
// A new response header map (transfer full).
SoupMessageHeaders* to_soup_response_headers(const Headers& headers);

// A monitor in physical pixels (GDK gives logical pixels and the monitor's scale).
Monitor to_monitor(GdkMonitor* monitor);

// The theme from what the desktop states: the settings portal's colour scheme (1 dark, 2 light,
// anything else no preference) wins; without a preference, the GTK dark-theme preference or a
// dark variant of the GTK theme ("Adwaita-dark", "Theme:dark") means dark.
Theme theme_from(guint32 portal_scheme, bool prefer_dark, std::string_view theme_name);

// Why no display could be opened: the display variables that named one, as "NAME=value"
// (WAYLAND_DISPLAY, then DISPLAY; null or empty when unset).
std::string no_display_text(const char* wayland_display, const char* display);

PlatformError from_gerror(PlatformErrorKind kind, const GError* error);

// Why a main-frame load failed, from the error WebKit reports: the network's and the resolver's
// failures to reach the server are Unreachable; certificate (TLS) errors and everything else
// are answers, not retried.
LoadFailure load_failure_of(const GError* error);

}  // namespace platform::gtk
