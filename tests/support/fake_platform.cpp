/*
 * Runs an event loop and keeps windows as plain records, so application code can be tested without
 * a display. Tasks enter through post, and run takes them off in order and calls them on its own
 * thread until an exit is requested or the queue stays empty too long. The mutex covers the queue
 * and the stop and exit state, which other threads reach through post and request_exit. Windows,
 * menu, steps and handler are used without it.
 */
#include "support/fake_platform.h"

#include <chrono>
#include <memory>
#include <thread>

namespace test_support {

int FakePlatform::run(std::function<void()> on_ready) {
    {
        // A test may run the loop again; each run starts accepting tasks anew.
        std::lock_guard lock(m_mutex);
        m_stopped = false;
        // An exit requested before run is forgotten here, whereas tasks posted before the first
        // run stay queued and go ahead of on_ready.
        m_exit_requested = false;
    }
    // The ready callback and all steps are queued before the first task runs. With steps A and B,
    // a task C posted by on_ready therefore runs last: on_ready, A, B, C.
    post(std::move(on_ready));
    for (auto& step : m_steps) post(std::move(step));
    m_steps.clear();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            // Checked before the queue, so an exit leaves the tasks behind it unrun.
            if (m_exit_requested) break;
            if (!m_wake.wait_for(lock, std::chrono::seconds(5), [&] { return !m_queue.empty(); })) {
                // stop locks the same mutex, which is not recursive, so it has to be released
                // first.
                lock.unlock();
                return stop(kIdle);
            }
            // The task is moved out and called after the lock is gone, so it can itself call post
            // or request_exit.
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task();
    }
    return stop(m_exit_code);
}

int FakePlatform::stop(int status) {
    // As the real loop does: once it has ended, queued tasks are destroyed without running.
    std::deque<std::function<void()>> pending;
    {
        // The flag and the swap share one lock, so no task can slip in between. The tasks are
        // destroyed after it is released, and a destructor that calls post gets false instead of a
        // deadlock.
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        pending.swap(m_queue);
    }
    return status;
}

bool FakePlatform::post(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return false;
    m_queue.push_back(std::move(task));
    m_wake.notify_one();
    return true;
}

void FakePlatform::request_exit(int code) {
    std::lock_guard lock(m_mutex);
    // The first request wins: after codes 3 and then 0, run returns 3.
    if (m_exit_requested) return;
    m_exit_requested = true;
    m_exit_code = code;
    m_wake.notify_one();
}

std::expected<void, platform::PlatformError> FakePlatform::set_menu(const platform::Menu& model) {
    if (fail_menu) return std::unexpected(*fail_menu);
    menu = model;
    return {};
}

std::expected<platform::Window*, platform::PlatformError> FakePlatform::create_window(
    platform::WindowDescription description) {
    if (fail_windows) return std::unexpected(*fail_windows);
    // Copied first, because the description is moved into the window on the next line. A second
    // window with the same label replaces and destroys the first.
    auto label = description.label;
    auto& window = m_windows[label] = std::make_unique<FakeWindow>(std::move(description));
    window->menu_bar = menu;
    created.push_back(label);
    return window.get();
}

FakePlatform& FakePlatform::then(std::function<void()> step) {
    m_steps.push_back(std::move(step));
    return *this;
}

void FakePlatform::destroy_window(const std::string& label) {
    auto found = m_windows.find(label);
    if (found == m_windows.end()) return;
    // The entry leaves the map before the event, so a handler that looks up the label finds null.
    // The window itself lives until the return, which also keeps `label` valid if it refers to the
    // window's own description.
    auto owned = std::move(found->second);
    m_windows.erase(found);
    emit(platform::WindowDestroyed{label});
}

void FakePlatform::emit(const platform::Event& event) {
    if (m_handler) m_handler(event);
}

FakeWindow* FakePlatform::window(const std::string& label) {
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

namespace {

// Holds only a reference, so destroying the wrapper leaves the fake intact; the fake must outlive
// it.
class Borrowed final : public platform::Platform {
  public:
    explicit Borrowed(FakePlatform& fake) : m_fake(fake) {}
    int run(std::function<void()> on_ready) override { return m_fake.run(std::move(on_ready)); }
    bool post(std::function<void()> task) override { return m_fake.post(std::move(task)); }
    void request_exit(int code) override { m_fake.request_exit(code); }
    void set_event_handler(std::function<void(const platform::Event&)> handler) override {
        m_fake.set_event_handler(std::move(handler));
    }
    std::expected<void, platform::PlatformError> set_menu(const platform::Menu& menu) override {
        return m_fake.set_menu(menu);
    }
    std::expected<platform::Window*, platform::PlatformError> create_window(
        platform::WindowDescription description) override {
        return m_fake.create_window(std::move(description));
    }
    std::vector<platform::Monitor> monitors() const override { return m_fake.monitors(); }
    std::optional<platform::Point> cursor_position() const override { return m_fake.cursor_position(); }
    platform::Theme theme() const override { return m_fake.theme(); }

  private:
    FakePlatform& m_fake;
};

}  // namespace

std::unique_ptr<platform::Platform> borrow(FakePlatform& fake) {
    return std::make_unique<Borrowed>(fake);
}

// Reaching `limit` is not reported, so a caller has to check its condition again afterwards.
void run_until(FakePlatform& loop, std::function<void()> start, std::function<bool()> done,
               std::chrono::milliseconds limit) {
    // The function captures the pointer that owns it so that it can post itself again. That cycle
    // would never be freed, hence the reset after the loop ends.
    auto poll = std::make_shared<std::function<void()>>();
    auto deadline = std::chrono::steady_clock::now() + limit;
    *poll = [&loop, done, poll, deadline] {
        if (done() || std::chrono::steady_clock::now() > deadline) {
            // The exit goes behind what is already queued: a worker may post tasks (a command's
            // scripts) and then set what `done` reads (its answer) while this task waits in the
            // queue, and those tasks must still run rather than be dropped with the loop.
            loop.post([&loop] { loop.request_exit(0); });
            return;
        }
        // The pause keeps the polling from spinning. Reposting puts the poll behind tasks already
        // waiting and keeps the loop from going idle.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        loop.post(*poll);
    };
    loop.run([start, poll] {
        start();
        (*poll)();
    });
    *poll = nullptr;
}

}  // namespace test_support
