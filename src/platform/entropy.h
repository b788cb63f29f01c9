#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace platform {

// Fills `out` from the operating system's entropy source; the error names the call and
// carries the system's text.
std::expected<void, std::string> random_bytes(std::span<std::byte> out);

}  // namespace platform
