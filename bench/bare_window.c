/* The baseline of the start-up and memory benchmark: the least a GTK 3 + WebKitGTK 4.1
 * program needs to show a page in a 1200x840 window, with every WebKit setting at its default.
 *
 *   bare_window URL [--trust-certificate PEM HOST]
 *
 * The optional certificate lets it load pages from a loopback HTTPS server with a throwaway
 * certificate, as the functional test build does. It exits when the window is closed. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    if (argc != 2 && !(argc == 5 && strcmp(argv[2], "--trust-certificate") == 0)) {
        fprintf(stderr, "usage: %s URL [--trust-certificate PEM HOST]\n", argv[0]);
        return 2;
    }
    WebKitWebContext *context = webkit_web_context_get_default();
    if (argc == 5) {
        GError *error = NULL;
        GTlsCertificate *certificate = g_tls_certificate_new_from_file(argv[3], &error);
        if (!certificate) {
            fprintf(stderr, "%s: %s\n", argv[3], error->message);
            g_error_free(error);
            return 2;
        }
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, argv[4]);
        g_object_unref(certificate);
    }

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 840);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget *view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
