// URLPattern behaviour the web-platform-tests data leaves out.

#include <gtest/gtest.h>

#include <thread>

#include "formats/urlpattern/urlpattern.h"

namespace formats::urlpattern {
namespace {

std::optional<std::string> group(const URLPatternResult& result, Component c, std::string_view name) {
    for (const auto& [key, value] : result[c].groups) {
        if (key == name) return value;
    }
    return "<missing>";
}

TEST(URLPattern, NamedGroupsInsideARegexpDoNotShiftLaterGroups) {
    URLPatternInit init;
    init.pathname = "/:foo((?<x>a+))/:bar/(\\d+)";
    auto pattern = URLPattern::create(init);
    ASSERT_TRUE(pattern.has_value()) << pattern.error().text;
    EXPECT_TRUE(pattern->has_regexp_groups());
    URLPatternInit input;
    input.pathname = "/aa/b/42";
    auto result = pattern->exec(input);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    const URLPatternResult& r = **result;
    ASSERT_EQ(r[Component::Pathname].groups.size(), 3u);
    EXPECT_EQ(group(r, Component::Pathname, "foo"), "aa");
    EXPECT_EQ(group(r, Component::Pathname, "bar"), "b");
    EXPECT_EQ(group(r, Component::Pathname, "0"), "42");
}

TEST(URLPattern, ArgumentsThatDoNotFitTogetherAreErrors) {
    URLPatternInit init;
    init.pathname = "/a";
    auto with_base = URLPattern::create(init, "https://example.com");
    ASSERT_FALSE(with_base.has_value());
    EXPECT_EQ(with_base.error().kind, ErrorKind::InvalidArguments);

    auto relative = URLPattern::create(std::string("/a"));
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().kind, ErrorKind::InvalidArguments);

    auto bad_base = URLPattern::create(std::string("/a"), "not a url");
    ASSERT_FALSE(bad_base.has_value());
    EXPECT_EQ(bad_base.error().kind, ErrorKind::InvalidURL);

    auto pattern = URLPattern::create(init);
    ASSERT_TRUE(pattern.has_value());
    auto tested = pattern->test(init, "https://example.com");
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error().kind, ErrorKind::InvalidArguments);
    // A URL that does not parse is no match, not an error.
    EXPECT_EQ(pattern->test(std::string("https://exa mple.com/a")), false);
}

TEST(URLPattern, ErrorsNameWhatFailed) {
    struct Case {
        std::string_view pathname;
        Error error;
    };
    const Case cases[] = {
        {"/:id(", {ErrorKind::Tokenize, "unterminated regular expression group at position 4 of '/:id('"}},
        {"/(a(b))",
         {ErrorKind::Tokenize,
          "capturing group inside a regular expression group at position 1 of '/(a(b))'"}},
        {"/{a", {ErrorKind::Parse, "unexpected end at position 3 of '/{a'"}},
        {"/:a/:a", {ErrorKind::Parse, "duplicate group name 'a'"}},
        {"/(\\H)", {ErrorKind::InvalidRegExp, "invalid regular expression: invalid escape"}},
    };
    for (const Case& c : cases) {
        URLPatternInit init;
        init.pathname = std::string(c.pathname);
        auto pattern = URLPattern::create(init);
        ASSERT_FALSE(pattern.has_value()) << c.pathname;
        EXPECT_EQ(pattern.error(), c.error) << c.pathname;
    }
}

TEST(URLPattern, InvalidUTF8BecomesReplacementCharacters) {
    URLPatternInit init;
    init.pathname = "/caf\xc3";
    auto pattern = URLPattern::create(init);
    ASSERT_TRUE(pattern.has_value()) << pattern.error().text;
    EXPECT_EQ(pattern->pathname(), "/caf%EF%BF%BD");
    EXPECT_EQ(pattern->test(std::string("https://example.com/caf\xef\xbf\xbd")), true);
}

TEST(URLPattern, OnePatternMatchesFromSeveralThreads) {
    auto pattern = URLPattern::create(std::string("https://:sub.example.com/users/:id(\\d+)"));
    ASSERT_TRUE(pattern.has_value()) << pattern.error().text;
    std::vector<int> matched(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                auto result = pattern->exec("https://s" + std::to_string(t) + ".example.com/users/" +
                                            std::to_string(i));
                if (result && *result && group(**result, Component::Pathname, "id") == std::to_string(i) &&
                    group(**result, Component::Hostname, "sub") == "s" + std::to_string(t)) {
                    ++matched[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(matched, std::vector<int>(4, 100));
}

}  // namespace
}  // namespace formats::urlpattern
