#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(Ascii, CaseFoldsOnlyAsciiLetters) {
    EXPECT_EQ(lower("Content-TYPE: caf\xC3\x89 [Z@]"), "content-type: caf\xC3\x89 [z@]");
    EXPECT_TRUE(ascii_iequal("Content-Length", "content-length"));
    EXPECT_FALSE(ascii_iequal("Content-Length", "content-length "));
    EXPECT_FALSE(ascii_iequal("\xC3\x89", "\xC3\xA9"));  // É and é are not ASCII
    EXPECT_FALSE(ascii_iequal("@", "`"));                // one below A, one below a
}

TEST(Ascii, TrimsTheGivenBlanksAtBothEnds) {
    EXPECT_EQ(trim(" \t value \r\n"), "value");
    EXPECT_EQ(trim("  a b  ", " "), "a b");
    EXPECT_EQ(trim("\tkeep\t", " "), "\tkeep\t");
    EXPECT_EQ(trim(" \r\n"), "");
    EXPECT_EQ(trim(""), "");
}

TEST(Ascii, ReplacesEveryPlaceholderOnceLeftToRight) {
    std::string text = "__A__ and __A__";
    replace_all(text, "__A__", "x__A__");  // a replacement holding the placeholder is not searched again
    EXPECT_EQ(text, "x__A__ and x__A__");
    std::string empty_from = "abc";
    replace_all(empty_from, "", "x");
    EXPECT_EQ(empty_from, "abc");
}

}  // namespace
}  // namespace base
