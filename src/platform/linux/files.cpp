// Reading a whole file of bounded size.

#include "platform/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

PlatformError failure(const std::filesystem::path& path, std::string_view what) {
    return PlatformError{PlatformErrorKind::Image, "failed to read " + path.string() + ": " + std::string(what)};
}

}  // namespace

std::expected<std::string, PlatformError> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; a regular file ignores the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(failure(path, std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info{};
    if (::fstat(fd, &info) != 0) return std::unexpected(failure(path, std::strerror(errno)));
    if (!S_ISREG(info.st_mode)) return std::unexpected(failure(path, "not a regular file"));
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::unexpected(failure(path, "larger than " + std::to_string(limit) + " bytes"));
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // The file may grow while it is read: never past the size it had, nor past the limit.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(failure(path, std::strerror(errno)));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace platform
