#pragma once

// The `opener` service: hands URLs and files to the desktop (the user's default application, or
// a named one) and shows files in the file manager, within the scopes the permission set gives
// each call; and the link-click script that sends external links of a page to it.

#include "app/service.h"
#include "bridge/bridge.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bridge {

// One entry of the opener's scopes: a URL or a path wildcard pattern, and which applications
// may be named with it.
struct OpenerScopeEntry {
    enum class Kind { Url, Path };
    // Absent: the call must name no application. true: any application, or none. false: never
    // matches. A text: the call must name exactly that application.
    using Application = std::variant<std::monostate, bool, std::string>;

    Kind kind = Kind::Url;
    std::string pattern;
    Application application;
};

// {"url": <pattern>, "app"?: bool|string} or {"path": <pattern>, "app"?: bool|string}.
std::expected<OpenerScopeEntry, std::string> decode_opener_scope_entry(const nlohmann::json& value);

// Shell wildcards over the whole text: `*` any run of characters, "/" included; `?` one
// character; `[...]` a class; a backslash quotes the next character. Case-sensitive.
bool wildcard_matches(std::string_view pattern, std::string_view text);

// Whether the entry's application rule admits a call naming `with` (nothing when none).
bool application_rule_holds(const OpenerScopeEntry::Application& rule,
                            const std::optional<std::string>& with);

struct OpenerScope {
    std::vector<OpenerScopeEntry> allow;
    std::vector<OpenerScopeEntry> deny;
};

// Whether `target` may be opened with `with`: no denied entry of the kind matches it and some
// allowed one does. Path patterns are matched after `expand` has replaced their leading
// base-directory variable; a pattern it cannot expand (nothing) matches nothing.
bool opener_scope_allows(const OpenerScope& scope, OpenerScopeEntry::Kind kind, std::string_view target,
                         const std::optional<std::string>& with,
                         const std::function<std::optional<std::string>(std::string_view)>& expand = {});

app::Service opener_service(const std::shared_ptr<Bridge>& bridge);

}  // namespace bridge
