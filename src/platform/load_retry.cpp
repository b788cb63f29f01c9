#include "platform/load_retry.h"

#include "base/log_text.h"

#include <algorithm>

namespace platform {

LoadRetries::Decision LoadRetries::failed(LoadFailure failure) {
    switch (failure) {
        case LoadFailure::Unreachable: {
            // Only the first failure is told; the retries after it are quiet.
            const bool first = !active();
            const auto delay = first ? kFirstRetryDelay : *m_next;
            m_next = std::min(delay * 2, kLongestRetryDelay);
            return {delay, first};
        }
        case LoadFailure::Interrupted:
            return {};
        case LoadFailure::Other:
            ended();
            return {std::nullopt, true};
    }
    return {};
}

namespace {

// Enough for any address worth reading, and for the engine's longest reasons.
constexpr std::size_t kUriLimit = 300;
constexpr std::size_t kReasonLimit = 200;

}  // namespace

std::string load_failure_text(std::string_view uri, std::string_view reason, LoadFailure failure) {
    std::string text =
        "could not load " + base::log_safe(uri, kUriLimit) + ": " + base::log_safe(reason, kReasonLimit);
    if (failure == LoadFailure::Unreachable) text += "; loading it again once it can be reached";
    return text;
}

}  // namespace platform
