#include "platform/guard.h"
#include "platform/launcher.h"

#include <gio/gio.h>

#include <memory>

namespace platform {
namespace {

// How long the file manager (possibly started by the bus for this call) has to answer.
constexpr int kShowItemsTimeoutMs = 25000;

struct ShowItemsCall {
    std::function<void(std::expected<void, RevealError>)> done;
    GVariant* parameters = nullptr;  // (ass), owned until handed to the call
    ~ShowItemsCall() {
        if (parameters) g_variant_unref(parameters);
    }
};

void finish(ShowItemsCall& call, std::expected<void, RevealError> outcome) {
    guarded("answering a reveal in the file manager", [&] { call.done(std::move(outcome)); });
}

// Nobody owns the name and the bus cannot start anyone for it, or whoever owns it does not
// speak the interface.
bool no_file_manager(const GError* error) {
    for (auto code :
         {G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER, G_DBUS_ERROR_UNKNOWN_METHOD,
          G_DBUS_ERROR_UNKNOWN_INTERFACE, G_DBUS_ERROR_UNKNOWN_OBJECT}) {
        if (g_error_matches(error, G_DBUS_ERROR, code)) return true;
    }
    return false;
}

// Both callbacks own the call from here on: if anything throws, the call is released and its
// dropped `done` answers for it.
void on_show_items_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShowItemsCall> call(static_cast<ShowItemsCall*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    guarded("the file manager's answer", [&] {
        if (reply) return finish(*call, {});
        if (no_file_manager(error)) {
            return finish(*call, std::unexpected(RevealError{RevealErrorKind::NotSupported, error->message}));
        }
        g_dbus_error_strip_remote_error(error);
        finish(*call, std::unexpected(RevealError{RevealErrorKind::System, error->message}));
    });
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShowItemsCall> call(static_cast<ShowItemsCall*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
    if (!bus) {
        guarded("reaching the session bus", [&] {
            finish(*call, std::unexpected(RevealError{RevealErrorKind::NotSupported, error->message}));
        });
        return;
    }
    GVariant* parameters = std::exchange(call->parameters, nullptr);
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", parameters, G_VARIANT_TYPE_UNIT,
                           G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, on_show_items_reply,
                           call.release());
    g_variant_unref(parameters);
}

}  // namespace

void show_items_in_file_manager(const std::vector<std::filesystem::path>& paths,
                                std::function<void(std::expected<void, RevealError>)> done) {
    auto call = std::make_unique<ShowItemsCall>();
    call->done = std::move(done);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : paths) {
        g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!uri) {
            g_variant_builder_clear(&uris);
            return finish(*call, std::unexpected(RevealError{RevealErrorKind::Conversion, path.string()}));
        }
        g_variant_builder_add(&uris, "s", uri);
    }
    // The second argument is the startup-notification id; we have none.
    call->parameters = g_variant_ref_sink(g_variant_new("(ass)", &uris, ""));
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, call.release());
}

}  // namespace platform
