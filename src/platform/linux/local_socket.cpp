/*
 * Wraps the system calls for local stream sockets and lock files, giving failures back as error
 * codes or as empty or false results. Connecting and listening both turn the path into a checked
 * address first and return a descriptor that the caller owns; functions taking a plain int leave
 * the descriptor with the caller. Ownership checks compare with the effective user id. Nothing is
 * remembered between calls, so the order of locking, checking and binding is up to the caller.
 */
#include "platform/local_socket.h"
#include "base/try.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {

using base::UniqueFd;
namespace {

// Must run right after the failed call, before anything else can change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

std::expected<sockaddr_un, std::error_code> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() > max_local_socket_path())
        return std::unexpected(std::error_code(EINVAL, std::system_category()));
    // The address starts zeroed and the length check leaves one byte over, so the copied path
    // stays NUL-terminated.
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

std::expected<UniqueFd, std::error_code> stream_socket() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_error());
    return fd;
}

}  // namespace

std::size_t max_local_socket_path() {
    // On Linux sun_path has 108 bytes, which leaves 107 for the path.
    return sizeof(sockaddr_un{}.sun_path) - 1;
}

std::expected<UniqueFd, std::error_code> connect_local(const std::filesystem::path& path,
                                                       std::chrono::milliseconds timeout) {
    auto address = TRY(address_of(path));
    auto fd = stream_socket();
    if (!fd) return fd;
    // For local sockets the send timeout also bounds a connect waiting on a full queue.
    timeval limit{};
    // 1500 ms becomes 1 s and 500000 µs. A zero timeval means no limit. The setting stays on the
    // returned socket, so later sends are bounded too.
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd->get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        return std::unexpected(last_error());
    while (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return fd;
}

std::expected<void, std::error_code> write_all(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE, which by default
        // ends the process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // send may take only a part: after 4 of 10 bytes, the next pass offers the other 6.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// bind creates the socket file and fails with EADDRINUSE when the path already exists, even as a
// leftover. Nothing here removes the file.
std::expected<UniqueFd, std::error_code> listen_local(const std::filesystem::path& path) {
    auto address = TRY(address_of(path));
    auto fd = stream_socket();
    if (!fd) return fd;
    if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(last_error());
    if (::listen(fd->get(), SOMAXCONN) != 0) return std::unexpected(last_error());
    return fd;
}

std::expected<void, std::error_code> check_own_socket(const std::filesystem::path& path) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to one's own socket is refused with EACCES.
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(last_error());
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected(std::error_code(EACCES, std::system_category()));
    return {};
}

// The kernel recorded these credentials when the connection was made; they are not data sent by
// the peer.
std::expected<bool, std::error_code> peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::unexpected(last_error());
    return credentials.uid == ::geteuid();
}

std::optional<std::filesystem::path> listening_path(int fd) {
    int type = 0;
    int listening = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return std::nullopt;
    size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
        return std::nullopt;
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sun_family != AF_UNIX)
        return std::nullopt;
    const std::size_t offset = offsetof(sockaddr_un, sun_path);
    // An unnamed socket has no bytes after the family, and an abstract name starts with NUL;
    // neither is a path.
    if (length <= offset || address.sun_path[0] == '\0') return std::nullopt;
    // The length may count a final NUL, so the text ends at the first NUL or at the reported
    // length.
    return std::filesystem::path(std::string(address.sun_path, ::strnlen(address.sun_path, length - offset)));
}

bool set_close_on_exec(int fd, bool close) {
    // The current flags are read first so that only FD_CLOEXEC changes.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFD, close ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC) == 0;
}

// Device and inode together tell whether two paths lead to the same file; a symbolic link counts
// as itself.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::filesystem::path> private_runtime_directory() {
    // Read here rather than through directories.h, which needs GLib: the claim runs before
    // the program's libraries are loaded.
    const char* directory = std::getenv("XDG_RUNTIME_DIR");
    if (!directory || directory[0] != '/') return std::nullopt;
    struct stat info {};
    if (::lstat(directory, &info) != 0) return std::nullopt;
    // All the permission and special bits must match: 0750 is refused, and so is 02700. A symbolic
    // link to a directory fails S_ISDIR.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700)
        return std::nullopt;
    return std::filesystem::path(directory);
}

std::uint32_t effective_user_id() {
    return ::geteuid();
}

// The lock is held as long as the returned descriptor, or a duplicate of it, stays open. The file
// is created when absent and left in place.
std::expected<UniqueFd, std::error_code> lock_file(const std::filesystem::path& path,
                                                   std::chrono::milliseconds timeout) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(last_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected(std::error_code(EACCES, std::system_category()));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // flock takes no timeout, hence the non-blocking tries 5 ms apart. The deadline is checked
    // after a refused try, so a timeout of 0 still gets one attempt.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::unexpected(last_error());
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(std::error_code(ETIMEDOUT, std::system_category()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fd;
}

}  // namespace platform
