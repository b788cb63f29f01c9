/* A stand-in file manager for the reveal tests: owns org.freedesktop.FileManager1 on the session
 * bus and answers ShowItems, printing each call's URIs to standard output as one line, the URIs
 * separated by tabs. Prints "ready" once it owns the name; ends on SIGTERM.
 *
 *   file_manager
 */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>

/* GDBus checks incoming calls against this description before dispatching them, so on_call can
   unpack its parameters without testing their types. The argument types here and the format string
   in on_call must change together. */
static const gchar introspection[] =
    "<node>"
    "  <interface name='org.freedesktop.FileManager1'>"
    "    <method name='ShowItems'>"
    "      <arg type='as' name='URIs' direction='in'/>"
    "      <arg type='s' name='StartupId' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
    (void)connection, (void)sender, (void)path, (void)interface, (void)data;
    if (g_strcmp0(method, "ShowItems") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
        return;
    }
    g_autoptr(GVariantIter) uris = NULL;
    const gchar* startup = NULL;
    /* The "as" part yields a new iterator, which g_autoptr frees on return; "&s" only borrows the
       text from parameters, so startup must not be freed. */
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    GString* line = g_string_new("show-items");
    const gchar* uri = NULL;
    while (g_variant_iter_next(uris, "&s", &uri)) g_string_append_printf(line, "\t%s", uri);
    /* Two URIs a and b give show-items, tab, a, tab, b; an empty list gives show-items alone.
       Printing before the reply puts the line out before the caller sees its call answered. */
    g_print("%s\n", line->str);
    g_string_free(line, TRUE);
    g_dbus_method_invocation_return_value(invocation, NULL);
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

/* Runs once the bus connection exists but before the name is requested, so the object is already
   registered when callers can first reach it by name. */
static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)name;
    GDBusNodeInfo* info = data;
    g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", info->interfaces[0],
                                      &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection, (void)name, (void)data;
    g_print("ready\n");
}

static GMainLoop* loop;

static void on_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection, (void)data;
    g_printerr("file_manager: could not own %s\n", name);
    g_main_loop_quit(loop);
}

static gboolean on_term(gpointer data) {
    (void)data;
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(void) {
    /* Into a pipe, stdout would otherwise be block buffered; this has to come before the first
       output. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    loop = g_main_loop_new(NULL, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, NULL);
    guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1",
                                 G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_lost, info, NULL);
    /* GLib delivers the signal through the main loop, not in signal context, so on_term may call
       g_main_loop_quit. */
    g_unix_signal_add(SIGTERM, on_term, NULL);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop);
    return 0;
}
