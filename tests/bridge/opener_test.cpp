/*
 * Decides which URLs and paths a page may have opened, and with which application, tested from the
 * parts up to the whole. A JSON entry is decoded into a kind, a wildcard pattern and an
 * application rule. A scope holds such entries in an allow and a deny list, and a request passes
 * when an allowing entry of its kind matches both target and application and no denial matches.
 * The same decision is then checked with the scopes from the build's own configuration.
 */
#include "bridge/opener.h"

#include "config/config.h"

#include <gtest/gtest.h>

namespace {

using bridge::OpenerScope;
using bridge::OpenerScopeEntry;
using Kind = OpenerScopeEntry::Kind;

// Matching covers the whole text, so a pattern is never satisfied by a part of it.
TEST(OpenerScope, WildcardsFollowTheShellRulesWithStarsCrossingSlashes) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"https://*", "https://app.example/a/b?c#d", true},
        {"https://*", "https://", true},
        {"https://*", "http://app.example/", false},
        {"https://*", "HTTPS://app.example/", false},   // case-sensitive
        {"https://*", " https://app.example/", false},  // the whole text
        {"mailto:*", "mailto:someone@example.com?subject=a/b", true},
        {"https://app.example/*", "https://app.example/deep/path", true},
        {"https://app.example/*", "https://app.example.evil/", false},
        {"https://app.example/*", "https://app.example", false},
        {"tel:+1-???", "tel:+1-555", true},
        {"tel:+1-???", "tel:+1-5555", false},
        {"file:///home/[a-c]*", "file:///home/bob/x", true},
        {"file:///home/[a-c]*", "file:///home/dan/x", false},
        {"file:///home/[!a-c]*", "file:///home/dan/x", true},
        {"a\\*b", "a*b", true},  // a backslash quotes
        {"a\\*b", "axb", false},
        {"*.example/.hidden", "x.example/.hidden", true},  // no special leading dots
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(bridge::wildcard_matches(c.pattern, c.text), c.matches);
    }
    // An embedded NUL cannot cut the text short to make it match.
    EXPECT_FALSE(bridge::wildcard_matches("https://a", std::string_view("https://a\0.evil", 15)));
}

TEST(OpenerScope, TheApplicationRule) {
    using App = OpenerScopeEntry::Application;
    struct Case {
        const char* name;
        App rule;
        // The application the call names, or empty when it asks for the default one.
        std::optional<std::string> with;
        bool holds;
    };
    // An absent rule allows only the default application, `true` allows the default or a named
    // one, and `false` allows neither. A text allows exactly that name, compared with case, and so
    // it also refuses a call that names none.
    const Case cases[] = {
        {"absent, none named", App{}, std::nullopt, true},
        {"absent, one named", App{}, "firefox", false},
        {"absent, inAppBrowser named", App{}, "inAppBrowser", false},
        {"true, none named", App{true}, std::nullopt, true},
        {"true, one named", App{true}, "firefox", true},
        {"false, none named", App{false}, std::nullopt, false},
        {"false, one named", App{false}, "firefox", false},
        {"text, that one", App{std::string("firefox")}, "firefox", true},
        {"text, another", App{std::string("firefox")}, "Firefox", false},
        {"text, none named", App{std::string("firefox")}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridge::application_rule_holds(c.rule, c.with), c.holds);
    }
}

