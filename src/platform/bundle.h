#pragma once

// The application bundle layout: <name>.app/Contents/MacOS/<executable> with
// Contents/Info.plist, kept on Linux as on macOS.

#include <filesystem>

namespace platform {

// The executable a relaunch starts in place of `program`, the running program's path: when
// `program` lies in a Contents/MacOS folder whose Contents/Info.plist (binary or XML property
// list) has a string CFBundleExecutable that is a plain file name, that file beside it in
// Contents/MacOS; otherwise `program` itself. A name with a "/" or a ".." could point outside
// the bundle, so it counts as absent.
std::filesystem::path relaunch_executable(const std::filesystem::path& program);

}  // namespace platform
