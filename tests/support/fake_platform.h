#pragma once

// A platform without a display: windows are records, the loop runs queued tasks on the
// calling thread. Tests drive it with `then(...)` steps that run one per loop turn after the
// ready callback, and with the event helpers.

#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class FakeWindow final : public platform::Window {
  public:
    explicit FakeWindow(platform::WindowDescription described) : description(std::move(described)) {}
    const std::string& label() const override { return description.label; }
    std::string url() const override { return description.url; }
    std::uint64_t document() const override { return current_document; }
    void evaluate_script(const std::string& script,
                         std::function<void(platform::ScriptResult)> done) override {
        evaluated.push_back(script);
        done(std::string());
    }
    void present() override { ++presented; }
    void present_for_launch(const std::string& activation_id) override {
        ++presented;
        launches_presented.push_back(activation_id);
    }
    void complete_launch(const std::string& activation_id) override {
        launches_completed.push_back(activation_id);
    }
    void close() override { close_requested = true; }
    platform::WindowState state() const override { return window_state; }
    void toggle_maximize() override {
        if (window_state.resizable) window_state.maximized = !window_state.maximized;
    }
    void toggle_devtools() override { devtools_open = !devtools_open; }
    void set_menu(const platform::Menu* menu) override {
        menu_bar = menu ? std::optional<platform::Menu>(*menu) : std::nullopt;
        ++menu_bar_changes;
    }
    void popup_menu(const platform::Submenu& menu, const platform::AboutRecord&,
                    std::optional<platform::Point> at) override {
        popups.push_back({menu, at});
    }
    bool used() const override { return user_input; }
    void show_update_bar(platform::UpdateBar bar) override { update_bar = std::move(bar); }

    platform::WindowDescription description;
    platform::WindowState window_state;
    std::uint64_t current_document = 0;
    bool devtools_open = false;
    // The bar set through set_menu (the platform's bar before that); how often it was set.
    std::optional<platform::Menu> menu_bar;
    int menu_bar_changes = 0;
    struct Popup {
        platform::Submenu menu;
        std::optional<platform::Point> at;
    };
    std::vector<Popup> popups;
    std::vector<std::string> evaluated;
    int presented = 0;
    // The activation ids of the launches presented for and of those only completed.
    std::vector<std::string> launches_presented;
    std::vector<std::string> launches_completed;
    bool close_requested = false;
    // What used() reports; the update bar shown last.
    bool user_input = false;
    std::optional<platform::UpdateBar> update_bar;
};

class FakePlatform final : public platform::Platform {
  public:
    // Returned by run() when nothing asked to exit and the queue stayed empty for a while.
    static constexpr int kIdle = -1;

    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> task) override;
    void request_exit(int code) override;
    void set_event_handler(std::function<void(const platform::Event&)> handler) override {
        m_handler = std::move(handler);
    }
    std::expected<void, platform::PlatformError> set_menu(const platform::Menu& menu) override;
    std::expected<platform::Window*, platform::PlatformError> create_window(
        platform::WindowDescription description) override;
    std::vector<platform::Monitor> monitors() const override { return monitor_list; }
    std::optional<platform::Point> cursor_position() const override { return cursor; }
    platform::Theme theme() const override { return current_theme; }

    // A step run on the loop after the ready callback, one per turn.
    FakePlatform& then(std::function<void()> step);
    // Destroys the window as the user's close would, reporting it.
    void destroy_window(const std::string& label);
    void emit(const platform::Event& event);

    FakeWindow* window(const std::string& label);

    std::optional<platform::PlatformError> fail_windows;
    std::optional<platform::PlatformError> fail_menu;
    std::optional<platform::Menu> menu;
    std::vector<std::string> created;  // labels, in creation order
    std::vector<platform::Monitor> monitor_list;
    std::optional<platform::Point> cursor;
    platform::Theme current_theme = platform::Theme::Light;

  private:
    int stop(int status);

    std::function<void(const platform::Event&)> m_handler;
    std::map<std::string, std::unique_ptr<FakeWindow>> m_windows;
    std::vector<std::function<void()>> m_steps;
    // Guards m_queue and m_stopped; taken alone.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopped = false;
    bool m_exit_requested = false;
    int m_exit_code = 0;
};

// A platform that forwards to `fake`, for code that takes ownership of its platform while the
// test keeps inspecting the fake.
std::unique_ptr<platform::Platform> borrow(FakePlatform& fake);

// Runs the loop: `start` first, on the loop, then until `done` holds or `limit` passes, and then
// the tasks queued by that moment.
void run_until(FakePlatform& loop, std::function<void()> start, std::function<bool()> done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace test_support
