/*
 * Checks which commands a page may call and with which scopes. A page URL is classified into an
 * origin, which goes with the command and labels into CallFacts; lookup finds the grants for those
 * facts, and refusal turns the result into an error text or nullopt. The first tests use the
 * application's own configuration, while the ScopeCache tests resolve a small permission set
 * written inline. There, scopes turns the grants' JSON values into typed ones through a decoder
 * given as template argument, and global counters show how often each decoder ran.
 */
#include "bridge/gate.h"

#include "config/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using app::Origin;

// The configuration is built on the first call and kept until the process ends, so the returned
// reference stays valid.
const config::Config& record() {
    static const auto built = config::build_config();
    return *built;
}

// The shared_ptr points at the permissions member but shares ownership of the whole configuration,
// so the permissions live as long as some gate holds them. Each call returns a new gate, so
// nothing one gate remembers carries over to another test.
bridge::PermissionGate gate() {
    static const auto shared = std::make_shared<const config::Config>(record());
    return bridge::PermissionGate(std::shared_ptr<const config::PermissionSet>(shared, &shared->permissions));
}

// nullopt when the call passes the gate, else the refusal text.
std::optional<std::string> refusal(const std::string& command, const Origin& origin,
                                   std::string_view label = "main") {
    // Both label fields get the same value, as the tests never need them to differ. The lookup
    // must be made from the same facts that are passed to refusal.
    auto checker = gate();
    const bridge::CallFacts facts{command, label, label, origin};
    return checker.refusal(facts, checker.lookup(facts));
}

TEST(Origin, OnlyTheAssetSchemeOnLocalhostIsLocal) {
    struct Case {
        const char* url;
        bool local;
    };
    constexpr Case cases[] = {
        {"corvane://localhost/", true},       {"corvane://localhost/index.html?x#y", true},
        {"corvane://localhost:8080/", true},  {"corvane://127.0.0.1/", false},
        {"corvane://localhost.evil/", false}, {"https://app.tandemora.com/", false},
        {"https://localhost/", false},        {"null", false},
        {"ipc://localhost/", false},
    };
    for (const auto& c : cases) {
        auto origin = bridge::classify_origin(c.url);
        EXPECT_EQ(origin.kind == Origin::Kind::Local, c.local) << c.url;
        if (!c.local) {
            // A URL that is not local is kept in the origin word for word, even when it is no real
            // URL, such as "null".
            EXPECT_EQ(origin.url, c.url);
        }
    }
}

TEST(CommandName, SplitsServiceAndCommand) {
    struct Case {
        const char* name;
        bool plugin;
        const char* service;
        const char* command;
    };
    // The prefix is matched with its case, so "Plugin:" leaves the whole name as a command without
    // a service. After the prefix, the service runs to the first bar and the command to the next
    // one, and what follows is dropped: "plugin:event|listen|x" gives "event" and "listen".
    // Without a bar the command is empty.
    constexpr Case cases[] = {
        {"plugin:event|listen", true, "event", "listen"},
        {"plugin:event|listen|x", true, "event", "listen"},
        {"plugin:event", true, "event", ""},
        {"plugin:|x", true, "", "x"},
        {"Plugin:event|listen", false, "", "Plugin:event|listen"},
        {"greet", false, "", "greet"},
    };
    for (const auto& c : cases) {
        auto name = app::split_command(c.name);
        EXPECT_EQ(name.is_plugin, c.plugin) << c.name;
        EXPECT_EQ(name.service, c.service) << c.name;
        EXPECT_EQ(name.command, c.command) << c.name;
    }
}

