#pragma once

// The asynchronous runtime: one Asio io_context served by one worker thread per processor
// core. Workers start on first use and stop at shutdown. Tasks are detached: whoever starts one
// keeps no handle to it and never learns how it ends, so a task reports its own errors.

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace runtime {

// A started timer. Cancelling it keeps the callback from running if it has not run yet;
// dropping the handle does not cancel. Copies share the timer.
class Timer {
public:
    Timer() = default;
    void cancel();
    bool active() const { return m_timer != nullptr; }

private:
    friend class Runtime;
    explicit Timer(std::shared_ptr<asio::steady_timer> timer) : m_timer(std::move(timer)) {}
    std::shared_ptr<asio::steady_timer> m_timer;
};

class Runtime {
public:
    // `workers` = 0 means one per processor core.
    explicit Runtime(std::size_t workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The executor tasks run on; starts the workers.
    asio::io_context::executor_type executor();

    // Runs `task` on a worker. Returns false once the runtime has shut down (nothing runs).
    bool spawn(std::function<void()> task);
    // Runs a coroutine on the workers; an exception escaping it is dropped, since a task must
    // report its own failures. Returns false once the runtime has shut down.
    bool spawn(asio::awaitable<void> task);
    // Calls `callback` on a worker after `delay`, unless the timer is cancelled first.
    // An inactive Timer means the runtime has shut down.
    Timer start_timer(std::chrono::steady_clock::duration delay, std::function<void()> callback);

    // Stops the workers and joins them; tasks that have not finished are abandoned. Idempotent.
    // Must not be called from a worker.
    void shutdown();

    std::size_t worker_count() const { return m_worker_count; }
    bool started() const;

private:
    // Starts the workers unless running or shut down; false once shut down. Caller holds m_mutex.
    bool ensure_started_locked();

    std::size_t m_worker_count;
    asio::io_context m_context;
    // Guards m_state, m_guard and m_workers. Taken alone (no other lock is held with it).
    mutable std::mutex m_mutex;
    enum class State { Idle, Running, Stopped } m_state = State::Idle;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_guard;
    std::vector<std::thread> m_workers;
};

}  // namespace runtime
