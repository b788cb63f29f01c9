#pragma once

// Who may run which page command: the origin of a call, the lookup in the compiled permission
// set, the gate, and the scopes a command is given.

#include "app/invocation.h"
#include "base/try.h"
#include "config/permissions.h"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace bridge {

// Answered by the host itself; passes the gate from any origin.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__CORVANE_CHANNEL__|fetch";

// Local for the application's own origin (the asset scheme on "localhost"), remote with its URL
// for everything else, the web application included.
app::Origin classify_origin(std::string_view page_url);

// Whether two URLs have the same scheme, host and port (a default port written or not). Either
// failing to parse, or having no host, means no. Custom schemes count as well: their pages' origins are
// opaque to the URL Standard, but the engine keeps them apart by these same three parts.
bool same_origin(std::string_view url, std::string_view other_url);
// Both local, or both remote from the same origin.
bool same_origin(const app::Origin& origin, const app::Origin& other);

struct CallFacts {
    std::string_view command;  // the full name as received
    std::string_view window_label;
    std::string_view webview_label;
    const app::Origin& origin;
};

// Scope values decoded into a command's own scope type.
template <typename T>
struct DecodedScope {
    std::vector<T> allow;
    std::vector<T> deny;
};

// What a command that asks for scopes gets: the command scope (from the matched grants' scope
// ids, in order) and the service's global scope.
template <typename T>
struct CommandScopes {
    DecodedScope<T> command;
    DecodedScope<T> global;
};

// The scope type a decoder of scope values makes: `Decode` maps one JSON value to
// std::expected<T, std::string>.
template <auto Decode>
using ScopeTypeOf = typename std::invoke_result_t<decltype(Decode), const nlohmann::json&>::value_type;

class PermissionGate {
  public:
    explicit PermissionGate(std::shared_ptr<const config::PermissionSet> permissions);

    // The grants that allow the call, in table order; nothing when none does (or a denial
    // matching the origin exists).
    std::optional<std::vector<config::ResolvedCommand>> lookup(const CallFacts& facts) const;

    // The full names of the commands granted to calls from `origin` in the window, in table
    // order: what a page of that origin may send at all. Empty when it may call nothing (the
    // channel-fetch command, which passes from anywhere, is no grant).
    std::vector<std::string> granted_commands(std::string_view window_label, std::string_view webview_label,
                                              const app::Origin& origin) const;
    // The full names of the commands granted in the window to some remote page, whichever.
    std::vector<std::string> remote_commands(std::string_view window_label,
                                             std::string_view webview_label) const;

    // classify_origin, kept for the page URL last asked about: a document makes all its calls
    // from one URL.
    app::Origin origin_of(std::string_view page_url) const;

    // The refusal text, or nothing when the call passes.
    std::optional<std::string> refusal(
        const CallFacts& facts, const std::optional<std::vector<config::ResolvedCommand>>& entries) const;

    // The scopes of a call that `entries` allowed, for a command of `service`, decoded by
    // `Decode`. Each scope id's values, and each service's global values, are decoded once per
    // decoder and kept for the life of the gate; the first value that does not decode fails
    // the call with its text (and keeps failing it, without being decoded again). `Decode`
    // runs under the gate's mutex, so it must take no lock.
    template <auto Decode>
    std::expected<CommandScopes<ScopeTypeOf<Decode>>, std::string> scopes(
        const std::vector<config::ResolvedCommand>& entries, std::string_view service) const;

  private:
    // A cached decoding: std::expected<DecodedScope<T>, std::string> for the decoder it was made
    // by, behind the key of that decoder.
    using Decoded = std::shared_ptr<const void>;
    using DecodeScopes = Decoded (*)(const config::Scopes&);
    using DecoderKey = std::uintptr_t;

    template <auto Decode>
    static Decoded decode_scopes(const config::Scopes& scopes);
    template <auto Decode>
    static inline const char kDecoderTag = 0;  // its address tells decoders apart

    // The decodings of the grants' scope ids (in order, ids without scopes left out) and of the
    // service's global scope (nullptr without one), each made on first use.
    struct CachedScopes {
        std::vector<Decoded> command;
        Decoded global;
    };
    CachedScopes cached_scopes(DecoderKey decoder, DecodeScopes decode,
                               const std::vector<config::ResolvedCommand>& entries,
                               std::string_view service) const;

    // Whether the page URL matches a context (under m_mutex). A remote context's URL Pattern
    // test, the costly part of a lookup, is kept per pattern for the page URL last tested.
    bool context_matches(const config::ExecutionContext& context, const app::Origin& origin) const;
    // lookup, under m_mutex.
    std::optional<std::vector<config::ResolvedCommand>> lookup_locked(const CallFacts& facts) const;

    std::shared_ptr<const config::PermissionSet> m_permissions;
    // Guards the reads of m_permissions (which never changes) and the caches below; held
    // for each lookup and for the scope lookup and decoding of a call. First in the lock order:
    // nothing else is taken while it is held (scope decoders take no lock).
    mutable std::mutex m_mutex;
    mutable std::map<std::pair<DecoderKey, std::uint64_t>, Decoded> m_command_scopes;
    mutable std::map<DecoderKey, std::map<std::string, Decoded, std::less<>>> m_global_scopes;
    // What is kept of the page URL last asked about: its origin, once classified, and each
    // remote pattern's verdict on it (the patterns belong to m_permissions, so they live as long
    // as the gate).
    struct PageFacts {
        std::string url;
        std::optional<app::Origin> origin;
        std::vector<std::pair<const formats::urlpattern::RemotePattern*, bool>> verdicts;
    };
    // m_page for `url`, emptied first when it was kept for another URL (under m_mutex).
    PageFacts& page_facts(std::string_view url) const;
    mutable PageFacts m_page;
};

template <auto Decode>
PermissionGate::Decoded PermissionGate::decode_scopes(const config::Scopes& scopes) {
    using Result = std::expected<DecodedScope<ScopeTypeOf<Decode>>, std::string>;
    auto result = std::make_shared<Result>();
    auto decode_into = [&](const std::vector<nlohmann::json>& values, auto& into) {
        for (const auto& value : values) {
            auto decoded = Decode(value);
            if (!decoded) {
                *result = std::unexpected(std::move(decoded.error()));
                return false;
            }
            into.push_back(std::move(*decoded));
        }
        return true;
    };
    if (decode_into(scopes.allow, (*result)->allow)) decode_into(scopes.deny, (*result)->deny);
    return result;
}

template <auto Decode>
std::expected<CommandScopes<ScopeTypeOf<Decode>>, std::string> PermissionGate::scopes(
    const std::vector<config::ResolvedCommand>& entries, std::string_view service) const {
    using T = ScopeTypeOf<Decode>;
    using Result = std::expected<DecodedScope<T>, std::string>;
    const auto cached = cached_scopes(reinterpret_cast<DecoderKey>(&kDecoderTag<Decode>),
                                      &decode_scopes<Decode>, entries, service);
    // The cached values are shared and never change: copied out without the lock.
    CommandScopes<T> delivered;
    for (const auto& part : cached.command) {
        const DecodedScope<T>& decoded = TRY(*std::static_pointer_cast<const Result>(part));
        auto& into = delivered.command;
        into.allow.insert(into.allow.end(), decoded.allow.begin(), decoded.allow.end());
        into.deny.insert(into.deny.end(), decoded.deny.begin(), decoded.deny.end());
    }
    if (cached.global) {
        delivered.global = TRY(*std::static_pointer_cast<const Result>(cached.global));
    }
    return delivered;
}

}  // namespace bridge
