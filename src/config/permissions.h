#pragma once

// The compiled permission set: which page commands are granted, to which window, for content
// from which origin, with which scopes. Resolved once from the capability and manifest data
// files in permissions/ and never changed afterwards.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/error.h"
#include "formats/glob.h"
#include "formats/urlpattern/urlpattern.h"

namespace config {

// Content of the application's own origin (the asset scheme).
struct ApplicationOrigin {
    bool operator==(const ApplicationOrigin&) const = default;
};

// Content of a remote page whose URL matches a URL pattern.
struct RemoteOrigin {
    RemoteOrigin() = default;
    // Keeps the text only; such an origin matches nothing (`compile` makes one that does).
    explicit RemoteOrigin(std::string text) : pattern_text(std::move(text)) {}

    std::string pattern_text;  // e.g. "https://app.tandemora.com/*"
    // Compiled from `pattern_text` when the permission set is built; without it nothing
    // matches.
    std::shared_ptr<const formats::urlpattern::RemotePattern> pattern;

    // Compiles the text; a pattern that does not compile is an error of the permission set.
    static std::expected<RemoteOrigin, ConfigError> compile(std::string pattern_text);

    // Whether a remote page URL matches: the URL Pattern test on the complete URL, where an
    // error counts as no match.
    bool matches(std::string_view url) const { return pattern && pattern->matches(url); }

    // The same text compiles to the same pattern.
    bool operator==(const RemoteOrigin& other) const { return pattern_text == other.pattern_text; }
};

using ExecutionContext = std::variant<ApplicationOrigin, RemoteOrigin>;

// Whether a call from the application's own origin matches the context: only the
// application-origin context does.
bool matches_local(const ExecutionContext& context);
// Whether a call from a remote page with this URL matches the context: only a remote context
// whose pattern admits the URL does.
bool matches_remote(const ExecutionContext& context, std::string_view url);

// One grant of a command.
struct ResolvedCommand {
    std::optional<std::uint64_t> scope_id;  // key into the command-scope table
    std::vector<formats::Glob> windows;     // window label patterns that may call
    std::vector<formats::Glob> webviews;    // web view label patterns that may call
    ExecutionContext context;
    bool operator==(const ResolvedCommand&) const = default;
};

// Scope values are JSON; what they mean is up to the command that receives them.
struct Scopes {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
    bool operator==(const Scopes&) const = default;
};

class PermissionSet {
  public:
    using CommandTable = std::map<std::string, std::vector<ResolvedCommand>, std::less<>>;

    // Grants of a full command name ("plugin:opener|open_url"), exact and case-sensitive;
    // nullptr when there are none.
    const std::vector<ResolvedCommand>* allowed(std::string_view command) const;
    const std::vector<ResolvedCommand>* denied(std::string_view command) const;
    const Scopes* command_scope(std::uint64_t scope_id) const;
    // Applies to every command of the service, whichever grant matched.
    const Scopes* global_scope(std::string_view service) const;
    // Whether the program has a permission manifest for commands of its own (it has none).
    bool has_app_manifest() const { return m_has_app_manifest; }

    const CommandTable& allowed_commands() const { return m_allowed; }
    const CommandTable& denied_commands() const { return m_denied; }

  private:
    friend std::expected<PermissionSet, ConfigError> resolve_permissions(std::string_view, std::string_view,
                                                                         std::string_view);
    CommandTable m_allowed;
    CommandTable m_denied;
    std::map<std::uint64_t, Scopes> m_command_scopes;
    std::map<std::string, Scopes, std::less<>> m_global_scopes;
    bool m_has_app_manifest = false;
};

// The URL pattern that admits the web application's pages: its origin followed by "/*".
std::string remote_pattern(std::string_view app_origin);

// Resolves capabilities against permission manifests (both JSON documents, as in
// permissions/) into the permission set. `remote_pattern` stands for every "$remote"
// placeholder in the capabilities.
std::expected<PermissionSet, ConfigError> resolve_permissions(std::string_view manifests_json,
                                                              std::string_view capabilities_json,
                                                              std::string_view remote_pattern);

// The set compiled into the program, for the given remote pattern. A test build may add
// capabilities of its own (a JSON array); the shipped program adds none.
std::expected<PermissionSet, ConfigError> compiled_permissions(std::string_view remote_pattern,
                                                               std::string_view test_capabilities = {});

}  // namespace config
