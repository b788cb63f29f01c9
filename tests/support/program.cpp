/*
 * Runs a child process with its standard output going to a pipe the parent reads. The constructor
 * spawns it, read_output collects the text, and wait or stop reaps it and yields the exit status.
 * run_program chains these for a program that ends by itself.
 */
#include "support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace test_support {

Program::Program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    if (argv.empty()) return;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made by dup2 stays
    // open as its standard output.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (options.errors == Errors::Discard)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string directory = options.directory.string();
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end, read_output would never see the end of the output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return;
    }
    m_pid = pid;
    m_output = out[0];
}

Program::~Program() {
    close_output();
    if (m_pid > 0) stop(SIGKILL);
}

std::string Program::read_output() {
    std::string text;
    char buffer[4096];
    while (m_output >= 0) {
        const ssize_t n = read(m_output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void Program::close_output() {
    if (m_output >= 0) close(m_output);
    m_output = -1;
}

int Program::stop(int signal) {
    // Without the check, an id of -1 would signal every process the user may signal.
    if (m_pid > 0) kill(m_pid, signal);
    return wait();
}

int Program::wait() {
    if (m_pid <= 0) return -1;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(m_pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Forgets the reaped id, which the system may reuse, so a later stop or wait just returns -1.
    m_pid = -1;
    if (waited < 0) return -1;
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    Program program(argv, options);
    if (!program.started()) return {};
    ProgramResult result;
    // Output is drained before waiting, since a child blocked on a full pipe would never exit.
    result.output = program.read_output();
    program.close_output();
    result.status = program.wait();
    return result;
}

}  // namespace test_support
