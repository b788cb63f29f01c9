#pragma once

// Diagnostic lines that outside input can cause at will, written through base::diagnostic.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

// Lines of one kind that outside input can cause at will (a page's refused messages): at most
// one per interval is written; the ones left out are counted, and the next line written says
// how many. Any thread.
class ThrottledDiagnostic {
  public:
    using Clock = std::chrono::steady_clock;
    explicit ThrottledDiagnostic(Clock::duration interval = std::chrono::seconds(1)) : m_interval(interval) {}

    // Writes the line `line()` makes, or counts it; the line is made only when written.
    void write(const std::function<std::string()>& line) noexcept;
    // Whether a line may be written at `now`; if so, how many were left out before it.
    std::optional<std::size_t> turn(Clock::time_point now);

  private:
    const Clock::duration m_interval;
    std::mutex m_mutex;  // guards the two below; taken alone
    std::optional<Clock::time_point> m_last;
    std::size_t m_left_out = 0;
};

}  // namespace runtime
