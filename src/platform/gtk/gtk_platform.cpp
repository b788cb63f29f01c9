#include "platform/gtk/backend.h"
#include "platform/gtk/body_reader.h"
#include "platform/gtk/conversions.h"

#include <atomic>
#include <cstdlib>
#include <system_error>

namespace platform::gtk {
namespace {

// There is one GTK main loop per process; once it has stopped, posted tasks would never run.
std::atomic<bool> g_accepting_posts{true};

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs on the main thread; takes over the reference the request handler took on `request`.
void finish_request(WebKitURISchemeRequest* request, const std::optional<SchemeResponse>& response) {
    if (!response) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request was not answered");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_object_unref(request);
        return;
    }
    GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response->body.size()));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response->status), nullptr);
    for (const auto& [name, value] : response->headers) {
        // The loader needs the type for documents; scripts read it only from the header map.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(answer, value.c_str());
        }
    }
    webkit_uri_scheme_response_set_http_headers(answer, to_soup_response_headers(response->headers));
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(request);
}

}  // namespace

bool post_to_main(std::function<void()> task) {
    if (!g_accepting_posts.load()) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), delete_posted);
    return true;
}

GtkPlatform::GtkPlatform(PlatformOptions options) : m_options(std::move(options)) {}

GtkPlatform::~GtkPlatform() {
    // Windows go before the context their views belong to.
    m_handler = nullptr;
    while (!m_windows.empty()) {
        auto* window = m_windows.begin()->first;
        window->destroy_native();  // removes the window through its destroy handler
        m_windows.erase(window);   // in case it had no native window left
    }
    if (m_context) g_object_unref(m_context);
}

std::expected<void, PlatformError> GtkPlatform::initialise() {
    if (!g_get_prgname()) g_set_prgname("tandemora-desktop");
    if (!m_options.application_name.empty()) g_set_application_name(m_options.application_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(PlatformError{PlatformErrorKind::NoDisplay,
                                             std::string("cannot open display: ") + (display ? display : "")});
    }
    if (m_options.icon && m_options.icon->rgba.size() >= std::size_t(m_options.icon->width) * m_options.icon->height * 4) {
        const auto& icon = *m_options.icon;
        // The pixels live in the program image for the whole run; the pixbuf only points at them.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                     icon.height, icon.width * 4, nullptr, nullptr);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }
    return {};
}

int GtkPlatform::run(std::function<void()> on_ready) {
    m_running = true;
    post([this, on_ready = std::move(on_ready)] {
        if (!m_exit_requested) on_ready();
    });
    if (!m_exit_requested) gtk_main();
    m_running = false;
    g_accepting_posts.store(false);
    return m_exit_code;
}

void GtkPlatform::request_exit(int code) {
    if (m_exit_requested) return;
    m_exit_requested = true;
    m_exit_code = code;
    if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkPlatform::emit(const Event& event) {
    if (m_handler) m_handler(event);
}

void GtkPlatform::window_destroyed(GtkWebWindow* window) {
    auto found = m_windows.find(window);
    if (found == m_windows.end()) return;
    auto owned = std::move(found->second);
    m_windows.erase(found);
    emit(WindowDestroyed{owned->label()});
}

std::expected<void, PlatformError> GtkPlatform::set_menu(const Menu& menu) {
    m_menu = std::make_unique<Menu>(menu);
    return {};
}

std::expected<WebKitWebContext*, PlatformError> GtkPlatform::context() {
    if (m_context) return m_context;
    std::error_code ignored;
    std::filesystem::create_directories(m_options.data_directory, ignored);
    std::filesystem::create_directories(m_options.cache_directory, ignored);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", m_options.data_directory.c_str(),
        "base-cache-directory", m_options.cache_directory.c_str(), nullptr);
    // Without an explicit store WebKit keeps cookies in memory only, and sign-ins are lost.
    auto cookies = (m_options.data_directory / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    if (m_options.trusted_certificate) {
        GError* error = nullptr;
        GTlsCertificate* certificate =
            g_tls_certificate_new_from_file(m_options.trusted_certificate->pem_file.c_str(), &error);
        if (!certificate) {
            auto failure = from_gerror(PlatformErrorKind::Certificate, error);
            g_error_free(error);
            g_object_unref(context);
            return std::unexpected(failure);
        }
        webkit_web_context_allow_tls_certificate_for_host(context, certificate,
                                                          m_options.trusted_certificate->host.c_str());
        g_object_unref(certificate);
    }
    m_context = context;
    return m_context;
}

void GtkPlatform::register_scheme(const std::string& scheme) {
    if (!m_schemes.insert(scheme).second) return;
    webkit_web_context_register_uri_scheme(m_context, scheme.c_str(), on_scheme_request, this, nullptr);
    // Secure, or pages served over HTTPS cannot fetch from the scheme (mixed content).
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkPlatform::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const std::string scheme = webkit_uri_scheme_request_get_scheme(request);
    const SchemeHandler* handler = nullptr;
    for (const auto& [key, window] : self->m_windows) {
        if (window->view() == view) handler = window->scheme_handler(scheme);
    }
    if (!handler) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler for this scheme");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    SchemeRequest plain{
        webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "GET",
        webkit_uri_scheme_request_get_uri(request),
        from_soup(webkit_uri_scheme_request_get_http_headers(request)),
        body_reader(request),
    };
    g_object_ref(request);
    SchemeResponder responder([request](std::optional<SchemeResponse> response) {
        // If the loop has stopped the process is ending, and the request goes with it.
        post_to_main([request, response = std::move(response)] { finish_request(request, response); });
    });
    (*handler)(std::move(plain), std::move(responder));
}

std::expected<Window*, PlatformError> GtkPlatform::create_window(WindowDescription description) {
    auto context = this->context();
    if (!context) return std::unexpected(context.error());
    for (const auto& [scheme, handler] : description.schemes) register_scheme(scheme);
    auto window = std::make_unique<GtkWebWindow>(*this, std::move(description));
    auto* raw = window.get();
    m_windows.emplace(raw, std::move(window));
    if (auto built = raw->build(*context, m_menu.get()); !built) {
        m_windows.erase(raw);
        return std::unexpected(built.error());
    }
    return raw;
}

std::expected<std::unique_ptr<Platform>, PlatformError> create_platform(PlatformOptions options) {
    auto platform = std::make_unique<GtkPlatform>(std::move(options));
    if (auto ready = platform->initialise(); !ready) return std::unexpected(ready.error());
    return platform;
}

}  // namespace platform::gtk

namespace platform {

std::expected<std::unique_ptr<Platform>, PlatformError> create_platform(PlatformOptions options) {
    return gtk::create_platform(std::move(options));
}

std::filesystem::path user_data_directory() { return g_get_user_data_dir(); }
std::filesystem::path user_cache_directory() { return g_get_user_cache_dir(); }

}  // namespace platform
