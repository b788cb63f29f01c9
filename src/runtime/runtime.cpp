/*
 * Runs posted tasks, coroutines and timer callbacks on a pool of threads sharing one io_context.
 * The first executor(), spawn() or start_timer() starts the threads, and a work guard keeps them
 * waiting while nothing is queued. A timer handle and its pending wait share a TimerState, through
 * which cancel() stops a callback or waits for it. shutdown() stops the context, then waits on a
 * counter that each worker lowers as it leaves.
 */
#include "runtime/runtime.h"

#include "base/diagnostic.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <exception>
#include <string>
#include <utility>

namespace runtime {
namespace {

// Null means a coroutine ended normally, so nothing is printed. Rethrowing recovers the
// exception's type and with it the text of what().
void report_escaped(std::exception_ptr escaped) noexcept {
    if (!escaped) return;
    try {
        std::rethrow_exception(escaped);
    } catch (const std::exception& error) {
        base::diagnostic(std::string("a task failed: ") + error.what());
    } catch (...) {
        base::diagnostic("a task failed with an unknown exception");
    }
}

void run_reported(const std::function<void()>& task) noexcept {
    try {
        task();
    } catch (...) {
        report_escaped(std::current_exception());
    }
}

}  // namespace

// Guards `cancelled`, `running` and `runner`; taken alone.
struct TimerState {
    std::mutex mutex;
    std::condition_variable finished;
    bool cancelled = false;
    bool running = false;
    // Meaningful only while `running` is true; it keeps its old value afterwards.
    std::thread::id runner;
};

struct Runtime::Core {
    explicit Core(int concurrency) : context(concurrency) {}
    asio::io_context context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    // Guards `busy_workers`; taken alone.
    std::mutex mutex;
    std::condition_variable worker_left;
    std::size_t busy_workers = 0;
};

void Timer::cancel() {
    // Emptying the handle first makes a second cancel() on it a no-op; copies hold their own
    // pointer.
    auto state = std::exchange(m_state, nullptr);
    if (!state) return;
    {
        std::unique_lock lock(state->mutex);
        // The wait handler tests this flag and sets `running` under the same mutex, so it either
        // sees the cancellation or is seen running here.
        state->cancelled = true;
        // A callback already running elsewhere finishes before cancel returns; one cancelling
        // its own timer from inside the callback does not wait for itself.
        if (state->running && state->runner != std::this_thread::get_id()) {
            state->finished.wait(lock, [&] { return !state->running; });
        }
    }
    // Ends the pending wait early; steady_timer::cancel runs on the timer's own executor.
    if (auto timer = std::exchange(m_timer, {}).lock()) {
        asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
}

Runtime::Runtime(std::size_t workers)
    : m_worker_count(workers != 0 ? workers : std::max<std::size_t>(1, std::thread::hardware_concurrency())),
      m_core(std::make_shared<Core>(static_cast<int>(m_worker_count))) {}

Runtime::~Runtime() {
    shutdown();
}

bool Runtime::ensure_started_locked() {
    if (m_state == State::Stopped) return false;
    if (m_state == State::Running) return true;
    m_core->guard.emplace(m_core->context.get_executor());
    // Set before the first thread exists, so a worker that leaves early counts down from the full
    // number.
    m_core->busy_workers = m_worker_count;
    m_workers.reserve(m_worker_count);
    for (std::size_t i = 0; i < m_worker_count; ++i) {
        // Captures the core, not `this`: a detached worker may outlive the Runtime.
        m_workers.emplace_back([core = m_core] {
            // Task exceptions are caught where tasks are wrapped; this is the last line.
            for (;;) {
                // A throwing handler leaves run() without stopping the context, so the loop enters
                // it again; a normal return means it was stopped.
                try {
                    core->context.run();
                    break;
                } catch (...) {
                    report_escaped(std::current_exception());
                }
            }
            std::lock_guard lock(core->mutex);
            --core->busy_workers;
            core->worker_left.notify_all();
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
    return m_core->context.get_executor();
}

bool Runtime::spawn(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    if (!ensure_started_locked()) return false;
    // Posted under m_mutex, so shutdown cannot come between the check and the post. True means
    // queued: a task still waiting when the context stops does not run.
    asio::post(m_core->context, [task = std::move(task)] { run_reported(task); });
    return true;
}

bool Runtime::spawn(asio::awaitable<void> task) {
    std::lock_guard lock(m_mutex);
    if (!ensure_started_locked()) return false;
    asio::co_spawn(m_core->context, std::move(task),
                   [](std::exception_ptr escaped) { report_escaped(escaped); });
    return true;
}

Timer Runtime::start_timer(std::chrono::steady_clock::duration delay, std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    if (!ensure_started_locked()) return Timer{};
    auto state = std::make_shared<TimerState>();
    auto timer = std::make_shared<asio::steady_timer>(m_core->context, delay);
    // The pending wait owns the timer, so a caller may drop the returned handle.
    timer->async_wait([timer, state, callback = std::move(callback)](const std::error_code& error) {
        if (error) return;
        {
            std::lock_guard state_lock(state->mutex);
            // The wait may have expired without error just before cancel(); the flag catches that
            // case.
            if (state->cancelled) return;
            state->running = true;
            state->runner = std::this_thread::get_id();
        }
        run_reported(callback);
        {
            std::lock_guard state_lock(state->mutex);
            state->running = false;
        }
        state->finished.notify_all();
    });
    return Timer{std::move(state), timer};
}

bool Runtime::shutdown(std::chrono::milliseconds grace) {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Stopped) return true;
        m_state = State::Stopped;
        m_core->guard.reset();
        m_core->context.stop();
        // Moved out so that the wait below runs without m_mutex, which a task still finishing may
        // need for spawn().
        workers = std::move(m_workers);
    }
    bool all_left;
    {
        std::unique_lock lock(m_core->mutex);
        all_left = m_core->worker_left.wait_for(lock, grace, [&] { return m_core->busy_workers == 0; });
    }
    for (auto& worker : workers) {
        // One stuck worker of eight leaves the count at 1, and all eight are detached, since
        // joining the stuck one would block.
        if (all_left)
            worker.join();
        else
            worker.detach();
    }
    return all_left;
}

}  // namespace runtime
