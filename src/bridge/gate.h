#pragma once

// Who may run which page command: the origin of a call, the lookup in the compiled permission
// set, the gate, and the scopes a command is given.

#include "app/invocation.h"
#include "config/permissions.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// Answered by the host itself; passes the gate from any origin.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__CORVANE_CHANNEL__|fetch";

// Local for the application's own origin (the asset scheme on "localhost"), remote with its URL
// for everything else, the web application included.
app::Origin classify_origin(std::string_view page_url);

// "plugin:<service>|<command>[|…]" names a service's command; any other name is a command of
// the application itself.
struct CommandName {
    bool is_plugin = false;
    std::string service;
    std::string command;
};
CommandName split_command(std::string_view name);

struct CallFacts {
    std::string_view command;  // the full name as received
    std::string_view window_label;
    std::string_view webview_label;
    const app::Origin& origin;
};

// Allow and deny values of a command's scopes, as JSON.
struct ScopeValues {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

class PermissionGate {
public:
    explicit PermissionGate(std::shared_ptr<const config::PermissionSet> permissions);

    // The grants that allow the call, in table order; nothing when none does (or a denial
    // matching the origin exists).
    std::optional<std::vector<config::ResolvedCommand>> lookup(const CallFacts& facts) const;

    // The refusal text, or nothing when the call passes.
    std::optional<std::string> refusal(const CallFacts& facts,
                                       const std::optional<std::vector<config::ResolvedCommand>>& entries) const;

    // The command scope (from the matched grants' scope ids, in order) and the service's global
    // scope.
    ScopeValues command_scope(const std::vector<config::ResolvedCommand>& entries) const;
    ScopeValues global_scope(std::string_view service) const;

private:
    std::shared_ptr<const config::PermissionSet> m_permissions;
    // Held for each lookup and scope read. First in the lock order; nothing else is taken while
    // it is held.
    mutable std::mutex m_mutex;
};

}  // namespace bridge
