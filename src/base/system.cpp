/*
 * Turns POSIX file calls into std::expected results: a failure becomes a SystemError filled from
 * errno, and a new descriptor is owned by a UniqueFd as soon as it exists. The usual path is to
 * make the `::` call, test its result, then copy errno into the error or return the value. Two
 * private helpers carry this: `retried` repeats a call that a signal interrupted, and `checked`
 * maps a zero-or-not result to an expected. The functions keep no state between calls, so what two
 * calls share is what the kernel holds behind a descriptor.
 */
#include "base/system.h"

#include "base/try.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace base {

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string system_error_text(std::string_view call, std::string_view path, std::string_view reason) {
    std::string text;
    // The 3 counts the space and the ": ". An empty path keeps both, as in "read : Bad file
    // descriptor".
    text.reserve(call.size() + path.size() + reason.size() + 3);
    text.append(call).append(" ").append(path).append(": ").append(reason);
    return text;
}

// `call` is stored as a view, so its characters must outlive the error; the wrappers here pass
// string literals.
SystemError SystemError::from_errno(std::string_view call, std::string path, int code) {
    return {call, std::move(path), code, std::strerror(code)};
}

namespace {

// Repeats the call only for EINTR; any other failure goes back with errno still set for the caller
// to read. The result must be signed, with a negative value meaning failure.
template <class Call>
auto retried(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) result = call();
    return result;
}

}  // namespace

std::expected<UniqueFd, SystemError> open(const std::filesystem::path& path, int flags, mode_t mode) {
    // O_CLOEXEC goes into the call itself: set afterwards, it would leave a moment in which
    // another thread's fork and exec could inherit the descriptor.
    UniqueFd fd(retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
    if (!fd) return std::unexpected(SystemError::from_errno("open", path.string(), errno));
    return fd;
}

std::expected<UniqueFd, SystemError> openat(int folder, const std::string& name, int flags, mode_t mode) {
    UniqueFd fd(retried([&] { return ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode); }));
    if (!fd) return std::unexpected(SystemError::from_errno("open", name, errno));
    return fd;
}

std::expected<void, SystemError> mkdirat(int folder, const std::string& name, mode_t mode) {
    if (::mkdirat(folder, name.c_str(), mode) != 0)
        return std::unexpected(SystemError::from_errno("mkdir", name, errno));
    return {};
}

// The error names `from` only, even when `to` is the cause, such as EEXIST under RENAME_NOREPLACE.
std::expected<void, SystemError> renameat2(int from_folder, const std::string& from, int to_folder,
                                           const std::string& to, unsigned flags) {
    if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), flags) != 0)
        return std::unexpected(SystemError::from_errno("rename", from, errno));
    return {};
}

std::expected<struct stat, SystemError> lstat(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(SystemError::from_errno("lstat", path.string(), errno));
    return info;
}

namespace {

// Fits calls that answer 0 on success. One that returns a count or a descriptor must not pass
// through here, since any non-zero result counts as failure.
std::expected<void, SystemError> checked(int result, std::string_view call, std::string path = {}) {
    if (result != 0) return std::unexpected(SystemError::from_errno(call, std::move(path), errno));
    return {};
}

// O_EXCL makes the test for an existing name and the creation one step, so two creators of the
// same name cannot both succeed: the later one gets EEXIST.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::expected<UniqueFd, SystemError> dup(int fd) {
    // The 0 is the lowest number the copy may get. The copy shares the file position and status
    // flags with `fd`, but has its own close-on-exec flag.
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::unexpected(SystemError::from_errno("dup", {}, errno));
    return copy;
}

std::expected<UniqueFd, SystemError> create(const std::filesystem::path& path, mode_t mode) {
    UniqueFd fd(retried([&] { return ::open(path.c_str(), kCreateFlags, mode); }));
    if (!fd) return std::unexpected(SystemError::from_errno("create", path.string(), errno));
    return fd;
}

std::expected<UniqueFd, SystemError> createat(int folder, const std::string& name, mode_t mode) {
    UniqueFd fd(retried([&] { return ::openat(folder, name.c_str(), kCreateFlags, mode); }));
    if (!fd) return std::unexpected(SystemError::from_errno("create", name, errno));
    return fd;
}

std::expected<UniqueFd, SystemError> memfd(const std::string& name) {
    UniqueFd fd(::memfd_create(name.c_str(), MFD_CLOEXEC));
    if (!fd) return std::unexpected(SystemError::from_errno("memfd", name, errno));
    return fd;
}

