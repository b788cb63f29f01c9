#include "runtime/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <exception>
#include <utility>

namespace runtime {

void Timer::cancel() {
    if (m_timer) {
        // steady_timer::cancel is not thread-safe against the worker completing the wait, so
        // the cancel runs on the timer's own executor.
        auto timer = m_timer;
        asio::post(timer->get_executor(), [timer] { timer->cancel(); });
        m_timer.reset();
    }
}

Runtime::Runtime(std::size_t workers)
    : m_worker_count(workers != 0 ? workers : std::max<std::size_t>(1, std::thread::hardware_concurrency())),
      m_context(static_cast<int>(m_worker_count)) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::ensure_started_locked() {
    if (m_state == State::Stopped) return false;
    if (m_state == State::Running) return true;
    m_guard.emplace(m_context.get_executor());
    m_workers.reserve(m_worker_count);
    for (std::size_t i = 0; i < m_worker_count; ++i) {
        m_workers.emplace_back([this] {
            // Asio reports handler exceptions by rethrowing from run(); a task must not throw,
            // but one that does must not take the process down with it.
            for (;;) {
                try {
                    m_context.run();
                    return;
                } catch (...) {
                }
            }
        });
    }
    m_state = State::Running;
    return true;
}

bool Runtime::started() const {
    std::lock_guard lock(m_mutex);
    return m_state == State::Running;
}

asio::io_context::executor_type Runtime::executor() {
    std::lock_guard lock(m_mutex);
    ensure_started_locked();
    return m_context.get_executor();
}

bool Runtime::spawn(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    if (!ensure_started_locked()) return false;
    asio::post(m_context, std::move(task));
    return true;
}

bool Runtime::spawn(asio::awaitable<void> task) {
    std::lock_guard lock(m_mutex);
    if (!ensure_started_locked()) return false;
    asio::co_spawn(m_context, std::move(task), [](std::exception_ptr) {});
    return true;
}

Timer Runtime::start_timer(std::chrono::steady_clock::duration delay, std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    if (!ensure_started_locked()) return Timer{};
    auto timer = std::make_shared<asio::steady_timer>(m_context, delay);
    // The pending wait keeps the timer alive, so a caller may drop the returned handle.
    timer->async_wait([timer, callback = std::move(callback)](const std::error_code& error) {
        if (!error) callback();
    });
    return Timer{std::move(timer)};
}

void Runtime::shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Stopped) return;
        m_state = State::Stopped;
        m_guard.reset();
        m_context.stop();
        workers = std::move(m_workers);
    }
    for (auto& worker : workers) worker.join();
}

}  // namespace runtime
