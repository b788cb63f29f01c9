// What the machine offers the web views: GPU compositing, and a sandbox for the web process.

#include "platform/gtk/backend.h"

#include <glob.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace platform::gtk {
namespace {

// True as soon as one render node can be both read and written by this user; a node that exists
// but is closed to the user does not count.
bool usable_render_node() {
    glob_t nodes{};
    bool usable = false;
    if (glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0) {
        for (std::size_t i = 0; i < nodes.gl_pathc && !usable; ++i) {
            usable = access(nodes.gl_pathv[i], R_OK | W_OK) == 0;
        }
    }
    // The struct starts zeroed, so freeing it is also fine when glob found nothing.
    globfree(&nodes);
    return usable;
}

// Ignores case, so "YES" and "True" count. Unset, empty or other values, such as "on", do not.
bool truthy(const char* value) {
    if (!value) return false;
    std::string lower;
    for (const char* c = value; *c; ++c)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return lower == "1" || lower == "true" || lower == "yes" || lower == "y";
}

// Mesa's own switches to its software renderers.
bool mesa_forced_to_software() {
    if (truthy(std::getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
    const char* driver = std::getenv("GALLIUM_DRIVER");
    if (!driver) return false;
    constexpr std::array<std::string_view, 3> software = {"llvmpipe", "softpipe", "swrast"};
    for (auto name : software) {
        if (name == driver) return true;
    }
    return false;
}

// bubblewrap with the namespaces the web process's sandbox uses; it fails at once where the
// kernel or the container refuses them.
constexpr auto kProbeTimeout = std::chrono::seconds(3);

}  // namespace

// Either reason is enough: a usable node does not help when Mesa has been told to render in
// software.
bool software_rendering_only() {
    return !usable_render_node() || mesa_forced_to_software();
}

// Starts the probe without waiting, so it can run while the caller does other work; result()
// collects the outcome. A missing program or a failed start settles the answer here, and no child
// is left to wait for.
SandboxProbe::SandboxProbe() {
    g_autofree gchar* bwrap = g_find_program_in_path("bwrap");
    g_autofree gchar* proxy = g_find_program_in_path("xdg-dbus-proxy");
    if (!bwrap) {
        m_result = std::optional<std::string>("bubblewrap (bwrap) is not installed");
        return;
    }
    if (!proxy) {
        m_result = std::optional<std::string>("xdg-dbus-proxy is not installed");
        return;
    }
    const char* argv[] = {bwrap,
                          "--unshare-all",
                          "--die-with-parent",
                          "--ro-bind",
                          "/",
                          "/",
                          "--proc",
                          "/proc",
                          "--dev",
                          "/dev",
                          "true",
                          nullptr};
    g_autoptr(GError) error = nullptr;
    // Without DO_NOT_REAP_CHILD, GLib would detach the child and waitpid could not read its exit
    // status.
    const auto flags = GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_SEARCH_PATH);
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, flags, nullptr, nullptr, &m_child,
                       &error)) {
        m_child = 0;
        m_result = std::optional<std::string>(std::string("bubblewrap cannot be started: ") + error->message);
    }
}

// A child whose result was not asked for is killed and then reaped, so it leaves no zombie.
SandboxProbe::~SandboxProbe() {
    if (m_child > 0) {
        kill(m_child, SIGKILL);
        waitpid(m_child, nullptr, 0);
    }
}

// Gives the reason the sandbox cannot be used, or an empty optional if it can. The first call may
// block up to the timeout; later ones return the stored answer.
std::optional<std::string> SandboxProbe::result() {
    if (m_result) return *m_result;
    const auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
    int status = 0;
    pid_t done = 0;
    // WNOHANG returns 0 while the child still runs, so the loop ends on its exit, on an error or
    // at the deadline.
    while ((done = waitpid(m_child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done == 0) {
        kill(m_child, SIGKILL);
        waitpid(m_child, nullptr, 0);
        m_result = std::optional<std::string>("bubblewrap did not answer in time");
    } else if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        m_result = std::optional<std::string>("bubblewrap cannot create namespaces here");
    } else {
        // The outer optional says that the answer is known, the inner one holds the problem. This
        // stores "known, no problem"; assigning std::nullopt would mean "not known yet".
        m_result = std::optional<std::string>();
    }
    // The child has been reaped, so its id may be reused; clearing it keeps the destructor from
    // killing another process.
    m_child = 0;
    return *m_result;
}

}  // namespace platform::gtk
