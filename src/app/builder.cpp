#include "shell/builder.h"

#include <algorithm>

namespace shell {

std::vector<Service> shell_services() {
    std::vector<Service> services;
    for (const char* name : {"app", "event", "image", "menu", "path", "resources", "webview", "window"}) {
        services.push_back(Service{name, {}, {}, {}});
    }
    return services;
}

Builder& Builder::service(Service service) {
    std::erase_if(m_services, [&](const Service& s) { return s.name == service.name; });
    m_services.push_back(std::move(service));
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    m_setup = std::move(step);
    return *this;
}

std::expected<App, ShellError> Builder::build(App::Parts parts) const {
    App app(std::move(parts));
    auto start = [&](const Service& service) -> std::expected<void, ShellError> {
        app.add_service(service);
        if (!service.setup) return {};
        if (auto started = service.setup(app); !started) return std::unexpected(ShellError::build(started.error().text));
        return {};
    };
    for (const auto& service : shell_services()) {
        if (auto started = start(service); !started) return std::unexpected(started.error());
    }
    for (const auto& service : m_services) {
        if (auto started = start(service); !started) return std::unexpected(started.error());
    }
    return app;
}

}  // namespace shell