// The remote web application reaches exactly its four commands (and the channel fetch);
// local pages reach exactly the granted table, which leaves out process and updater.
TEST(Gate, EachOriginReachesExactlyItsCommands) {
    const auto& table = record().permissions.allowed_commands();
    std::set<std::string> remote_passing, local_passing;
    // The path, query and fragment are there to show that they do not affect the grant.
    const Origin remote = Origin::remote("https://app.tandemora.com/any/path?q#f");
    for (const auto& [command, entries] : table) {
        if (!refusal(command, remote)) remote_passing.insert(command);
        if (!refusal(command, Origin::local())) local_passing.insert(command);
    }
    EXPECT_EQ(remote_passing, (std::set<std::string>{"plugin:deep-link|get_current", "plugin:event|listen",
                                                     "plugin:event|unlisten", "plugin:opener|open_url"}));
    EXPECT_EQ(local_passing.size(), 95u);
    // The passing names were taken from the table, so equal sizes mean that a local page may call
    // every command in it. Adding a grant changes the 95 above, and a grant that local pages
    // cannot use breaks this line.
    EXPECT_EQ(local_passing.size(), table.size());
    // Since local pages pass for the whole table, a refusal here also shows that the command has
    // no entry in it.
    for (const char* command :
         {"plugin:process|exit", "plugin:process|restart", "plugin:updater|check", "plugin:updater|download",
          "plugin:updater|install", "plugin:updater|download_and_install"}) {
        EXPECT_EQ(refusal(command, Origin::local()),
                  "Command " + std::string(command) + " not allowed by ACL");
        EXPECT_EQ(refusal(command, remote), "Command " + std::string(command) + " not allowed by ACL");
    }
}

// What a page of an origin may send at all is what the gate lets it call, and nothing for a page
// that may call nothing, the channel fetch included.
TEST(Gate, GrantedCommandsAreWhatTheGatePasses) {
    const auto checker = gate();
    const std::vector<std::string> remote_four = {"plugin:deep-link|get_current", "plugin:event|listen",
                                                  "plugin:event|unlisten", "plugin:opener|open_url"};
    struct Case {
        const char* name;
        Origin origin;
        std::string label;
        std::size_t count;
    };
    // Scheme, host and window label each decide: changing any one of them takes the count from 4
    // to 0. The counts leave out the channel fetch, which refusal passes for other origins too but
    // granted_commands does not list.
    const Case cases[] = {
        {"the web app", Origin::remote("https://app.tandemora.com/a?b#c"), "main", 4},
        {"the app's own page", Origin::local(), "main", 95},
        {"another origin", Origin::remote("https://evil.example/"), "main", 0},
        {"the web app over http", Origin::remote("http://app.tandemora.com/"), "main", 0},
        {"the web app in another window", Origin::remote("https://app.tandemora.com/"), "other", 0},
    };
    for (const auto& c : cases) {
        auto granted = checker.granted_commands(c.label, c.label, c.origin);
        EXPECT_EQ(granted.size(), c.count) << c.name;
        // The count alone could hide a wrong name, so each listed command is also put through the
        // gate with the same origin and label.
        for (const auto& command : granted)
            EXPECT_FALSE(refusal(command, c.origin, c.label)) << c.name << command;
    }
    // Comparing vectors checks the order as well, which is alphabetical.
    EXPECT_EQ(checker.granted_commands("main", "main", Origin::remote("https://app.tandemora.com/")),
              remote_four);
    // No origin is passed here: the answer is what the remote application may call in that window,
    // and it is empty for a window without remote grants.
    EXPECT_EQ(checker.remote_commands("main", "main"), remote_four);
    EXPECT_TRUE(checker.remote_commands("other", "other").empty());
}

TEST(Origin, SameOriginIsSchemeHostAndPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // An explicit 443 equals the https default, and the host is compared without regard to case.
    // URLs without a host, such as "data:" and "about:blank", have no origin to share, so they do
    // not even match themselves.
    constexpr Case cases[] = {
        {"https://app.tandemora.com", "https://app.tandemora.com/page?x#y", true},
        {"https://app.tandemora.com:443", "https://app.tandemora.com/", true},
        {"https://APP.tandemora.com", "https://app.tandemora.com/", true},
        {"corvane://localhost", "corvane://localhost/index.html", true},
        {"https://app.tandemora.com", "http://app.tandemora.com/", false},
        {"https://app.tandemora.com", "https://app.tandemora.com:8443/", false},
        {"https://app.tandemora.com", "https://sub.app.tandemora.com/", false},
        {"corvane://localhost", "corvane://127.0.0.1/", false},
        {"null", "https://app.tandemora.com/", false},
        {"data:text/html,a", "data:text/html,a", false},
        {"about:blank", "about:blank", false},
        {"https://app.tandemora.com", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge::same_origin(c.a, c.b), c.same) << c.a << " " << c.b;
        // Swapping the arguments must not change the answer.
        EXPECT_EQ(bridge::same_origin(c.b, c.a), c.same) << c.b << " " << c.a;
    }
}

