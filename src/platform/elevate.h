#pragma once

// Replacing a directory the user may not change, with an administrator's consent.

#include <filesystem>

namespace platform {

enum class ElevatedResult { Replaced, Failed };

// Asks for administrator rights (polkit's pkexec, which shows the system's password prompt)
// and, with them, moves `bundle` aside, moves `staging` to `bundle` with the owner and group
// of the old bundle, puts the old one back if that move failed, and removes it otherwise.
// The paths are passed as arguments, never spliced into a command text. Blocks until the
// user answers and the moves end. A dismissed or refused prompt is Failed. `pkexec` is the
// program that asks; only tests name another one, a stand-in.
inline constexpr const char* kPkexec = "/usr/bin/pkexec";
ElevatedResult replace_directory_elevated(const std::filesystem::path& bundle,
                                          const std::filesystem::path& staging,
                                          const std::filesystem::path& pkexec = kPkexec);

}  // namespace platform
