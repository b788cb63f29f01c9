#pragma once

// The program's own diagnostic lines on standard error.

#include <string_view>

namespace runtime {

inline constexpr std::string_view kDiagnosticPrefix = "[tandemora-desktop] ";

// Writes "[tandemora-desktop] <line>\n" to standard error in one write, under the stream's
// lock, so lines from several threads never interleave.
void diagnostic(std::string_view line) noexcept;

}  // namespace runtime
