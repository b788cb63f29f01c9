/*
 * Tests semantic version parsing, formatting, error text and ordering. Versions go in as text, and
 * the parsed fields, the text written back or the comparison of two results are checked. The order
 * tested is total: build metadata takes part in it, so two versions are equal only when their
 * texts are.
 */
#include "formats/semver.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace formats {
namespace {

TEST(Semver, ParsesAndFormatsCanonically) {
    struct Case {
        std::string_view text;
        std::uint64_t major, minor, patch;
        std::vector<std::string> pre, build;
    };
    // Only the first hyphen after the core starts the pre-release part; later ones belong to
    // identifiers, so "1.0.0---x" yields "--x". Build identifiers keep their leading zeros, as in
    // "007". The last row is the largest value that fits in 64 bits.
    const Case cases[] = {
        {"0.1.0", 0, 1, 0, {}, {}},
        {"1.2.3-rc.1", 1, 2, 3, {"rc", "1"}, {}},
        {"1.2.3+build.007", 1, 2, 3, {}, {"build", "007"}},
        {"10.20.30-alpha-1.0a+sha.5114f85", 10, 20, 30, {"alpha-1", "0a"}, {"sha", "5114f85"}},
        {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        {"1.0.0---x", 1, 0, 0, {"--x"}, {}},
        {"18446744073709551615.0.0", 18446744073709551615u, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_version(c.text);
        ASSERT_TRUE(v.has_value()) << v.error().text;
        EXPECT_EQ(v->major, c.major);
        EXPECT_EQ(v->minor, c.minor);
        EXPECT_EQ(v->patch, c.patch);
        EXPECT_EQ(v->pre_release, c.pre);
        EXPECT_EQ(v->build, c.build);
        EXPECT_EQ(v->to_string(), c.text);
    }
}

TEST(Semver, RefusesWhatTheGrammarForbids) {
    // "1.2.3-01" is refused because a numeric pre-release identifier may not have a leading zero,
    // though a build identifier may. The last entry is one above the 64-bit maximum and must fail
    // rather than wrap to 0.
    const std::string_view bad[] = {
        "",          "1",      "1.2",        "1.2.3.4",  "01.2.3",
        "1.02.3",    "1.2.03", "v1.2.3",     " 1.2.3",   "1.2.3 ",
        "1.2.3-",    "1.2.3+", "1.2.3-a..b", "1.2.3-01", "1.2.3-a_b",
        "1.2.3+a+b", "1.2.-3", "a.b.c",      "1.2.3-é",  "18446744073709551616.0.0",
    };
    for (auto text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_version(text).has_value());
    }
}

TEST(Semver, ErrorTextNamesTheInput) {
    auto v = parse_version("1.02.3");
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text, "invalid semantic version \"1.02.3\": minor version has a leading zero");
}

// Each list is strictly ascending.
TEST(Semver, TotalOrder) {
    const std::vector<std::vector<std::string_view>> chains = {
        // Core numbers by value, not text.
        {"0.1.0", "0.1.1", "0.2.0", "0.10.0", "1.0.0", "2.0.0", "10.0.0"},
        // The ladder from Semantic Versioning 2.0.0 section 11.
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
         "1.0.0-rc.1", "1.0.0"},
        // Pre-release: numeric below alphanumeric; alphanumeric by bytes (upper case first).
        {"1.0.0-1", "1.0.0-99", "1.0.0-A", "1.0.0-a", "1.0.0-a.1", "1.0.0-a.1.0"},
        // Build metadata breaks ties, lowest when absent.
        {"1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+a", "1.0.0+a.1", "1.0.0+b"},
        // Numeric build identifiers equal in value: more digits rank higher.
        {"1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2"},
        // Build metadata never outweighs the pre-release part.
        {"1.0.0-rc.1+zzz", "1.0.0-rc.2", "1.0.0-rc.2+0", "1.0.0"},
        // Large numbers compare by value without overflow.
        {"1.0.0-18446744073709551615", "1.0.0-18446744073709551616", "1.0.0+99999999999999999999",
         "1.0.0+100000000000000000000"},
    };
    for (const auto& chain : chains) {
        // Only neighbours are compared, so a chain of eight versions gives seven pairs. Writing i
        // + 1 < size() avoids the unsigned wrap that size() - 1 would have on an empty chain.
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            SCOPED_TRACE(std::string(chain[i]) + " < " + std::string(chain[i + 1]));
            auto a = parse_version(chain[i]);
            auto b = parse_version(chain[i + 1]);
            ASSERT_TRUE(a && b);
            // Checking both directions and inequality catches an order that treats two neighbours
            // as ties, for example by ignoring build metadata.
            EXPECT_TRUE(*a < *b);
            EXPECT_TRUE(*b > *a);
            EXPECT_FALSE(*a == *b);
        }
    }
}

TEST(Semver, EqualOnlyWhenTheSameText) {
    auto a = parse_version("1.2.3-rc.1+b.01");
    auto b = parse_version("1.2.3-rc.1+b.01");
    // "01" and "1" have the same numeric value but differ as text, so equality must not compare
    // build identifiers by number.
    auto c = parse_version("1.2.3-rc.1+b.1");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
}

}  // namespace
}  // namespace formats
