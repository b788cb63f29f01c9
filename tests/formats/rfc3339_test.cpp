/*
 * Tests reading RFC 3339 timestamps into their fields, writing them back in canonical form, and
 * the error text for each kind of invalid input. The three tests are tables that share no state,
 * and the writing test also parses its own output to show that nothing is lost on the way.
 */
#include "formats/rfc3339.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace formats {
namespace {

TEST(Rfc3339, ReadsValidTimestamps) {
    struct Case {
        std::string_view text;
        Timestamp expected;
    };
    // Expected values list year, month, day, hour, minute, second, nanoseconds and offset in
    // minutes. The fraction .52 becomes 520000000, digits past the ninth are cut off, and -08:00
    // becomes -8 * 60 = -480. Second 60 is accepted for leap seconds.
    const Case cases[] = {
        {"2024-02-29T10:00:00Z", {2024, 2, 29, 10, 0, 0, 0, 0}},
        {"1985-04-12T23:20:50.52Z", {1985, 4, 12, 23, 20, 50, 520000000, 0}},
        {"1996-12-19T16:39:57-08:00", {1996, 12, 19, 16, 39, 57, 0, -480}},
        {"1990-12-31T15:59:60-08:00", {1990, 12, 31, 15, 59, 60, 0, -480}},
        {"1937-01-01t12:00:27.87+00:20", {1937, 1, 1, 12, 0, 27, 870000000, 20}},
        {"2000-02-29T00:00:00.123456789123z", {2000, 2, 29, 0, 0, 0, 123456789, 0}},
        {"2023-06-30T23:59:59+23:59", {2023, 6, 30, 23, 59, 59, 0, 23 * 60 + 59}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t.has_value()) << t.error().text;
        // Fields are compared as written, not shifted to UTC: 16:39 at -08:00 stays hour 16 on the
        // same day.
        EXPECT_EQ(*t, c.expected);
    }
}

// Written back in one canonical form that reads as the same instant and offset.
TEST(Rfc3339, WritesTheCanonicalForm) {
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    // The canonical form has upper-case T and Z, no trailing zeros in the fraction, and Z for a
    // zero offset, even one written as -00:00.
    const Case cases[] = {
        {"2024-02-29T10:00:00Z", "2024-02-29T10:00:00Z"},
        {"1985-04-12t23:20:50.52z", "1985-04-12T23:20:50.52Z"},
        {"1996-12-19T16:39:57-08:00", "1996-12-19T16:39:57-08:00"},
        {"1937-01-01T12:00:27.000000001+00:20", "1937-01-01T12:00:27.000000001+00:20"},
        {"2000-01-01T00:00:00.000-00:00", "2000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t.has_value()) << t.error().text;
        EXPECT_EQ(format_rfc3339(*t), c.written);
        EXPECT_EQ(parse_rfc3339(format_rfc3339(*t)), t);
    }
}

TEST(Rfc3339, RefusesInvalidTimestamps) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Limits are tried just past their edge: second 61 fails although 60 is valid, and 1900 has no
    // 29 February because a century is a leap year only when divisible by 400, as 2000 is. Day 00
    // shares the error of a day that is too large.
    const Case cases[] = {
        {"2024-02-30T10:00:00Z", "day out of range for its month"},
        {"2023-02-29T10:00:00Z", "day out of range for its month"},
        {"1900-02-29T10:00:00Z", "day out of range for its month"},
        {"2024-04-31T10:00:00Z", "day out of range for its month"},
        {"2024-00-10T10:00:00Z", "month out of range"},
        {"2024-13-10T10:00:00Z", "month out of range"},
        {"2024-01-00T10:00:00Z", "day out of range for its month"},
        {"2024-01-10T24:00:00Z", "hour out of range"},
        {"2024-01-10T10:60:00Z", "minute out of range"},
        {"2024-01-10T10:00:61Z", "second out of range"},
        {"2024-01-10 10:00:00Z", "expected 'T' between date and time"},
        {"2024-01-10T10:00:00", "expected a time-offset ('Z', '+HH:MM' or '-HH:MM')"},
        {"2024-01-10T10:00:00.Z", "expected digits after the decimal point"},
        {"2024-01-10T10:00:00+0100", "invalid time-offset, expected +HH:MM or -HH:MM"},
        {"2024-01-10T10:00:00+24:00", "time-offset out of range"},
        {"2024-01-10T10:00:00Z ", "unexpected characters after the timestamp"},
        {"24-01-10T10:00:00Z", "invalid full-date, expected YYYY-MM-DD"},
        {"2024-1-10T10:00:00Z", "invalid full-date, expected YYYY-MM-DD"},
        {"2024-01-10T1:00:00Z", "invalid partial-time, expected HH:MM:SS"},
        {"", "invalid full-date, expected YYYY-MM-DD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_rfc3339(c.text);
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error().text, c.error);
    }
}

}  // namespace
}  // namespace formats
