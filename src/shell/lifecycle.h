#pragma once

// The start-up and shut-down sequence, with every outside piece passed in, so it runs the same
// on the real platform and on a test double.

#include "platform/platform.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/error.h"

#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

namespace shell {

struct Lifecycle {
    // Builds the configuration record (on its own thread).
    std::function<std::expected<std::shared_ptr<const config::Config>, ShellError>()> build_config;
    std::function<std::expected<std::unique_ptr<platform::Platform>, platform::PlatformError>(const config::Config*)>
        create_platform;
    Builder builder;
    // The menu bar installed while the application is built; none when empty.
    std::function<platform::Menu(const App&)> menu;
    std::function<void(const App&, platform::WindowDescription&)> prepare_window;
    std::filesystem::path executable;
    // Starts the executable again in place of this process; returns only if that failed.
    std::function<void(const std::filesystem::path& executable)> relaunch;
    // Test-only: sees every platform event before the application does.
    std::function<void(const platform::Event&)> observe_platform_events;
};

// Runs the application to its end and returns the process's exit status. Start-up failures
// write their one line to `errors` and return 101.
int run_lifecycle(Lifecycle lifecycle, std::FILE* errors);

}  // namespace shell
