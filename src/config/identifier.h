#pragma once

#include <string_view>

namespace config {

// The application identifier: the configuration record's, and the one the launcher claims the
// single-instance socket with before the record is built.
inline constexpr std::string_view kIdentifier = "com.tandemora.desktop";

}  // namespace config