TEST(Gate, RefusalsAndPasses) {
    const Origin app = Origin::remote("https://app.tandemora.com/");
    struct Case {
        const char* name;
        std::string command;
        Origin origin;
        std::string label;
        std::optional<std::string> refusal;
    };
    // The text is the same whatever the reason, be it origin, window or an unknown command, and it
    // quotes the name as it was sent.
    auto refused = [](std::string command) { return "Command " + command + " not allowed by ACL"; };
    // The grant is looked up by the full name: "plugin:event|listen|x" is refused although
    // split_command would reduce it to "listen". The capitalised name does not count as a plugin
    // command, and such a name passes for the local page in "main" but not for the remote one. The
    // channel fetch passes whatever the origin and window.
    const Case cases[] = {
        {"emit from the app", "plugin:event|emit", app, "main", refused("plugin:event|emit")},
        {"listen over http", "plugin:event|listen", Origin::remote("http://app.tandemora.com/"), "main",
         refused("plugin:event|listen")},
        {"listen from a sub-domain", "plugin:event|listen", Origin::remote("https://sub.app.tandemora.com/"),
         "main", refused("plugin:event|listen")},
        {"listen in another window", "plugin:event|listen", app, "second", refused("plugin:event|listen")},
        {"local page in another window", "plugin:app|version", Origin::local(), "second",
         refused("plugin:app|version")},
        {"capitalised from the app", "Plugin:event|listen", app, "main", refused("Plugin:event|listen")},
        {"capitalised, local", "Plugin:event|listen", Origin::local(), "main", std::nullopt},
        {"trailing part", "plugin:event|listen|x", app, "main", refused("plugin:event|listen|x")},
        {"unknown service", "plugin:nosuch|cmd", Origin::local(), "main", refused("plugin:nosuch|cmd")},
        {"channel fetch from anywhere", "plugin:__CORVANE_CHANNEL__|fetch",
         Origin::remote("https://evil.example/"), "other", std::nullopt},
        {"listen from the app", "plugin:event|listen", app, "main", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.origin, c.label), c.refusal) << c.name;
}

// One gate asked in turn about different pages: what it keeps of one page's answer never
// decides for the next.
TEST(Gate, AVerdictKeptForOnePageNeverDecidesForAnother) {
    auto checker = gate();
    // The order matters: passing and refused pages alternate, and one page of each sort is asked
    // twice in a row, so a remembered answer is tried both where it applies and where it must not
    // be used.
    const struct {
        std::string_view page;
        bool passes;
    } calls[] = {
        {"https://app.tandemora.com/a", true},    {"https://evil.example/", false},
        {"https://app.tandemora.com/a", true},    {"https://sub.app.tandemora.com/", false},
        {"corvane://localhost/index.html", true}, {"http://app.tandemora.com/a", false},
        {"https://app.tandemora.com/b", true},    {"https://app.tandemora.com/b", true},
        {"https://evil.example/", false},         {"https://evil.example/", false},
    };
    for (const auto& call : calls) {
        const Origin origin = checker.origin_of(call.page);
        // origin_of must give what classify_origin gives, whatever this gate was asked before.
        EXPECT_EQ(origin, bridge::classify_origin(call.page)) << call.page;
        const bridge::CallFacts facts{"plugin:event|listen", "main", "main", origin};
        EXPECT_EQ(!checker.refusal(facts, checker.lookup(facts)), call.passes) << call.page;
    }
}

// Decoder that passes each value through unchanged, so the raw JSON of a scope can be compared.
std::expected<nlohmann::json, std::string> as_json(const nlohmann::json& value) {
    return value;
}

TEST(Gate, OpenUrlGetsTheRemoteScopeAndTheOpenersGlobalScope) {
    auto checker = gate();
    for (const Origin& origin : {Origin::remote("https://app.tandemora.com/x"), Origin::local()}) {
        const bridge::CallFacts facts{"plugin:opener|open_url", "main", "main", origin};
        auto entries = checker.lookup(facts);
        ASSERT_TRUE(entries.has_value());
        auto scopes = checker.scopes<as_json>(*entries, "opener");
        ASSERT_TRUE(scopes.has_value()) << scopes.error();
        // Local and remote calls get the same scopes: one URL pattern from the grant, and four
        // entries from the opener's global scope.
        EXPECT_EQ(scopes->command.allow,
                  (std::vector<nlohmann::json>{{{"url", "https://app.tandemora.com/*"}}}));
        EXPECT_TRUE(scopes->command.deny.empty());
        EXPECT_EQ(scopes->global.allow.size(), 4u);
    }
    // No grants and an unknown service give empty scopes, not an error.
    auto without_service = checker.scopes<as_json>({}, "nosuch");
    ASSERT_TRUE(without_service.has_value());
    EXPECT_TRUE(without_service->global.allow.empty() && without_service->command.allow.empty());
}

