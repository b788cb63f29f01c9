#include "platform/desktop_notification.h"

#include <gio/gio.h>

namespace platform {
namespace {

// The service answers at once or not at all; the program does not wait on it.
constexpr int kNotifyTimeoutMs = 5000;

// The text is shown as markup by some services: plain text is escaped.
std::string escaped(const std::string& text) {
    g_autofree char* markup = g_markup_escape_text(text.c_str(), -1);
    return markup ? markup : "";
}

}  // namespace

void show_desktop_notification(const std::string& summary, const std::string& body) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const char* name = g_get_application_name();
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", name ? name : "", 0u, "", summary.c_str(),
                                         escaped(body).c_str(), &actions, &hints, -1);
    // The call is made on the bus's own connection and its answer dropped.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, nullptr, nullptr);
}

}  // namespace platform
