/*
 * Gathers services and a set-up step, then builds an App that already holds all its services
 * before the first service set-up runs. The builder's own step is only stored here; build() does
 * not run it.
 */
#include "app/builder.h"

#include <algorithm>
#include <exception>

namespace app {

Builder& Builder::service(Service service) {
    std::erase_if(m_services, [&](const Service& s) { return s.name == service.name; });
    m_services.push_back(std::move(service));
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    m_setup = std::move(step);
    return *this;
}

std::expected<App, AppError> Builder::build(App::Parts parts, std::vector<Service> shell_services) const {
    std::vector<Service> services = std::move(shell_services);
    services.insert(services.end(), m_services.begin(), m_services.end());
    App app(std::move(parts), std::move(services));
    for (const auto& service : app.services()) {
        if (!service.setup) continue;
        std::expected<void, AppError> started;
        // Exceptions become AppErrors too, so a set-up fails the same way whether it throws or
        // returns an error.
        try {
            started = service.setup(app);
        } catch (const std::exception& error) {
            started = std::unexpected(AppError::service(error.what()));
        } catch (...) {
            started = std::unexpected(AppError::service("unknown exception"));
        }
        // Only the text is kept; the kind changes from Service to Build.
        if (!started) return std::unexpected(AppError::build(started.error().text));
    }
    return app;
}

}  // namespace app
