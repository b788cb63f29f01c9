/*
 * Limits how often a line is written: write asks turn first, makes the text only when allowed, and
 * appends the count turn hands back and resets.
 */
#include "runtime/diagnostics.h"

#include "base/diagnostic.h"

#include <string>
#include <utility>

namespace runtime {

std::optional<std::size_t> ThrottledDiagnostic::turn(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (m_last && now - *m_last < m_interval) {
        ++m_left_out;
        return std::nullopt;
    }
    // Only a granted turn moves m_last, so a steady flood still gets one line per interval.
    m_last = now;
    return std::exchange(m_left_out, 0);
}

void ThrottledDiagnostic::write(const std::function<std::string()>& line) noexcept {
    try {
        auto left_out = turn(Clock::now());
        if (!left_out) return;
        std::string text = line();
        if (*left_out > 0) text += " (" + std::to_string(*left_out) + " more like it left out)";
        base::diagnostic(text);
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}

}  // namespace runtime
