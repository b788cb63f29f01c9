#pragma once

// The program's own diagnostic lines on standard error. Every "[tandemora-desktop] …" line
// goes through here.

#include <string_view>

namespace base {

inline constexpr std::string_view kDiagnosticPrefix = "[tandemora-desktop] ";

// Writes "[tandemora-desktop] <line>\n" to standard error with one write(2), under one lock, so
// lines from several threads never interleave. Any thread; never throws.
void diagnostic(std::string_view line) noexcept;

}  // namespace base
