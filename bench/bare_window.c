/* The baseline of the start-up and memory benchmark: the least a GTK 3 + WebKitGTK 4.1
 * program needs to show a page in a 1200x840 window, with every WebKit setting at its default.
 *
 *   bare_window URL [--trust-certificate PEM HOST] [--script FILE] [--no-gpu] [--sandbox]
 *               [--answer-scheme NAME [--answer-ok] [--answer-from-worker]] [--download-to DIR]
 *               [--update-request]
 *
 * The optional certificate lets it load pages from a loopback HTTPS server with a throwaway
 * certificate, as the functional test build does. The optional script is injected at document
 * start into the main frame, so the page's own cost of the program's script can be told apart
 * from the shell's. --no-gpu draws without GPU compositing (hardware-acceleration policy NEVER)
 * and --sandbox runs the web process in WebKit's bubblewrap sandbox: what the program does on a
 * machine like this one, each alone, so that their costs can be told apart. --answer-scheme
 * registers a custom scheme the way the program registers its command scheme (secure, CORS
 * enabled) and answers every request on it at once with the JSON `null`, without reading the
 * body: the least a page-to-host round trip over a custom scheme costs, for the bridge
 * benchmark. --answer-from-worker answers each request from a pool of worker threads, one per
 * processor, by way of the main loop, as a command run on a worker answers in the program: the
 * least that such a command costs. --download-to saves every download of the view as the
 * suggested name in DIR, with no other handling: what a download costs the engine alone, for the
 * download benchmark.
 *
 * Built as bare_window_http, linked with libcurl as the program is and given the program's
 * release endpoint (BARE_WINDOW_RELEASE_ENDPOINT), it takes --update-request: once the window is
 * shown, a thread sets libcurl up and GETs the endpoint once, as an installed program's update
 * check does at every start, so that what the check's HTTP and TLS stack costs can be told apart
 * from the rest of the program. Like the program, it tells GnuTLS to skip its set-up at load.
 *
 * It exits when the window is closed. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

#ifdef BARE_WINDOW_RELEASE_ENDPOINT
#include <curl/curl.h>

/* As in the program: GnuTLS, which only libcurl's protocol libraries bring, skips its set-up at
 * load (bench/CMakeLists.txt exports the hook). */
int _gnutls_global_init_skip(void);
__attribute__((used)) int _gnutls_global_init_skip(void) {
    return 1;
}

/* One GET, its body dropped, on a thread of its own. */
static size_t drop_body(char* data, size_t size, size_t count, void* user) {
    (void)data;
    (void)user;
    return size * count;
}

static gpointer http_get(gpointer url) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* easy = curl_easy_init();
    if (easy) {
        curl_easy_setopt(easy, CURLOPT_URL, (const char*)url);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 30000L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, drop_body);
        const CURLcode result = curl_easy_perform(easy);
        fprintf(stderr, "bare_window_http: GET %s: %s\n", (const char*)url, curl_easy_strerror(result));
        curl_easy_cleanup(easy);
    }
    return NULL;
}
#endif

/* With --answer-ok, the answer also says "ok" the way the program's command scheme does, so
 * that the program's own page scripts, given with --script, take it as a command's success. */
static int answer_ok = 0;

static void answer(WebKitURISchemeRequest* request) {
    const int preflight = g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "OPTIONS") == 0;
    static const char body[] = "null";
    const gsize size = preflight ? 0 : sizeof body - 1;
    GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, NULL);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
    webkit_uri_scheme_response_set_status(response, 200, NULL);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    if (preflight) {
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    } else {
        webkit_uri_scheme_response_set_content_type(response, "application/json");
        soup_message_headers_append(headers, "Content-Type", "application/json");
        if (answer_ok) {
            soup_message_headers_append(headers, "Corvane-Response", "ok");
            soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Corvane-Response");
        }
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static void answer_at_once(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    answer(request);
}

/* --answer-from-worker: the request goes to a worker, which hands it back to the main loop. */
static GThreadPool* workers = NULL;

static gboolean answer_on_main_thread(gpointer request) {
    answer(request);
    g_object_unref(request);
    return G_SOURCE_REMOVE;
}

static void run_on_worker(gpointer request, gpointer data) {
    (void)data;
    g_main_context_invoke(NULL, answer_on_main_thread, request);
}

static void answer_from_worker(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    g_thread_pool_push(workers, g_object_ref(request), NULL);
}

/* --download-to: the suggested name in the folder, nothing else. */
static const char* download_folder = NULL;

static gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    (void)data;
    gchar* base = g_path_get_basename(suggested);
    gchar* path = g_build_filename(download_folder, base, NULL);
    gchar* uri = g_filename_to_uri(path, NULL, NULL);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    g_free(path);
    g_free(base);
    return TRUE;
}

