/*
 * Parses RFC 3339 date-times into `Timestamp` and writes them back. The parser moves a `Reader`
 * over the text from left to right, checks the ranges of each group once it is read, and returns
 * the first problem as an error. The reader's digit and literal reads advance only on success, so
 * an alternative can be tried at the same position. The offset is stored beside the local time and
 * not applied to it.
 */
#include "formats/rfc3339.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace formats {

namespace {

// Centuries count only when divisible by 400: 2000 and 2024 are leap years, 1900 is not.
bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` indexes the table, so it must already be known to be 1 to 12.
int days_in_month(int year, int month) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year)) return 29;
    return days[month - 1];
}

class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Reads exactly `count` decimal digits.
    bool digits(std::size_t count, int& out) {
        // The position never passes the end of the text, so this unsigned subtraction cannot wrap.
        if (m_text.size() - m_pos < count) return false;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = m_text[m_pos + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        m_pos += count;
        out = value;
        return true;
    }
    bool literal(char expected) {
        if (m_pos < m_text.size() && m_text[m_pos] == expected) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool literal_either(char a, char b) { return literal(a) || literal(b); }
    bool at_end() const { return m_pos == m_text.size(); }
    std::size_t position() const { return m_pos; }
    // The end reads as NUL, which is neither a digit nor a sign, so the parser's loops and tests
    // stop there.
    char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    // Does not check for the end: call it only after `peek` has shown a real character.
    void advance() { ++m_pos; }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

std::unexpected<Rfc3339Error> fail(std::string text) {
    return std::unexpected(Rfc3339Error{std::move(text)});
}

}  // namespace

// https://www.rfc-editor.org/rfc/rfc3339#section-5.6 (date-time), with the ranges of
// section 5.7: months 01-12, days by month and leap year, hours 00-23, minutes 00-59,
// seconds 00-60.
std::expected<Timestamp, Rfc3339Error> parse_rfc3339(std::string_view text) {
    Reader in(text);
    Timestamp t;
    if (!in.digits(4, t.year) || !in.literal('-') || !in.digits(2, t.month) || !in.literal('-') ||
        !in.digits(2, t.day))
        return fail("invalid full-date, expected YYYY-MM-DD");
    if (t.month < 1 || t.month > 12) return fail("month out of range");
    if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return fail("day out of range for its month");
    if (!in.literal_either('T', 't')) return fail("expected 'T' between date and time");
    if (!in.digits(2, t.hour) || !in.literal(':') || !in.digits(2, t.minute) || !in.literal(':') ||
        !in.digits(2, t.second))
        return fail("invalid partial-time, expected HH:MM:SS");
    if (t.hour > 23) return fail("hour out of range");
    if (t.minute > 59) return fail("minute out of range");
    // 60 is accepted at any date and time, without checking that a leap second falls there.
    if (t.second > 60) return fail("second out of range");
    if (in.literal('.')) {
        std::size_t count = 0;
        std::uint32_t nanos = 0;
        while (in.peek() >= '0' && in.peek() <= '9') {
            // Digits past the ninth are still consumed but dropped, which also keeps the value
            // below 1000000000 and within 32 bits.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
            ++count;
            in.advance();
        }
        if (count == 0) return fail("expected digits after the decimal point");
        // Scales a short fraction to nanoseconds: ".25" gives 25 with a count of 2, and seven
        // multiplications make 250000000.
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
        t.nanosecond = nanos;
    }
    if (in.literal_either('Z', 'z')) {
        t.offset_minutes = 0;
    } else if (in.peek() == '+' || in.peek() == '-') {
        int sign = in.peek() == '-' ? -1 : 1;
        in.advance();
        int hours = 0;
        int minutes = 0;
        if (!in.digits(2, hours) || !in.literal(':') || !in.digits(2, minutes))
            return fail("invalid time-offset, expected +HH:MM or -HH:MM");
        if (hours > 23 || minutes > 59) return fail("time-offset out of range");
        // The sign applies to the minutes as well: "-05:30" gives -(5 * 60 + 30) = -330.
        t.offset_minutes = sign * (hours * 60 + minutes);
    } else {
        return fail("expected a time-offset ('Z', '+HH:MM' or '-HH:MM')");
    }
    if (!in.at_end()) return fail("unexpected characters after the timestamp");
    return t;
}

std::string format_rfc3339(const Timestamp& t) {
    char text[48];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                               t.hour, t.minute, t.second);
    std::string result(text, static_cast<std::size_t>(std::max(length, 0)));
    if (t.nanosecond != 0) {
        // Padding to nine digits keeps the place value: 5000000 is printed as ".005000000" and
        // then trimmed to ".005".
        std::snprintf(text, sizeof text, ".%09u", static_cast<unsigned>(t.nanosecond % 1000000000u));
        std::string fraction(text);
        while (fraction.back() == '0') fraction.pop_back();
        result += fraction;
    }
    if (t.offset_minutes == 0) return result + "Z";
    // The sign is taken off first, since dividing a negative number would put a minus in both
    // fields: -330 splits into 5 and 30 and is written "-05:30".
    const int offset = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
    std::snprintf(text, sizeof text, "%c%02d:%02d", t.offset_minutes < 0 ? '-' : '+', offset / 60,
                  offset % 60);
    return result + text;
}

}  // namespace formats
