#include "base/diagnostic.h"
#include "platform/gtk/backend.h"
#include "platform/gtk/body_reader.h"
#include "platform/gtk/conversions.h"
#include "platform/guard.h"
#include "platform/memory.h"
#include "platform/process.h"

#include <glib-unix.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace platform::gtk {
namespace {

using namespace std::chrono_literals;

// Posted tasks run below redraw (GDK_PRIORITY_REDRAW is G_PRIORITY_HIGH_IDLE + 20) and below
// input, a bounded batch per dispatch, so a flood of answers or events cannot starve painting.
constexpr int kTaskPriority = G_PRIORITY_DEFAULT_IDLE;
constexpr std::size_t kTasksPerDispatch = 64;
constexpr auto kDispatchBudget = 8ms;
// A burst of page commands leaves the allocator holding what their requests and answers used
// (tens of MiB after thousands at once). After at least this many tasks, once no task has run
// for the quiet time, that memory goes back to the system: rarely, and never in the middle of
// a burst, where handing it back would compete with the answers.
constexpr std::size_t kTasksBeforeMemoryRelease = 1000;
constexpr guint kQuietSecondsBeforeMemoryRelease = 2;

// A main-loop source that is ready while the queue holds tasks. Pushing from another thread
// wakes the context (TaskQueue's wake callback), whose next prepare sees the task.
struct TaskSource {
    GSource source;
    TaskQueue* tasks;
    const bool* exit_requested;    // once the loop is told to stop, no further task starts
    std::size_t tasks_at_release;  // tasks_run() when free memory was last handed back
    std::size_t tasks_at_check;    // tasks_run() when the quiet timer last looked
    guint quiet_timer;             // armed after a burst, 0 otherwise; removed with the source
};

gboolean release_memory_when_quiet(gpointer data) {
    auto* self = static_cast<TaskSource*>(data);
    const std::size_t run = self->tasks->tasks_run();
    if (run != self->tasks_at_check) {
        self->tasks_at_check = run;  // still busy: look again later
        return G_SOURCE_CONTINUE;
    }
    self->quiet_timer = 0;
    self->tasks_at_release = run;
    // Tens of milliseconds on a busy machine: off the main thread, which it then holds up
    // only if it allocates while the main arena is being trimmed.
    guarded("memory release", [] { std::thread(release_free_memory).detach(); });
    return G_SOURCE_REMOVE;
}

gboolean task_source_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<TaskSource*>(source)->tasks->has_tasks();
}

gboolean task_source_check(GSource* source) {
    return reinterpret_cast<TaskSource*>(source)->tasks->has_tasks();
}

