/* A stand-in for the desktop's settings portal on a test's private session bus: answers Read of
 * org.freedesktop.appearance color-scheme and, for each line "dark", "light" or "none" on
 * standard input, changes the value and emits SettingChanged. Prints "ready" once it owns its
 * name, "lost" (and ends) when another portal has it. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* GDBus checks an incoming call against this description before passing it on, so on_call sees
   Read only with two strings, which is what its format string expects. The argument types here,
   the reply and the emitted signal have to stay in step. */
static const char* introspection =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

/* The value Read answers with and SettingChanged carries: 1 for dark, 2 for light, 0 for no stated
   preference. */
static guint32 scheme = 0;
static GDBusConnection* bus = NULL;

static void on_call(GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* iface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    (void)c;
    (void)sender;
    (void)path;
    (void)iface;
    (void)data;
    const char *ns = NULL, *key = NULL;
    /* The & in the format borrows both strings from params, so they are not freed here and are
       valid only while params lives. */
    g_variant_get(params, "(&s&s)", &ns, &key);
    if (strcmp(method, "Read") == 0 && strcmp(ns, "org.freedesktop.appearance") == 0 &&
        strcmp(key, "color-scheme") == 0) {
        /* As the portal does: the value inside a second variant. */
        g_dbus_method_invocation_return_value(
            call, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
        /* Answering uses up the invocation, so the function must leave here; falling through would
           answer the same call twice. */
        return;
    }
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.portal.Error.NotFound",
                                               "no such setting");
}

static gboolean on_line(GIOChannel* channel, GIOCondition condition, gpointer data) {
    (void)condition;
    (void)data;
    gchar* line = NULL;
    /* End of input or a read error ends the process with status 0, so closing the pipe is how a
       test stops it. */
    if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) exit(0);
    /* The line still carries its newline, which would make every comparison below fail. Stripping
       works in place and keeps the pointer, so it can still be freed. */
    g_strstrip(line);
    /* "dark\n" gives 1 and "light\n" gives 2; "none", an empty line or an unknown word gives 0. */
    scheme = strcmp(line, "dark") == 0 ? 1 : strcmp(line, "light") == 0 ? 2 : 0;
    g_free(line);
    /* The signal goes to every listener, even when the value is the same as before. Here the
       number sits in one variant, not in two as in the answer to Read. */
    g_dbus_connection_emit_signal(
        bus, NULL, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)),
        NULL);
    /* The signal is written out to the bus before "sent" is printed, so a reader of that line
       knows it has left this process. */
    g_dbus_connection_flush_sync(bus, NULL, NULL);
    printf("sent %u\n", scheme);
    /* Standard output into a pipe is buffered in blocks; without the flush the reader would wait
       for a line that stays here. */
    fflush(stdout);
    /* TRUE keeps the watch, so the next line is read as well. */
    return TRUE;
}

static void on_name(GDBusConnection* c, const gchar* name, gpointer data) {
    (void)c;
    (void)name;
    (void)data;
    printf("ready\n");
    fflush(stdout);
}

static void on_name_lost(GDBusConnection* c, const gchar* name, gpointer data) {
    (void)c;
    (void)name;
    (void)data;
    printf("lost\n");
    fflush(stdout);
    exit(2);
}

int main(void) {
    GError* error = NULL;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, NULL);
    static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
    /* The object is registered before the name is asked for, so a client that sees the name finds
       the object already answering. */
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                      NULL, NULL, NULL);
    g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, on_name,
                                 on_name_lost, NULL, NULL);
    GIOChannel* in = g_io_channel_unix_new(0);
    /* G_IO_HUP wakes on_line when the writer closes its end; the read then finds the end of input
       and exits. */
    g_io_add_watch(in, G_IO_IN | G_IO_HUP, on_line, NULL);
    /* Nothing quits this loop; the process ends through exit in on_line or on_name_lost. */
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
