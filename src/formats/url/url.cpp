// The URL record, its serialiser, origin and the URL API's getters and setters:
// https://url.spec.whatwg.org/#urls and https://url.spec.whatwg.org/#api

#include "base/try.h"
#include "formats/url/internal.h"

#include <array>
#include <charconv>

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

namespace {

void append_path(std::string& output, const URL& url) {
    if (const auto* opaque = std::get_if<std::string>(&url.path)) {
        output += *opaque;
        return;
    }
    for (const auto& segment : std::get<std::vector<std::string>>(url.path)) {
        output += '/';
        output += segment;
    }
}

void append_port(std::string& output, std::uint16_t port) {
    char digits[5];
    auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
    output.append(digits, end);
}

}  // namespace

std::string URL::serialize_path() const {
    std::string output;
    append_path(output, *this);
    return output;
}

std::string URL::serialize(ExcludeFragment exclude) const {
    // One allocation: the length is known up to the host, for which the longest IPv6 text
    // ("[" + 8 × "ffff:" + "]") is allowed.
    const auto* segments = std::get_if<std::vector<std::string>>(&path);
    std::size_t length = scheme.size() + 1 + username.size() + password.size() + 2 + 2;
    if (host) {
        const auto* domain = std::get_if<Domain>(&*host);
        const auto* opaque = std::get_if<OpaqueHost>(&*host);
        length += domain ? domain->value.size() : opaque ? opaque->value.size() : 41;
        length += 6;
    }
    if (segments) {
        length += 2;
        for (const auto& segment : *segments) length += segment.size() + 1;
    } else {
        length += std::get<std::string>(path).size();
    }
    if (query) length += query->size() + 1;
    if (fragment && exclude == ExcludeFragment::No) length += fragment->size() + 1;

    std::string output;
    output.reserve(length);
    output += scheme;
    output += ':';
    if (host) {
        output += "//";
        if (includes_credentials()) {
            output += username;
            if (!password.empty()) {
                output += ':';
                output += password;
            }
            output += '@';
        }
        detail::append_host(output, *host);
        if (port) {
            output += ':';
            append_port(output, *port);
        }
    }
    if (!host && segments != nullptr && segments->size() > 1 && segments->front().empty()) output += "/.";
    append_path(output, *this);
    if (query) {
        output += '?';
        output += *query;
    }
    if (exclude == ExcludeFragment::No && fragment) {
        output += '#';
        output += *fragment;
    }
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
    *this = TRY(parse(value));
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
