// The URL record, its serialiser, origin and the URL API's getters and setters:
// https://url.spec.whatwg.org/#urls and https://url.spec.whatwg.org/#api

#include "formats/url/internal.h"

#include <array>

namespace formats::url {
namespace {

struct SchemePort {
    std::string_view scheme;
    std::optional<std::uint16_t> port;
};
// https://url.spec.whatwg.org/#special-scheme
constexpr std::array<SchemePort, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    for (const auto& s : kSpecialSchemes) {
        if (s.scheme == scheme) return true;
    }
    return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& s : kSpecialSchemes) {
        if (s.scheme == scheme) return s.port;
    }
    return std::nullopt;
}

bool URL::is_special() const {
    return is_special_scheme(scheme);
}
bool URL::has_opaque_path() const {
    return std::holds_alternative<std::string>(path);
}
// https://url.spec.whatwg.org/#include-credentials
bool URL::includes_credentials() const {
    return !username.empty() || !password.empty();
}
// https://url.spec.whatwg.org/#cannot-have-a-username-password-port
bool URL::cannot_have_username_password_port() const {
    return !host || std::holds_alternative<EmptyHost>(*host) || scheme == "file";
}

std::string URL::serialize_path() const {
    if (const auto* opaque = std::get_if<std::string>(&path)) return *opaque;
    std::string output;
    for (const auto& segment : std::get<std::vector<std::string>>(path)) {
        output += '/';
        output += segment;
    }
    return output;
}

std::string URL::serialize(ExcludeFragment exclude) const {
    std::string output = scheme + ":";
    if (host) {
        output += "//";
        if (includes_credentials()) {
            output += username;
            if (!password.empty()) output += ":" + password;
            output += '@';
        }
        output += serialize_host(*host);
        if (port) {
            output += ':';
            output += std::to_string(*port);
        }
    }
    const auto* segments = std::get_if<std::vector<std::string>>(&path);
    if (!host && segments != nullptr && segments->size() > 1 && segments->front().empty()) output += "/.";
    output += serialize_path();
    if (query) output += "?" + *query;
    if (exclude == ExcludeFragment::No && fragment) output += "#" + *fragment;
    return output;
}

Origin URL::origin() const {
    if (scheme == "blob") {
        // No blob URL store here: the origin is that of the URL in the path, for HTTP(S).
        auto path_url = parse(serialize_path());
        if (path_url && (path_url->scheme == "http" || path_url->scheme == "https"))
            return path_url->origin();
        return OpaqueOrigin{};
    }
    if (host &&
        (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss")) {
        return TupleOrigin{scheme, *host, port};
    }
    // "file" origins are left to implementations; like browsers, they are opaque here.
    return OpaqueOrigin{};
}

std::string serialize_origin(const Origin& origin) {
    const auto* tuple = std::get_if<TupleOrigin>(&origin);
    if (tuple == nullptr) return "null";
    std::string result = tuple->scheme + "://" + serialize_host(tuple->host);
    if (tuple->port) {
        result += ':';
        result += std::to_string(*tuple->port);
    }
    return result;
}

std::string URL::protocol() const {
    return scheme + ":";
}

std::string URL::host_text() const {
    if (!host) return {};
    if (!port) return serialize_host(*host);
    return serialize_host(*host) + ":" + std::to_string(*port);
}

std::string URL::hostname() const {
    return host ? serialize_host(*host) : std::string();
}
std::string URL::port_text() const {
    return port ? std::to_string(*port) : std::string();
}
std::string URL::pathname() const {
    return serialize_path();
}
std::string URL::search() const {
    return query && !query->empty() ? "?" + *query : std::string();
}
std::string URL::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

// https://url.spec.whatwg.org/#dom-url-href
std::expected<void, ParseError> URL::set_href(std::string_view value) {
    auto parsed = parse(value);
    if (!parsed) return std::unexpected(parsed.error());
    *this = std::move(*parsed);
    return {};
}

// https://url.spec.whatwg.org/#dom-url-protocol
void URL::set_protocol(std::string_view value) {
    (void)basic_parse(std::string(value) + ":", *this, State::SchemeStart);
}

// https://url.spec.whatwg.org/#dom-url-username
void URL::set_username(std::string_view value) {
    if (cannot_have_username_password_port()) return;
    username = percent_encode(detail::to_scalar_values(value), EncodeSet::Userinfo);
}

// https://url.spec.whatwg.org/#dom-url-password
void URL::set_password(std::string_view value) {
    if (cannot_have_username_password_port()) return;
    password = percent_encode(detail::to_scalar_values(value), EncodeSet::Userinfo);
}

// https://url.spec.whatwg.org/#dom-url-host
void URL::set_host(std::string_view value) {
    if (has_opaque_path()) return;
    (void)basic_parse(value, *this, State::Host);
}

// https://url.spec.whatwg.org/#dom-url-hostname
void URL::set_hostname(std::string_view value) {
    if (has_opaque_path()) return;
    (void)basic_parse(value, *this, State::Hostname);
}

// https://url.spec.whatwg.org/#dom-url-port
void URL::set_port(std::string_view value) {
    if (cannot_have_username_password_port()) return;
    if (value.empty()) {
        port.reset();
        return;
    }
    (void)basic_parse(value, *this, State::Port);
}

// https://url.spec.whatwg.org/#dom-url-pathname
void URL::set_pathname(std::string_view value) {
    if (has_opaque_path()) return;
    path = std::vector<std::string>{};
    (void)basic_parse(value, *this, State::PathStart);
}

// https://url.spec.whatwg.org/#dom-url-search
void URL::set_search(std::string_view value) {
    if (value.empty()) {
        query.reset();
        return;
    }
    if (value.front() == '?') value.remove_prefix(1);
    query = std::string();
    (void)basic_parse(value, *this, State::Query);
}

// https://url.spec.whatwg.org/#dom-url-hash
void URL::set_hash(std::string_view value) {
    if (value.empty()) {
        fragment.reset();
        return;
    }
    if (value.front() == '#') value.remove_prefix(1);
    fragment = std::string();
    (void)basic_parse(value, *this, State::Fragment);
}

}  // namespace formats::url
