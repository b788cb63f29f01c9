/*
 * Fills a buffer with random bytes from the kernel, reporting failure as text.
 */
#include "platform/entropy.h"
#include "base/system.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::expected<void, std::string> random_bytes(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("getrandom failed: " + base::os_error_text(errno));
        }
        // getrandom may return fewer bytes than asked; the next pass requests only the rest.
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace platform