TEST(OpenerScope, EntriesDecodeFromTheirJsonForms) {
    auto url = bridge::decode_opener_scope_entry({{"url", "https://*"}});
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->kind, Kind::Url);
    EXPECT_EQ(url->pattern, "https://*");
    // No `app` key leaves the rule at monostate, which is not the same as `false`: it still
    // permits the default application.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(url->application));
    auto path = bridge::decode_opener_scope_entry({{"path", "$HOME/*"}, {"app", "org.example.Viewer"}});
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->kind, Kind::Path);
    EXPECT_EQ(std::get<std::string>(path->application), "org.example.Viewer");
    auto any = bridge::decode_opener_scope_entry({{"url", "*"}, {"app", true}});
    ASSERT_TRUE(any.has_value());
    EXPECT_EQ(std::get<bool>(any->application), true);
    // Four ways to be malformed: not an object, neither `url` nor `path`, a pattern that is no
    // text, and an application that is neither text nor a boolean.
    for (const auto& bad : {nlohmann::json("https://*"), nlohmann::json::object(), nlohmann::json{{"url", 7}},
                            nlohmann::json{{"url", "*"}, {"app", 1}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(bridge::decode_opener_scope_entry(bad).has_value());
    }
}

// Builds a scope from JSON for the tests below. The entries have to be well formed, since each
// decoded result is dereferenced at once.
OpenerScope decoded(const std::vector<nlohmann::json>& allow, const std::vector<nlohmann::json>& deny = {}) {
    OpenerScope scope;
    for (const auto& value : allow) scope.allow.push_back(*bridge::decode_opener_scope_entry(value));
    for (const auto& value : deny) scope.deny.push_back(*bridge::decode_opener_scope_entry(value));
    return scope;
}

// The scopes a call of open_url gets from the compiled set: the command scope of its grant
// and the service's global scope.
TEST(OpenerScope, TheShippedScopesOpenWebMailAndPhoneLinksOnly) {
    const auto record = config::build_config();
    ASSERT_TRUE(record.has_value());
    const auto& permissions = record->permissions;
    // These pointers lead into `record`, which therefore has to stay alive while they are used.
    const auto* command = permissions.command_scope(1);
    const auto* global = permissions.global_scope("opener");
    ASSERT_NE(command, nullptr);
    ASSERT_NE(global, nullptr);
    // Copies the command's list and then adds the global one, so the record itself stays
    // unchanged. Allowing entries and denials are joined separately, and a denial from either
    // source applies to the whole.
    std::vector<nlohmann::json> allow = command->allow;
    allow.insert(allow.end(), global->allow.begin(), global->allow.end());
    std::vector<nlohmann::json> deny = command->deny;
    deny.insert(deny.end(), global->deny.begin(), global->deny.end());
    const OpenerScope scope = decoded(allow, deny);

    struct Case {
        const char* url;
        std::optional<std::string> with;
        bool allowed;
    };
    // The upper-case scheme is refused because patterns compare with case. The same https address
    // passes without an application and fails with one, which is what an entry without an `app`
    // rule does.
    const Case cases[] = {
        {"https://app.tandemora.com/settings", std::nullopt, true},
        {"https://elsewhere.example/a?b=c", std::nullopt, true},
        {"http://elsewhere.example/", std::nullopt, true},
        {"mailto:help@tandemora.com", std::nullopt, true},
        {"tel:+15555550100", std::nullopt, true},
        {"file:///etc/passwd", std::nullopt, false},
        {"javascript:alert(1)", std::nullopt, false},
        {"ftp://files.example/", std::nullopt, false},
        {"HTTPS://elsewhere.example/", std::nullopt, false},
        {"https://elsewhere.example/", "firefox", false},
        {"https://elsewhere.example/", "inAppBrowser", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " with " + c.with.value_or("-"));
        EXPECT_EQ(bridge::opener_scope_allows(scope, Kind::Url, c.url, c.with), c.allowed);
    }
}

TEST(OpenerScope, DenialsWinAndEachCommandUsesItsOwnKindOfEntry) {
    // The tel entry has an application rule of its own, and the denial covers one host inside the
    // much wider https entry.
    const OpenerScope scope = decoded(
        {{{"url", "https://*"}}, {{"path", "$HOME/Documents/*"}}, {{"url", "tel:*"}, {"app", "dialer"}}},
        {{{"url", "https://blocked.example/*"}}});
    auto expand = [](std::string_view pattern) -> std::optional<std::string> {
        if (pattern.starts_with("$HOME/")) return "/home/user" + std::string(pattern.substr(5));
        return std::nullopt;
    };
    EXPECT_TRUE(bridge::opener_scope_allows(scope, Kind::Url, "https://fine.example/", std::nullopt));
    EXPECT_FALSE(bridge::opener_scope_allows(scope, Kind::Url, "https://blocked.example/x", std::nullopt));
    EXPECT_TRUE(bridge::opener_scope_allows(scope, Kind::Url, "tel:123", "dialer"));
    // The pattern matches, but a rule with a name is not met by a call that names no application.
    EXPECT_FALSE(bridge::opener_scope_allows(scope, Kind::Url, "tel:123", std::nullopt));
    // A URL entry says nothing about paths, and the other way round.
    EXPECT_FALSE(
        bridge::opener_scope_allows(scope, Kind::Path, "https://fine.example/", std::nullopt, expand));
    EXPECT_TRUE(
        bridge::opener_scope_allows(scope, Kind::Path, "/home/user/Documents/a/b.pdf", std::nullopt, expand));
    EXPECT_FALSE(
        bridge::opener_scope_allows(scope, Kind::Url, "/home/user/Documents/a/b.pdf", std::nullopt, expand));
    EXPECT_FALSE(
        bridge::opener_scope_allows(scope, Kind::Path, "/home/user/.ssh/id_rsa", std::nullopt, expand));
    // A base directory that cannot be named matches nothing.
    const OpenerScope unknown = decoded({{{"path", "$NOSUCH/*"}}});
    // The allow list has an entry of the right kind, so the refusal comes from the expansion
    // giving no value.
    EXPECT_FALSE(bridge::opener_scope_allows(unknown, Kind::Path, "/anything", std::nullopt, expand));
}

}  // namespace
