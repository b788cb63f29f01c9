/*
 * Brings the components of a URL pattern, or of a URL to be matched, into canonical form. Most of
 * the canonicalize functions run the URL parser on a scratch record, started in the state for one
 * component, and read that component back; parser failures become InvalidComponent errors.
 * process_init ties them together: it first fills gaps from an optional base URL, then overwrites
 * them with the values given in the init. Protocol has to be settled before port and pathname,
 * because both depend on it.
 */
#include "formats/urlpattern/canonicalize.h"
#include "base/try.h"

#include "formats/url/url.h"
#include "formats/urlpattern/pattern_parser.h"
#include "formats/urlpattern/unicode.h"

namespace formats::urlpattern {

namespace {

std::unexpected<Error> invalid(std::string_view component, std::string_view value,
                               const url::ParseError& cause) {
    return std::unexpected(Error{ErrorKind::InvalidComponent, "invalid " + std::string(component) + " '" +
                                                                  std::string(value) + "': " + cause.text});
}

// https://urlpattern.spec.whatwg.org/#create-a-dummy-url
url::URL dummy_url() {
    auto parsed = url::parse("https://dummy.invalid/");
    return parsed ? std::move(*parsed) : url::URL{};
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol. The parser's entry point is
// used rather than a state override, whose protocol-setter rules do not apply here.
std::expected<std::string, Error> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    // With the suffix added, the value stands where a scheme does in a complete URL, so the parser
    // checks and normalises it: "HTTPS" comes back as "https".
    auto parsed = url::parse(std::string(value) + "://dummy.invalid/");
    if (!parsed) return invalid("protocol", value, parsed.error());
    return std::string(parsed->scheme());
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-username
std::expected<std::string, Error> canonicalize_username(std::string_view value) {
    return url::percent_encode(value, url::EncodeSet::Userinfo);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
std::expected<std::string, Error> canonicalize_password(std::string_view value) {
    return url::percent_encode(value, url::EncodeSet::Userinfo);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
std::expected<std::string, Error> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    // The dummy supplies a complete URL whose host the Hostname state then replaces; only the host
    // is read back.
    url::URL dummy = dummy_url();
    if (auto r = url::basic_parse(value, dummy, url::State::Hostname); !r)
        return invalid("hostname", value, r.error());
    return std::string(dummy.host_serialized());
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
std::expected<std::string, Error> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        // Checks the character set alone, not the structure of the address: hex digits, colons and
        // square brackets pass, and the first other character rejects the whole value.
        if (!is_ascii_hex_digit(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
            return std::unexpected(
                Error{ErrorKind::InvalidComponent, "invalid IPv6 hostname '" + std::string(value) + "'"});
        }
        // Lowercases the hex digits, so "[::FFFF]" gives "[::ffff]".
        result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
std::expected<std::string, Error> canonicalize_port(std::string_view value,
                                                    std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    // A URL record of its own, not the https dummy: its scheme picks the default port that
    // is dropped, and without a protocol no port is a default one.
    url::URL dummy;
    if (protocol) dummy.write_scheme(*protocol);
    if (auto r = url::basic_parse(value, dummy, url::State::Port); !r)
        return invalid("port", value, r.error());
    return dummy.port_text();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
std::expected<std::string, Error> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value.front() == '/';
    // A path that does not start with '/' would gain one from the parser. The "/-" prefix takes
    // that place and is cut off again below. The '-' also keeps a leading ".." from being resolved
    // as a dot segment: ".." is parsed as "/-.." and comes back as "..".
    std::string modified = leading_slash ? std::string() : "/-";
    modified += value;
    url::URL dummy = dummy_url();
    // The dummy was parsed with the path "/", which has to go before new segments are added.
    dummy.clear_path(url::PathKind::List);
    if (auto r = url::basic_parse(modified, dummy, url::State::PathStart); !r) {
        return invalid("pathname", value, r.error());
    }
    std::string result = dummy.serialize_path();
    // Dot segments can consume the prefix as well: "a/../.." is parsed as "/-a/../.." and
    // serialises to "/", so the length is capped at what is left.
    if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
    return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
std::expected<std::string, Error> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    url::URL dummy;
    // An opaque path is one string, not a list of segments, so no "/-" prefix is needed and dot
    // segments stay as they are.
    dummy.clear_path(url::PathKind::Opaque);
    if (auto r = url::basic_parse(value, dummy, url::State::OpaquePath); !r) {
        return invalid("pathname", value, r.error());
    }
    return dummy.serialize_path();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
std::expected<std::string, Error> canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    url::URL dummy = dummy_url();
    // Starts the query as present and empty before the parser runs in the Query state. The value
    // is expected without its '?', which process_init strips.
    dummy.write_query("");
    if (auto r = url::basic_parse(value, dummy, url::State::Query); !r)
        return invalid("search", value, r.error());
    return std::string(dummy.query().value_or(""));
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
std::expected<std::string, Error> canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    url::URL dummy = dummy_url();
    // Same preparation as for the query, with the '#' already removed by process_init.
    dummy.write_fragment("");
    if (auto r = url::basic_parse(value, dummy, url::State::Fragment); !r)
        return invalid("hash", value, r.error());
    return std::string(dummy.fragment().value_or(""));
}

namespace {

// https://urlpattern.spec.whatwg.org/#process-a-base-url-string
std::string process_base_url_string(std::string_view input, InitType type) {
    // Base URL text is literal, so for a pattern it is escaped to stop characters such as '*' or
    // '?' from being read as pattern syntax.
    if (type != InitType::Pattern) return std::string(input);
    return escape_pattern_string(input);
}

// https://urlpattern.spec.whatwg.org/#is-an-absolute-pathname
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    // The two remaining forms exist only in pattern syntax: an escaped slash, or a group that
    // opens with a slash. "{/foo}" is therefore absolute for a pattern and relative for a URL.
    if (type == InitType::URL) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Tests presence, not content: a component given as an empty string counts as set and so blocks
// inheritance from the base URL.
bool has_any(const URLPatternInit& init, std::initializer_list<Component> components) {
    for (Component c : components) {
        if (init[c]) return true;
    }
    return false;
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit
std::expected<URLPatternInit, Error> process_init(const URLPatternInit& init, InitType type) {
    using enum Component;
    URLPatternInit result;
    if (type == InitType::URL) {
        // For a URL every component starts as an empty string, so one that is neither given nor
        // inherited ends up empty rather than absent.
        for (Component c : kComponents) result[c] = std::string();
    }
    std::optional<url::URL> base_url;
    if (init.base_url) {
        auto parsed = url::parse(*init.base_url);
        if (!parsed) {
            return std::unexpected(Error{
                ErrorKind::InvalidURL, "invalid base URL '" + *init.base_url + "': " + parsed.error().text});
        }
        base_url = std::move(*parsed);
        const url::URL& base = *base_url;
        // A component is inherited only if the init sets neither it nor any of the components
        // listed before it in its check. An init with just a pathname takes protocol, hostname and
        // port from the base but not search or hash. Inherited values come from a parsed URL, so
        // they skip the canonicalize step.
        if (!init.protocol) result.protocol = process_base_url_string(base.scheme(), type);
        // Credentials are inherited only when processing a URL; for a pattern they stay absent
        // unless the init gives them.
        if (type != InitType::Pattern && !has_any(init, {Protocol, Hostname, Port, Username})) {
            result.username = process_base_url_string(base.username(), type);
        }
        if (type != InitType::Pattern && !has_any(init, {Protocol, Hostname, Port, Username, Password})) {
            result.password = process_base_url_string(base.password(), type);
        }
        if (!has_any(init, {Protocol, Hostname})) {
            result.hostname = process_base_url_string(base.host_serialized(), type);
        }
        if (!has_any(init, {Protocol, Hostname, Port})) {
            // Copied without escaping in both modes, since a port holds digits or nothing.
            result.port = base.port_text();
        }
        if (!has_any(init, {Protocol, Hostname, Port, Pathname})) {
            result.pathname = process_base_url_string(base.serialize_path(), type);
        }
        if (!has_any(init, {Protocol, Hostname, Port, Pathname, Search})) {
            result.search = process_base_url_string(base.query().value_or(""), type);
        }
        if (!has_any(init, {Protocol, Hostname, Port, Pathname, Search, Hash})) {
            result.hash = process_base_url_string(base.fragment().value_or(""), type);
        }
    }
    const bool pattern = type == InitType::Pattern;
    // Stores a value only on success; an error leaves the slot alone and is passed up by TRY_VOID.
    // For a pattern, the callers pass the text through without canonicalizing it.
    auto apply = [&](std::optional<std::string>& slot,
                     std::expected<std::string, Error> value) -> std::expected<void, Error> {
        if (!value) return std::unexpected(value.error());
        slot = std::move(*value);
        return {};
    };
    if (init.protocol) {
        std::string_view stripped = *init.protocol;
        // Accepts "https:" as well as "https"; a single trailing colon is removed.
        if (stripped.ends_with(':')) stripped.remove_suffix(1);
        TRY_VOID(apply(result.protocol, pattern ? std::string(stripped) : canonicalize_protocol(stripped)));
    }
    if (init.username) {
        TRY_VOID(apply(result.username, pattern ? *init.username : canonicalize_username(*init.username)));
    }
    if (init.password) {
        TRY_VOID(apply(result.password, pattern ? *init.password : canonicalize_password(*init.password)));
    }
    if (init.hostname) {
        TRY_VOID(apply(result.hostname, pattern ? *init.hostname : canonicalize_hostname(*init.hostname)));
    }
    if (init.port) {
        // Reads the result, not the init, so that an inherited or canonicalized protocol picks the
        // default port. The view points into result.protocol, which must not change before the
        // call returns.
        std::optional<std::string_view> protocol;
        if (result.protocol) protocol = *result.protocol;
        TRY_VOID(apply(result.port, pattern ? *init.port : canonicalize_port(*init.port, protocol)));
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname is resolved against the directory of the base path: with base "/a/b"
        // and pathname "c", the last slash is at index 2, the kept part is "/a/" and the result is
        // "/a/c". A base with an opaque path has no directory, so the pathname is left as given.
        if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            std::string base_path = process_base_url_string(base_url->serialize_path(), type);
            auto slash = base_path.rfind('/');
            if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
        }
        if (!pattern) {
            // An empty protocol is treated like a special scheme and gets a segmented path; any
            // other scheme gets an opaque one. This runs after the join with the base path, so dot
            // segments in the joined path are resolved too.
            const std::string protocol = result.protocol.value_or("");
            auto canonical = protocol.empty() || url::is_special_scheme(protocol)
                                 ? canonicalize_pathname(pathname)
                                 : canonicalize_opaque_pathname(pathname);
            if (!canonical) return std::unexpected(canonical.error());
            pathname = std::move(*canonical);
        }
        result.pathname = std::move(pathname);
    }
    if (init.search) {
        std::string_view stripped = *init.search;
        // Drops one leading '?'; a second one belongs to the search text.
        if (stripped.starts_with('?')) stripped.remove_prefix(1);
        TRY_VOID(apply(result.search, pattern ? std::string(stripped) : canonicalize_search(stripped)));
    }
    if (init.hash) {
        std::string_view stripped = *init.hash;
        if (stripped.starts_with('#')) stripped.remove_prefix(1);
        TRY_VOID(apply(result.hash, pattern ? std::string(stripped) : canonicalize_hash(stripped)));
    }
    return result;
}

}  // namespace formats::urlpattern
