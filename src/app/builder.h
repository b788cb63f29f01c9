#pragma once

#include "shell/app.h"
#include "shell/error.h"
#include "shell/service.h"

#include <expected>
#include <functional>
#include <string_view>
#include <vector>

namespace shell {

// Runs once when the event loop is ready; an error ends the program.
using SetupStep = std::function<std::expected<void, ShellError>(App& app)>;

// The shell's own services, in the order they start: named units whose commands the command
// channel adds.
std::vector<Service> shell_services();

class Builder {
public:
    // Registers `service`. A service of the same name registered earlier is removed, and the
    // new one goes to the end: registration order is initialisation order.
    Builder& service(Service service);
    Builder& setup(SetupStep step);

    const std::vector<Service>& services() const { return m_services; }
    const SetupStep& setup_step() const { return m_setup; }

    // Starts the shell's services, then the registered ones in order. The first set-up that
    // fails fails the build.
    std::expected<App, ShellError> build(App::Parts parts) const;

private:
    std::vector<Service> m_services;
    SetupStep m_setup;
};

}  // namespace shell
