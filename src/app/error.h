#pragma once

#include <string>
#include <string_view>

namespace shell {

enum class ShellErrorKind {
    ThreadCreation,  // the configuration thread could not be started
    ConfigPanicked,  // building the configuration record failed on its thread
    Build,           // building the application failed (a service's set-up, the platform, the menu)
    Setup,           // the set-up step failed (the main window could not be created)
    Service,         // a service's own set-up failed; `text` describes it
};

// A failure of start-up. `text` is the whole line the user sees on standard error.
struct ShellError {
    ShellErrorKind kind;
    std::string text;

    static ShellError thread_creation(int error_number);
    static ShellError config_panicked() {
        return {ShellErrorKind::ConfigPanicked, "the generated Corvane `Context` panicked during creation"};
    }
    static ShellError build(std::string_view description) {
        return {ShellErrorKind::Build, "error while running Tandemora desktop: " + std::string(description)};
    }
    static ShellError setup(std::string_view description) {
        return {ShellErrorKind::Setup,
                "Failed to setup app: error encountered during setup hook: " + std::string(description)};
    }
};

// Every start-up failure ends the process with this status; normal ends with 0.
inline constexpr int kFailureExitStatus = 101;

}  // namespace shell
