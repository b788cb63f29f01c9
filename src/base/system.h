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
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// dup(2), the copy closed on exec. It names no path: texts show the caller's.
std::expected<UniqueFd, SystemError> dup(int fd);
// A new file, never an existing one nor through a symbolic link: open(2) or openat(2) with
// O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW. Named "create" in texts.
std::expected<UniqueFd, SystemError> create(const std::filesystem::path& path, mode_t mode);
std::expected<UniqueFd, SystemError> createat(int folder, const std::string& name, mode_t mode);
// memfd_create(2), closed on exec: a file in memory that no path names. "memfd" in texts.
std::expected<UniqueFd, SystemError> memfd(const std::string& name);
// mkdir(2).
std::expected<void, SystemError> mkdir(const std::filesystem::path& path, mode_t mode);
// mkdtemp(3): `pattern` ends in "XXXXXX"; the folder made.
std::expected<std::filesystem::path, SystemError> mkdtemp(const std::filesystem::path& pattern);
// unlinkat(2).
std::expected<void, SystemError> unlinkat(int folder, const std::string& name, int flags);
// rename(2).
std::expected<void, SystemError> rename(const std::filesystem::path& from, const std::filesystem::path& to);
// symlinkat(2): a link at `name` in `folder` that points to `target`.
std::expected<void, SystemError> symlinkat(const std::string& target, int folder, const std::string& name);
// fstat(2) and fstatat(2); named "stat" in texts. The open file's calls name no path.
std::expected<struct stat, SystemError> fstat(int fd);
std::expected<struct stat, SystemError> fstatat(int folder, const std::string& name, int flags);
// fchmod(2) and fchmodat(2); named "chmod" in texts.
std::expected<void, SystemError> fchmod(int fd, mode_t mode);
std::expected<void, SystemError> fchmodat(int folder, const std::string& name, mode_t mode);
// lchown(2): a symbolic link is changed itself; named "chown" in texts.
std::expected<void, SystemError> lchown(const std::filesystem::path& path, uid_t owner, gid_t group);
// fchown(2) and fchownat(2) with AT_SYMLINK_NOFOLLOW (a link is changed itself); "chown" in texts.
std::expected<void, SystemError> fchown(int fd, uid_t owner, gid_t group);
std::expected<void, SystemError> lchownat(int folder, const std::string& name, uid_t owner, gid_t group);
// utimensat(2) with the current time, following a link at the end; futimens(2) of an open
// file or folder. Named "utimensat" in texts.
std::expected<void, SystemError> touch(const std::filesystem::path& path);
std::expected<void, SystemError> touch(int fd);
// access(2).
std::expected<void, SystemError> access(const std::filesystem::path& path, int mode);
// fsync(2), ftruncate(2) (named "truncate"), flock(2), close(2).
std::expected<void, SystemError> fsync(int fd);
std::expected<void, SystemError> ftruncate(int fd, off_t size);
std::expected<void, SystemError> flock(int fd, int operation);
std::expected<void, SystemError> close(UniqueFd fd);
// One read(2) or pread(2): the bytes it read, 0 at the end of the file.
std::expected<std::size_t, SystemError> read(int fd, std::span<char> into);
std::expected<std::size_t, SystemError> pread(int fd, std::span<unsigned char> into, off_t offset);
// read(2) until the end of the file, of at most `limit` bytes ("larger than <limit> bytes"
// past it), from wherever the descriptor stands. Named "read" in texts, without a path.
std::expected<std::string, SystemError> read_to_end(int fd, std::size_t limit);
// write(2) and pwrite(2) until every byte is written.
std::expected<void, SystemError> write_all(int fd, std::string_view bytes);
std::expected<void, SystemError> pwrite_all(int fd, std::string_view bytes, off_t offset);
// The names in a folder, without "." and ".."; named "opendir" in texts. The folder's
// descriptor stays the caller's.
std::expected<std::vector<std::string>, SystemError> list_folder(int folder);

// The whole of the regular file at `path`, of at most `limit` bytes. A FIFO or a device is
// refused without waiting on it ("not a regular file"), a larger file too ("larger than <limit>
// bytes"); a file growing while it is read is read up to the size it had.
std::expected<std::string, SystemError> read_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace base
