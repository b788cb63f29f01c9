/*
 * Stateless translations between the platform layer's plain values and their GTK, WebKit and
 * libsoup counterparts. Each result depends on the arguments alone, so the functions can be called
 * in any order. Input with no counterpart comes back as an empty optional, a null pointer, an
 * empty list or a catch-all value rather than as an error.
 */
#include "platform/gtk/conversions.h"

namespace platform::gtk {

// Scans left to right in one pass, so output is never read again as input: "R&&D &my_file" becomes
// "R&D _my__file".
std::string to_gtk_mnemonic(std::string_view title) {
    std::string out;
    out.reserve(title.size() + 1);
    for (std::size_t i = 0; i < title.size(); ++i) {
        char c = title[i];
        if (c == '&') {
            // The bound is tested first, so a final '&' does not read past the end. Skipping the
            // second '&' keeps it from being taken as a marker of its own.
            if (i + 1 < title.size() && title[i + 1] == '&') {
                out += '&';
                ++i;
            } else {
                out += '_';
            }
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<GtkAccelerator> to_gtk(const Accelerator& accelerator) {
    guint keyval = gdk_keyval_from_name(accelerator.key.c_str());
    // GDK answers an unknown key name with GDK_KEY_VoidSymbol. Such an accelerator is reported as
    // none instead of being bound to a key that cannot be pressed.
    if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return std::nullopt;
    // GTK matches accelerators on the lower-case key, with Shift as a modifier.
    keyval = gdk_keyval_to_lower(keyval);
    unsigned modifiers = 0;
    if (accelerator.modifiers & Modifier::Control) modifiers |= GDK_CONTROL_MASK;
    if (accelerator.modifiers & Modifier::Shift) modifiers |= GDK_SHIFT_MASK;
    if (accelerator.modifiers & Modifier::Alt) modifiers |= GDK_MOD1_MASK;
    return GtkAccelerator{keyval, static_cast<GdkModifierType>(modifiers)};
}

const char* editing_command(MenuAction action) {
    switch (action) {
        case MenuAction::Undo:
            return WEBKIT_EDITING_COMMAND_UNDO;
        case MenuAction::Redo:
            return WEBKIT_EDITING_COMMAND_REDO;
        case MenuAction::Cut:
            return WEBKIT_EDITING_COMMAND_CUT;
        case MenuAction::Copy:
            return WEBKIT_EDITING_COMMAND_COPY;
        case MenuAction::Paste:
            return WEBKIT_EDITING_COMMAND_PASTE;
        case MenuAction::SelectAll:
            return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        default:
            return nullptr;
    }
}

Headers from_soup(SoupMessageHeaders* headers) {
    Headers out;
    if (!headers) return out;
    // The callback is a plain C function pointer, so the lambda cannot capture and the list
    // travels through the user data. A name that occurs more than once gives one entry per
    // occurrence.
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            static_cast<Headers*>(data)->emplace_back(name, value);
        },
        &out);
    return out;
}

SoupMessageHeaders* to_soup_response_headers(const Headers& headers) {
    SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Appending rather than replacing keeps repeated names, such as several Set-Cookie headers, as
    // separate lines.
    for (const auto& [name, value] : headers) soup_message_headers_append(out, name.c_str(), value.c_str());
    return out;
}

PlatformError from_gerror(PlatformErrorKind kind, const GError* error) {
    // Both the error and its message may be null; a std::string must not be built from a null
    // pointer.
    return PlatformError{kind, error && error->message ? error->message : "unknown error"};
}

LoadFailure load_failure_of(const GError* error) {
    if (!error) return LoadFailure::Other;
    // The network library's own errors reach the page load unchanged.
    if (error->domain == G_RESOLVER_ERROR) return LoadFailure::Unreachable;
    // Error codes are unique only within their domain, so the domain is compared before the code
    // here and below.
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_CONNECTION_CLOSED:  // also a reset by the peer
            case G_IO_ERROR_TIMED_OUT:
            case G_IO_ERROR_HOST_NOT_FOUND:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_NOT_CONNECTED:
            case G_IO_ERROR_PROXY_FAILED:
                return LoadFailure::Unreachable;
            case G_IO_ERROR_CANCELLED:
                return LoadFailure::Interrupted;
            default:
                return LoadFailure::Other;
        }
    }
    if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
        return LoadFailure::Interrupted;
    }
    // A navigation turned into a download, or ignored by a policy decision.
    if (error->domain == WEBKIT_POLICY_ERROR &&
        error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
        return LoadFailure::Interrupted;
    }
    return LoadFailure::Other;
}

Monitor to_monitor(GdkMonitor* monitor) {
    Monitor result;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // GDK returns null when the model is unknown, which becomes an empty name.
    result.name = model ? model : "";
    GdkRectangle geometry{}, work_area{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    // Position and size are both multiplied: at scale 2, a 1920x1080 monitor at x = 1920 becomes
    // 3840x2160 at x = 3840.
    auto physical = [scale](const GdkRectangle& r) {
        return Rect{{r.x * scale, r.y * scale}, {r.width * scale, r.height * scale}};
    };
    result.bounds = physical(geometry);
    result.work_area = physical(work_area);
    result.scale_factor = scale;
    return result;
}

// The checks run from the strongest statement to the weakest. A portal value of 2 gives Light even
// when prefer_dark is set or the theme's name ends in "-dark".
Theme theme_from(guint32 portal_scheme, bool prefer_dark, std::string_view theme_name) {
    if (portal_scheme == 1) return Theme::Dark;
    if (portal_scheme == 2) return Theme::Light;
    if (prefer_dark) return Theme::Dark;
    auto ends_with_dark = [&](char separator) {
        constexpr std::string_view dark = "dark";
        // The size check keeps the separator's index in range, so a theme called just "dark" does
        // not match. In "Adwaita-dark", 12 characters long, the separator is looked for at index
        // 12 - 4 - 1 = 7.
        if (theme_name.size() <= dark.size() || theme_name[theme_name.size() - dark.size() - 1] != separator)
            return false;
        // The suffix is copied because a string_view need not end in a null. Case is ignored, so
        // "Adwaita-Dark" counts too.
        return g_ascii_strcasecmp(std::string(theme_name.substr(theme_name.size() - dark.size())).c_str(),
                                  "dark") == 0;
    };
    return ends_with_dark('-') || ends_with_dark(':') ? Theme::Dark : Theme::Light;
}

std::string no_display_text(const char* wayland_display, const char* display) {
    // A variable that is set but empty counts as unset, as it names no display.
    const bool wayland = wayland_display && *wayland_display;
    const bool x11 = display && *display;
    if (!wayland && !x11) return "cannot open display: WAYLAND_DISPLAY and DISPLAY are unset";
    std::string text = "cannot open display: ";
    if (wayland) text += std::string("WAYLAND_DISPLAY=") + wayland_display;
    if (wayland && x11) text += ", ";
    if (x11) text += std::string("DISPLAY=") + display;
    return text;
}

}  // namespace platform::gtk
