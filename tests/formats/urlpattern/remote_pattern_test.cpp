// Remote page patterns: the pattern text the permission set keeps, compiled once and matched
// against complete page URLs.

#include <gtest/gtest.h>

#include "formats/urlpattern/urlpattern.h"

namespace formats::urlpattern {
namespace {

struct Case {
    std::string_view url;
    bool matches;
};

constexpr Case kAppCases[] = {
    {"https://app.tandemora.com/", true},
    {"https://app.tandemora.com", true},
    {"https://app.tandemora.com/any/path?q#f", true},
    {"https://app.tandemora.com:443/x", true},  // the default port is no port
    {"https://APP.Tandemora.com/x", true},      // hosts are canonicalised
    {"https://app.tandemora.com./x", false},    // a trailing dot is another host
    {"http://app.tandemora.com/", false},
    {"wss://app.tandemora.com/", false},
    {"https://app.tandemora.com:8443/", false},
    {"https://app.tandemora.com:444/", false},
    {"https://app.tandemora.com.evil.example/", false},
    {"https://sub.app.tandemora.com/", false},
    {"https://evilapp.tandemora.com/", false},
    {"https://user@evil.example/app.tandemora.com/", false},
    {"https://app.tandemora.com@evil.example/", false},
    {"https://app.tandemora.com:443@evil.example/", false},
    {"https://evil.example/#https://app.tandemora.com/", false},
    {"https://evil.example/?https://app.tandemora.com/", false},
    {"https://evil.example\\@app.tandemora.com/", false},  // "\" ends the authority: the host is evil
    {"https://app.tandemora.com\\@evil.example/", true},   // ... and here the host is the app
    {"https://app%2etandemora.com/", true},                // percent-decoded before the host is read
    {"https://app.tandemora%2ecom.evil.example/", false},
    {"https://xn--app-tandemora.com/", false},
    {"HTTPS://APP.TANDEMORA.COM/", true},
    {" https://app.tandemora.com/ ", true},                // surrounding spaces are stripped
    {"https:app.tandemora.com/x", true},                   // a special URL needs no slashes
    {"https://app.tandemora.com\t.evil.example/", false},  // tabs are removed before parsing
    {"https://app.tandemora.com\n.evil.example/", false},
    {"https://app.tandemora.com%00.evil.example/", false},
    {"https://app.tandemora.com:443.evil.example/", false},
    {"https://app.tandemora.com:0443/", true},    // leading zeros are the same port
    {"https://app.tandemora.com:65979/", false},  // 443 + 65536 does not wrap around
    {"https://0x7f.0.0.1/", false},
    {"https://user:pass@app.tandemora.com/", true},  // credentials do not change the origin
    {"null", false},
    {"", false},
    {"about:blank", false},
    {"data:text/html,https://app.tandemora.com/", false},
    {"blob:https://app.tandemora.com/uuid", false},
    {"javascript:alert(1)//https://app.tandemora.com/", false},
    {"file:///app.tandemora.com/", false},
    {"/relative/path", false},
    {"https://[::1]/", false},
    {"https://127.0.0.1/", false},
};

TEST(RemotePattern, MatchesOnlyTheWebApplicationOrigin) {
    auto pattern = compile_remote_pattern("https://app.tandemora.com/*");
    ASSERT_TRUE(pattern.has_value()) << pattern.error().text;
    EXPECT_EQ(pattern->source(), "https://app.tandemora.com/*");
    for (const Case& c : kAppCases) {
        EXPECT_EQ(pattern->matches(c.url), c.matches) << c.url;
    }
}

TEST(RemotePattern, DefaultsSearchHashAndAnEmptyPathToWildcards) {
    auto pattern = compile_remote_pattern("https://app.tandemora.com/*");
    ASSERT_TRUE(pattern.has_value());
    const URLPattern& p = pattern->pattern();
    EXPECT_EQ(p.protocol(), "https");
    EXPECT_EQ(p.hostname(), "app.tandemora.com");
    EXPECT_EQ(p.port(), "");
    EXPECT_EQ(p.pathname(), "/*");
    EXPECT_EQ(p.search(), "*");
    EXPECT_EQ(p.hash(), "*");

    for (std::string_view text : {"https://app.tandemora.com", "https://app.tandemora.com/"}) {
        auto bare = compile_remote_pattern(text);
        ASSERT_TRUE(bare.has_value()) << text;
        EXPECT_EQ(bare->pattern().pathname(), "*") << text;
        EXPECT_TRUE(bare->matches("https://app.tandemora.com/deep/page?x#y")) << text;
        EXPECT_FALSE(bare->matches("https://other.example/")) << text;
    }

    auto explicit_parts = compile_remote_pattern("https://app.tandemora.com/docs/index?lang=en#top");
    ASSERT_TRUE(explicit_parts.has_value());
    EXPECT_EQ(explicit_parts->pattern().search(), "lang=en");
    EXPECT_EQ(explicit_parts->pattern().hash(), "top");
    EXPECT_TRUE(explicit_parts->matches("https://app.tandemora.com/docs/index?lang=en#top"));
    EXPECT_FALSE(explicit_parts->matches("https://app.tandemora.com/docs/index?lang=de#top"));
    EXPECT_FALSE(explicit_parts->matches("https://app.tandemora.com/docs/index?lang=en"));
    EXPECT_FALSE(explicit_parts->matches("https://app.tandemora.com/blog/index?lang=en#top"));
}

TEST(RemotePattern, MatchesCaseSensitively) {
    auto pattern = compile_remote_pattern("https://app.tandemora.com/App/*");
    ASSERT_TRUE(pattern.has_value());
    EXPECT_TRUE(pattern->matches("https://app.tandemora.com/App/x"));
    EXPECT_FALSE(pattern->matches("https://app.tandemora.com/app/x"));
}

TEST(RemotePattern, ALoopbackAppWithAPortMatchesThatPortOnly) {
    auto pattern = compile_remote_pattern("http://127.0.0.1:8080/*");
    ASSERT_TRUE(pattern.has_value());
    EXPECT_TRUE(pattern->matches("http://127.0.0.1:8080/index.html"));
    EXPECT_FALSE(pattern->matches("http://127.0.0.1/index.html"));
    EXPECT_FALSE(pattern->matches("http://127.0.0.1:8081/index.html"));
    EXPECT_FALSE(pattern->matches("http://localhost:8080/index.html"));
}

TEST(RemotePattern, RefusesPatternsThatDoNotCompile) {
    for (std::string_view text : {"/no/scheme/*", "https://app.tandemora.com/(", "https://exa mple.com/*",
                                  "https://app.tandemora.com:99999/*", "https://app.tandemora.com/(\\H)"}) {
        EXPECT_FALSE(compile_remote_pattern(text).has_value()) << text;
    }
}

TEST(RemotePattern, AMatchThatExhaustsTheBacktrackingLimitIsNoMatch) {
    auto pattern = compile_remote_pattern("https://app.tandemora.com/((?:a+)+)");
    ASSERT_TRUE(pattern.has_value()) << pattern.error().text;
    EXPECT_TRUE(pattern->matches("https://app.tandemora.com/aaa"));
    const std::string hostile = "https://app.tandemora.com/" + std::string(40, 'a') + "!";
    auto tested = pattern->pattern().test(hostile);
    ASSERT_FALSE(tested.has_value());
    EXPECT_EQ(tested.error().kind, ErrorKind::MatchLimit);
    EXPECT_FALSE(pattern->matches(hostile));
}

}  // namespace
}  // namespace formats::urlpattern
