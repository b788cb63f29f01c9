#pragma once

// Turning a verified update package (a gzip-compressed tar of the new bundle) into the
// installed bundle.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "update/bundle_check.h"
#include "update/error.h"
#include "update/release_checker.h"

namespace update {

// How far a package may unpack: 16 times its size (executables compress 2 to 4 times; this
// leaves room for text), never less than 64 MiB (small packages of compressible files) nor
// more than 4 GiB (far above any bundle). Stops a signed but malformed package from filling
// the disk.
std::uint64_t unpacked_size_limit(std::size_t package_size);

// Unpacks `package` into the existing, empty directory `staging`: the first component of each
// entry's path is dropped, so the archive's top-level directory becomes `staging` itself.
// Only gzip-compressed tar is read. Entries with an absolute path or a ".." component, hard
// links, devices, FIFOs and sockets are refused, and nothing is written through a symbolic
// link (links themselves are kept). Modes keep the owner's bits and the read and execute bits
// of group and others (mode & 0755): nobody else may change a file of an installed bundle.
// Refused once the files would hold more than `limit` bytes (unpacked_size_limit by default).
std::expected<void, UpdateError> unpack_package(std::span<const std::uint8_t> package,
                                                const std::filesystem::path& staging);
std::expected<void, UpdateError> unpack_package(std::span<const std::uint8_t> package,
                                                const std::filesystem::path& staging, std::uint64_t limit);
// The same into the open folder `staging`, which texts call `shown`.
std::expected<void, UpdateError> unpack_package(std::span<const std::uint8_t> package, int staging,
                                                std::string_view shown, std::uint64_t limit);

// Told the name of each step of an installation as it is reached, in this order:
// "working directories", "unpacked", "checked", "synced", "swapped", "parent synced",
// "old removed". Only the tests and the functional-test program watch them.
using InstallStepObserver = std::function<void(std::string_view step)>;

// What an installation answers while another one runs, in this process or (through the lock
// file beside the bundle) in another.
inline constexpr std::string_view kInstallBusy = "Another update is being installed";

// The lock file of a bundle's installations, in the bundle's folder: ".<bundle name>.lock".
// Made 0600 by the installer (the bundle's owner, or root for a system-wide install) and
// removed when the installation ends.
std::string install_lock_name(std::string_view bundle_name);

// With write access to the bundle's folder: unpacks beside the bundle, checks the staged
// bundle against `expected` (check_bundle), writes it to disk, exchanges it with the bundle in
// one rename, writes the folder to disk, and only then removes the old bundle. All of it under
// an exclusive lock on install_lock_name() (another installer meanwhile gets kInstallBusy; a
// lock file that is a link, or not the installer's alone, is refused). When the folder or the
// bundle may not be changed, `denied` (if given) is set and the error is the system's.
std::expected<void, UpdateError> replace_bundle(const std::filesystem::path& bundle_path,
                                                std::span<const std::uint8_t> package,
                                                const ExpectedBundle& expected,
                                                const InstallStepObserver& reached = {},
                                                bool* denied = nullptr);
// The same for the bundle `name` in the open folder `folder` (which texts call
// `shown_folder`): every step is taken through that descriptor (the working folders made in
// it with random names, walks that never follow a link, owners changed on descriptors), so
// renaming any folder above it meanwhile changes nothing of what is written. The
// administrator's helper uses this one.
std::expected<void, UpdateError> replace_bundle_at(int folder, const std::string& name,
                                                   const std::string& shown_folder,
                                                   std::span<const std::uint8_t> package,
                                                   const ExpectedBundle& expected,
                                                   const InstallStepObserver& reached = {},
                                                   bool* denied = nullptr);

// What the administrator's helper is given (see update/elevation.h): the verified package as
// its standard input and the signature. Nothing names a file, a folder or a version.
struct ElevatedInstall {
    int package = -1;            // an open file holding the package from its start
    std::string signature_text;  // base64 of its minisign signature
};
enum class ElevatedOutcome { Installed, Failed, Busy };
// Runs the helper with administrator rights and waits for it without holding a worker.
using ElevateInstall = std::function<asio::awaitable<ElevatedOutcome>(const ElevatedInstall&)>;

// Installs the package at the update's bundle path, which keeps its name, after checking that
// it is the announced release for this machine. Where the bundle's folder may be changed,
// replace_bundle(); otherwise the package is unpacked and checked in the temporary folder
// first (so a wrong release is refused before anyone is asked for a password), then `elevate`
// installs it. One installation runs at a time in the process; another meanwhile fails with
// kInstallBusy.
asio::awaitable<std::expected<void, UpdateError>> install_bundle(const AvailableUpdate& update,
                                                                 std::span<const std::uint8_t> package,
                                                                 const ElevateInstall& elevate,
                                                                 const InstallStepObserver& reached = {});

}  // namespace update
