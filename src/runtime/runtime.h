#pragma once

// The asynchronous runtime: one Asio io_context served by one worker thread per processor
// core. Workers start on first use and stop at shutdown. Tasks are detached: whoever starts one
// keeps no handle to it and never learns how it ends, so a task reports its own errors; an
// exception that escapes a task anyway is reported as a diagnostic line.

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace runtime {

struct TimerState;

// A started timer. Once `cancel()` has returned, the callback does not run (if it was already
// running on another thread, `cancel` waits for it to finish). Dropping the handle does not
// cancel. Copies share the timer.
class Timer {
  public:
    Timer() = default;
    void cancel();
    bool active() const { return m_state != nullptr; }

  private:
    friend class Runtime;
    Timer(std::shared_ptr<TimerState> state, std::weak_ptr<asio::steady_timer> timer)
        : m_state(std::move(state)), m_timer(std::move(timer)) {}
    std::shared_ptr<TimerState> m_state;
    // Owned by its pending wait; gone once the wait has completed.
    std::weak_ptr<asio::steady_timer> m_timer;
};

class Runtime {
  public:
    // How long shutdown waits for the workers to leave their current tasks.
    static constexpr std::chrono::milliseconds kShutdownGrace{500};

    // `workers` = 0 means one per processor core.
    explicit Runtime(std::size_t workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The executor tasks run on; starts the workers.
    asio::io_context::executor_type executor();

    // Runs `task` on a worker. Returns false once the runtime has shut down (nothing runs).
    bool spawn(std::function<void()> task);
    // Runs a coroutine on the workers. Returns false once the runtime has shut down.
    bool spawn(asio::awaitable<void> task);
    // Calls `callback` on a worker after `delay`, unless the timer is cancelled first.
    // An inactive Timer means the runtime has shut down.
    Timer start_timer(std::chrono::steady_clock::duration delay, std::function<void()> callback);

    // Stops the runtime: no task starts any more. Waits up to `grace` for the workers to
    // finish the tasks they are running; a worker still busy after that (a task parked for
    // good, a blocking wait) is left behind, detached, and keeps what it uses alive, so
    // shutdown never hangs. Returns whether every worker ended. Idempotent. Must not be called
    // from a worker.
    bool shutdown(std::chrono::milliseconds grace = kShutdownGrace);

    std::size_t worker_count() const { return m_worker_count; }
    bool started() const;

  private:
    struct Core;
    // Starts the workers unless running or shut down; false once shut down. Caller holds m_mutex.
    bool ensure_started_locked();

    std::size_t m_worker_count;
    // Shared with every worker thread, so a worker left behind at shutdown keeps it alive.
    std::shared_ptr<Core> m_core;
    // Guards m_state and m_workers. Taken alone (no other lock is held with it).
    mutable std::mutex m_mutex;
    enum class State { Idle, Running, Stopped } m_state = State::Idle;
    std::vector<std::thread> m_workers;
};

}  // namespace runtime
