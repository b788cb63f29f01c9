#include "bridge/gate.h"

#include "config/config.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using app::Origin;

const config::Config& record() {
    static const auto built = config::build_config();
    return *built;
}

bridge::PermissionGate gate() {
    static const auto shared = std::make_shared<const config::Config>(record());
    return bridge::PermissionGate(std::shared_ptr<const config::PermissionSet>(shared, &shared->permissions));
}

// nullopt when the call passes the gate, else the refusal text.
std::optional<std::string> refusal(const std::string& command, const Origin& origin, std::string_view label = "main") {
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
        {"corvane://localhost/", true},          {"corvane://localhost/index.html?x#y", true},
        {"corvane://localhost:8080/", true},     {"corvane://127.0.0.1/", false},
        {"corvane://localhost.evil/", false},    {"https://app.tandemora.com/", false},
        {"https://localhost/", false},           {"null", false},
        {"ipc://localhost/", false},
    };
    for (const auto& c : cases) {
        auto origin = bridge::classify_origin(c.url);
        EXPECT_EQ(origin.kind == Origin::Kind::Local, c.local) << c.url;
        if (!c.local) {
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
    constexpr Case cases[] = {
        {"plugin:event|listen", true, "event", "listen"},
        {"plugin:event|listen|x", true, "event", "listen"},
        {"plugin:event", true, "event", ""},
        {"plugin:|x", true, "", "x"},
        {"Plugin:event|listen", false, "", "Plugin:event|listen"},
        {"greet", false, "", "greet"},
    };
    for (const auto& c : cases) {
        auto name = bridge::split_command(c.name);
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
    const Origin remote = Origin::remote("https://app.tandemora.com/any/path?q#f");
    for (const auto& [command, entries] : table) {
        if (!refusal(command, remote)) remote_passing.insert(command);
        if (!refusal(command, Origin::local())) local_passing.insert(command);
    }
    EXPECT_EQ(remote_passing, (std::set<std::string>{"plugin:deep-link|get_current", "plugin:event|listen",
                                                     "plugin:event|unlisten", "plugin:opener|open_url"}));
    EXPECT_EQ(local_passing.size(), 95u);
    EXPECT_EQ(local_passing.size(), table.size());
    for (const char* command : {"plugin:process|exit", "plugin:process|restart", "plugin:updater|check",
                                "plugin:updater|download", "plugin:updater|install",
                                "plugin:updater|download_and_install"}) {
        EXPECT_EQ(refusal(command, Origin::local()), "Command " + std::string(command) + " not allowed by ACL");
        EXPECT_EQ(refusal(command, remote), "Command " + std::string(command) + " not allowed by ACL");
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
    auto refused = [](std::string command) { return "Command " + command + " not allowed by ACL"; };
    const Case cases[] = {
        {"emit from the app", "plugin:event|emit", app, "main", refused("plugin:event|emit")},
        {"listen over http", "plugin:event|listen", Origin::remote("http://app.tandemora.com/"), "main",
         refused("plugin:event|listen")},
        {"listen from a sub-domain", "plugin:event|listen", Origin::remote("https://sub.app.tandemora.com/"), "main",
         refused("plugin:event|listen")},
        {"listen in another window", "plugin:event|listen", app, "second", refused("plugin:event|listen")},
        {"local page in another window", "plugin:app|version", Origin::local(), "second", refused("plugin:app|version")},
        {"capitalised from the app", "Plugin:event|listen", app, "main", refused("Plugin:event|listen")},
        {"capitalised, local", "Plugin:event|listen", Origin::local(), "main", std::nullopt},
        {"trailing part", "plugin:event|listen|x", app, "main", refused("plugin:event|listen|x")},
        {"unknown service", "plugin:nosuch|cmd", Origin::local(), "main", refused("plugin:nosuch|cmd")},
        {"channel fetch from anywhere", "plugin:__CORVANE_CHANNEL__|fetch", Origin::remote("https://evil.example/"),
         "other", std::nullopt},
        {"listen from the app", "plugin:event|listen", app, "main", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.origin, c.label), c.refusal) << c.name;
}

TEST(Gate, OpenUrlGetsTheRemoteScopeAndTheOpenersGlobalScope) {
    auto checker = gate();
    for (const Origin& origin : {Origin::remote("https://app.tandemora.com/x"), Origin::local()}) {
        const bridge::CallFacts facts{"plugin:opener|open_url", "main", "main", origin};
        auto entries = checker.lookup(facts);
        ASSERT_TRUE(entries.has_value());
        auto scope = checker.command_scope(*entries);
        EXPECT_EQ(scope.allow, (std::vector<nlohmann::json>{{{"url", "https://app.tandemora.com/*"}}}));
        EXPECT_TRUE(scope.deny.empty());
    }
    EXPECT_EQ(checker.global_scope("opener").allow.size(), 4u);
    EXPECT_TRUE(checker.global_scope("nosuch").allow.empty());
}

}  // namespace
