#include "shell/restart.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace shell {

std::filesystem::path current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

void relaunch(const std::filesystem::path& executable) {
    if (executable.empty()) return;
    std::fflush(nullptr);
    std::string program = executable.string();
    char* const arguments[] = {program.data(), nullptr};
    execv(program.c_str(), arguments);
}

}  // namespace shell
