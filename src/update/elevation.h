#pragma once

// Installing into a folder the user may not change. The program does not hand root a command
// or files to trust: it starts its own executable under pkexec in a helper mode, giving it the
// verified package file, the signature, the announced version and the bundle path as separate
// arguments. The helper, as root, reads the package once into memory, verifies the signature
// with the key compiled into it, and replaces the bundle the way the program does where it may
// (replace_bundle: unpack beside the bundle, check, sync, one exchange, sync, remove the old
// bundle, under the folder's lock).
//
//   tandemora-desktop --update-helper <package file> <signature> <version> <bundle path>
//
// Exit status: 0 installed, 1 refused or failed (one line on standard error says why),
// 2 another installation holds the bundle's folder. pkexec ends with 126 when the prompt is
// dismissed and 127 when not authorised.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "update/install.h"

namespace update {

inline constexpr std::string_view kHelperFlag = "--update-helper";
inline constexpr const char* kPkexec = "/usr/bin/pkexec";
inline constexpr int kHelperBusy = 2;

// Runs `pkexec` (or, in tests, a stand-in) with this executable in helper mode through
// platform::spawn_process, and waits for it through its pidfd on the runtime that awaits the
// result, holding no worker.
ElevateInstall elevate_with_helper(std::filesystem::path pkexec, std::filesystem::path executable);

// The helper mode: `arguments` are those after kHelperFlag. Refuses anything a caller could
// use to write elsewhere: both paths absolute and canonical, the package a regular file of at
// most 1 GiB, the bundle a folder whose name ends in ".app" holding Contents/Info.plist with
// this program's identifier. Returns the exit status.
int run_update_helper(std::span<const std::string> arguments, const config::Config& config,
                      const InstallStepObserver& reached = {});

}  // namespace update
