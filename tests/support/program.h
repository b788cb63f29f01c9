#pragma once

// Other programs run by tests and benchmarks: the tools they compare with or use as real peers
// (tar, minisign, openssl, curl) and the loopback HTTPS server.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Where a started program's standard error goes.
enum class Errors { Inherit, Discard };

struct ProgramOptions {
    Errors errors = Errors::Inherit;
    // The folder it starts in; empty: this process's.
    std::filesystem::path directory = {};
};

// A started program, found on the search path, its standard output on a pipe to this process.
// Ending the object kills the program (SIGKILL) if it has not been waited for.
class Program {
  public:
    // Not running (started() is false) when the program could not be started.
    explicit Program(const std::vector<std::string>& argv, const ProgramOptions& options = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return m_pid > 0; }
    // The read end of its standard output; -1 once closed.
    int output() const { return m_output; }
    // Reads its standard output up to the end.
    std::string read_output();
    // Closes this end of its standard output (it gets EPIPE on writing afterwards).
    void close_output();
    // Sends `signal` (unless it has been waited for) and waits; its exit status, or -1 when a
    // signal ended it or it was never started.
    int stop(int signal);
    // Waits for its end; its exit status, or -1 as for stop().
    int wait();

  private:
    pid_t m_pid = -1;
    int m_output = -1;
};

struct ProgramResult {
    int status = -1;     // the exit status; -1 when it did not run or a signal ended it
    std::string output;  // its standard output
};

// Runs a program to its end and collects its standard output.
ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

}  // namespace test_support
