// The ECMAScript ("v" flag) regular expressions of URL Pattern components, run on PCRE2.

#include <gtest/gtest.h>

#include <thread>

#include "formats/urlpattern/regexp.h"

namespace formats::urlpattern {
namespace {

std::optional<Captures> run(std::string_view source, std::string_view subject,
                            CaseSensitivity sensitivity = CaseSensitivity::Sensitive) {
    auto regexp = RegExp::compile(source, sensitivity);
    EXPECT_TRUE(regexp.has_value()) << source << ": " << regexp.error().text;
    if (!regexp) return std::nullopt;
    auto result = regexp->exec(subject);
    EXPECT_TRUE(result.has_value()) << result.error().text;
    return result ? *result : std::nullopt;
}

struct MatchCase {
    std::string_view source;
    std::string_view subject;
    bool matches;
};

// Where ECMAScript and PCRE2 defaults differ, ECMAScript wins.
constexpr MatchCase kMatchCases[] = {
    {"^(\\d+)$", "123", true},
    {"^(\\d+)$", "\xd9\xa3", false},     // ARABIC-INDIC DIGIT THREE is not \d
    {"^(\\w+)$", "caf\xc3\xa9", false},  // \w is ASCII only
    {"^(\\s)$", "\xe2\x80\xa8", true},   // LINE SEPARATOR is white space
    {"^(\\s)$", "\xef\xbb\xbf", true},   // so is the byte order mark
    {"^(.)$", "\n", false},              // . stops at line terminators
    {"^(.)$", "\xe2\x80\xa9", false},
    {"^(.)$", "\xf0\x9f\x98\x80", true},  // one code point, not two UTF-16 units
    {"^a$", "a\n", false},                // $ is the end of input only
    {"^([\\d&&[0-1]])$", "0", true},
    {"^([\\d&&[0-1]])$", "3", false},
    {"^([[a-z]--a])$", "z", true},
    {"^([[a-z]--a])$", "a", false},
    {"^([[a-z]--[aeiou]--z])$", "y", true},
    {"^([[a-z]--[aeiou]--z])$", "z", false},
    {"^([^\\d])$", "x", true},
    {"^([^\\d])$", "5", false},
    {"^([\\q{abc|d}x])$", "abc", true},
    {"^([\\q{abc|d}x])$", "ab", false},
    {"^([\\q{abc|d}x])$", "x", true},
    {"^([\\p{Lu}])$", "\xc3\x89", true},
    {"^([\\p{Script=Greek}])$", "\xce\xb1", true},
    {"^(\\P{Letter})$", "a", false},
    {"^(?<x>a)\\k<x>$", "aa", true},
    {"^(?<x>a)\\k<x>$", "ab", false},
    {"^\\1(a)$", "a", true},  // a reference ahead of its group matches empty
    {"^(?:\\u{1F600}|\\uD83D\\uDE00)$", "\xf0\x9f\x98\x80", true},
    {"^\\x41\\u0042\\cC$", "AB\x03", true},
    {"^\\bab\\b$", "ab", true},
    {"^a\\Bb$", "ab", true},
    {"^(?<=a)$", "a", false},
    {"^a{2,3}$", "aaa", true},
    {"^a{2,3}$", "aaaa", false},
    {"^[\\-\\&]$", "&", true},
};

TEST(RegExp, MatchesLikeECMAScript) {
    for (const auto& c : kMatchCases) {
        SCOPED_TRACE(std::string(c.source) + " on " + std::string(c.subject));
        EXPECT_EQ(run(c.source, c.subject).has_value(), c.matches);
    }
}

TEST(RegExp, RefusesWhatECMAScriptRefuses) {
    constexpr std::string_view kInvalid[] = {
        "(?R)",      "\\H",
        "\\m",       "a**",
        "{",         "a{2",
        "}",         "]",
        "a{3,2}",    "(?<a>x)(?<a>y)",
        "\\k<nope>", "\\k",
        "\\2(a)",    "[a-]",
        "[&&a]",     "[a&&&b]",
        "[a--b&&c]", "[ab--c]",
        "[z-a]",     "(?i:a)",
        "(?=a)*",    "\\-",
        "\\00",      "[^\\q{ab}]",
        "\\p{}",     "\\p{Not_A_Property}",
        "(?<1a>x)",  "(",
        "a)",        "\\",
        "[a",        "(?<=a+)b",
    };
    for (std::string_view source : kInvalid) {
        auto regexp = RegExp::compile(source, CaseSensitivity::Sensitive);
        EXPECT_FALSE(regexp.has_value()) << source;
        if (!regexp) {
            EXPECT_EQ(regexp.error().kind, ErrorKind::InvalidRegExp) << source;
        }
    }
}

TEST(RegExp, CapturesKeepTheirNumbersAndUnsetGroupsAreAbsent) {
    auto captures = run("^(a)(?<n>b)?(c)$", "ac");
    ASSERT_TRUE(captures.has_value());
    ASSERT_EQ(captures->size(), 4u);
    EXPECT_EQ((*captures)[0], "ac");
    EXPECT_EQ((*captures)[1], "a");
    EXPECT_EQ((*captures)[2], std::nullopt);
    EXPECT_EQ((*captures)[3], "c");
}

TEST(RegExp, AnOptionalGroupThatWouldMatchEmptyTextStaysUndefined) {
    auto captures = run("^(.*)(.*)?$", "foobar");
    ASSERT_TRUE(captures.has_value());
    EXPECT_EQ((*captures)[1], "foobar");
    EXPECT_EQ((*captures)[2], std::nullopt);
    captures = run("^(a*)*b$", "aab");
    ASSERT_TRUE(captures.has_value());
    EXPECT_EQ((*captures)[1], "aa");
    captures = run("^(a*)+$", "");
    ASSERT_TRUE(captures.has_value());
    EXPECT_EQ((*captures)[1], "");  // the first, required iteration may be empty
}

TEST(RegExp, IgnoreCaseFoldsBeyondASCII) {
    EXPECT_TRUE(run("^(caf\\u00e9)$", "CAF\xc3\x89", CaseSensitivity::Insensitive).has_value());
    EXPECT_FALSE(run("^(caf\\u00e9)$", "CAF\xc3\x89").has_value());
    EXPECT_FALSE(run("^([^a])$", "A", CaseSensitivity::Insensitive).has_value());
}

TEST(RegExp, CatastrophicBacktrackingStopsAtTheMatchLimit) {
    auto regexp = RegExp::compile("^(a+)+$", CaseSensitivity::Sensitive);
    ASSERT_TRUE(regexp.has_value());
    auto result = regexp->exec(std::string(40, 'a') + "!");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (Error{ErrorKind::MatchLimit, "regular expression match limit exceeded"}));
}

TEST(RegExp, OneCompiledExpressionServesSeveralThreads) {
    auto regexp = RegExp::compile("^/(?:([^\\/]+?))/(.*)$", CaseSensitivity::Sensitive);
    ASSERT_TRUE(regexp.has_value());
    std::vector<std::thread> threads;
    std::vector<int> matched(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                std::string path = "/user" + std::to_string(t) + "/item/" + std::to_string(i);
                auto result = regexp->exec(path);
                if (result && *result && (**result)[1] == "user" + std::to_string(t)) ++matched[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(matched, std::vector<int>(4, 200));
}

}  // namespace
}  // namespace formats::urlpattern
