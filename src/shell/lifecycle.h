#pragma once

// The start-up and shut-down sequence, with every outside piece passed in, so it runs the same
// on the real platform and on a test double.

#include "app/app.h"
#include "app/builder.h"
#include "app/error.h"
#include "platform/platform.h"

#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct Lifecycle {
    // Builds the configuration record (on its own thread).
    std::function<std::expected<std::shared_ptr<const config::Config>, app::AppError>()> build_config;
    // Runs between the configuration record and the platform, before any display is opened. A
    // status ends the run there with it: no window, no loop, no hooks (a hand-over to the copy
    // already running).
    std::function<std::optional<int>(const config::Config&)> before_platform;
    std::function<std::expected<std::unique_ptr<platform::Platform>, platform::PlatformError>(
        const config::Config*)>
        create_platform;
    app::Builder builder;
    // The menu bar installed while the application is built; none when empty.
    std::function<platform::Menu(const app::App&)> menu;
    std::function<void(const app::App&, platform::WindowDescription&)> prepare_window;
    // The process's arguments, the program path first.
    std::vector<std::string> arguments;
    // Starts the new copy of the program after a restart request.
    std::function<void(const app::App&)> start_new_copy;
    // Ends the process at once (a restart or exit that could not go through the loop).
    std::function<void(int status)> end_process;
    // Sees every platform event before the application does (the functional tests log them).
    std::function<void(const platform::Event&)> observe_platform_events;
    // The shell's own services, started ahead of the program's.
    std::vector<app::Service> shell_services;
    // Sees every platform event after the application has (the page bridge's window events).
    std::function<void(const app::App&, const platform::Event&)> on_platform_event;
};

// Runs the application to its end and returns the process's exit status. Start-up failures
// write their one line to `errors` and return 101. A restart starts the new copy after the
// Exit hooks and returns 0.
int run_lifecycle(Lifecycle lifecycle, std::FILE* errors);

}  // namespace shell
