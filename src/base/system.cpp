#include "base/system.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace base {

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string system_error_text(std::string_view call, std::string_view path, std::string_view reason) {
    std::string text;
    text.reserve(call.size() + path.size() + reason.size() + 3);
    text.append(call).append(" ").append(path).append(": ").append(reason);
    return text;
}

SystemError SystemError::from_errno(std::string_view call, std::string path, int code) {
    return {call, std::move(path), code, std::strerror(code)};
}

namespace {

template <class Call>
auto retried(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) result = call();
    return result;
}

}  // namespace

std::expected<UniqueFd, SystemError> open(const std::filesystem::path& path, int flags, mode_t mode) {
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

std::expected<std::string, SystemError> read_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; a regular file ignores the flag.
    auto fd = base::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(SystemError::from_errno("read", path.string(), fd.error().code));
    struct stat info {};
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
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace base
