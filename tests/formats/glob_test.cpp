/*
 * Checks glob matching of whole strings against a table of patterns, texts and expected results.
 */
#include "formats/glob.h"

#include <gtest/gtest.h>

namespace {

TEST(Glob, MatchesLabelsAsTheShellWould) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // Case counts, "]" placed first in a set is a member of it, and "[" without an end stands for
    // itself. The last row can never match, as the text has no b, so a matcher that tries many
    // ways to split the text between the stars does the most work there.
    constexpr Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "", false},
        {"*", "", true},
        {"*", "anything", true},
        {"m*n", "main", true},
        {"m*n", "mai", false},
        {"w*", "window-2", true},
        {"?", "a", true},
        {"?", "", false},
        {"?ain", "main", true},
        {"[mn]ain", "nain", true},
        {"[mn]ain", "pain", false},
        {"[a-c]x", "bx", true},
        {"[!a-c]x", "bx", false},
        {"[!a-c]x", "dx", true},
        {"[^m]*", "main", false},
        {"[]]", "]", true},
        {"[", "[", true},
        {"a[", "a[", true},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b", "xxaxxbxx", false},
        {"**", "x", true},
        {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formats::Glob(c.pattern).matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
}

}  // namespace
