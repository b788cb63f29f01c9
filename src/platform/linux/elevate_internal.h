#pragma once

// For tests only: the elevated replacement with another program in pkexec's place. The
// shipped program always runs /usr/bin/pkexec (platform/elevate.h).

#include <filesystem>

#include "platform/elevate.h"

namespace platform::detail {

ElevatedResult replace_directory_elevated_with(const std::filesystem::path& pkexec,
                                               const std::filesystem::path& bundle,
                                               const std::filesystem::path& staging);

}  // namespace platform::detail
