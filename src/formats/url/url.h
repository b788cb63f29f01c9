#pragma once

// The WHATWG URL Standard (https://url.spec.whatwg.org/): the URL record, the basic URL
// parser (also with a state override, as the API setters and URL Pattern use it), hosts,
// percent-encoding, serialisation and origins.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace formats::url {

// A parse failure. `text` names what failed, using the standard's validation-error names
// (for example "host-invalid-code-point"); users may see it. The texts: missing-scheme-non-relative-URL,
// host-missing, host-invalid-code-point, domain-invalid-code-point, domain-to-ASCII,
// port-invalid, port-out-of-range, the IPv4-* and IPv6-* names, and two where the standard
// fails without a name: invalid-scheme (a scheme state override given no scheme) and
// invalid-state-override (a state that does not fit the URL's kind of path).
struct ParseError {
    std::string text;
    bool operator==(const ParseError&) const = default;
};

// https://url.spec.whatwg.org/#concept-host
struct Domain {
    std::string value;
    bool operator==(const Domain&) const = default;
};
struct IPv4 {
    std::uint32_t value;
    bool operator==(const IPv4&) const = default;
};
struct IPv6 {
    std::array<std::uint16_t, 8> pieces;
    bool operator==(const IPv6&) const = default;
};
struct OpaqueHost {
    std::string value;
    bool operator==(const OpaqueHost&) const = default;
};
struct EmptyHost {
    bool operator==(const EmptyHost&) const = default;
};
using Host = std::variant<Domain, IPv4, IPv6, OpaqueHost, EmptyHost>;

// https://url.spec.whatwg.org/#host-serializing
std::string serialize_host(const Host& host);

// https://url.spec.whatwg.org/#host-parsing; `is_opaque` is "not special".
std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque);

// https://url.spec.whatwg.org/#concept-domain-to-ascii
// `Strictness::Strict` is the standard's beStrict.
enum class Strictness { Lenient, Strict };
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain, Strictness strictness);

// https://url.spec.whatwg.org/#concept-origin
struct TupleOrigin {
    std::string scheme;
    Host host;
    std::optional<std::uint16_t> port;
    bool operator==(const TupleOrigin&) const = default;
};
struct OpaqueOrigin {
    bool operator==(const OpaqueOrigin&) const = default;
};
using Origin = std::variant<TupleOrigin, OpaqueOrigin>;

// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
// ("null" for an opaque origin).
std::string serialize_origin(const Origin& origin);

// https://url.spec.whatwg.org/#scheme-state and friends: the states a state override names.
// (GCC's -Wshadow counts the scoped enumerator `State::Host` as shadowing the type `Host`.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};
#pragma GCC diagnostic pop

enum class ExcludeFragment { No, Yes };

// https://url.spec.whatwg.org/#concept-url
struct URL {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;
    // An opaque path is one string; otherwise a list of segments.
    std::variant<std::vector<std::string>, std::string> path = std::vector<std::string>{};
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    bool has_opaque_path() const;
    bool includes_credentials() const;
    bool cannot_have_username_password_port() const;

    // https://url.spec.whatwg.org/#concept-url-serializer
    std::string serialize(ExcludeFragment exclude = ExcludeFragment::No) const;
    // https://url.spec.whatwg.org/#concept-url-path-serializer
    std::string serialize_path() const;
    // https://url.spec.whatwg.org/#concept-url-origin
    Origin origin() const;

    // The URL API's getters (https://url.spec.whatwg.org/#api).
    std::string href() const { return serialize(); }
    std::string protocol() const;   // scheme + ":"
    std::string host_text() const;  // the `host` getter: host and ":" port when there is one
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const;  // "" or "?" + query
    std::string hash() const;    // "" or "#" + fragment

    // The URL API's setters; like the API they leave the URL unchanged on bad input.
    std::expected<void, ParseError> set_href(std::string_view value);
    void set_protocol(std::string_view value);
    void set_username(std::string_view value);
    void set_password(std::string_view value);
    void set_host(std::string_view value);
    void set_hostname(std::string_view value);
    void set_port(std::string_view value);
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);

    bool operator==(const URL&) const = default;
};

// https://url.spec.whatwg.org/#concept-url-parser (the URL parser, with an optional base).
std::expected<URL, ParseError> parse(std::string_view input, const URL* base = nullptr);

// https://url.spec.whatwg.org/#concept-basic-url-parser with `url` given and a state
// override. Returns a ParseError where the standard returns failure; the standard's plain
// "return" (which leaves `url` as it is) is success.
std::expected<void, ParseError> basic_parse(std::string_view input, URL& url, State state_override);

// https://url.spec.whatwg.org/#special-scheme
bool is_special_scheme(std::string_view scheme);
// https://url.spec.whatwg.org/#default-port
std::optional<std::uint16_t> default_port(std::string_view scheme);

// https://url.spec.whatwg.org/#percent-encoded-bytes
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };
// https://url.spec.whatwg.org/#string-percent-encode-after-encoding (UTF-8 input).
// `Space::AsPlus` is the standard's spaceAsPlus.
enum class Space { Encoded, AsPlus };
std::string percent_encode(std::string_view input, EncodeSet set, Space space = Space::Encoded);
// https://url.spec.whatwg.org/#percent-decode: bytes out, which need not be UTF-8.
std::string percent_decode(std::string_view input);

// application/x-www-form-urlencoded (https://url.spec.whatwg.org/#application/x-www-form-urlencoded),
// the format of URLSearchParams: name-value pairs, UTF-8.
using NameValueList = std::vector<std::pair<std::string, std::string>>;
// https://url.spec.whatwg.org/#concept-urlencoded-parser
NameValueList parse_urlencoded(std::string_view input);
// https://url.spec.whatwg.org/#concept-urlencoded-serializer
std::string serialize_urlencoded(const NameValueList& tuples);

}  // namespace formats::url