gboolean task_source_dispatch(GSource* source, GSourceFunc, gpointer) {
    // run_batch stops every task's exception at the task.
    auto* self = reinterpret_cast<TaskSource*>(source);
    if (*self->exit_requested) return G_SOURCE_CONTINUE;
    const bool more =
        self->tasks->run_batch(kTasksPerDispatch, kDispatchBudget, [self] { return *self->exit_requested; });
    const std::size_t run = self->tasks->tasks_run();
    if (!more && !self->quiet_timer && run - self->tasks_at_release >= kTasksBeforeMemoryRelease) {
        self->tasks_at_check = run;
        self->quiet_timer =
            g_timeout_add_seconds(kQuietSecondsBeforeMemoryRelease, release_memory_when_quiet, self);
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs task_source_funcs = {
    task_source_prepare, task_source_check, task_source_dispatch, nullptr, {}, {}};

void fail_request(WebKitURISchemeRequest* request, GQuark domain, int code, const char* text) {
    g_autoptr(GError) error = g_error_new_literal(domain, code, text);
    webkit_uri_scheme_request_finish_error(request, error);
}

// Main thread; takes over the reference the request handler took on `request`.
void finish_request(WebKitURISchemeRequest* request, const std::optional<SchemeResponse>& response) {
    g_autoptr(WebKitURISchemeRequest) owned = request;
    if (!response) {
        fail_request(request, G_IO_ERROR, G_IO_ERROR_FAILED, "the request was not answered");
        return;
    }
    g_autoptr(GBytes) bytes = g_bytes_new(response->body.data(), response->body.size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) answer =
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
}

gboolean on_quit_signal(gpointer data) {
    guarded("signal", [&] { static_cast<GtkPlatform*>(data)->emit(QuitRequested{}); });
    return G_SOURCE_CONTINUE;
}

}  // namespace

GtkPlatform::GtkPlatform(PlatformOptions options)
    : m_options(std::move(options)),
      m_tasks(std::make_shared<TaskQueue>([] { g_main_context_wakeup(nullptr); })) {}

GtkPlatform::~GtkPlatform() {
    // Pending portal calls end without touching us.
    g_cancellable_cancel(m_portal_cancel.get());
    if (m_portal) g_signal_handlers_disconnect_by_data(m_portal.get(), this);
    if (GtkSettings* settings = gtk_settings_get_default())
        g_signal_handlers_disconnect_by_data(settings, this);
    // Windows go before the context their views belong to.
    m_handler = nullptr;
    while (!m_windows.empty()) {
        auto* window = m_windows.begin()->first;
        window->destroy_native();  // removes the window through its destroy handler
        m_windows.erase(window);   // in case it had no native window left
    }
    for (guint id : m_signal_sources) g_source_remove(id);
    m_tasks->close();
    if (m_task_source) {
        if (guint timer = reinterpret_cast<TaskSource*>(m_task_source)->quiet_timer) g_source_remove(timer);
        g_source_destroy(m_task_source);
        g_source_unref(m_task_source);
    }
}

std::expected<void, PlatformError> GtkPlatform::initialise() {
    // Without a GPU the view draws without compositing (see software_rendering()), and the
    // engine's DMA-BUF renderer has nothing to give: checking for it, when the first view is
    // made, loads and starts the GL stack (Mesa's llvmpipe, LLVM) on this thread before the web
    // process can be launched, about a quarter of a second here. Without that renderer the GL
    // stack starts later, while the web process does. Set before GTK starts any thread, and
    // left alone when the user chose; the programs we start do not inherit it.
    m_software_rendering = software_rendering_only();
    if (m_software_rendering) ::setenv(kEngineOnlyVariable, "1", /*overwrite=*/0);
    // Started first: the probe runs while GTK starts.
    m_sandbox_probe = std::make_unique<SandboxProbe>();
    // GTK names the windows after the program: the app id on Wayland, both parts of WM_CLASS
    // on X11.
    if (!m_options.application_id.empty()) g_set_prgname(m_options.application_id.c_str());
    if (!m_options.application_name.empty()) g_set_application_name(m_options.application_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(
            PlatformError{PlatformErrorKind::NoDisplay,
                          no_display_text(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"))});
    }
    if (!m_options.application_id.empty()) gdk_set_program_class(m_options.application_id.c_str());
    // The web context is made now rather than with the first window, and the first page's host
    // looked up: WebKit starts its network process for that, in parallel with the rest of the
    // program's start-up. A failure here is met again, and reported, when the window is made.
    if (!m_options.first_page_host.empty()) {
        if (auto made = context()) webkit_web_context_prefetch_dns(*made, m_options.first_page_host.c_str());
    }
    if (m_options.icon &&
        m_options.icon->rgba.size() >= std::size_t(m_options.icon->width) * m_options.icon->height * 4) {
        const auto& icon = *m_options.icon;
        // The pixels live in the program image for the whole run; the pixbuf only points at them.
        g_autoptr(GdkPixbuf) pixbuf =
            gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                     icon.width * 4, nullptr, nullptr);
        gtk_window_set_default_icon(pixbuf);
    }
    attach_task_source();
    watch_signals();
    watch_theme();
    return {};
}

namespace {

// The settings portal answers within this time or not at all.
constexpr int kPortalTimeoutMs = 3000;
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The portal wraps the value in one or two variants depending on its version.
std::optional<guint32> color_scheme_of(GVariant* value) {
    g_autoptr(GVariant) current = g_variant_ref(value);
    while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(current);
        g_variant_unref(current);
        current = inner;
    }
    if (!g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(current);
}

}  // namespace

void GtkPlatform::watch_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings) {
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_setting),
                         this);
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting), this);
    }
    m_theme = theme();
    // The desktop's colour scheme, where a settings portal runs; read without blocking.
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr,
                             "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                             "org.freedesktop.portal.Settings", m_portal_cancel.get(), on_portal_proxy, this);
}

void GtkPlatform::on_theme_setting(GObject*, GParamSpec*, gpointer data) {
    guarded("theme setting", [&] { static_cast<GtkPlatform*>(data)->theme_may_have_changed(); });
}

