#include "platform/process.h"
#include "base/system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace platform {
namespace {

// argv for execve, built before any fork: nothing is allocated in a child.
class Argv {
  public:
    Argv(const std::filesystem::path& program, const std::vector<std::string>& arguments)
        : m_strings{program.string()} {
        m_strings.insert(m_strings.end(), arguments.begin(), arguments.end());
        for (auto& text : m_strings) m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
    }
    const char* program() const { return m_strings.front().c_str(); }
    char* const* get() const { return m_pointers.data(); }

  private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_pointers;
};

// Whether the engine-only variable came with our own environment, read before main.
const bool engine_variable_inherited = std::getenv(kEngineOnlyVariable) != nullptr;

// A child's environment: ours, without the engine-only variable when we set it ourselves.
// Built before any fork.
class ChildEnvironment {
  public:
    ChildEnvironment() {
        const std::string prefix = std::string(kEngineOnlyVariable) + "=";
        for (char** entry = environ; *entry; ++entry) {
            if (engine_variable_inherited || std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
                m_pointers.push_back(*entry);
        }
        m_pointers.push_back(nullptr);
    }
    char* const* get() const { return m_pointers.data(); }

  private:
    std::vector<char*> m_pointers;
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The whole signal set, for "every signal to its default".
sigset_t all_signals() {
    sigset_t set;
    sigfillset(&set);
    return set;
}

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

using base::os_error_text;

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "wait status: " + std::to_string(status);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_pidfd(std::exchange(other.m_pidfd, -1)) {}

ChildProcess::~ChildProcess() {
    close_quietly(m_pidfd);
}

std::optional<int> ChildProcess::reap() {
    if (m_pid < 0) return std::nullopt;
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(m_pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != m_pid) return std::nullopt;
    m_pid = -1;
    return status;
}

std::expected<ChildProcess, std::string> spawn_process(const std::filesystem::path& program,
                                                       const std::vector<std::string>& arguments,
                                                       Streams streams, int input) {
    Argv argv(program, arguments);
    const ChildEnvironment environment;
    SpawnActions actions;
    if (streams == Streams::Null) {
        for (int fd : {0, 1, 2}) {
            if (fd == 0 && input >= 0) continue;
            const int flags = fd == 0 ? O_RDONLY : O_WRONLY;
            if (int error = posix_spawn_file_actions_addopen(&actions.actions, fd, "/dev/null", flags, 0);
                error != 0) {
                return std::unexpected(os_error_text(error));
            }
        }
    }
    // dup2 leaves the copy open across exec, whatever the original's close-on-exec flag.
    if (input >= 0) {
        if (int error = posix_spawn_file_actions_adddup2(&actions.actions, input, 0); error != 0)
            return std::unexpected(os_error_text(error));
    }
    if (int error = posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3); error != 0) {
        return std::unexpected(os_error_text(error));
    }
    SpawnAttributes attributes;
    const sigset_t every = all_signals();
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &every);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    if (int error = posix_spawn(&child, argv.program(), &actions.actions, &attributes.attributes, argv.get(),
                                environment.get());
        error != 0) {
        return std::unexpected(os_error_text(error));
    }
    // A descriptor for waiting without a thread. The child is ours and unreaped, so the pid
    // cannot have been reused.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd < 0) {
        const int error = errno;
        // Without it nobody could learn when the child ends: wait for it here instead of
        // leaving a zombie.
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected("pidfd_open failed: " + os_error_text(error));
    }
    return ChildProcess(child, pidfd);
}

// posix_spawn cannot make a grandchild, so this is the classic double fork. Between fork and
// execve only async-signal-safe calls are made (another thread may hold a lock of the
// allocator at the moment of the fork); everything is prepared before the first fork.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) {
    Argv argv(program, arguments);
    const ChildEnvironment environment;
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return std::unexpected(os_error_text(errno));
    // The grandchild reports a failed execve through this pipe; a successful one closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        close_quietly(null_fd);
        return std::unexpected(os_error_text(error));
    }
    sigset_t none;
    sigemptyset(&none);

    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        close_quietly(null_fd);
        close_quietly(report[0]);
        close_quietly(report[1]);
        return std::unexpected(os_error_text(error));
    }
    if (child == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        if (grandchild > 0) ::_exit(0);
        ::setsid();
        for (int fd : {0, 1, 2}) ::dup2(null_fd, fd);
        // Nothing of ours but the report pipe, which closes itself at execve.
        const int keep = report[1];
        if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
        ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::signal(signal_number, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv.program(), argv.get(), environment.get());
        const int error = errno;
        (void)!::write(keep, &error, sizeof error);
        ::_exit(127);
    }

    close_quietly(null_fd);
    close_quietly(report[1]);
    // The intermediate process exits as soon as it has forked.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close_quietly(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) return std::unexpected(os_error_text(error));
    return {};
}

}  // namespace platform
