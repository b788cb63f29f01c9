// The program's launcher: the file a user starts. It links the C and C++ runtime alone, so that
// a later launch reaches the running copy without loading the application's libraries (GLib,
// libcurl, ICU and the rest take most of a launch): it claims the single-instance socket
// (desktop/claim.h), ends with 0 when it has handed over, and otherwise starts the application,
// "<this file's name>-core" in its own folder, passing the claim on. Arguments that begin with
// "-" (--help, --install, the update helper's flag…) go to the application unclaimed, which
// answers them before any claim.

#include "app/launcher.h"
#include "base/diagnostic.h"
#include "config/identifier.h"
#include "desktop/claim.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "error while running Tandemora desktop: %s\n", text.c_str());
    std::fflush(stderr);
    _exit(101);
}

}  // namespace

int main(int argc, char** argv) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        fail("cannot find the application: the program's own file is unknown (" + error.message() + ")");
    const auto core = self.parent_path() / (self.filename().string() + std::string(app::kCoreSuffix));

    desktop::Claim claim;
    if (argc < 2 || argv[1][0] != '-') {
        const std::vector<std::string> arguments(argv, argv + argc);
        claim = desktop::claim_socket(config::kIdentifier, arguments,
                                      [](desktop::ClaimRecord record, std::string_view text) {
                                          // The application's log drops debug records and writes errors as
                                          // diagnostics.
                                          if (record == desktop::ClaimRecord::Error) base::diagnostic(text);
                                      });
        if (claim.outcome == desktop::Claim::Outcome::HandedOver) return 0;
        // The bound socket stays open across exec for the application to serve.
        if (claim.bound) platform::set_close_on_exec(claim.bound.get(), false);
        ::setenv(desktop::kClaimVariable, desktop::claim_variable_value(claim).c_str(), 1);
    } else {
        ::unsetenv(desktop::kClaimVariable);
    }
    ::execv(core.c_str(), argv);
    const int reason = errno;
    // The socket bound for an application that did not start would turn later launches away.
    if (claim.outcome == desktop::Claim::Outcome::Guarding &&
        platform::file_identity(claim.path) == claim.socket_file) {
        std::filesystem::remove(claim.path, error);
    }
    fail("cannot start " + core.string() + ": " + std::strerror(reason));
}
