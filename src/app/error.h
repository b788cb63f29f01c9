#pragma once

#include <string>
#include <string_view>

namespace app {

enum class AppErrorKind {
    ThreadCreation,  // the configuration thread could not be started
    ConfigPanicked,  // building the configuration record failed on its thread
    Build,           // building the application failed (a service's set-up, the platform, the menu)
    Setup,           // the set-up step failed (the main window could not be created)
    Service,         // a service's own set-up failed; `text` describes it
};

// A failure of start-up. `text` is the whole line the user sees on standard error.
struct AppError {
    AppErrorKind kind;
    std::string text;

    static AppError thread_creation(int error_number);
    static AppError config_panicked() {
        return {AppErrorKind::ConfigPanicked, "the generated Corvane `Context` panicked during creation"};
    }
    static AppError build(std::string_view description) {
        return {AppErrorKind::Build, "error while running Tandemora desktop: " + std::string(description)};
    }
    static AppError setup(std::string_view description) {
        return {AppErrorKind::Setup,
                "Failed to setup app: error encountered during setup hook: " + std::string(description)};
    }
    static AppError service(std::string_view description) {
        return {AppErrorKind::Service, std::string(description)};
    }
};

// Every start-up failure ends the process with this status; normal ends with 0.
inline constexpr int kFailureExitStatus = 101;

}  // namespace app
