#pragma once

// Unix-domain stream sockets between copies of the program run by one user: the calls, the
// credential checks and the lock that makes claiming a socket path atomic. Errors are
// `std::error_code`s of the system category, so callers can tell a missing path or a refused
// connection from everything else.

#include "base/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform {

// The longest socket path an address can hold, in bytes.
std::size_t max_local_socket_path();

// Connects to the stream socket at `path`. Connecting, and later writes on the descriptor, give
// up after `timeout` (a listener whose queue is full). A path too long for an address gives
// EINVAL; a path with nothing listening ECONNREFUSED, a missing one ENOENT.
std::expected<base::UniqueFd, std::error_code> connect_local(const std::filesystem::path& path,
                                                             std::chrono::milliseconds timeout);

// Writes all of `bytes`, or fails.
std::expected<void, std::error_code> write_all(int fd, std::span<const char> bytes);

// Binds a listening stream socket at `path` (created with the process's file-creation mask).
std::expected<base::UniqueFd, std::error_code> listen_local(const std::filesystem::path& path);

// Whether the file at `path` (not following a symbolic link) is a socket owned by this
// process's effective user. ENOENT when there is nothing there; EACCES when it is something
// else or another user's.
std::expected<void, std::error_code> check_own_socket(const std::filesystem::path& path);

// Whether the process at the other end of the connected local socket `fd` runs as this
// process's effective user (SO_PEERCRED). The error when the credentials cannot be read.
std::expected<bool, std::error_code> peer_is_same_user(int fd);

// The path a descriptor is bound at when it is a listening Unix-domain stream socket; nothing
// otherwise.
std::optional<std::filesystem::path> listening_path(int fd);

// Sets or clears the descriptor's close-on-exec flag; false when that fails.
bool set_close_on_exec(int fd, bool close);

// Which file a path names now (not following a symbolic link); nothing when there is none.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The user's runtime directory (XDG_RUNTIME_DIR) when it is a directory (not a symbolic link)
// of this process's effective user with mode 0700, where no other user can place a file;
// nothing otherwise.
std::optional<std::filesystem::path> private_runtime_directory();

// This process's effective user id.
std::uint32_t effective_user_id();

// An exclusive advisory lock (flock) on a lock file, held while the object lives. The file is
// created if needed, never through a symbolic link, and must be a regular file owned by this
// process's effective user (EACCES otherwise). Waits up to `timeout` for another holder
// (ETIMEDOUT then). The file itself is left in place: removing it would let two processes
// lock two different files under one name.
std::expected<base::UniqueFd, std::error_code> lock_file(const std::filesystem::path& path,
                                                         std::chrono::milliseconds timeout);

}  // namespace platform
