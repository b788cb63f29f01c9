#pragma once

// Starting other programs: the one place that spawns processes. Every child gets the default
// signal dispositions and an empty signal mask (ours ignores SIGPIPE and workers block some
// signals), and no descriptor of ours beyond the standard streams, whether or not one was
// opened close-on-exec.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A variable the toolkit backend sets for the engine of this process alone (it is read when
// the first web view is made). The programs started here get it only when it was already in
// the environment this process started with: the user's choice passes on, ours does not.
inline constexpr const char* kEngineOnlyVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// What the child's standard input, output and error are.
enum class Streams { Inherit, Null };

// A child that we may wait for without blocking a thread: `descriptor()` (a pidfd) becomes
// readable when the child has ended; `reap()` then collects its status. Dropping it before the
// child has been reaped leaves the child to run on (it is reaped by nobody until we exit).
class ChildProcess {
  public:
    ChildProcess(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    int descriptor() const { return m_pidfd; }
    // The wait status once the child has ended; nothing while it still runs.
    std::optional<int> reap();

  private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
};

// Starts `program` (a path; the search path is not used) with `arguments` after its own name,
// inheriting the environment and the working directory. Does not wait for it. `input`, when
// not -1, is the child's standard input in place of what `streams` gives it (the descriptor
// stays the caller's). The error is the system's text.
std::expected<ChildProcess, std::string> spawn_process(const std::filesystem::path& program,
                                                       const std::vector<std::string>& arguments,
                                                       Streams streams, int input = -1);

// Starts `program` fully detached: the child forks once more and exits, and the grandchild
// starts a new session with its standard streams on the null device before it runs the
// program, so it is nobody's child of ours and outlives us. Returns once the program has been
// executed (or has failed to be, with the system's text); never waits for the program itself.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments);

// "exit status: 2", "signal: 9": how a wait status is shown to users.
std::string describe_wait_status(int status);

}  // namespace platform
