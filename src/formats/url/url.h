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

// https://url.spec.whatwg.org/#percent-encoded-bytes
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };

enum class ExcludeFragment { No, Yes };

// What a URL's host is, when it has one (https://url.spec.whatwg.org/#concept-host).
enum class HostKind : std::uint8_t { None, Domain, IPv4, IPv6, Opaque, Empty };

enum class PathKind : std::uint8_t { List, Opaque };

class URL;
namespace detail {
// The basic URL parser (parser.cpp), which writes a path segment straight into the record.
std::expected<void, ParseError> run_basic_parser(std::string_view input, const URL* base, URL& url,
                                                 std::optional<State> state_override);
}  // namespace detail

// https://url.spec.whatwg.org/#concept-url
//
// The record is kept as its own serialisation, one string, with the places where its
// components begin and end: its href is that string, and a component is a view of it.
// Parsing writes the components in the order they are serialised, so a URL is built in one
// allocation, mostly. A list path is its serialised form: each segment follows a "/".
//
//   scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query] ["#" fragment]
class URL {
  public:
    // The empty URL record: an empty scheme, no host, an empty list path.
    URL() = default;

    // The record's components.
    std::string_view scheme() const { return view(0, m_scheme_end); }
    std::string_view username() const { return view(username_start(), m_username_end); }
    std::string_view password() const;
    HostKind host_kind() const { return m_host_kind; }
    bool has_host() const { return m_host_kind != HostKind::None; }
    std::optional<Host> host() const;
    std::string_view host_serialized() const { return view(m_host_start, m_host_end); }
    std::optional<std::uint16_t> port() const { return m_port; }
    // The path as serialised (https://url.spec.whatwg.org/#concept-url-path-serializer).
    std::string_view path() const { return view(m_path_start, path_end()); }
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;

    bool is_special() const;
    bool has_opaque_path() const { return m_path_kind == PathKind::Opaque; }
    bool includes_credentials() const { return m_username_end != m_host_start; }
    bool cannot_have_username_password_port() const;

    // https://url.spec.whatwg.org/#concept-url-serializer
    const std::string& serialize() const { return m_text; }
    std::string serialize(ExcludeFragment exclude) const;
    // https://url.spec.whatwg.org/#concept-url-path-serializer
    std::string serialize_path() const { return std::string(path()); }
    // https://url.spec.whatwg.org/#concept-url-origin
    Origin origin() const;

    // The URL API's getters (https://url.spec.whatwg.org/#api).
    const std::string& href() const { return m_text; }
    std::string protocol() const;   // scheme + ":"
    std::string host_text() const;  // the `host` getter: host and ":" port when there is one
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const { return serialize_path(); }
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

    // The record's own changes, as the standard's algorithms make them: each replaces one
    // component as given, already encoded, and checks nothing. The parser uses them, and so
    // may code that needs a record made by hand.
    void write_scheme(std::string_view scheme);
    void write_credentials(std::string_view username, std::string_view password);
    void write_host(HostKind kind, std::string_view text);  // kind None removes the host
    // Parses `input` as a host (https://url.spec.whatwg.org/#host-parsing) and writes it;
    // on failure the record is as it was.
    std::expected<void, ParseError> write_parsed_host(std::string_view input, bool is_opaque);
    void write_port(std::optional<std::uint16_t> port);
    void clear_path(PathKind kind);
    void push_path_segment(std::string_view segment);
    // https://url.spec.whatwg.org/#shorten-a-urls-path
    void shorten_path();
    void append_to_path(std::string_view input, EncodeSet set);  // to an opaque path
    void write_query(std::optional<std::string_view> query);
    void append_to_query(std::string_view input, EncodeSet set);
    void write_fragment(std::optional<std::string_view> fragment);
    void append_to_fragment(std::string_view input, EncodeSet set);
    // This record becomes `base` up to its path: scheme, credentials, host and port.
    void copy_authority_from(const URL& base);
    // Room for `bytes` more of serialisation, so that building it allocates once.
    void reserve(std::size_t bytes) { m_text.reserve(m_text.size() + bytes); }

    bool operator==(const URL&) const = default;

  private:
    friend std::expected<void, ParseError> detail::run_basic_parser(std::string_view, const URL*, URL&,
                                                                    std::optional<State>);
    static constexpr std::size_t npos = std::string::npos;
    // The places after the scheme, in serialisation order; changing a component moves those
    // after it.
    enum class Mark { UsernameEnd, HostStart, HostEnd, PathStart, QueryStart, FragmentStart };

    std::string_view view(std::size_t from, std::size_t to) const {
        return std::string_view(m_text).substr(from, to - from);
    }
    std::size_t username_start() const { return m_scheme_end + (has_host() ? 3 : 1); }
    std::size_t port_end() const;
    std::size_t path_end() const;
    std::size_t query_end() const { return m_fragment_start != npos ? m_fragment_start : m_text.size(); }
    void replace(std::size_t from, std::size_t to, std::string_view with, Mark first_moved);
    void insert_encoded(std::size_t at, std::string_view input, EncodeSet set, Mark first_moved);
    void move_marks(Mark first, std::ptrdiff_t delta);
    // Keeps "/." in front of a path that would otherwise read as a host (a hostless list path
    // whose first segment is empty), so that the serialisation parses back to the same URL.
    void fix_path_prefix();

    std::string m_text = ":";
    std::size_t m_scheme_end = 0;
    std::size_t m_username_end = 1;
    std::size_t m_host_start = 1;
    std::size_t m_host_end = 1;
    std::size_t m_path_start = 1;
    std::size_t m_query_start = npos;
    std::size_t m_fragment_start = npos;
    std::optional<std::uint16_t> m_port;
    HostKind m_host_kind = HostKind::None;
    PathKind m_path_kind = PathKind::List;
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
