#pragma once

#include "app/app.h"
#include "app/error.h"
#include "app/service.h"

#include <expected>
#include <functional>
#include <vector>

namespace app {

// Runs once when the event loop is ready; an error ends the program.
using SetupStep = std::function<std::expected<void, AppError>(App& app)>;

class Builder {
  public:
    // Registers `service`. A service of the same name registered earlier is removed, and the
    // new one goes to the end: registration order is initialisation order.
    Builder& service(Service service);
    Builder& setup(SetupStep step);

    const std::vector<Service>& services() const { return m_services; }
    const SetupStep& setup_step() const { return m_setup; }

    // Builds the application with `shell_services` first and the registered ones after them,
    // then runs their set-ups in that order. The first set-up that fails fails the build.
    std::expected<App, AppError> build(App::Parts parts, std::vector<Service> shell_services = {}) const;

  private:
    std::vector<Service> m_services;
    SetupStep m_setup;
};

}  // namespace app