// Two scope types over the same values, each counting the values it decodes.
std::atomic<int> texts_decoded{0};
// Both counters are atomic because ConcurrentCallsDecodeOnce may run a decoder on any of its
// threads.
std::atomic<int> tagged_decoded{0};

std::expected<std::string, std::string> decode_text(const nlohmann::json& value) {
    // Counted before the type check, so a rejected value such as 42 adds one too.
    ++texts_decoded;
    if (!value.is_string()) return std::unexpected("not a text: " + value.dump());
    return value.get<std::string>();
}

// A type of its own, with a prefix on the text, so that a value from the other decoder's cache
// could not pass for one of these.
struct Tagged {
    std::string text;
    bool operator==(const Tagged&) const = default;
};
std::expected<Tagged, std::string> decode_tagged(const nlohmann::json& value) {
    ++tagged_decoded;
    if (!value.is_string()) return std::unexpected(std::string("not a tag"));
    return Tagged{"tag:" + value.get<std::string>()};
}

// Scope ids 1 (a1 a2 / d1), 2 (b1) and 3 (42, which no decoder here takes) on one command; a
// global scope for `svc` (g1 / g2) and one for `other` (o1).
class ScopeCache : public ::testing::Test {
  protected:
    void SetUp() override {
        constexpr std::string_view manifests = R"({
            "svc": {"commands": ["do_it"], "permissions": {"wide": {"scope": {"allow": ["g1"], "deny": ["g2"]}}}},
            "other": {"commands": [], "permissions": {"wide": {"scope": {"allow": ["o1"]}}}}
        })";
        // The same permission is listed three times with different scopes, and each entry must
        // stay a separate grant with its own scope id. The manifest only lists the command as
        // `do_it`; the permission that allows it is named with a dash.
        constexpr std::string_view caps = R"([{"windows": ["main"], "local": true, "permissions": [
            {"identifier": "svc:allow-do-it", "allow": ["a1", "a2"], "deny": ["d1"]},
            {"identifier": "svc:allow-do-it", "allow": ["b1"]},
            {"identifier": "svc:allow-do-it", "allow": [42]},
            "svc:wide", "other:wide"
        ]}])";
        auto set = config::resolve_permissions(manifests, caps, "https://r/*");
        ASSERT_TRUE(set.has_value()) << set.error().text;
        checker.emplace(std::make_shared<const config::PermissionSet>(std::move(*set)));
        auto entries = checker->lookup({"plugin:svc|do_it", "main", "main", Origin::local()});
        ASSERT_TRUE(entries.has_value());
        ASSERT_EQ(entries->size(), 3u);
        // The ids start at 1 and follow the order of the capability's entries. The grants helper
        // relies on this when it indexes by id - 1.
        for (std::size_t i = 0; i < entries->size(); ++i) ASSERT_EQ((*entries)[i].scope_id, i + 1);
        all = std::move(*entries);
        // The counters are global and outlive each test, so they start from zero here, after the
        // setup.
        texts_decoded = 0;
        tagged_decoded = 0;
    }

    // The grants with these scope ids, in this order.
    std::vector<config::ResolvedCommand> grants(std::initializer_list<std::size_t> ids) const {
        // Ids must lie between 1 and 3, as the index is not checked; 0 would wrap around.
        std::vector<config::ResolvedCommand> out;
        for (std::size_t id : ids) out.push_back(all[id - 1]);
        return out;
    }

    // Filled in SetUp, once the permission set exists. Each test gets a new gate and so starts
    // with nothing decoded.
    std::optional<bridge::PermissionGate> checker;
    std::vector<config::ResolvedCommand> all;
};

using Texts = std::vector<std::string>;

