#pragma once

// Turning a verified update package (a gzip-compressed tar of the new bundle) into the
// installed bundle.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "update/error.h"

namespace update {

// Replaces `bundle` with `staging` as an administrator; true when the new bundle is in place.
// The program passes platform::replace_directory_elevated.
using ElevatedReplace = std::function<bool(const std::filesystem::path& bundle, const std::filesystem::path& staging)>;

// Unpacks `package` into the existing, empty directory `staging`: the first component of each
// entry's path is dropped, so the archive's top-level directory becomes `staging` itself.
// Only gzip-compressed tar is read. Entries with an absolute path or a ".." component, hard
// links, devices, FIFOs and sockets are refused, and nothing is written through a symbolic
// link (links themselves are kept). Modes keep their lower nine bits only.
std::expected<void, UpdateError> unpack_package(std::span<const std::uint8_t> package,
                                                const std::filesystem::path& staging);

// Told the name of each step of an installation as it is reached: "working directories",
// "unpacked", "swapped", "times set". Only the functional-test program watches them.
using InstallStepObserver = std::function<void(std::string_view step)>;

// What an installation answers while another one runs in this process.
inline constexpr std::string_view kInstallBusy = "Another update is being installed";

// Installs the package at `bundle_path`, which keeps its name. The working directories go
// beside the bundle when its parent is writable (a rename never crosses file systems), else
// into the system's temporary directory, and are removed on return. The swap never leaves
// `bundle_path` empty: an exchange of the two directories where the file system allows it,
// else two renames with the old bundle moved back if the second fails. Without the right
// to change the bundle's folder, `elevate` does the swap. The bundle's times are set to now.
// One installation runs at a time; another one meanwhile fails with kInstallBusy.
std::expected<void, UpdateError> install_bundle(const std::filesystem::path& bundle_path,
                                                std::span<const std::uint8_t> package,
                                                const ElevatedReplace& elevate,
                                                const InstallStepObserver& reached = {});

}  // namespace update
