#include "shell/app.h"

namespace shell {

App::App(Parts parts) : m_state(std::make_shared<State>()) { m_state->parts = std::move(parts); }

bool App::post(std::function<void(App&)> task) const {
    return m_state->parts.platform->post([app = *this, task = std::move(task)]() mutable { task(app); });
}

void App::request_exit(std::optional<int> code) const {
    post([code](App& app) { app.exit_on_main(code); });
}

void App::restart() const {
    m_state->restart.store(true);
    request_exit();
}

void App::exit_on_main(std::optional<int> code) const {
    if (m_state->exiting) return;
    m_state->exiting = true;
    deliver(ExitRequested{code});
    m_state->parts.platform->request_exit(code.value_or(0));
}

void App::deliver(const RunEvent& event) const {
    App self = *this;
    for (const auto& service : m_state->services) {
        if (service.on_event) service.on_event(self, event);
    }
}

std::expected<platform::Window*, platform::PlatformError> App::create_window(platform::WindowDescription description) const {
    if (m_state->parts.prepare_window) m_state->parts.prepare_window(*this, description);
    // The services' page scripts run before the window's own, in service order.
    std::vector<std::string> scripts;
    for (const auto& service : m_state->services) {
        if (service.page_script) scripts.push_back(*service.page_script);
    }
    scripts.insert(scripts.end(), description.init_scripts.begin(), description.init_scripts.end());
    description.init_scripts = std::move(scripts);
    std::string label = description.label;
    auto window = m_state->parts.platform->create_window(std::move(description));
    if (window) m_state->windows[label] = *window;
    return window;
}

platform::Window* App::window(std::string_view label) const {
    auto found = m_state->windows.find(label);
    return found == m_state->windows.end() ? nullptr : found->second;
}

void App::handle_platform_event(const platform::Event& event) const {
    if (const auto* destroyed = std::get_if<platform::WindowDestroyed>(&event)) {
        m_state->windows.erase(destroyed->label);
        // The last window closing asks to exit; once exiting, windows go without a new request.
        if (m_state->windows.empty()) exit_on_main(std::nullopt);
    } else if (std::holds_alternative<platform::QuitRequested>(event)) {
        exit_on_main(std::nullopt);
    }
}

}  // namespace shell
