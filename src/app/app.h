#pragma once

// The application handle: a cheap, copyable, shared reference to the running application
// (configuration record, platform, runtime, services, windows, the process's arguments).
// Tasks own a copy.

#include "app/error.h"
#include "app/resources.h"
#include "app/run_event.h"
#include "app/service.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace config {
struct Config;
}

namespace app {

// The code an exit request carries when it is a restart; the process itself ends with 0.
inline constexpr int kRestartExitCode = 2147483647;

class WeakApp;

class App {
  public:
    struct Parts {
        std::shared_ptr<const config::Config> config;
        platform::Platform* platform = nullptr;  // outlives the application
        std::shared_ptr<runtime::Runtime> runtime;
        // Adds what every web view gets (the asset scheme) to a window description.
        std::function<void(const App&, platform::WindowDescription&)> prepare_window = {};
        // The process's arguments as captured at entry, the program path first.
        std::vector<std::string> arguments = {};
        // Starts the new copy of the program (after an update or a restart request).
        std::function<void(const App&)> start_new_copy = {};
        // Ends the process at once with the status. Only returns in tests.
        std::function<void(int status)> end_process = {};
    };

    // The services are fixed here, in initialisation order; none can be added later.
    App(Parts parts, std::vector<Service> services);

    const config::Config& config() const { return *m_state->parts.config; }
    const std::shared_ptr<const config::Config>& config_ptr() const { return m_state->parts.config; }
    runtime::Runtime& runtime() const { return *m_state->parts.runtime; }
    const std::shared_ptr<runtime::Runtime>& runtime_ptr() const { return m_state->parts.runtime; }
    platform::Platform& platform() const { return *m_state->parts.platform; }
    const std::vector<std::string>& arguments() const { return m_state->parts.arguments; }

    // Runs `task` on the main thread; callable from any thread. Either the task runs, or
    // `dropped` is called (at once when the loop no longer takes tasks, or when a queued task
    // is discarded because the loop stopped first). Returns whether the task was queued.
    bool post(std::function<void(App&)> task, std::function<void()> dropped = {}) const;

    // Asks the application to exit with `code` (0 when absent); callable from any thread.
    // Returns false when the request could not be posted: the loop has stopped, and the
    // caller ends the process itself (`end_process`).
    bool request_exit(std::optional<int> code = std::nullopt) const;
    // Restart without waiting: marks that a new copy starts after the Exit event and asks to
    // exit with kRestartExitCode. If the request cannot be posted, starts the new copy and ends
    // the process at once.
    void restart() const;
    // Restart and wait for it: on the main thread, starts the new copy and ends the process
    // (which releases the windows with everything else); on any other thread, requests the restart and parks
    // the calling thread for good (or, when the request cannot be posted, starts the new copy and ends the
    // process at once). Does not return, except in tests whose `end_process` returns.
    void relaunch() const;
    bool restart_requested() const { return m_state->restart.load(); }
    // Starts the new copy of the program, then ends the process with 0.
    void start_new_copy_and_end() const;
    // Ends the process at once with `status` (standard streams flushed first).
    void end_process(int status) const;

    // Main thread only. Creates a window (with what every web view gets: the services' page
    // scripts ahead of its own, the asset scheme) and registers it. A label already in use is
    // an error.
    std::expected<platform::Window*, platform::PlatformError> create_window(
        platform::WindowDescription description) const;
    // Main thread only. The window with `label`, or null.
    platform::Window* window(std::string_view label) const;
    std::size_t window_count() const { return m_state->windows.size(); }
    // Main thread only. The labels of the windows, in label order.
    std::vector<std::string> window_labels() const;

    // What pages hold by resource id; cleared on the main thread when the run ends.
    ResourceTable& resources() const { return m_state->resources; }

    // The shell's services, then the program's, in initialisation order.
    const std::vector<Service>& services() const { return m_state->services; }
    const Service* service(std::string_view name) const;

    // Main thread only: the shell's own dispatch, used by the builder and the run loop.
    void deliver(const RunEvent& event) const;
    void handle_platform_event(const platform::Event& event) const;
    bool exiting() const { return m_state->exiting; }
    // Main thread, after the loop: the platform is about to go. Later posts are dropped.
    void detach_platform() const;

    // A reference that does not keep the application alive (for objects the application owns).
    WeakApp weak() const;

  private:
    friend class WeakApp;
    // Main thread: hooks see the request, then the loop is told to stop.
    void exit_on_main(std::optional<int> code) const;

    struct State {
        State(Parts p, std::vector<Service> s)
            : parts(std::move(p)), services(std::move(s)), poster(parts.platform) {}
        Parts parts;
        const std::vector<Service> services;
        std::map<std::string, platform::Window*, std::less<>> windows;  // main thread only
        bool exiting = false;                                           // main thread only
        std::atomic<bool> restart{false};
        ResourceTable resources;
        std::thread::id main_thread;
        // Guards `poster`: the platform posts go to, null once it has gone. Taken alone.
        std::mutex post_mutex;
        platform::Platform* poster = nullptr;
    };
    explicit App(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

class WeakApp {
  public:
    WeakApp() = default;
    // The application while it lives.
    std::optional<App> lock() const {
        if (auto state = m_state.lock()) return App(std::move(state));
        return std::nullopt;
    }

  private:
    friend class App;
    explicit WeakApp(std::weak_ptr<App::State> state) : m_state(std::move(state)) {}
    std::weak_ptr<App::State> m_state;
};

inline WeakApp App::weak() const {
    return WeakApp(m_state);
}

}  // namespace app
