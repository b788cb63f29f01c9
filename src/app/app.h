#pragma once

// The application handle: a cheap, copyable, shared reference to the running application
// (configuration record, platform, runtime, services, windows). Tasks own a copy.

#include "platform/platform.h"
#include "runtime/runtime.h"
#include "shell/error.h"
#include "shell/run_event.h"
#include "shell/service.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {
struct Config;
}

namespace shell {

class App {
public:
    struct Parts {
        std::shared_ptr<const config::Config> config;
        platform::Platform* platform = nullptr;  // outlives the application
        std::shared_ptr<runtime::Runtime> runtime;
        // Adds what every web view gets (the asset scheme) to a window description.
        std::function<void(const App&, platform::WindowDescription&)> prepare_window;
        // The executable a restart starts.
        std::filesystem::path executable;
    };

    explicit App(Parts parts);

    const config::Config& config() const { return *m_state->parts.config; }
    const std::shared_ptr<const config::Config>& config_ptr() const { return m_state->parts.config; }
    runtime::Runtime& runtime() const { return *m_state->parts.runtime; }
    const std::shared_ptr<runtime::Runtime>& runtime_ptr() const { return m_state->parts.runtime; }

    // Runs `task` on the main thread; callable from any thread. False once the loop stopped.
    bool post(std::function<void(App&)> task) const;

    // Asks the application to exit with `code` (0 when absent). Callable from any thread.
    void request_exit(std::optional<int> code = std::nullopt) const;
    // Marks that the process starts its executable again after the Exit event, then asks to
    // exit. Callable from any thread.
    void restart() const;
    bool restart_requested() const { return m_state->restart.load(); }
    const std::filesystem::path& executable() const { return m_state->parts.executable; }

    // Main thread only. Creates a window (with what every web view gets: the services' page
    // scripts ahead of its own, the asset scheme) and registers it.
    std::expected<platform::Window*, platform::PlatformError> create_window(platform::WindowDescription description) const;
    // Main thread only. The window with `label`, or null.
    platform::Window* window(std::string_view label) const;
    std::size_t window_count() const { return m_state->windows.size(); }

    // The shell's services, then the program's, in initialisation order.
    const std::vector<Service>& services() const { return m_state->services; }

    // Main thread only: the shell's own dispatch, used by the builder and the run loop.
    void add_service(Service service) const { m_state->services.push_back(std::move(service)); }
    void deliver(const RunEvent& event) const;
    void handle_platform_event(const platform::Event& event) const;
    bool exiting() const { return m_state->exiting; }
    platform::Platform& platform() const { return *m_state->parts.platform; }

private:
    // Main thread: hooks see the request, then the loop is told to stop.
    void exit_on_main(std::optional<int> code) const;

    struct State {
        Parts parts;
        std::vector<Service> services;                          // main thread only
        std::map<std::string, platform::Window*, std::less<>> windows;  // main thread only
        bool exiting = false;                                   // main thread only
        std::atomic<bool> restart{false};
    };
    std::shared_ptr<State> m_state;
};

}  // namespace shell
