#include "base/diagnostic.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace base {
namespace {

// Guards standard error for our own lines; taken alone, never while anything else is held.
std::mutex g_stderr_mutex;

}  // namespace

void diagnostic(std::string_view line) noexcept {
    try {
        std::string text;
        text.reserve(kDiagnosticPrefix.size() + line.size() + 1);
        text.append(kDiagnosticPrefix).append(line).push_back('\n');
        std::lock_guard lock(g_stderr_mutex);
        // One call for the whole line; the loop only finishes a write a signal or a full pipe
        // cut short.
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
        }
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}

}  // namespace base