std::expected<void, SystemError> mkdir(const std::filesystem::path& path, mode_t mode) {
    return checked(::mkdir(path.c_str(), mode), "mkdir", path.string());
}

std::expected<std::filesystem::path, SystemError> mkdtemp(const std::filesystem::path& pattern) {
    // mkdtemp writes the chosen characters over the X's, so it gets a copy, which afterwards holds
    // the real path.
    std::string name = pattern.string();
    if (!::mkdtemp(name.data())) return std::unexpected(SystemError::from_errno("mkdtemp", name, errno));
    return std::filesystem::path(name);
}

// With AT_REMOVEDIR in `flags` this removes an empty folder; the error still says "unlink".
std::expected<void, SystemError> unlinkat(int folder, const std::string& name, int flags) {
    return checked(::unlinkat(folder, name.c_str(), flags), "unlink", name);
}

// An existing file at `to` is replaced in one step. Across file systems the call fails with EXDEV;
// nothing is copied instead.
std::expected<void, SystemError> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    return checked(::rename(from.c_str(), to.c_str()), "rename", from.string());
}

// `target` is stored as plain text and not looked up, so the link may point to nothing. An error
// names the link, not the target.
std::expected<void, SystemError> symlinkat(const std::string& target, int folder, const std::string& name) {
    return checked(::symlinkat(target.c_str(), folder, name.c_str()), "symlink", name);
}

std::expected<struct stat, SystemError> fstat(int fd) {
    struct stat info {};
    // On failure TRY_VOID returns from this function, so `info` is handed out only after the
    // kernel has filled it.
    TRY_VOID(checked(::fstat(fd, &info), "stat"));
    return info;
}

std::expected<struct stat, SystemError> fstatat(int folder, const std::string& name, int flags) {
    struct stat info {};
    TRY_VOID(checked(::fstatat(folder, name.c_str(), &info, flags), "stat", name));
    return info;
}

std::expected<void, SystemError> fchmod(int fd, mode_t mode) {
    return checked(::fchmod(fd, mode), "chmod");
}

// The flags are 0, so a symbolic link at `name` is followed and its target changed, unlike in
// lchownat.
std::expected<void, SystemError> fchmodat(int folder, const std::string& name, mode_t mode) {
    return checked(::fchmodat(folder, name.c_str(), mode, 0), "chmod", name);
}

// An id of -1 leaves that owner or group as it is.
std::expected<void, SystemError> lchown(const std::filesystem::path& path, uid_t owner, gid_t group) {
    return checked(::lchown(path.c_str(), owner, group), "chown", path.string());
}

std::expected<void, SystemError> fchown(int fd, uid_t owner, gid_t group) {
    return checked(::fchown(fd, owner, group), "chown");
}

std::expected<void, SystemError> lchownat(int folder, const std::string& name, uid_t owner, gid_t group) {
    return checked(::fchownat(folder, name.c_str(), owner, group, AT_SYMLINK_NOFOLLOW), "chown", name);
}

// The null times mean now. A missing file is an error: unlike the shell command, this creates
// nothing.
std::expected<void, SystemError> touch(const std::filesystem::path& path) {
    return checked(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), "utimensat", path.string());
}

std::expected<void, SystemError> touch(int fd) {
    return checked(::futimens(fd, nullptr), "utimensat");
}

// Tested with the real user and group ids, not the effective ones.
std::expected<void, SystemError> access(const std::filesystem::path& path, int mode) {
    return checked(::access(path.c_str(), mode), "access", path.string());
}

std::expected<void, SystemError> fsync(int fd) {
    return checked(retried([&] { return ::fsync(fd); }), "fsync");
}

std::expected<void, SystemError> ftruncate(int fd, off_t size) {
    return checked(retried([&] { return ::ftruncate(fd, size); }), "truncate");
}

// Without LOCK_NB the call may wait, and a signal would end the wait early; the retry takes it up
// again.
std::expected<void, SystemError> flock(int fd, int operation) {
    return checked(retried([&] { return ::flock(fd, operation); }), "flock");
}

// Taking the UniqueFd by value ends the caller's ownership. release() runs before the close, so
// the destructor cannot close the same number again after another thread has been given it.
std::expected<void, SystemError> close(UniqueFd fd) {
    // Never retried: the descriptor is gone whatever close(2) answers.
    return checked(::close(fd.release()), "close");
}

