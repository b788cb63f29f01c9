#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace app {

// The event loop has started; the set-up step has just run.
struct Ready {};
// Something asked the application to exit: the last window closed (no code), Quit, a
// termination signal, an exit command (with its code) or a restart (tagged with
// kRestartExitCode). The application never prevents it.
struct ExitRequested {
    std::optional<int> code;
};
// The loop has stopped; the last event, before windows are released and the process ends.
struct Exit {};
// URLs the system handed to the application.
struct Opened {
    std::vector<std::string> urls;
};

using RunEvent = std::variant<Ready, ExitRequested, Exit, Opened>;

}  // namespace app
