/*
 * Closes the held descriptor before taking another; a negative one is skipped.
 */
#include "base/unique_fd.h"

#include <unistd.h>

namespace base {

void UniqueFd::reset(int fd) noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

}  // namespace base