// Fewer bytes than asked for is not an error and does not mean the end of the file.
std::expected<std::size_t, SystemError> read(int fd, std::span<char> into) {
    const ssize_t got = retried([&] { return ::read(fd, into.data(), into.size()); });
    if (got < 0) return std::unexpected(SystemError::from_errno("read", {}, errno));
    return static_cast<std::size_t>(got);
}

// Leaves the descriptor's own position where it was.
std::expected<std::size_t, SystemError> pread(int fd, std::span<unsigned char> into, off_t offset) {
    const ssize_t got = retried([&] { return ::pread(fd, into.data(), into.size(), offset); });
    if (got < 0) return std::unexpected(SystemError::from_errno("read", {}, errno));
    return static_cast<std::size_t>(got);
}

// With a limit of 100000 and full reads, the first round asks for 65536 bytes and the second for
// 34465. A file of exactly 100000 bytes fills 34464 of those, and a last read of 0 ends the loop;
// a larger file fills the extra byte and is refused.
std::expected<std::string, SystemError> read_to_end(int fd, std::size_t limit) {
    std::string bytes;
    struct stat info {};
    // A regular file says how much is coming; a pipe does not.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, limit)));
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    for (;;) {
        const std::size_t done = bytes.size();
        // One byte past the limit tells a file of exactly `limit` bytes from a larger one.
        const std::size_t want = std::min(kBlock, limit + 1 - done);
        // Grown before the read to give it room, then cut to what arrived, so the size equals the
        // bytes read so far.
        bytes.resize(done + want);
        const ssize_t got = retried([&] { return ::read(fd, bytes.data() + done, want); });
        if (got < 0) return std::unexpected(SystemError::from_errno("read", {}, errno));
        bytes.resize(done + static_cast<std::size_t>(got));
        if (got == 0) return bytes;
        // Returning here keeps `done` at or below `limit` in the next round, which the subtraction
        // for `want` relies on.
        if (bytes.size() > limit)
            return std::unexpected(
                SystemError{"read", {}, 0, "larger than " + std::to_string(limit) + " bytes"});
    }
}

// A write may take only part: if 4 of 10 bytes go out, the next call offers the other 6. After a
// failure the earlier bytes stay written, and the error does not say how many. Empty input makes
// no call.
std::expected<void, SystemError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = retried([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written < 0) return std::unexpected(SystemError::from_errno("write", {}, errno));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, SystemError> pwrite_all(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t written = retried([&] { return ::pwrite(fd, bytes.data(), bytes.size(), offset); });
        if (written < 0) return std::unexpected(SystemError::from_errno("write", {}, errno));
        bytes.remove_prefix(static_cast<std::size_t>(written));
        // Moves in step with the view: 4 bytes written at 100 put the next ones at 104.
        offset += written;
    }
    return {};
}

std::expected<std::vector<std::string>, SystemError> list_folder(int folder) {
    // fdopendir takes the descriptor over: it gets a copy of its own.
    UniqueFd listing(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    DIR* entries = listing ? ::fdopendir(listing.get()) : nullptr;
    if (!entries) return std::unexpected(SystemError::from_errno("opendir", {}, errno));
    // Ownership passes only once fdopendir has succeeded. Released sooner, the copy would leak on
    // failure; kept, it would be closed twice.
    listing.release();
    std::unique_ptr<DIR, int (*)(DIR*)> owned(entries, ::closedir);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        // Copied, because the entry's memory may be reused by the next readdir. The order is the
        // folder's own, not sorted.
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

std::expected<std::string, SystemError> read_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; a regular file ignores the flag.
    auto fd = base::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    // Rebuilt from the code so that the text says "read", not "open".
    if (!fd) return std::unexpected(SystemError::from_errno("read", path.string(), fd.error().code));
    struct stat info {};
    // Asked of the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd->get(), &info) != 0)
        return std::unexpected(SystemError::from_errno("read", path.string(), errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(SystemError{"read", path.string(), 0, "not a regular file"});
    if (static_cast<std::uint64_t>(info.st_size) > limit)
        return std::unexpected(
            SystemError{"read", path.string(), 0, "larger than " + std::to_string(limit) + " bytes"});
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // The file may grow while it is read: never past the size it had, nor past the limit.
    while (done < bytes.size()) {
        const ssize_t got =
            retried([&] { return ::read(fd->get(), bytes.data() + done, bytes.size() - done); });
        if (got < 0) return std::unexpected(SystemError::from_errno("read", path.string(), errno));
        // The file shrank after fstat: with 100 bytes expected and 60 found, the resize below
        // drops the 40 zeros left over.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace base
