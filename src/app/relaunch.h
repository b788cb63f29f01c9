#pragma once

#include <filesystem>

namespace shell {

// The running executable's path, read at start-up: after an update has replaced the file,
// the path names the new executable.
std::filesystem::path current_executable();

// Replaces this process with a fresh start of `executable`, with no arguments. Returns only
// if that failed.
void relaunch(const std::filesystem::path& executable);

}  // namespace shell