static void download_started(WebKitWebContext* context, WebKitDownload* download, gpointer data) {
    (void)context;
    (void)data;
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), NULL);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char *certificate_file = NULL, *certificate_host = NULL, *script_file = NULL, *answer_scheme = NULL;
#ifdef BARE_WINDOW_RELEASE_ENDPOINT
    int update_request = 0;
#endif
    int no_gpu = 0, sandbox = 0, from_worker = 0;
    int usage = argc < 2;
    for (int i = 2; i < argc && !usage; ++i) {
        if (strcmp(argv[i], "--trust-certificate") == 0 && i + 2 < argc) {
            certificate_file = argv[++i];
            certificate_host = argv[++i];
        } else if (strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            script_file = argv[++i];
        } else if (strcmp(argv[i], "--no-gpu") == 0) {
            no_gpu = 1;
        } else if (strcmp(argv[i], "--sandbox") == 0) {
            sandbox = 1;
        } else if (strcmp(argv[i], "--answer-scheme") == 0 && i + 1 < argc) {
            answer_scheme = argv[++i];
        } else if (strcmp(argv[i], "--answer-ok") == 0) {
            answer_ok = 1;
        } else if (strcmp(argv[i], "--answer-from-worker") == 0) {
            from_worker = 1;
        } else if (strcmp(argv[i], "--download-to") == 0 && i + 1 < argc) {
            download_folder = argv[++i];
#ifdef BARE_WINDOW_RELEASE_ENDPOINT
        } else if (strcmp(argv[i], "--update-request") == 0) {
            update_request = 1;
#endif
        } else {
            usage = 1;
        }
    }
    if (usage) {
        fprintf(stderr,
                "usage: %s URL [--trust-certificate PEM HOST] [--script FILE] [--no-gpu] [--sandbox]"
                " [--answer-scheme NAME [--answer-ok] [--answer-from-worker]] [--download-to DIR]"
#ifdef BARE_WINDOW_RELEASE_ENDPOINT
                " [--update-request]"
#endif
                "\n",
                argv[0]);
        return 2;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
    if (certificate_file) {
        GError* error = NULL;
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(certificate_file, &error);
        if (!certificate) {
            fprintf(stderr, "%s: %s\n", certificate_file, error->message);
            g_error_free(error);
            return 2;
        }
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, certificate_host);
        g_object_unref(certificate);
    }
    if (answer_scheme) {
        if (from_worker)
            workers = g_thread_pool_new(run_on_worker, NULL, (gint)g_get_num_processors(), FALSE, NULL);
        webkit_web_context_register_uri_scheme(context, answer_scheme,
                                               from_worker ? answer_from_worker : answer_at_once, NULL, NULL);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, answer_scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, answer_scheme);
    }
    if (download_folder) g_signal_connect(context, "download-started", G_CALLBACK(download_started), NULL);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (script_file) {
        gchar* source = NULL;
        GError* error = NULL;
        if (!g_file_get_contents(script_file, &source, NULL, &error)) {
            fprintf(stderr, "%s: %s\n", script_file, error->message);
            g_error_free(error);
            return 2;
        }
        WebKitUserScript* script =
            webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        g_free(source);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 840);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitSettings* settings = webkit_settings_new();
    if (no_gpu)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", settings, NULL));
    g_object_unref(content);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
#ifdef BARE_WINDOW_RELEASE_ENDPOINT
    if (update_request)
        g_thread_unref(g_thread_new("update-request", http_get, (gpointer)BARE_WINDOW_RELEASE_ENDPOINT));
#endif
    gtk_main();
    return 0;
}
