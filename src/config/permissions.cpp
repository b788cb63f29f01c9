/*
 * Turns two JSON documents, permission manifests and capabilities, into lookup tables of command
 * grants and scopes. resolve_permissions parses both and feeds the capabilities one by one to a
 * Resolver, which expands each listed permission, through default sets where needed, down to
 * single commands and writes into the set's tables. The order of the capabilities decides the
 * order of the entries and the numbering of the scopes. The first mistake in the data ends the
 * work with an error, and the partly filled set is dropped.
 */
#include "config/permissions.h"
#include "base/try.h"
#include "config/resources/permission_capabilities.h"
#include "config/resources/permission_manifests.h"

#include <algorithm>
#include <functional>
#include <set>
#include <span>

namespace config {
namespace {

using nlohmann::json;

// The manifest of the program's own commands, whose command names carry no "plugin:" prefix.
constexpr std::string_view kAppManifest = "__app__";
// Stands for the remote pattern in the capability data.
constexpr std::string_view kRemotePlaceholder = "$remote";

ConfigError invalid(std::string_view what) {
    return {ConfigErrorKind::InvalidPermissions, "invalid permission data: " + std::string(what)};
}

std::string_view as_text(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Works on a copy and descends into arrays and object values. Only a string that equals the
// placeholder as a whole is replaced: "$remote" changes, while "$remote/x" and object keys stay as
// they are.
json substitute(const json& value, std::string_view remote) {
    if (value.is_string() && value.get_ref<const std::string&>() == kRemotePlaceholder)
        return std::string(remote);
    if (value.is_array() || value.is_object()) {
        json out = value;
        for (auto& item : out) item = substitute(item, remote);
        return out;
    }
    return value;
}

// Builds the key of the command tables, which lookups must match exactly. Manifest "core:window"
// with command "close" gives "plugin:window|close", while a command of the "__app__" manifest
// keeps its bare name.
std::string command_name(std::string_view manifest, std::string_view command) {
    if (manifest == kAppManifest) return std::string(command);
    std::string service(manifest);
    if (service.starts_with("core:")) service.erase(0, 5);
    return "plugin:" + service + "|" + std::string(command);
}

// Strips the same "core:" prefix as command_name, so that the key of a global scope equals the
// service part of the command names it applies to.
std::string service_name(std::string_view manifest) {
    std::string_view service = manifest;
    if (service.starts_with("core:")) service.remove_prefix(5);
    return std::string(service);
}

// "allow-open-url" -> "open_url".
std::string command_of(std::string_view permission_suffix) {
    // Every hyphen is turned into an underscore, so a command whose name in the manifest contains
    // a hyphen cannot be reached by an "allow-" or "deny-" permission.
    std::string out(permission_suffix);
    for (auto& c : out)
        if (c == '-') c = '_';
    return out;
}

// Walks capabilities in order and fills the tables. Every grant of a capability gets one
// entry per origin the capability names, the application origin first.
class Resolver {
  public:
    // Keeps references to the manifests and the four tables, which must outlive the resolver. One
    // resolver has to serve all capabilities of a set, since the scope numbering and the record of
    // global scopes already applied run across them.
    Resolver(const json& manifests, std::string_view remote, PermissionSet::CommandTable& allowed,
             PermissionSet::CommandTable& denied, std::map<std::uint64_t, Scopes>& command_scopes,
             std::map<std::string, Scopes, std::less<>>& global_scopes)
        : m_manifests(manifests),
          m_remote(remote),
          m_allowed(allowed),
          m_denied(denied),
          m_command_scopes(command_scopes),
          m_global_scopes(global_scopes) {}

    // Loads the capability's windows, web views and origins into members, then resolves its
    // permissions, which read those members when they write entries. A value of the wrong JSON
    // type or a missing "permissions" key throws from the JSON library; resolve_permissions
    // catches that.
    std::expected<void, ConfigError> capability(const json& cap) {
        if (!cap.is_object()) return std::unexpected(invalid("a capability is not an object"));
        std::string id = cap.value("identifier", std::string("?"));
        m_windows = cap.value("windows", std::vector<std::string>{});
        m_webviews = cap.value("webviews", std::vector<std::string>{});
        // The list is reused between capabilities. Without the reset, the grants of this one would
        // also apply to the origins of those before it.
        m_contexts.clear();
        if (cap.value("local", false)) m_contexts.emplace_back(ApplicationOrigin{});
        for (const auto& pattern : substitute(cap.value("remote", json::array()), m_remote)) {
            auto remote = TRY(RemoteOrigin::compile(pattern.get<std::string>()));
            m_contexts.emplace_back(std::move(remote));
        }
        // A capability without an origin would produce no entries at all, so it is reported
        // instead of silently granting nothing. The check also means that permission() always has
        // at least one context to write.
        if (m_contexts.empty()) return std::unexpected(invalid("capability " + id + " names no origin"));
        if (m_windows.empty() && m_webviews.empty())
            return std::unexpected(invalid("capability " + id + " names no window or web view"));

        for (const auto& ref : cap.at("permissions")) {
            std::string identifier;
            std::optional<std::uint64_t> scope_id;
            if (ref.is_string()) {
                identifier = ref.get<std::string>();
            } else {
                // The object form attaches a scope to this one grant. The string form leaves
                // scope_id empty, so its entries refer to no command scope.
                identifier = ref.at("identifier").get<std::string>();
                Scopes scopes;
                for (const auto& v : substitute(ref.value("allow", json::array()), m_remote))
                    scopes.allow.push_back(v);
                for (const auto& v : substitute(ref.value("deny", json::array()), m_remote))
                    scopes.deny.push_back(v);
                // Numbers are unique across the whole set. The scope is stored even when both of
                // its lists are empty, so an entry's scope_id always finds a record.
                scope_id = m_next_scope_id++;
                m_command_scopes.emplace(*scope_id, std::move(scopes));
            }
            // The last colon separates the two parts because manifest names may contain one
            // themselves: "core:window:allow-close" splits into "core:window" and "allow-close".
            auto colon = identifier.rfind(':');
            if (colon == std::string::npos)
                return std::unexpected(invalid("permission " + identifier + " names no manifest"));
            if (auto r = permission(identifier.substr(0, colon), identifier.substr(colon + 1), scope_id, 0);
                !r)
                return r;
        }
        return {};
    }

  private:
    // Resolves one name in a fixed order: "default" expands to the manifest's set, then the
    // manifest's own named permissions are tried, then the "allow-" and "deny-" forms. The scope
    // number is handed down through sets, so a scope given to a set reaches every command the set
    // grants.
    std::expected<void, ConfigError> permission(const std::string& manifest_name, const std::string& name,
                                                std::optional<std::uint64_t> scope_id, int depth) {
        std::string full = manifest_name + ":" + name;
        // The capability's own reference has depth 0 and each set adds one, so depth 8 is accepted
        // and 9 is refused. A set that contains itself ends here rather than recursing without
        // limit.
        if (depth > 8) return std::unexpected(invalid("permission sets nest too deeply at " + full));
        auto manifest_it = m_manifests.find(manifest_name);
        if (manifest_it == m_manifests.end()) return std::unexpected(invalid("unknown manifest in " + full));
        const json& manifest = *manifest_it;

        if (name == "default") {
            if (!manifest.contains("default")) return std::unexpected(invalid(full + " has no default set"));
            for (const auto& member : manifest.at("default")) {
                std::string text = member.get<std::string>();
                // Members name a permission of this manifest, or "<manifest>:<permission>".
                auto colon = text.rfind(':');
                auto r = colon == std::string::npos
                             ? permission(manifest_name, text, scope_id, depth + 1)
                             : permission(text.substr(0, colon), text.substr(colon + 1), scope_id, depth + 1);
                if (!r) return r;
            }
            return {};
        }

        // Named permissions come before the prefix rule, so a name listed here is taken as such
        // even if it starts with "allow-", and it grants no command.
        const json& extra = manifest.value("permissions", json::object());
        if (auto it = extra.find(name); it != extra.end()) {
            // A permission with a scope and no command applies its scope to every command of
            // the service, once however often it is granted.
            if (it->contains("scope") && m_global_seen.insert(full).second) {
                // These scopes are kept per service, without the windows or origins of the
                // capability that brought them in. Their values come from the manifest, where the
                // remote placeholder is not replaced.
                auto& scopes = m_global_scopes[service_name(manifest_name)];
                const json& scope = it->at("scope");
                for (const auto& v : scope.value("allow", json::array())) scopes.allow.push_back(v);
                for (const auto& v : scope.value("deny", json::array())) scopes.deny.push_back(v);
            }
            return {};
        }

        bool allow = name.starts_with("allow-");
        if (!allow && !name.starts_with("deny-"))
            return std::unexpected(invalid("unknown permission " + full));
        // The prefix lengths are 6 for "allow-" and 5 for "deny-", so "deny-set-title" leaves
        // "set-title" and yields the command "set_title".
        std::string command = command_of(std::string_view(name).substr(allow ? 6 : 5));
        const json& commands = manifest.value("commands", json::array());
        // A misspelt command is an error; otherwise it would become a grant or denial that no call
        // ever matches.
        if (std::find(commands.begin(), commands.end(), command) == commands.end())
            return std::unexpected(invalid("unknown permission " + full));

        // Entries are appended and never merged: a capability with the local origin and one remote
        // pattern adds two, and granting the same permission again adds two more. Since there is
        // at least one context, a command present in a table never has an empty list.
        auto& entries = (allow ? m_allowed : m_denied)[command_name(manifest_name, command)];
        // Label patterns are compiled here, once, with the rest of the set.
        for (const auto& context : m_contexts) {
            entries.push_back({scope_id,
                               {m_windows.begin(), m_windows.end()},
                               {m_webviews.begin(), m_webviews.end()},
                               context});
        }
        return {};
    }

    const json& m_manifests;
    std::string m_remote;
    PermissionSet::CommandTable& m_allowed;
    PermissionSet::CommandTable& m_denied;
    std::map<std::uint64_t, Scopes>& m_command_scopes;
    std::map<std::string, Scopes, std::less<>>& m_global_scopes;
    std::set<std::string> m_global_seen;
    std::uint64_t m_next_scope_id = 1;
    std::vector<std::string> m_windows, m_webviews;
    std::vector<ExecutionContext> m_contexts;
};

// Gives a pointer into the table or nullptr. The string-keyed tables use std::less<>, so a
// string_view is looked up without building a string first.
template <typename Map, typename Key>
auto find_in(const Map& map, const Key& key) -> const typename Map::mapped_type* {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const std::vector<ResolvedCommand>* PermissionSet::allowed(std::string_view command) const {
    return find_in(m_allowed, command);
}
const std::vector<ResolvedCommand>* PermissionSet::denied(std::string_view command) const {
    return find_in(m_denied, command);
}
const Scopes* PermissionSet::command_scope(std::uint64_t scope_id) const {
    return find_in(m_command_scopes, scope_id);
}
const Scopes* PermissionSet::global_scope(std::string_view service) const {
    return find_in(m_global_scopes, service);
}

// The text is moved into the result only after compilation succeeded, because the error message
// still needs it. The compiled pattern is shared and constant, so copying the origin into many
// entries does not compile it again.
std::expected<RemoteOrigin, ConfigError> RemoteOrigin::compile(std::string pattern_text) {
    auto compiled = formats::urlpattern::compile_remote_pattern(pattern_text);
    if (!compiled) {
        return std::unexpected(
            invalid("remote pattern " + pattern_text + " does not compile: " + compiled.error().text));
    }
    RemoteOrigin origin(std::move(pattern_text));
    origin.pattern = std::make_shared<const formats::urlpattern::RemotePattern>(std::move(*compiled));
    return origin;
}

bool matches_local(const ExecutionContext& context) {
    return std::holds_alternative<ApplicationOrigin>(context);
}

bool matches_remote(const ExecutionContext& context, std::string_view url) {
    const auto* remote = std::get_if<RemoteOrigin>(&context);
    return remote && remote->matches(url);
}

std::string remote_pattern(std::string_view app_origin) {
    return std::string(app_origin) + "/*";
}

std::expected<PermissionSet, ConfigError> resolve_permissions(std::string_view manifests_json,
                                                              std::string_view capabilities_json,
                                                              std::string_view remote_pattern) {
    // With exceptions off, malformed text parses to a discarded value, which is neither an object
    // nor an array. The two type checks below therefore catch bad syntax as well as a wrong
    // top-level type.
    json manifests = json::parse(manifests_json, nullptr, /*allow_exceptions=*/false);
    json capabilities = json::parse(capabilities_json, nullptr, /*allow_exceptions=*/false);
    if (!manifests.is_object()) return std::unexpected(invalid("the manifests are not a JSON object"));
    if (!capabilities.is_array()) return std::unexpected(invalid("the capabilities are not a JSON array"));

    PermissionSet set;
    set.m_has_app_manifest = manifests.contains(kAppManifest);
    Resolver resolver(manifests, remote_pattern, set.m_allowed, set.m_denied, set.m_command_scopes,
                      set.m_global_scopes);
    // The data is ours and checked by tests, but a mistake in it must end start-up with a
    // message rather than an exception from deep inside the JSON library.
    try {
        for (const auto& cap : capabilities) TRY_VOID(resolver.capability(cap));
    } catch (const json::exception& e) {
        return std::unexpected(invalid(e.what()));
    }
    return set;
}

std::expected<PermissionSet, ConfigError> compiled_permissions(std::string_view remote_pattern,
                                                               std::string_view test_capabilities) {
    // Without additions the compiled-in text goes straight to the resolver. Otherwise the two
    // arrays are joined and written out as text again, so both routes pass through the same
    // parsing and checks.
    if (test_capabilities.empty()) {
        return resolve_permissions(as_text(resources::permission_manifests),
                                   as_text(resources::permission_capabilities), remote_pattern);
    }
    // The shipped capabilities first, so their grants keep their places in each entry list.
    json shipped =
        json::parse(as_text(resources::permission_capabilities), nullptr, /*allow_exceptions=*/false);
    json extra = json::parse(test_capabilities, nullptr, /*allow_exceptions=*/false);
    if (!shipped.is_array() || !extra.is_array())
        return std::unexpected(invalid("the capabilities are not a JSON array"));
    for (auto& capability : extra) shipped.push_back(std::move(capability));
    return resolve_permissions(as_text(resources::permission_manifests), shipped.dump(), remote_pattern);
}

}  // namespace config
