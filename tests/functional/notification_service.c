/* A stand-in desktop notification service for the permission tests: owns
 * org.freedesktop.Notifications on the session bus and prints each Notify call's summary and body
 * to standard output as one line, "notify<TAB>summary<TAB>body". Prints "ready" once it owns the
 * name; ends on SIGTERM.
 *
 *   notification_service
 */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>

/* Gives Notify its eight inputs in the order the format string in on_call unpacks them. GDBus
   rejects calls that do not match this description, so on_call sees only the declared methods and
   types. */
static const gchar introspection[] =
    "<node>"
    "  <interface name='org.freedesktop.Notifications'>"
    "    <method name='Notify'>"
    "      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "      <arg type='u' direction='out'/>"
    "    </method>"
    "    <method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "    <method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "    <method name='GetServerInformation'>"
    "      <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "      <arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "    </method>"
    "  </interface>"
    "</node>";

/* Incremented before use, so the first Notify is answered with 1; zero is not a valid notification
   id. */
static guint32 last_id;

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
    (void)connection, (void)sender, (void)path, (void)interface, (void)data;
    if (g_strcmp0(method, "Notify") == 0) {
        const gchar *summary = NULL, *body = NULL;
        /* Only the fourth and fifth inputs are taken; a NULL makes GVariant skip that value, so no
           iterator is created for the array or the dictionary. The "&s" strings are borrowed from
           parameters and must not be freed. */
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", NULL, NULL, NULL, &summary, &body, NULL, NULL, NULL);
        g_print("notify\t%s\t%s\n", summary, body);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++last_id));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        /* The "^as" format reads the array up to its NULL, so a new capability goes before it. */
        const gchar* caps[] = {"body", "actions", NULL};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
    } else {
        /* CloseNotification ends up here; it declares no output, so an empty reply completes the
           call. */
        g_dbus_method_invocation_return_value(invocation, NULL);
    }
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

/* Called before the name is requested, so the object is in place by the time on_name prints ready
   and a test starts calling. */
static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)name;
    GDBusNodeInfo* info = data;
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0],
                                      &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection, (void)name, (void)data;
    g_print("ready\n");
}

static GMainLoop* loop;

/* Runs when the name is already taken or later lost, and also when no bus connection could be
   made, in which case connection is NULL. */
static void on_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection, (void)data;
    g_printerr("notification_service: could not own %s\n", name);
    g_main_loop_quit(loop);
}

static gboolean on_term(gpointer data) {
    (void)data;
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    loop = g_main_loop_new(NULL, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, NULL);
    guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                                 G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, on_lost, info, NULL);
    /* Quitting the loop, rather than dying on the signal, lets main go on to give up the name and
       free its objects. */
    g_unix_signal_add(SIGTERM, on_term, NULL);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop);
    return 0;
}
