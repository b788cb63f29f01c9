/*
 * Sorts page URLs into local and remote origins and decides from the permission set which commands
 * a page may call. lookup gives the entries that allow a call, refusal turns their absence into an
 * error text, and cached_scopes decodes the scopes they name. The methods share m_mutex, which
 * also covers what is remembered about the last page URL and the decoded scopes.
 */
#include "bridge/gate.h"

#include "config/assets.h"
#include "formats/url/url.h"

namespace bridge {

app::Origin classify_origin(std::string_view page_url) {
    auto url = formats::url::parse(page_url);
    // The asset scheme's origin is "corvane://localhost"; its content directory has that same
    // origin, and the program registers no other custom scheme for its pages.
    // The scheme is not special, so its host parses as an opaque host; an IP address host
    // (which a special scheme would give) never names the domain "localhost".
    using formats::url::HostKind;
    if (url && url->scheme() == config::kAssetScheme &&
        (url->host_kind() == HostKind::Domain || url->host_kind() == HostKind::Opaque) &&
        url->host_serialized() == "localhost") {
        return app::Origin::local();
    }
    // A URL that does not parse ends here too. The full text is kept, because remote patterns and
    // same_origin work on it later.
    return app::Origin::remote(std::string(page_url));
}

bool same_origin(std::string_view url, std::string_view other_url) {
    auto first = formats::url::parse(url);
    auto second = formats::url::parse(other_url);
    // A URL without a host (data:, about:) has an opaque origin, the same as nothing else.
    return first && second && first->has_host() && first->scheme() == second->scheme() &&
           first->host_kind() == second->host_kind() &&
           first->host_serialized() == second->host_serialized() && first->port() == second->port();
}

bool same_origin(const app::Origin& origin, const app::Origin& other) {
    if (origin.kind != other.kind) return false;
    return origin.kind == app::Origin::Kind::Local || same_origin(origin.url, other.url);
}

PermissionGate::PermissionGate(std::shared_ptr<const config::PermissionSet> permissions)
    : m_permissions(std::move(permissions)) {}

// The caller holds m_mutex. Only one page is remembered: another URL discards the origin and
// verdicts of the one before, and overwrites what an earlier returned reference refers to.
PermissionGate::PageFacts& PermissionGate::page_facts(std::string_view url) const {
    if (m_page.url != url) m_page = PageFacts{std::string(url), std::nullopt, {}};
    return m_page;
}

app::Origin PermissionGate::origin_of(std::string_view page_url) const {
    std::lock_guard lock(m_mutex);
    auto& page = page_facts(page_url);
    if (!page.origin) page.origin = classify_origin(page_url);
    return *page.origin;
}

bool PermissionGate::context_matches(const config::ExecutionContext& context,
                                     const app::Origin& origin) const {
    if (origin.kind == app::Origin::Kind::Local) return config::matches_local(context);
    const auto* remote = std::get_if<config::RemoteOrigin>(&context);
    if (!remote || !remote->pattern) return false;
    auto& verdicts = page_facts(origin.url).verdicts;
    // Verdicts are keyed by the pattern's address, so entries sharing one pattern are tested once
    // per page. The address stays good while m_permissions holds the set.
    const auto* pattern = remote->pattern.get();
    for (const auto& [tested, verdict] : verdicts) {
        if (tested == pattern) return verdict;
    }
    const bool verdict = remote->matches(origin.url);
    verdicts.emplace_back(pattern, verdict);
    return verdict;
}

namespace {

bool any_matches(const std::vector<formats::Glob>& patterns, std::string_view label) {
    for (const auto& pattern : patterns) {
        if (pattern.matches(label)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::vector<config::ResolvedCommand>> PermissionGate::lookup(const CallFacts& facts) const {
    std::lock_guard lock(m_mutex);
    return lookup_locked(facts);
}

// For callers that already hold m_mutex. Denials come first, and one that matches the origin ends
// the search whatever the window or web view label.
std::optional<std::vector<config::ResolvedCommand>> PermissionGate::lookup_locked(
    const CallFacts& facts) const {
    if (const auto* denied = m_permissions->denied(facts.command)) {
        for (const auto& entry : *denied) {
            if (context_matches(entry.context, facts.origin)) return std::nullopt;
        }
    }
    const auto* allowed = m_permissions->allowed(facts.command);
    if (!allowed) return std::nullopt;
    std::vector<config::ResolvedCommand> matched;
    for (const auto& entry : *allowed) {
        if (!context_matches(entry.context, facts.origin)) continue;
        // One label is enough: an entry for window `main` with no web view patterns covers every
        // web view in that window.
        if (any_matches(entry.webviews, facts.webview_label) ||
            any_matches(entry.windows, facts.window_label)) {
            matched.push_back(entry);
        }
    }
    // A result that is present has at least one entry; refusal relies on this and tests only for
    // presence.
    if (matched.empty()) return std::nullopt;
    return matched;
}

std::vector<std::string> PermissionGate::granted_commands(std::string_view window_label,
                                                          std::string_view webview_label,
                                                          const app::Origin& origin) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> granted;
    for (const auto& [command, entries] : m_permissions->allowed_commands()) {
        if (lookup_locked(CallFacts{command, window_label, webview_label, origin}))
            granted.push_back(command);
    }
    return granted;
}

// Looks at labels alone: neither the remote patterns nor the denials are tested, so a command
// listed here can still be refused to a given page. The break lists a command once however many
// entries fit.
std::vector<std::string> PermissionGate::remote_commands(std::string_view window_label,
                                                         std::string_view webview_label) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> granted;
    for (const auto& [command, entries] : m_permissions->allowed_commands()) {
        for (const auto& entry : entries) {
            if (std::holds_alternative<config::RemoteOrigin>(entry.context) &&
                (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label))) {
                granted.push_back(command);
                break;
            }
        }
    }
    return granted;
}

std::optional<std::string> PermissionGate::refusal(
    const CallFacts& facts, const std::optional<std::vector<config::ResolvedCommand>>& entries) const {
    const bool own_command = !app::split_command(facts.command).is_plugin;
    bool own_manifest = false;
    {
        std::lock_guard lock(m_mutex);
        own_manifest = m_permissions->has_app_manifest();
    }
    // Without an application manifest, a local page may call the application's own commands even
    // when lookup found no entry.
    if (own_command && facts.origin.kind == app::Origin::Kind::Local && !own_manifest) return std::nullopt;
    // Allowed without an entry, or a page lacking one could not collect its parked messages.
    if (facts.command == kChannelFetchCommand) return std::nullopt;
    if (entries) return std::nullopt;
    return "Command " + std::string(facts.command) + " not allowed by ACL";
}

// Decodes each scope once per decoder and keeps the result. Entries with scope ids 4, none and 4
// cause one decode and give two items in cached.command. decode runs while m_mutex is held.
PermissionGate::CachedScopes PermissionGate::cached_scopes(
    DecoderKey decoder, DecodeScopes decode, const std::vector<config::ResolvedCommand>& entries,
    std::string_view service) const {
    std::lock_guard lock(m_mutex);
    CachedScopes cached;
    for (const auto& entry : entries) {
        if (!entry.scope_id) continue;
        const auto key = std::make_pair(decoder, *entry.scope_id);
        auto found = m_command_scopes.find(key);
        if (found == m_command_scopes.end()) {
            // Only ids of the set are kept, so the cache is bounded by the set.
            const auto* values = m_permissions->command_scope(*entry.scope_id);
            if (!values) continue;
            found = m_command_scopes.emplace(key, decode(*values)).first;
        }
        cached.command.push_back(found->second);
    }
    auto& globals = m_global_scopes[decoder];
    auto global = globals.find(service);
    if (global == globals.end()) {
        const auto* values = m_permissions->global_scope(service);
        // A service without a global scope leaves cached.global as it was initialised; nothing is
        // remembered, so the next call asks the set again.
        if (!values) return cached;
        global = globals.emplace(std::string(service), decode(*values)).first;
    }
    cached.global = global->second;
    return cached;
}

}  // namespace bridge
