#include "runtime/diagnostics.h"

#include <cstdio>
#include <string>
#include <utility>

namespace runtime {

void diagnostic(std::string_view line) noexcept {
    try {
        std::string text;
        text.reserve(kDiagnosticPrefix.size() + line.size() + 1);
        text.append(kDiagnosticPrefix).append(line).push_back('\n');
        flockfile(stderr);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        funlockfile(stderr);
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}

}  // namespace runtime

namespace runtime {

std::optional<std::size_t> ThrottledDiagnostic::turn(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (m_last && now - *m_last < m_interval) {
        ++m_left_out;
        return std::nullopt;
    }
    m_last = now;
    return std::exchange(m_left_out, 0);
}

void ThrottledDiagnostic::write(const std::function<std::string()>& line) noexcept {
    try {
        auto left_out = turn(Clock::now());
        if (!left_out) return;
        std::string text = line();
        if (*left_out > 0) text += " (" + std::to_string(*left_out) + " more like it left out)";
        diagnostic(text);
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}

}  // namespace runtime
