#pragma once

// Thin wrappers for the system calls the layers above make with paths. Each retries what a
// signal interrupted and fails with a `SystemError` that names the call and the path, so an
// error text never needs building by hand.

#include "base/unique_fd.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace base {

// The system's text for an errno value as error texts carry it: "No such file or directory
// (os error 2)".
std::string os_error_text(int code);

// "<call> <path>: <reason>", the one shape of a failed call's text.
std::string system_error_text(std::string_view call, std::string_view path, std::string_view reason);

struct SystemError {
    std::string_view call;  // as texts name it: "open", "mkdir", "rename", "lstat", "read"
    std::string path;
    int code = 0;        // errno; 0 where the call succeeded but the file was refused
    std::string reason;  // strerror(code), or why the file was refused

    static SystemError from_errno(std::string_view call, std::string path, int code);

    // "<call> <path>: <reason>"; `shown` in place of the path where the caller knows the file by
    // another name (an archive entry).
    std::string text() const { return system_error_text(call, path, reason); }
    std::string text(std::string_view shown) const { return system_error_text(call, shown, reason); }
};

// open(2) and openat(2), always with O_CLOEXEC.
std::expected<UniqueFd, SystemError> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
std::expected<UniqueFd, SystemError> openat(int folder, const std::string& name, int flags, mode_t mode = 0);
// mkdirat(2).
std::expected<void, SystemError> mkdirat(int folder, const std::string& name, mode_t mode);
// renameat2(2); `flags` as RENAME_EXCHANGE, RENAME_NOREPLACE.
std::expected<void, SystemError> renameat2(int from_folder, const std::string& from, int to_folder,
                                           const std::string& to, unsigned flags);
// lstat(2): a symbolic link is described, not followed.
std::expected<struct stat, SystemError> lstat(const std::filesystem::path& path);

// The whole of the regular file at `path`, of at most `limit` bytes. A FIFO or a device is
// refused without waiting on it ("not a regular file"), a larger file too ("larger than <limit>
// bytes"); a file growing while it is read is read up to the size it had.
std::expected<std::string, SystemError> read_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace base
