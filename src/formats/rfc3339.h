#pragma once

// RFC 3339 timestamps: https://www.rfc-editor.org/rfc/rfc3339#section-5.6

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace formats {

struct Rfc3339Error {
    std::string text;
    bool operator==(const Rfc3339Error&) const = default;
};

// A date and time with the offset it was written with. `second` is 60 only for a leap second.
struct Timestamp {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;  // from at most nine fraction digits; more are truncated
    int offset_minutes = 0;        // east of UTC; "Z" and "-00:00" both give 0
    bool operator==(const Timestamp&) const = default;
};

// Reads a `date-time` of RFC 3339 section 5.6: "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)".
// "T" and "Z" may be lower-case (section 5.6, note). The day must exist in its month (no
// 2024-02-30); the offset hours are at most 23.
std::expected<Timestamp, Rfc3339Error> parse_rfc3339(std::string_view text);

// The timestamp written back as a `date-time`: upper-case "T", the fraction without trailing
// zeros (none when zero), "Z" for a zero offset.
std::string format_rfc3339(const Timestamp& timestamp);

}  // namespace formats
