#pragma once

// The compiled permission set: which page commands are granted, to which window, for content
// from which origin, with which scopes. Resolved once from the capability and manifest data
// files in permissions/ and never changed afterwards.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/error.h"

namespace config {

// Content of the application's own origin (the asset scheme).
struct ApplicationOrigin {
    bool operator==(const ApplicationOrigin&) const = default;
};

// Content of a remote page whose URL matches a URL pattern.
struct RemoteOrigin {
    std::string pattern_text;  // e.g. "https://app.tandemora.com/*"
    bool operator==(const RemoteOrigin&) const = default;
};

using ExecutionContext = std::variant<ApplicationOrigin, RemoteOrigin>;

// One grant of a command.
struct ResolvedCommand {
    std::optional<std::uint64_t> scope_id;  // key into the command-scope table
    std::vector<std::string> windows;       // window label patterns that may call
    std::vector<std::string> webviews;      // web view label patterns that may call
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
    bool has_app_manifest() const { return has_app_manifest_; }

    const CommandTable& allowed_commands() const { return allowed_; }
    const CommandTable& denied_commands() const { return denied_; }

  private:
    friend std::expected<PermissionSet, ConfigError> resolve_permissions(std::string_view, std::string_view,
                                                                         std::string_view);
    CommandTable allowed_;
    CommandTable denied_;
    std::map<std::uint64_t, Scopes> command_scopes_;
    std::map<std::string, Scopes, std::less<>> global_scopes_;
    bool has_app_manifest_ = false;
};

// The URL pattern that admits the web application's pages: its origin followed by "/*".
std::string remote_pattern(std::string_view app_origin);

// Resolves capabilities against permission manifests (both JSON documents, as in
// permissions/) into the permission set. `remote_pattern` stands for every "$remote"
// placeholder in the capabilities.
std::expected<PermissionSet, ConfigError> resolve_permissions(std::string_view manifests_json,
                                                              std::string_view capabilities_json,
                                                              std::string_view remote_pattern);

// The set compiled into the program, for the given remote pattern.
std::expected<PermissionSet, ConfigError> compiled_permissions(std::string_view remote_pattern);

}  // namespace config
