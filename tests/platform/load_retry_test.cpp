/*
 * Drives the retry policy for failed page loads as a plain state machine: failed() takes the kind
 * of failure and returns whether to report it and after what delay to load again, and ended()
 * closes the run. The delays come back as values, so no test has to wait for one. The remaining
 * tests check the log text: load_failure_text builds the message, and log_safe escapes and cuts
 * text that comes from outside.
 */
#include "platform/load_retry.h"

#include "base/log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::LoadFailure;
using platform::LoadRetries;

// A run of unreachable failures is told once and retried after 2, 4, 8 ... 60, 60 s; an
// interrupted load in between changes nothing; an answer ends the run without a retry, and the
// next unreachable failure starts afresh.
TEST(LoadRetries, DelaysGrowToTheCapAndOnlyTheFirstFailureIsTold) {
    LoadRetries retries;
    EXPECT_FALSE(retries.active());
    std::vector<std::chrono::milliseconds> delays;
    std::vector<bool> told;
    for (int i = 0; i < 8; ++i) {
        // By now 2, 4 and 8 s have been handed out. The next unreachable failure must still get 16
        // s, so the interruption neither advances nor resets the delay.
        if (i == 3) {
            auto interrupted = retries.failed(LoadFailure::Interrupted);
            EXPECT_FALSE(interrupted.retry_after.has_value());
            EXPECT_FALSE(interrupted.report);
            EXPECT_TRUE(retries.active());
        }
        auto decision = retries.failed(LoadFailure::Unreachable);
        ASSERT_TRUE(decision.retry_after.has_value());
        delays.push_back(*decision.retry_after);
        told.push_back(decision.report);
    }
    // Doubling 32 s would give 64 s, which the cap turns into 60 s.
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
    EXPECT_EQ(told, (std::vector<bool>{true, false, false, false, false, false, false, false}));

    // This failure is reported although the run has already had its one report, because it is of
    // another kind.
    auto answer = retries.failed(LoadFailure::Other);
    EXPECT_FALSE(answer.retry_after.has_value());
    EXPECT_TRUE(answer.report);
    EXPECT_FALSE(retries.active());

    auto again = retries.failed(LoadFailure::Unreachable);
    EXPECT_EQ(again.retry_after, 2s);
    EXPECT_TRUE(again.report);
    // Without this reset the next failure would get 4 s, the second delay of the run.
    retries.ended();
    EXPECT_FALSE(retries.active());
    EXPECT_EQ(retries.failed(LoadFailure::Unreachable).retry_after, 2s);

    // With no run going, an interruption must not start one either.
    LoadRetries fresh;
    EXPECT_FALSE(fresh.failed(LoadFailure::Interrupted).report);
    EXPECT_FALSE(fresh.active());
}

TEST(LoadRetries, FailureLines) {
    EXPECT_EQ(
        platform::load_failure_text(
            "https://app.tandemora.com/",
            "Error resolving \u201capp.tandemora.com\u201d: Name or service not known",
            LoadFailure::Unreachable),
        "could not load https://app.tandemora.com/: Error resolving \u201capp.tandemora.com\u201d: Name or "
        "service not known; loading it again once it can be reached");
    EXPECT_EQ(platform::load_failure_text("https://localhost:47443/", "Unacceptable TLS certificate",
                                          LoadFailure::Other),
              "could not load https://localhost:47443/: Unacceptable TLS certificate");
    // A page's address cannot end the line early or grow it without bound.
    const std::string long_uri = "https://x.test/" + std::string(1000, 'a');
    // The address has 1015 characters before the newline, so the cut at 300 drops the newline and
    // all that follows it.
    const std::string line =
        platform::load_failure_text(long_uri + "\n[tandemora-desktop] forged", "r", LoadFailure::Other);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line, "could not load " + long_uri.substr(0, 300) + "…: r");
}

TEST(LoadRetries, LogSafeText) {
    struct Case {
        std::string_view name;
        std::string_view text;
        // Counts bytes of the escaped output, without the ellipsis. In "ab\n" with limit 4 the
        // escape needs four bytes, and 2 + 4 is over the limit, so the cut falls before it; an
        // escape or a character is not split.
        std::size_t limit;
        std::string_view safe;
    };
    constexpr Case cases[] = {
        {"plain", "Connection refused", 100, "Connection refused"},
        {"other scripts stay", "Verbindung verweigert \u201cx\u201d \u6a5f", 100,
         "Verbindung verweigert \u201cx\u201d \u6a5f"},
        {"controls", "a\nb\rc\td\x1b[31m\x7f", 100, "a\\x0Ab\\x0Dc\\x09d\\x1B[31m\\x7F"},
        {"backslash doubled", "a\\x0A", 100, "a\\\\x0A"},
        {"C1 control", "a\u0085b", 100, "a\\u{0085}b"},
        {"bidi and separators", "a\u202eb\u2066c\u2028d\u200fe", 100,
         "a\\u{202E}b\\u{2066}c\\u{2028}d\\u{200F}e"},
        {"invalid UTF-8", "a\xff\xc3(\xe2\x82", 100, "a\\xFF\\xC3(\\xE2\\x82"},
        {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", 100, "\\xC0\\xAF\\xED\\xA0\\x80"},
        {"cut", "abcdef", 4, "abcd…"},
        {"cut before a character", "ab\u00e9", 3, "ab…"},
        {"cut before an escape", "ab\n", 4, "ab…"},
        {"exactly the limit", "abcd", 4, "abcd"},
        {"empty", "", 4, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(base::log_safe(c.text, c.limit), c.safe) << c.name;
}

}  // namespace
