#pragma once

// When a window's page cannot be loaded because its server cannot be reached (the network is
// down, a laptop is still joining its Wi-Fi, the server is restarting), the window loads the
// same address again: at once when the system reports the network back, and otherwise after a
// delay that grows from 2 s to at most a minute, while the web view keeps showing its own error
// page. This is the part of that without a toolkit: which failures are retried, when, and the
// one line a terminal sees.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Why a main-frame load failed, as far as recovering from it goes.
enum class LoadFailure {
    Unreachable,  // no network, name not resolved, connection refused, reset or timed out
    Interrupted,  // stopped, or given up for another navigation or a download: nothing to say
    Other,        // an answer of its own (a refused certificate, an unsupported address): shown as it is
};

inline constexpr std::chrono::milliseconds kFirstRetryDelay{2'000};
inline constexpr std::chrono::milliseconds kLongestRetryDelay{60'000};

// The retries of one address, from its first unreachable failure until a load gets through or
// the window goes elsewhere.
class LoadRetries {
  public:
    struct Decision {
        std::optional<std::chrono::milliseconds> retry_after;  // nothing: no retry
        bool report = false;  // write the failure's diagnostic line (retries stay quiet)
    };

    // A main-frame load failed. An interrupted load changes nothing: what interrupted it decides.
    Decision failed(LoadFailure failure);
    // A load got through, or the window went elsewhere: the next failure starts afresh.
    void ended() { m_next.reset(); }
    // From an unreachable failure until ended.
    bool active() const { return m_next.has_value(); }

  private:
    std::optional<std::chrono::milliseconds> m_next;  // the delay after the next failure
};

// The diagnostic line for a failed load of `uri` (without the program's prefix). The address
// may be a page's choice and the reason quotes its host, so both are escaped and cut.
std::string load_failure_text(std::string_view uri, std::string_view reason, LoadFailure failure);

}  // namespace platform
