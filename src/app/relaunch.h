#pragma once

// Starting a new copy of the program: after an update has replaced the bundle, or when the
// page asks for a restart.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The running executable's path, read once per process (at start-up): after an update has
// replaced the file, the path names the new executable. Empty when the system does not say.
const std::filesystem::path& current_executable();

// What the new copy runs. For an executable in a bundle's "Contents/MacOS", the file named by
// the bundle's Info.plist (binary or XML) under CFBundleExecutable, when that is a plain file
// name; otherwise the executable itself.
std::filesystem::path new_copy_executable(const std::filesystem::path& executable);

// The CFBundleExecutable string of a property-list file, if it has one.
std::optional<std::string> bundle_executable_name(const std::filesystem::path& info_plist);

// The string values a bundle's Info.plist gives about the bundle; each one only when present
// and a string.
struct BundleInfo {
    std::optional<std::string> executable;     // CFBundleExecutable
    std::optional<std::string> identifier;     // CFBundleIdentifier
    std::optional<std::string> short_version;  // CFBundleShortVersionString
};
// A property list larger than this is not a bundle's Info.plist.
inline constexpr std::size_t kMaxInfoPlistSize = 1 << 20;
// Reads a property list (binary or XML) held in memory; nothing when it is not a dictionary.
std::optional<BundleInfo> parse_bundle_info(std::string_view bytes);

// Starts `executable` as a new process with `arguments` after its own path, inheriting the
// environment, the working directory and the standard streams, and no other descriptor. Does
// not wait for it. False when it could not be started.
bool start_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Starts the new copy for a process whose arguments (program path first) were `process_arguments`.
bool start_new_copy(const std::filesystem::path& executable,
                    const std::vector<std::string>& process_arguments);

}  // namespace app
