#pragma once

#include "app/error.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

namespace shell {

inline constexpr std::size_t kConfigThreadStackSize = 8388608;  // 8 MiB
inline constexpr std::string_view kConfigThreadName = "generated corvane context creation";
// Linux keeps at most 15 bytes of a thread name, so tools (ps, top, /proc) show this prefix
// of the full name.
inline constexpr std::string_view kConfigThreadSystemName = kConfigThreadName.substr(0, 15);

// Runs `build` on a new thread with a stack of `stack_size` bytes, named as above, and waits
// for it. `build` reports failure by returning false; an exception escaping it is a failure
// too. Fails with the thread-creation error when the thread cannot be started.
std::expected<void, app::AppError> run_on_config_thread(std::function<bool()> build,
                                                        std::size_t stack_size = kConfigThreadStackSize);

}  // namespace shell