void GtkPlatform::on_portal_proxy(GObject*, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
    if (!proxy) return;  // no session bus, or cancelled: `data` may be gone
    auto* self = static_cast<GtkPlatform*>(data);
    self->m_portal.reset(proxy);
    g_signal_connect(proxy, "g-signal", G_CALLBACK(on_portal_signal), self);
    g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", kAppearance, kColorScheme), G_DBUS_CALL_FLAGS_NONE,
                      kPortalTimeoutMs, self->m_portal_cancel.get(), on_portal_read, self);
}

void GtkPlatform::on_portal_read(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
    if (!reply) return;  // no portal, no such setting, timed out, or cancelled
    guarded("colour scheme", [&] {
        g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
        if (auto scheme = color_scheme_of(value))
            static_cast<GtkPlatform*>(data)->follow_portal_scheme(*scheme);
    });
}

void GtkPlatform::on_portal_signal(GDBusProxy*, const gchar*, const gchar* signal, GVariant* parameters,
                                   gpointer data) {
    if (g_strcmp0(signal, "SettingChanged") != 0 ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    guarded("colour scheme", [&] {
        const char* name_space = nullptr;
        const char* key = nullptr;
        g_autoptr(GVariant) value = nullptr;
        g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
        if (g_strcmp0(name_space, kAppearance) != 0 || g_strcmp0(key, kColorScheme) != 0) return;
        if (auto scheme = color_scheme_of(value))
            static_cast<GtkPlatform*>(data)->follow_portal_scheme(*scheme);
    });
}

// What the desktop states becomes the toolkit's dark preference, which the menu bar and the
// pages' prefers-color-scheme follow (the GTK theme's name stays as it is, "Adwaita" on GNOME).
// Without a preference the toolkit's own setting comes back.
void GtkPlatform::follow_portal_scheme(guint32 scheme) {
    m_portal_scheme = scheme;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        if (scheme == 1 || scheme == 2) {
            if (!m_own_prefer_dark) {
                gboolean own = FALSE;
                g_object_get(settings, "gtk-application-prefer-dark-theme", &own, nullptr);
                m_own_prefer_dark = own != FALSE;
            }
            g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(scheme == 1), nullptr);
        } else if (m_own_prefer_dark) {
            g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(*m_own_prefer_dark),
                         nullptr);
            m_own_prefer_dark.reset();
        }
    }
    theme_may_have_changed();
}

Theme GtkPlatform::theme() const {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    g_autofree char* name = nullptr;
    if (settings)
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
                     nullptr);
    return theme_from(m_portal_scheme, prefer_dark, name ? name : "");
}

void GtkPlatform::theme_may_have_changed() {
    const Theme now = theme();
    if (now == m_theme) return;
    m_theme = now;
    std::vector<std::string> labels;
    for (const auto& [window, owned] : m_windows) labels.push_back(window->label());
    for (auto& label : labels) emit(ThemeChanged{std::move(label), now});
}

std::vector<Monitor> GtkPlatform::monitors() const {
    std::vector<Monitor> result;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return result;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary) result.push_back(to_monitor(primary));
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor && monitor != primary) result.push_back(to_monitor(monitor));
    }
    return result;
}

std::optional<Point> GtkPlatform::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return Point{x * scale, y * scale};
}

void GtkPlatform::attach_task_source() {
    m_task_source = g_source_new(&task_source_funcs, sizeof(TaskSource));
    reinterpret_cast<TaskSource*>(m_task_source)->tasks = m_tasks.get();
    reinterpret_cast<TaskSource*>(m_task_source)->exit_requested = &m_exit_requested;
    reinterpret_cast<TaskSource*>(m_task_source)->tasks_at_release = 0;
    reinterpret_cast<TaskSource*>(m_task_source)->tasks_at_check = 0;
    reinterpret_cast<TaskSource*>(m_task_source)->quiet_timer = 0;
    g_source_set_priority(m_task_source, kTaskPriority);
    g_source_set_name(m_task_source, "tandemora posted tasks");
    g_source_attach(m_task_source, nullptr);
}

void GtkPlatform::watch_signals() {
    // SIGPIPE is ignored at the program's entry, before anything can write to a peer.
    // Ending the session or the terminal ends the program as Quit does, through the loop.
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        m_signal_sources.push_back(g_unix_signal_add(number, on_quit_signal, this));
    }
}

