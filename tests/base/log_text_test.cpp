/*
 * Checks that log_excerpt turns arbitrary bytes into a single line of bounded length and keeps
 * valid text readable.
 */
#include "base/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(LogExcerpt, EscapesWhatCouldForgeOrHideALine) {
    struct Case {
        std::string_view in, out;
    };
    // The explicit length of 6 keeps the leading zero byte, at which a plain literal would end. In
    // the last case \xC3 opens a two-byte character but "(" cannot continue it, so only \xC3 is
    // escaped.
    const Case cases[] = {
        {"plugin:event|listen", "plugin:event|listen"},
        {"a\n[tandemora-desktop] OTA staged", "a\\n[tandemora-desktop] OTA staged"},
        {"\r\t\\", "\\r\\t\\\\"},
        {std::string_view("\0\x1B[2J\x7F", 6), "\\x00\\x1B[2J\\x7F"},
        {"caf\xC3\xA9 \xE2\x80\xA6", "caf\xC3\xA9 \xE2\x80\xA6"},                 // text is kept
        {"\xC2\x85|\xE2\x80\xA8|\xE2\x80\xAE", "\\u{0085}|\\u{2028}|\\u{202E}"},  // C1, separators, bidi
        {"\xFF\xC3(\xED\xA0\x80", "\\xFF\\xC3(\\xED\\xA0\\x80"},                  // not UTF-8, surrogate
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(log_excerpt(in), out) << in;
}

TEST(LogExcerpt, CutsLongTextBetweenCharactersAndSaysHowLongItWas) {
    EXPECT_EQ(log_excerpt(std::string(200, 'x')), std::string(200, 'x'));
    EXPECT_EQ(log_excerpt(std::string(4'000'000, 'x')),
              std::string(200, 'x') + "\xE2\x80\xA6 (4000000 bytes)");
    // An escape or a character is never split.
    EXPECT_EQ(log_excerpt("abcd\n", 5), "abcd\xE2\x80\xA6 (5 bytes)");
    // Byte 5 falls inside the two-byte character, so the cut moves back to 4 bytes, while the note
    // gives the full 6.
    EXPECT_EQ(log_excerpt("abcd\xC3\xA9", 5), "abcd\xE2\x80\xA6 (6 bytes)");
}

}  // namespace
}  // namespace base