TEST_F(ScopeCache, EachScopeIdAndEachServiceIsDecodedOncePerScopeType) {
    for (int call = 0; call < 3; ++call) {
        auto scopes = checker->scopes<decode_text>(grants({1}), "svc");
        ASSERT_TRUE(scopes.has_value()) << scopes.error();
        EXPECT_EQ(scopes->command.allow, (Texts{"a1", "a2"}));
        EXPECT_EQ(scopes->command.deny, (Texts{"d1"}));
        EXPECT_EQ(scopes->global.allow, (Texts{"g1"}));
        EXPECT_EQ(scopes->global.deny, (Texts{"g2"}));
    }
    EXPECT_EQ(texts_decoded, 5);  // a1 a2 d1, g1 g2

    // Another id is decoded on its first use; the grants keep their order.
    auto both = checker->scopes<decode_text>(grants({2, 1}), "svc");
    ASSERT_TRUE(both.has_value());
    // The values follow the order of the grants passed in, not that of the ids or of first use.
    // Only b1 is new, which takes the count from 5 to 6.
    EXPECT_EQ(both->command.allow, (Texts{"b1", "a1", "a2"}));
    EXPECT_EQ(texts_decoded, 6);

    // Another service's global scope, cached apart; a service without one decodes nothing.
    auto other = checker->scopes<decode_text>(grants({1}), "other");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->global.allow, (Texts{"o1"}));
    EXPECT_TRUE(other->global.deny.empty());
    auto none = checker->scopes<decode_text>(grants({1}), "nosuch");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->global.allow.empty());
    EXPECT_EQ(none->command.allow, (Texts{"a1", "a2"}));
    // Only o1 was added to the earlier 6.
    EXPECT_EQ(texts_decoded, 7);

    // Another scope type over the same ids gets its own decoding, and neither sees the other's.
    for (int call = 0; call < 2; ++call) {
        auto tagged = checker->scopes<decode_tagged>(grants({1, 2}), "svc");
        ASSERT_TRUE(tagged.has_value());
        EXPECT_EQ(tagged->command.allow, (std::vector<Tagged>{{"tag:a1"}, {"tag:a2"}, {"tag:b1"}}));
        EXPECT_EQ(tagged->global.allow, (std::vector<Tagged>{{"tag:g1"}}));
    }
    // The first call decodes a1, a2, d1, b1, g1 and g2; the second adds none.
    EXPECT_EQ(tagged_decoded, 6);
    auto plain = checker->scopes<decode_text>(grants({1, 2}), "svc");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->command.allow, (Texts{"a1", "a2", "b1"}));
    // The count is still 7 although ids 1 and 2 were last asked for in the opposite order: values
    // are kept by single id, not by list of grants.
    EXPECT_EQ(texts_decoded, 7);
}

TEST_F(ScopeCache, AValueThatDoesNotDecodeFailsEveryCallWithItsText) {
    for (int call = 0; call < 3; ++call) {
        auto scopes = checker->scopes<decode_text>(grants({1, 3}), "svc");
        ASSERT_FALSE(scopes.has_value());
        EXPECT_EQ(scopes.error(), "not a text: 42");
    }
    // Three calls still give one decoding of 42, so the failure is remembered like a value. The
    // global scope is decoded even though the command scope fails.
    EXPECT_EQ(texts_decoded, 6);  // a1 a2 d1, 42, g1 g2
    // The other ids are unaffected.
    auto fine = checker->scopes<decode_text>(grants({1}), "svc");
    ASSERT_TRUE(fine.has_value());
    EXPECT_EQ(fine->command.allow, (Texts{"a1", "a2"}));
}

// Commands ask for scopes on the runtime's workers: however many ask at once, each value is
// decoded once and everyone gets the same values.
TEST_F(ScopeCache, ConcurrentCallsDecodeOnce) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int call = 0; call < 200; ++call) {
                auto scopes = checker->scopes<decode_text>(grants({1, 2}), "svc");
                // A failed result is tested first, so the values are read only when there are
                // some. The threads just count mismatches, and the main thread checks the total.
                if (!scopes || scopes->command.allow != Texts{"a1", "a2", "b1"} ||
                    scopes->global.deny != Texts{"g2"})
                    ++wrong;
            }
        });
    }
    // The joins must come before the checks: only then are all 1600 calls counted, and the threads
    // use local variables by reference.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    // a1, a2, d1, b1, g1 and g2, once each across all threads.
    EXPECT_EQ(texts_decoded, 6);
}

}  // namespace
