#pragma once

#include "app/app.h"
#include "platform/platform.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {
class Bridge;
}

namespace shell {

struct RunOptions {
    // A certificate the web views trust for one host besides the system store. Only the
    // functional-test program sets it; the shipped program passes no options.
    std::optional<platform::TrustedCertificate> trusted_certificate;
    // Test-only: the CA that the update check trusts instead of the system store.
    std::optional<std::string> update_test_ca_file;
    // Test-only: told each step of an update's installation by name, on the update's worker.
    std::function<void(std::string_view step)> update_install_step;
    // Test-only: a stand-in for pkexec.
    std::optional<std::string> update_elevation_program;
    // Test-only: sees every platform event before the application does.
    std::function<void(const platform::Event&)> observe_platform_events;
    // Test-only: adds to every window description before the shell does; a scheme handler
    // added here replaces the shell's own for that scheme.
    std::function<void(const app::App&, platform::WindowDescription&)> prepare_window;
    // Test-only: given the page bridge once it is made, before any window exists (the
    // functional-test build streams channel messages to its pages through it).
    std::function<void(const std::shared_ptr<bridge::Bridge>&)> observe_bridge;
};

// Assembles and runs the application with the process's arguments (the program path first);
// the process ends inside, with status 0 for a normal end and 101 (with a message on standard
// error) for a start-up failure.
[[noreturn]] void run(std::vector<std::string> arguments, const RunOptions& options = {});

}  // namespace shell
