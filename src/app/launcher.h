#pragma once

#include <string_view>

namespace app {

// The program a user starts is a small launcher (src/launcher.cpp); the application it starts
// is the file of the same name with this suffix, beside it. Inside the application,
// current_executable() (relaunch.h) names the launcher: users start it, relaunches go through
// it and pkexec is allowed to run it.
inline constexpr std::string_view kCoreSuffix = "-core";

}  // namespace app
