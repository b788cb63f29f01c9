#pragma once

#include "shell/error.h"
#include "shell/run_event.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace shell {

class App;

// A named unit of the application. Page commands are added to services by the command
// channel; a service here has its set-up, its page script and its run-event hook.
struct Service {
    std::string name;
    // Runs while the application is built, in registration order; an error fails the build.
    std::function<std::expected<void, ShellError>(App& app)> setup;
    // Injected into every page at document start, after the shell's own scripts.
    std::optional<std::string> page_script;
    // Sees every run event, on the main thread.
    std::function<void(App& app, const RunEvent& event)> on_event;
};

}  // namespace shell
