#pragma once

// Installing into a folder the user may not change. The program does not hand root a command,
// a path or a version to trust: it starts its own executable under pkexec in a helper mode,
// giving it the verified package on standard input and the package's signature as its one
// argument:
//
//   pkexec <bundle>/Contents/MacOS/tandemora-desktop --update-helper <signature>  < package
//
// The helper, as root, decides everything else itself. The bundle is the one its own
// executable lies in (/proc/self/exe), and only when every folder from the executable's up to
// "/" belongs to root and no one else may write to it; it then works through descriptors of
// those folders alone. It reads the package once into memory, verifies the signature with the
// key compiled into it, requires the release to be strictly newer than the installed bundle,
// and replaces the bundle the way the program does where it may (replace_bundle_at: unpack
// beside the bundle, check, sync, one exchange, sync, remove the old bundle, under the lock file
// beside the bundle).
//
// Exit status: 0 installed, 1 refused or failed (one line on standard error says why),
// 2 another installation holds the bundle's lock. pkexec ends with 126 when the prompt is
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

// The helper mode: `arguments` are those after kHelperFlag (the signature alone); the package
// comes on standard input. Returns the exit status.
int run_update_helper(std::span<const std::string> arguments, const config::Config& config,
                      const InstallStepObserver& reached = {});

// The same with the executable's path as /proc/self/exe gives it and the descriptor the package
// is read from named: what run_update_helper() does with its own.
int run_update_helper(const std::filesystem::path& executable, int package_input,
                      std::span<const std::string> arguments, const config::Config& config,
                      const InstallStepObserver& reached = {});

}  // namespace update
