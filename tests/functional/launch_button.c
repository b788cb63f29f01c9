/* A stand-in for the desktop's application launcher: a window that is one button. A click on it
 * starts the command given after the mode, as a launcher starts an application:
 *   launch_button with-id COMMAND...     through the toolkit's launch context, which hands the
 *                                        child an activation id for the click (an xdg-activation
 *                                        token on Wayland, a startup id with the click's time on
 *                                        X11) in DESKTOP_STARTUP_ID / XDG_ACTIVATION_TOKEN
 *   launch_button without-id COMMAND...  plainly, as a terminal or a script would, with neither
 *                                        variable
 * The window is maximised, so a click in the middle of the screen lands on it. Prints "ready" once
 * the window is shown and, per click, "launched <id>" ("-" without one). */
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static gboolean with_id = FALSE;
static char** command = NULL;

static void on_launched(GAppLaunchContext* context, GAppInfo* info, GVariant* data, gpointer user) {
    (void)context;
    (void)info;
    (void)user;
    const char* id = NULL;
    if (!g_variant_lookup(data, "startup-notification-id", "&s", &id)) id = "-";
    printf("launched %s\n", id);
    fflush(stdout);
}

static void on_click(GtkButton* button, gpointer data) {
    (void)data;
    GError* error = NULL;
    if (!with_id) {
        gchar** env = g_get_environ();
        env = g_environ_unsetenv(env, "DESKTOP_STARTUP_ID");
        env = g_environ_unsetenv(env, "XDG_ACTIVATION_TOKEN");
        if (!g_spawn_async(NULL, command, env, G_SPAWN_DEFAULT, NULL, NULL, NULL, &error)) {
            fprintf(stderr, "cannot start: %s\n", error->message);
            g_strfreev(env);
            return;
        }
        g_strfreev(env);
        printf("launched -\n");
        fflush(stdout);
        return;
    }
    gchar* line = g_strjoinv(" ", command);
    GAppInfo* info = g_app_info_create_from_commandline(
        line, "launch", G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, &error);
    g_free(line);
    if (!info) {
        fprintf(stderr, "cannot describe the command: %s\n", error->message);
        return;
    }
    GdkAppLaunchContext* context =
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(button)));
    gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
    g_signal_connect(context, "launched", G_CALLBACK(on_launched), NULL);
    if (!g_app_info_launch(info, NULL, G_APP_LAUNCH_CONTEXT(context), &error))
        fprintf(stderr, "cannot start: %s\n", error->message);
    g_object_unref(context);
    g_object_unref(info);
}

static gboolean on_mapped(GtkWidget* widget, GdkEvent* event, gpointer data) {
    (void)widget;
    (void)event;
    (void)data;
    printf("ready\n");
    fflush(stdout);
    return FALSE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 3 || (strcmp(argv[1], "with-id") != 0 && strcmp(argv[1], "without-id") != 0)) {
        fprintf(stderr, "usage: launch_button with-id|without-id COMMAND...\n");
        return 2;
    }
    with_id = strcmp(argv[1], "with-id") == 0;
    command = argv + 2;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "launcher");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    GtkWidget* button = gtk_button_new_with_label("launch");
    g_signal_connect(button, "clicked", G_CALLBACK(on_click), NULL);
    gtk_container_add(GTK_CONTAINER(window), button);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
