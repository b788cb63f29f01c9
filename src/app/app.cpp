#include "app/app.h"

#include "platform/guard.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace app {
namespace {

// Calls `dropped` when destroyed before `disarm`: a posted task that is discarded unrun takes
// one of these with it.
class DropNotice {
  public:
    explicit DropNotice(std::function<void()> dropped) : m_dropped(std::move(dropped)) {}
    DropNotice(DropNotice&& other) noexcept : m_dropped(std::exchange(other.m_dropped, nullptr)) {}
    DropNotice& operator=(DropNotice&&) = delete;
    ~DropNotice() {
        if (m_dropped) platform::guarded("a dropped task's notice", m_dropped);
    }
    void disarm() { m_dropped = nullptr; }

  private:
    std::function<void()> m_dropped;
};

[[noreturn]] void park_for_good() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

App::App(Parts parts, std::vector<Service> services)
    : m_state(std::make_shared<State>(std::move(parts), std::move(services))) {
    m_state->main_thread = std::this_thread::get_id();
}

const Service* App::service(std::string_view name) const {
    for (const auto& service : m_state->services) {
        if (service.name == name) return &service;
    }
    return nullptr;
}

bool App::post(std::function<void(App&)> task, std::function<void()> dropped) const {
    auto notice = std::make_shared<DropNotice>(dropped);
    std::function<void()> job = [app = *this, task = std::move(task), notice]() mutable {
        notice->disarm();
        platform::guarded("a task on the main thread", [&] { task(app); });
    };
    bool posted = false;
    {
        std::lock_guard lock(m_state->post_mutex);
        if (m_state->poster) posted = m_state->poster->post(std::move(job));
    }
    if (!posted) {
        notice->disarm();
        if (dropped) platform::guarded("a dropped task's notice", dropped);
    }
    return posted;
}

bool App::request_exit(std::optional<int> code) const {
    return post([code](App& app) { app.exit_on_main(code); });
}

void App::restart() const {
    m_state->restart.store(true);
    if (!request_exit(kRestartExitCode)) start_new_copy_and_end();
}

void App::relaunch() const {
    if (std::this_thread::get_id() == m_state->main_thread) {
        start_new_copy_and_end();
        return;
    }
    m_state->restart.store(true);
    if (!request_exit(kRestartExitCode)) {
        start_new_copy_and_end();
        return;
    }
    park_for_good();
}

void App::start_new_copy_and_end() const {
    if (m_state->parts.start_new_copy) m_state->parts.start_new_copy(*this);
    end_process(0);
}

void App::end_process(int status) const {
    std::fflush(nullptr);
    if (m_state->parts.end_process) m_state->parts.end_process(status);
}

void App::detach_platform() const {
    std::lock_guard lock(m_state->post_mutex);
    m_state->poster = nullptr;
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
        if (!service.on_event) continue;
        // One failing hook does not keep the event from the others.
        const std::string where = "the run-event hook of " + service.name;
        platform::guarded(where.c_str(), [&] { service.on_event(self, event); });
    }
}

std::expected<platform::Window*, platform::PlatformError> App::create_window(
    platform::WindowDescription description) const {
    if (m_state->windows.contains(description.label)) {
        return std::unexpected(
            platform::PlatformError{platform::PlatformErrorKind::Window,
                                    "a window labelled `" + description.label + "` already exists"});
    }
    // The services' page scripts run before the window's own, in service order, each in a
    // function of its own; what every web view gets (the bridge's scripts) goes ahead of them.
    std::vector<std::string> scripts;
    for (const auto& service : m_state->services) {
        if (service.page_script) scripts.push_back("(function () { " + *service.page_script + "\n})();");
    }
    scripts.insert(scripts.end(), description.init_scripts.begin(), description.init_scripts.end());
    description.init_scripts = std::move(scripts);
    if (m_state->parts.prepare_window) m_state->parts.prepare_window(*this, description);
    std::string label = description.label;
    auto window = m_state->parts.platform->create_window(std::move(description));
    if (window) m_state->windows.emplace(std::move(label), *window);
    return window;
}

platform::Window* App::window(std::string_view label) const {
    auto found = m_state->windows.find(label);
    return found == m_state->windows.end() ? nullptr : found->second;
}

std::vector<std::string> App::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : m_state->windows) labels.push_back(label);
    return labels;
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

}  // namespace app