int GtkPlatform::run(std::function<void()> on_ready) {
    post([this, on_ready = std::move(on_ready)] {
        if (!m_exit_requested) on_ready();
    });
    if (!m_exit_requested) gtk_main();
    // What is still queued will never run; dropping it now tells its owners.
    m_tasks->close();
    return m_exit_code;
}

void GtkPlatform::request_exit(int code) {
    if (m_exit_requested) return;
    m_exit_requested = true;
    m_exit_code = code;
    if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkPlatform::emit(const Event& event) {
    if (m_handler) guarded("event handler", [&] { m_handler(event); });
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
    if (m_context) return m_context.get();
    std::error_code ignored;
    std::filesystem::create_directories(m_options.data_directory, ignored);
    std::filesystem::create_directories(m_options.cache_directory, ignored);
    g_autoptr(WebKitWebsiteDataManager) manager =
        webkit_website_data_manager_new("base-data-directory", m_options.data_directory.c_str(),
                                        "base-cache-directory", m_options.cache_directory.c_str(), nullptr);
    // Without an explicit store WebKit keeps cookies in memory only, and sign-ins are lost.
    auto cookies = (m_options.data_directory / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager));
    // The web process renders remote pages and whatever they link to: confine it, unless the
    // machine cannot build the sandbox, in which case the page must still show.
    if (auto unusable = m_sandbox_probe->result()) {
        base::diagnostic("web process sandbox off: " + *unusable);
    } else {
        webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    }
    if (m_options.trusted_certificate) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GTlsCertificate) certificate =
            g_tls_certificate_new_from_file(m_options.trusted_certificate->pem_file.c_str(), &error);
        if (!certificate) return std::unexpected(from_gerror(PlatformErrorKind::Certificate, error));
        webkit_web_context_allow_tls_certificate_for_host(context.get(), certificate,
                                                          m_options.trusted_certificate->host.c_str());
    }
    m_context = std::move(context);
    return m_context.get();
}

void GtkPlatform::register_scheme(const std::string& scheme) {
    if (!m_schemes.insert(scheme).second) return;
    webkit_web_context_register_uri_scheme(m_context.get(), scheme.c_str(), on_scheme_request, this, nullptr);
    // Secure, or pages served over HTTPS cannot fetch from the scheme (mixed content).
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkPlatform::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    bool answered = false;
    const bool done = guarded(
        "scheme request", [&] { static_cast<GtkPlatform*>(data)->answer_scheme_request(request, answered); });
    // Once a responder holds the request, its destruction during the unwinding answers it.
    if (!done && !answered) {
        fail_request(request, G_IO_ERROR, G_IO_ERROR_FAILED, "the request could not be handled");
    }
}

void GtkPlatform::answer_scheme_request(WebKitURISchemeRequest* request, bool& answered) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const std::string scheme = webkit_uri_scheme_request_get_scheme(request);
    const SchemeHandler* handler = nullptr;
    std::uint64_t document = 0;
    std::string document_url;
    for (const auto& [key, window] : m_windows) {
        if (window->view() != view) continue;
        handler = window->scheme_handler(scheme);
        document = window->document();
        document_url = window->committed_uri();
    }
    if (!handler) {
        fail_request(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler for this scheme");
        answered = true;
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SchemeRequest plain{
        method ? method : "GET",
        webkit_uri_scheme_request_get_uri(request),
        from_soup(webkit_uri_scheme_request_get_http_headers(request)),
        body_reader(request),
        document,
        std::move(document_url),
    };
    SchemeResponder responder([request, tasks = m_tasks, alive = std::weak_ptr<int>(m_alive),
                               main_thread = m_main_thread](std::optional<SchemeResponse> response) {
        // On the main thread (a command that answers there, or a task of the loop) the answer
        // goes out at once, without another pass of the loop; once the loop has ended, while
        // the platform still exists, the request is failed instead.
        if (std::this_thread::get_id() == main_thread) {
            if (!alive.expired())
                finish_request(request, tasks->closed() ? std::nullopt : std::move(response));
            return;
        }
        // From a worker it waits for the loop; after the loop the process is ending and the
        // request goes with it.
        tasks->push([request, response = std::move(response)] { finish_request(request, response); });
    });
    g_object_ref(request);
    answered = true;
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
