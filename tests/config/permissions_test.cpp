/*
 * Checks which commands the program's pages may call, from which origin and with which scopes.
 * Most tests query one permission set compiled for the shipped remote pattern: they first fix the
 * complete table of allowed commands, then the order of entries, the URL matching, and what must
 * be absent. The last two tests build sets of their own, one with extra capabilities added and one
 * from small manifests, to show the resolver's rules and its errors. Expected entries come from
 * two small helpers, so a change to the window or origin of the shipped grants is made there.
 */
#include "config/permissions.h"

#include "config/build_values.h"

#include <gtest/gtest.h>

#include <set>

namespace config {
namespace {

// Used both as input to the compilation and in the expected entries and scopes, so the two sides
// cannot drift apart.
constexpr std::string_view kRemote = "https://app.tandemora.com/*";

// The shared set is compiled once and lives until the program ends, so pointers and references
// into it stay valid throughout a test. A failed compilation throws, which fails the calling test
// with the error text.
const PermissionSet& compiled() {
    static const PermissionSet set = [] {
        auto built = compiled_permissions(kRemote);
        if (!built) throw std::runtime_error(built.error().text);
        return std::move(*built);
    }();
    return set;
}

// Expected entry for a call from the application's own pages in the window "main", with no webview
// list. Without an argument the entry has no scope id, which differs from having an id whose scope
// is empty.
ResolvedCommand local(std::optional<std::uint64_t> scope = std::nullopt) {
    return {scope, {"main"}, {}, ApplicationOrigin{}};
}
// The same entry for the remote pattern. The origin is made from the pattern's text alone and is
// never compiled, yet it compares equal to the resolver's compiled entries, so equality does not
// tell whether an entry can match a URL. That is tested separately through matches_remote.
ResolvedCommand remote(std::optional<std::uint64_t> scope = std::nullopt) {
    return {scope, {"main"}, {}, RemoteOrigin{std::string(kRemote)}};
}

TEST(Permissions, RemotePatternIsTheAppOriginWithAnyPath) {
    EXPECT_EQ(remote_pattern("https://app.tandemora.com"), "https://app.tandemora.com/*");
    // A port in the address is kept in front of the path wildcard.
    EXPECT_EQ(remote_pattern("https://127.0.0.1:8443"), "https://127.0.0.1:8443/*");
}

TEST(Permissions, NinetyOneCommandsForTheApplicationOriginOnly) {
    // The commands expected to have a single grant, by service. Adding or removing one in the
    // shipped capabilities means editing this table and both totals below.
    const std::map<std::string_view, std::vector<std::string_view>> by_service = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "corvane_version"}},
        {"event", {"emit", "emit_to"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"opener", {"reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                    "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    // Builds the full names the permission set is keyed by, such as "plugin:menu|append". The
    // count that follows also catches a name listed twice, because the set would merge the two and
    // fall short of 91.
    std::set<std::string> single;
    for (const auto& [service, commands] : by_service)
        for (auto command : commands)
            single.insert("plugin:" + std::string(service) + "|" + std::string(command));
    ASSERT_EQ(single.size(), 91u);

    const auto& table = compiled().allowed_commands();
    // The 91 single grants plus the four commands collected in rest below. Comparing in both
    // directions means neither a missing nor an additional command can go unnoticed.
    EXPECT_EQ(table.size(), 95u);
    for (const auto& name : single) {
        SCOPED_TRACE(name);
        const auto* entries = compiled().allowed(name);
        ASSERT_NE(entries, nullptr);
        // Comparing the whole vector rules out a second entry: one grant, without a scope, and
        // none for the remote pattern.
        EXPECT_EQ(*entries, std::vector<ResolvedCommand>{local()});
    }
    std::set<std::string> rest;
    for (const auto& [name, entries] : table)
        if (!single.contains(name)) rest.insert(name);
    EXPECT_EQ(rest, (std::set<std::string>{"plugin:deep-link|get_current", "plugin:event|listen",
                                           "plugin:event|unlisten", "plugin:opener|open_url"}));
}

// Grants of the local capability come first, then those of the remote one; within a
// capability the application origin before the remote pattern.
TEST(Permissions, RemoteReachableCommandsInOrder) {
    struct Case {
        std::string_view command;
        std::vector<ResolvedCommand> entries;
    };
    // Equal grants are not merged: the event commands list the same local entry twice, followed by
    // the remote one. In open_url the first entry has no scope, while the next two share scope 1,
    // so one scoped grant gives an entry for each of its origins, both with the same id.
    const Case cases[] = {
        {"plugin:deep-link|get_current", {local(), remote()}},
        {"plugin:event|listen", {local(), local(), remote()}},
        {"plugin:event|unlisten", {local(), local(), remote()}},
        {"plugin:opener|open_url", {local(), local(1), remote(1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto* entries = compiled().allowed(c.command);
        ASSERT_NE(entries, nullptr);
        EXPECT_EQ(*entries, c.entries);
    }
}

// The remote entries carry their compiled pattern: pages of the web application match,
// look-alikes do not; local calls match only the application-origin entries.
TEST(Permissions, RemoteEntriesMatchTheWebApplicationOnly) {
    const auto* entries = compiled().allowed("plugin:event|listen");
    ASSERT_NE(entries, nullptr);
    // Taking the first and last entry relies on the order fixed by the test above: the application
    // origin at the front, the remote pattern at the back.
    const ExecutionContext& app = entries->front().context;
    const ExecutionContext& web = entries->back().context;
    EXPECT_TRUE(matches_local(app));
    EXPECT_FALSE(matches_local(web));
    // An application-origin entry does not match by URL, not even the address of the web
    // application.
    EXPECT_FALSE(matches_remote(app, "https://app.tandemora.com/"));
    // The wildcard covers the bare root as well as a longer path with query and fragment.
    for (auto url : {"https://app.tandemora.com/", "https://app.tandemora.com/any/path?q#f"}) {
        EXPECT_TRUE(matches_remote(web, url)) << url;
    }
    // Each URL differs from the pattern in one respect: the scheme, a longer host name, a
    // subdomain, a port, the expected host placed in the user part, or the host name placed in the
    // path. "null" is how an opaque origin is written, and neither it nor an empty string is a URL
    // that can match.
    for (auto url : {"http://app.tandemora.com/", "https://app.tandemora.com.evil.example/",
                     "https://sub.app.tandemora.com/", "https://app.tandemora.com:8443/",
                     "https://app.tandemora.com@evil.example/",
                     "https://user@evil.example/app.tandemora.com/", "null", ""}) {
        EXPECT_FALSE(matches_remote(web, url)) << url;
    }
    // An entry that was never compiled matches nothing.
    EXPECT_FALSE(matches_remote(RemoteOrigin{std::string(kRemote)}, "https://app.tandemora.com/"));
}

// Asks for commands outside the grants, several of them from services that do have other commands
// allowed, and then for near misses of a granted name. A different case, a trailing space or a
// missing "plugin:" part must give a null pointer, since lookup takes the name as it stands.
TEST(Permissions, NothingElseIsGranted) {
    for (auto command : {"plugin:process|exit", "plugin:process|restart", "plugin:updater|check",
                         "plugin:updater|download_and_install", "plugin:opener|open_path",
                         "plugin:deep-link|register", "plugin:deep-link|is_registered", "plugin:window|close",
                         "plugin:window|set_title", "plugin:webview|create_webview", "plugin:webview|print",
                         "plugin:Event|listen", "plugin:event|listen ", "event|listen", "listen", ""}) {
        EXPECT_EQ(compiled().allowed(command), nullptr) << command;
    }
}

TEST(Permissions, ScopesDeniedTableAndOwnManifest) {
    // Scope ids start at 1, so 0 names no scope. That 2 finds nothing either shows that the
    // shipped capabilities produce a single command scope, the one open_url refers to.
    const auto* scope = compiled().command_scope(1);
    ASSERT_NE(scope, nullptr);
    // The first list of Scopes holds what is allowed, the second what is denied.
    EXPECT_EQ(*scope, (Scopes{{nlohmann::json{{"url", std::string(kRemote)}}}, {}}));
    EXPECT_EQ(compiled().command_scope(0), nullptr);
    EXPECT_EQ(compiled().command_scope(2), nullptr);

    // Global scopes are keyed by the manifest's name, without the "plugin:" part that command
    // names have. A manifest that brings no global scope gives a null pointer, not an empty
    // Scopes.
    const auto* opener = compiled().global_scope("opener");
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(
        *opener,
        (Scopes{{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}},
                {}}));
    EXPECT_EQ(compiled().global_scope("deep-link"), nullptr);
    EXPECT_EQ(compiled().global_scope("plugin:opener"), nullptr);

    // With no deny grants the denied table is empty, and looking up a command in it gives a null
    // pointer, as in the allowed table.
    EXPECT_TRUE(compiled().denied_commands().empty());
    EXPECT_EQ(compiled().denied("plugin:opener|open_url"), nullptr);
    EXPECT_FALSE(compiled().has_app_manifest());
}

// What a test build adds comes after the shipped grants and changes none of them; the shipped
// values add nothing.
TEST(Permissions, TestCapabilitiesAddGrantsAfterTheShippedOnes) {
    EXPECT_EQ(build_values::test_capabilities(), "");
    // "$remote" is replaced by the pattern wherever it stands, in the list of origins and inside
    // the scope value alike. With "local" false the grants get entries for the remote pattern
    // only.
    constexpr std::string_view extra = R"([{"identifier": "test", "windows": ["main"], "local": false,
        "remote": ["$remote"], "permissions": ["process:allow-exit",
        {"identifier": "opener:allow-open-url", "allow": [{"url": "$remote", "app": true}]}]}])";
    auto built = compiled_permissions(kRemote, extra);
    ASSERT_TRUE(built.has_value()) << built.error().text;
    EXPECT_EQ(*built->allowed("plugin:process|exit"), std::vector<ResolvedCommand>{remote()});
    // Granting allow-exit opens that command alone and not its neighbour in the same service.
    EXPECT_EQ(built->allowed("plugin:process|restart"), nullptr);
    const auto& open_url = *built->allowed("plugin:opener|open_url");
    ASSERT_EQ(open_url.size(), 4u);
    // The first three entries have to equal the shipped ones, scope ids included, so numbering the
    // added scope must not shift the existing ids.
    EXPECT_EQ(std::vector<ResolvedCommand>(open_url.begin(), open_url.begin() + 3),
              *compiled().allowed("plugin:opener|open_url"));
    // Only the presence of an id is required, not its number; the scope is then looked up through
    // it.
    ASSERT_TRUE(open_url[3].scope_id.has_value());
    EXPECT_EQ(built->command_scope(*open_url[3].scope_id)->allow,
              (std::vector<nlohmann::json>{{{"url", std::string(kRemote)}, {"app", true}}}));
    // The additional capabilities must be a JSON array; an object is refused even when it is
    // empty.
    EXPECT_FALSE(compiled_permissions(kRemote, "{}").has_value());
}

// The resolver on small documents: deny grants, inline scopes on sets, the program's own
// manifest, and refusals of data that does not resolve.
TEST(Permissions, ResolverRules) {
    // Each listed command yields an allow- and a deny- permission with underscores turned into
    // hyphens, so do_it gives allow-do-it. "default" names permissions of its own manifest without
    // a prefix. "wide" has a scope and no command, which makes its scope apply to the whole
    // service.
    constexpr std::string_view manifests = R"({
        "__app__": {"commands": ["greet"], "default": ["allow-greet"]},
        "svc": {"commands": ["do_it", "undo"], "default": ["allow-do-it", "deny-undo", "wide"],
                "permissions": {"wide": {"scope": {"deny": ["x"]}}}}
    })";
    // Granting svc:default with an inline scope attaches that scope to both commands the set
    // expands to, the allowed do_it and the denied undo. svc:wide is already part of the default
    // set and is granted a second time on purpose.
    constexpr std::string_view caps = R"([
        {"windows": ["w*"], "webviews": ["v"], "local": false, "remote": ["$remote"],
         "permissions": ["__app__:default", {"identifier": "svc:default", "allow": ["$remote"]}, "svc:wide"]}
    ])";
    auto set = resolve_permissions(manifests, caps, "https://r/*");
    ASSERT_TRUE(set.has_value()) << set.error().text;
    EXPECT_TRUE(set->has_app_manifest());
    // Window and webview patterns are carried over as written; "w*" is not expanded during
    // resolution.
    ResolvedCommand plain{std::nullopt, {"w*"}, {"v"}, RemoteOrigin{"https://r/*"}};
    ResolvedCommand scoped{1, {"w*"}, {"v"}, RemoteOrigin{"https://r/*"}};
    // Commands of the manifest "__app__" are keyed by their bare name, those of other manifests as
    // "plugin:svc|do_it".
    ASSERT_NE(set->allowed("greet"), nullptr);
    EXPECT_EQ(*set->allowed("greet"), std::vector{plain});
    ASSERT_NE(set->allowed("plugin:svc|do_it"), nullptr);
    EXPECT_EQ(*set->allowed("plugin:svc|do_it"), std::vector{scoped});
    ASSERT_NE(set->denied("plugin:svc|undo"), nullptr);
    EXPECT_EQ(*set->denied("plugin:svc|undo"), std::vector{scoped});
    // The inline "$remote" was a plain string and not an object, and it is replaced in that form
    // as well.
    EXPECT_EQ(*set->command_scope(1), (Scopes{{"https://r/*"}, {}}));
    // Granted twice, applied once.
    EXPECT_EQ(*set->global_scope("svc"), (Scopes{{}, {"x"}}));

    struct Bad {
        std::string_view caps, text;
    };
    // Data that does not resolve is refused as a whole instead of being skipped. A capability with
    // neither "local" nor "remote" is an error, so "local" is not assumed. In the unterminated
    // group, position 1 counts within the path part: in "/(x" the slash is 0 and the parenthesis
    // 1.
    const Bad bad[] = {
        {R"([{"windows": ["main"], "local": true, "permissions": ["svc:allow-nothing"]}])",
         "invalid permission data: unknown permission svc:allow-nothing"},
        {R"([{"windows": ["main"], "local": true, "permissions": ["nope:default"]}])",
         "invalid permission data: unknown manifest in nope:default"},
        {R"([{"windows": ["main"], "local": true, "permissions": ["allow-do-it"]}])",
         "invalid permission data: permission allow-do-it names no manifest"},
        {R"([{"identifier": "c", "windows": ["main"], "permissions": []}])",
         "invalid permission data: capability c names no origin"},
        {R"({"not": "a list"})", "invalid permission data: the capabilities are not a JSON array"},
        {R"([{"windows": ["main"], "remote": ["https://r/(x"], "permissions": []}])",
         "invalid permission data: remote pattern https://r/(x does not compile: "
         "unterminated regular expression group at position 1 of '/(x'"},
        {R"([{"windows": ["main"], "remote": ["/no/scheme/*"], "permissions": []}])",
         "invalid permission data: remote pattern /no/scheme/* does not compile: "
         "a remote pattern needs a scheme: '/no/scheme/*'"},
        {R"([{"windows": ["main"], "local": true, "permissions": [7]}])", ""},  // JSON type error
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.caps);
        auto r = resolve_permissions(manifests, b.caps, "https://r/*");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ConfigErrorKind::InvalidPermissions);
        // The row without a text is checked for its error kind only.
        if (!b.text.empty()) {
            EXPECT_EQ(r.error().text, b.text);
        }
    }
}

}  // namespace
}  // namespace config
