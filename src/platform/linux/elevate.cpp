#include "platform/elevate.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>


extern char** environ;

namespace platform {

namespace {

// Run as root by pkexec, with the bundle as $1 and the staging directory as $2. The bundle
// path is never empty for longer than the rename of one directory: the old bundle goes back
// if the new one cannot be moved in. A leftover of an interrupted earlier run is cleared first.
constexpr const char* kReplaceScript =
    "old=\"$1.corvane_current_app\"\n"
    "rm -rf -- \"$old\" || exit 1\n"
    "chown -R --reference=\"$1\" -- \"$2\" || exit 1\n"
    "mv -T -- \"$1\" \"$old\" || exit 1\n"
    "if mv -T -- \"$2\" \"$1\"; then rm -rf -- \"$old\"; exit 0; fi\n"
    "rm -rf -- \"$1\"\n"
    "mv -T -- \"$old\" \"$1\"\n"
    "exit 1\n";

}  // namespace

ElevatedResult replace_directory_elevated(const std::filesystem::path& bundle,
                                          const std::filesystem::path& staging,
                                          const std::filesystem::path& pkexec) {
    std::string program = pkexec.string();
    std::string bundle_text = bundle.string();
    std::string staging_text = staging.string();
    char* argv[] = {program.data(),
                    const_cast<char*>("/bin/sh"),
                    const_cast<char*>("-c"),
                    const_cast<char*>(kReplaceScript),
                    const_cast<char*>("sh"),
                    bundle_text.data(),
                    staging_text.data(),
                    nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return ElevatedResult::Failed;
    int status = 0;
    // No time limit: this waits for the user to answer the system's password prompt.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return ElevatedResult::Failed;
    }
    // pkexec ends with 126 when the prompt is dismissed and 127 when not authorised; the
    // script's own failures are 1. Only 0 means the new bundle is in place.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ElevatedResult::Replaced : ElevatedResult::Failed;
}

}  // namespace platform
