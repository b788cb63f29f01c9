#pragma once

// Whether an unpacked bundle is the release that was announced and can run on this machine.
// Checked after unpacking and before anything is swapped, by the installation, the
// administrator's helper and the release check alike.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/relaunch.h"
#include "formats/semver.h"
#include "update/error.h"

namespace update {

// What the staged version is held against: the manifest's announcement, or (for the
// administrator's helper, which takes no version from its caller) the installed bundle's.
enum class VersionRule { Announced, NewerThanInstalled };

struct ExpectedBundle {
    std::string identifier;    // this program's bundle identifier
    formats::Version version;  // the version the manifest announced, or the installed one
    VersionRule rule = VersionRule::Announced;
};

// `bundle` holds Contents/Info.plist (a regular file, binary or XML) whose
// CFBundleIdentifier is `expected.identifier`, whose CFBundleShortVersionString parses as a
// semantic version equal to `expected.version` (strictly newer under NewerThanInstalled), and whose
// CFBundleExecutable is a plain file name of a regular, executable file in Contents/MacOS that is an ELF file
// or starts with "#!". Every ELF file directly in Contents/MacOS is of this build's class, byte order and
// machine. Nothing is followed through a symbolic link. Failures are `UnexpectedBundle` naming what did not
// match.
std::expected<void, UpdateError> check_bundle(const std::filesystem::path& bundle,
                                              const ExpectedBundle& expected);
// The same for the open bundle folder `bundle`.
std::expected<void, UpdateError> check_bundle(int bundle, const ExpectedBundle& expected);

// The Info.plist of `bundle` (Contents/Info.plist, no symbolic link followed), if it is a
// readable property list.
std::optional<app::BundleInfo> read_bundle_info(const std::filesystem::path& bundle);
std::optional<app::BundleInfo> read_bundle_info(int bundle);

// Text from a package, fit for one line of a log: control and non-ASCII bytes as \xNN, cut to
// 64 bytes with "...".
std::string printable(std::string_view text);

}  // namespace update
