// The URL record, its serialiser, origin and the URL API's getters and setters:
// https://url.spec.whatwg.org/#urls and https://url.spec.whatwg.org/#api

#include "base/try.h"
#include "formats/url/internal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace formats::url {
namespace {

// The URL is held as one serialised string, m_text, with offsets marking where its components
// begin and end, and the code here reads and edits that pair. Getters cut views or copies out of
// the text between two marks. The write_ methods splice new text in, mostly through replace or
// insert_encoded, and then shift the marks behind the splice, so text and marks must change
// together. Edits that can change how a hostless path begins finish with fix_path_prefix. The API
// setters screen their input, then call a writer, the state-override parser, or both.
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

// Switching on the length first leaves at most two string comparisons. The names repeat those in
// kSpecialSchemes, so a change to one list needs the same change in the other. The match is
// case-sensitive and expects lower case.
bool is_special_scheme(std::string_view scheme) {
    switch (scheme.size()) {
        case 2:
            return scheme == "ws";
        case 3:
            return scheme == "ftp" || scheme == "wss";
        case 4:
            return scheme == "http" || scheme == "file";
        case 5:
            return scheme == "https";
        default:
            return false;
    }
}

// "file" and an unknown scheme both give nullopt, so the result can't be used to tell whether a
// scheme is special.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& s : kSpecialSchemes) {
        if (s.scheme == scheme) return s.port;
    }
    return std::nullopt;
}

bool URL::is_special() const {
    return is_special_scheme(scheme());
}
// https://url.spec.whatwg.org/#cannot-have-a-username-password-port
bool URL::cannot_have_username_password_port() const {
    return !has_host() || m_host_kind == HostKind::Empty || scheme() == "file";
}

std::string_view URL::password() const {
    if (m_username_end == m_host_start || m_text[m_username_end] != ':') return {};
    return view(m_username_end + 1, m_host_start - 1);
}

std::optional<Host> URL::host() const {
    const auto text = view(m_host_start, m_host_end);
    switch (m_host_kind) {
        case HostKind::None:
            return std::nullopt;
        case HostKind::Domain:
            return Domain{std::string(text)};
        case HostKind::Opaque:
            return OpaqueHost{std::string(text)};
        case HostKind::Empty:
            return EmptyHost{};
        case HostKind::IPv4:
        case HostKind::IPv6:
            // The serialisation of an address parses back to the same address.
            if (auto address = parse_host(text, false)) return std::move(*address);
            return std::nullopt;
    }
    return std::nullopt;
}

// An absent query is nullopt, while a bare "?" gives an empty view. search() gives "" for both, so
// callers that need the difference must ask here.
std::optional<std::string_view> URL::query() const {
    if (m_query_start == npos) return std::nullopt;
    return view(m_query_start + 1, query_end());
}

std::optional<std::string_view> URL::fragment() const {
    if (m_fragment_start == npos) return std::nullopt;
    return view(m_fragment_start + 1, m_text.size());
}

// Without a host, m_path_start may lie behind a "/." that belongs to neither port nor path.
// Returning m_host_end there keeps the prefix out of host_text() and out of what
// copy_authority_from copies.
std::size_t URL::port_end() const {
    // Between the host and the path: ":" and the port, or the path's "/." prefix, or nothing.
    return has_host() ? m_path_start : m_host_end;
}

std::size_t URL::path_end() const {
    return m_query_start != npos ? m_query_start : query_end();
}

// Shifts `first` and every mark after it, so the cases must stay in text order for the fallthrough
// to work. m_scheme_end is not among them: write_scheme sets it itself. An absent query or
// fragment stays npos, since adding to it would make the component look present.
void URL::move_marks(Mark first, std::ptrdiff_t delta) {
    // Unsigned arithmetic: adding a negative delta's two's complement subtracts it.
    const auto by = static_cast<std::size_t>(delta);
    switch (first) {
        case Mark::UsernameEnd:
            m_username_end += by;
            [[fallthrough]];
        case Mark::HostStart:
            m_host_start += by;
            [[fallthrough]];
        case Mark::HostEnd:
            m_host_end += by;
            [[fallthrough]];
        case Mark::PathStart:
            m_path_start += by;
            [[fallthrough]];
        case Mark::QueryStart:
            if (m_query_start != npos) m_query_start += by;
            [[fallthrough]];
        case Mark::FragmentStart:
            if (m_fragment_start != npos) m_fragment_start += by;
    }
}

void URL::replace(std::size_t from, std::size_t to, std::string_view with, Mark first_moved) {
    if (from == m_text.size())
        m_text.append(with);  // parsing writes at the end, mostly
    else
        m_text.replace(from, to - from, with);
    move_marks(first_moved,
               static_cast<std::ptrdiff_t>(with.size()) - static_cast<std::ptrdiff_t>(to - from));
}

// The encoded length isn't known beforehand, so the shift is measured from the growth of the text.
// The encoder can only append, hence the temporary string when `at` is inside the text.
void URL::insert_encoded(std::size_t at, std::string_view input, EncodeSet set, Mark first_moved) {
    const auto before = m_text.size();
    if (at == m_text.size()) {
        detail::append_percent_encoded(m_text, input, set);
    } else {
        std::string encoded;
        detail::append_percent_encoded(encoded, input, set);
        m_text.insert(at, encoded);
    }
    move_marks(first_moved, static_cast<std::ptrdiff_t>(m_text.size() - before));
}

// A hostless record has no port text, so a gap of two between m_host_end and m_path_start can only
// be the "/.". For scheme "a" and path "//b" the text becomes "a:/.//b" and m_path_start goes from
// 2 to 4, so path() still reads "//b". Both flags are worked out before either edit, and at most
// one edit runs.
void URL::fix_path_prefix() {
    const bool has_prefix = !has_host() && m_path_start == m_host_end + 2;
    const bool needs_prefix = !has_host() && m_path_kind == PathKind::List && path().starts_with("//");
    if (needs_prefix && !has_prefix) replace(m_host_end, m_host_end, "/.", Mark::PathStart);
    if (has_prefix && !needs_prefix) replace(m_host_end, m_path_start, "", Mark::PathStart);
}

// Changes the scheme's text and the marks only: m_port stays as it is, even if it is the new
// scheme's default.
void URL::write_scheme(std::string_view scheme) {
    if (this->scheme() == scheme) return;  // as the file state writes "file" over "file"
    if (m_text.size() == 1) {
        // The empty record, as a parse starts: the scheme and its ":" are all there is, and
        // every place after it is the text's end.
        const auto size = scheme.size();
        m_text.resize_and_overwrite(size + 1, [&](char* text, std::size_t) {
            detail::copy_short(text, scheme.data(), size);
            text[size] = ':';
            return size + 1;
        });
        m_username_end = m_host_start = m_host_end = m_path_start = size + 1;
    } else {
        replace(0, m_scheme_end, scheme, Mark::UsernameEnd);
    }
    // Set last, because replace above needs the old end of the scheme and move_marks leaves this
    // mark alone.
    m_scheme_end = scheme.size();
}

void URL::write_credentials(std::string_view username, std::string_view password) {
    if (!has_host()) return;  // only a URL with a host has credentials
    std::string text(username);
    if (!password.empty()) {
        text += ':';
        text += password;
    }
    if (!text.empty()) text += '@';
    const auto start = username_start();
    replace(start, m_host_start, text, Mark::HostStart);
    m_username_end = start + username.size();
}

void URL::write_host(HostKind kind, std::string_view text) {
    if (kind == HostKind::None) {
        if (!has_host()) return;
        // The host goes with the "//", the credentials and the port.
        const auto start = m_scheme_end + 1;
        // Measured before the marks collapse, as the query and fragment must still move back by
        // this much.
        const auto removed = static_cast<std::ptrdiff_t>(m_path_start - start);
        m_text.erase(start, m_path_start - start);
        m_username_end = m_host_start = m_host_end = m_path_start = start;
        move_marks(Mark::QueryStart, -removed);
        m_host_kind = HostKind::None;
        fix_path_prefix();
        return;
    }
    const bool had_host = has_host();
    if (!had_host) {
        // The "/." has to go before "//" is inserted, while the gap between the marks still
        // identifies it. The insertion then moves all marks after the scheme by two.
        if (m_path_start == m_host_end + 2) replace(m_host_end, m_path_start, "", Mark::PathStart);
        replace(m_scheme_end + 1, m_scheme_end + 1, "//", Mark::UsernameEnd);
    }
    m_host_kind = kind;
    replace(m_host_start, m_host_end, text, Mark::HostEnd);
    // A port stored while there was no host gets its text now. This must follow the change of
    // m_host_kind, because write_port writes no text for a hostless record.
    if (!had_host && m_port) write_port(m_port);
}

std::expected<void, ParseError> URL::write_parsed_host(std::string_view input, bool is_opaque) {
    // The host is parsed onto the end of the text, then moved into its place: no other
    // string is needed, and on failure the parser leaves the text as it was.
    const bool had_host = has_host();
    if (!had_host && m_path_start == m_text.size() && m_port == std::nullopt) {
        // Nothing after the host yet, as a parse goes: it is written where it stays.
        const auto start = m_path_start;
        m_text += "//";
        auto kind = detail::parse_host_into(m_text, input, is_opaque);
        if (!kind) {
            // No mark has been changed yet, so cutting the text back restores the whole record.
            m_text.resize(start);
            return std::unexpected(std::move(kind).error());
        }
        m_username_end = m_host_start = start + 2;
        m_host_end = m_path_start = m_text.size();
        m_host_kind = *kind;
        return {};
    }
    // An empty host gives the new one a place between the marks, and writes out a stored port. On
    // failure write_host with None takes both out again and restores a needed "/.".
    if (!had_host) write_host(HostKind::Empty, "");
    // Taken after the empty host is written, since that lengthens the text.
    const auto end = m_text.size();
    auto kind = detail::parse_host_into(m_text, input, is_opaque);
    if (!kind) {
        if (!had_host) write_host(HostKind::None, {});
        return std::unexpected(std::move(kind).error());
    }
    const auto added = m_text.size() - end;
    const auto removed = m_host_end - m_host_start;
    m_text.erase(m_host_start, removed);
    const auto first = m_text.begin() + static_cast<std::ptrdiff_t>(m_host_start);
    std::rotate(first, first + static_cast<std::ptrdiff_t>(end - removed - m_host_start), m_text.end());
    move_marks(Mark::HostEnd, static_cast<std::ptrdiff_t>(added) - static_cast<std::ptrdiff_t>(removed));
    m_host_kind = *kind;
    return {};
}

void URL::write_port(std::optional<std::uint16_t> port) {
    // A port is serialised after a host only; a hostless record keeps it unwritten.
    if (!has_host()) {
        m_port = port;
        return;
    }
    // Room for ":" and the five digits of 65535, with no terminator, so the length is carried in
    // `size`. Without a port `size` stays 0 and the replacement removes the old port text, colon
    // included.
    char text[6] = {':'};
    std::size_t size = 0;
    if (port) size = static_cast<std::size_t>(std::to_chars(text + 1, text + sizeof text, *port).ptr - text);
    replace(m_host_end, port_end(), std::string_view(text, size), Mark::PathStart);
    m_port = port;
}

void URL::clear_path(PathKind kind) {
    // Set before fix_path_prefix runs, which reads it: an opaque path gets no "/.".
    m_path_kind = kind;
    if (m_path_start == path_end()) return;  // no path, so no "/." either
    replace(m_path_start, path_end(), "", Mark::QueryStart);
    fix_path_prefix();
}

void URL::push_path_segment(std::string_view segment) {
    const auto at = path_end();
    if (at == m_text.size()) {
        m_text += '/';
        m_text += segment;
    } else {
        // Both insertions are at the same place, so the segment goes in first and the "/" ends up
        // before it.
        m_text.insert(at, segment);
        m_text.insert(at, 1, '/');
    }
    move_marks(Mark::QueryStart, static_cast<std::ptrdiff_t>(segment.size() + 1));
    fix_path_prefix();
}

// Expects a list path, where a "/" precedes each segment and rfind therefore finds one. "/a/b"
// becomes "/a", and "/a" becomes empty. For "file" a lone drive letter, as in "/C:", is kept.
void URL::shorten_path() {
    const auto text = path();
    if (text.empty()) return;
    const auto last = text.rfind('/');
    if (scheme() == "file" && last == 0 && detail::is_normalized_windows_drive_letter(text.substr(1))) return;
    replace(m_path_start + last, path_end(), "", Mark::QueryStart);
    fix_path_prefix();
}

// Unlike push_path_segment this doesn't call fix_path_prefix, because an opaque path takes no
// prefix.
void URL::append_to_path(std::string_view input, EncodeSet set) {
    insert_encoded(path_end(), input, set, Mark::QueryStart);
}

// nullopt removes the query with its "?", while an empty view leaves a bare "?".
void URL::write_query(std::optional<std::string_view> query) {
    if (!query) {
        if (m_query_start == npos) return;
        replace(m_query_start, query_end(), "", Mark::FragmentStart);
        m_query_start = npos;
        return;
    }
    if (m_query_start == npos && m_fragment_start == npos) {
        // The path ends the text, as a parse goes: the query follows it.
        m_query_start = m_text.size();
        m_text += '?';
        if (!query->empty()) m_text += *query;
        return;
    }
    if (m_query_start == npos) {
        // Only a fragment follows here. In "a:b#f" the "?" goes in at 3, the fragment mark moves
        // from 3 to 4, and the query text is then placed between the two.
        const auto at = path_end();
        replace(at, at, "?", Mark::FragmentStart);
        m_query_start = at;
    }
    replace(m_query_start + 1, query_end(), *query, Mark::FragmentStart);
}

void URL::append_to_query(std::string_view input, EncodeSet set) {
    if (m_query_start == npos) write_query("");
    if (m_fragment_start == npos) {
        detail::append_percent_encoded(m_text, input, set);  // the query ends the text
        return;
    }
    insert_encoded(query_end(), input, set, Mark::FragmentStart);
}

// The fragment is the last component, so cutting the text at its mark removes it and no other mark
// has to move.
void URL::write_fragment(std::optional<std::string_view> fragment) {
    if (m_fragment_start != npos) m_text.resize(m_fragment_start);
    m_fragment_start = npos;
    if (!fragment) return;
    m_fragment_start = m_text.size();
    m_text += '#';
    m_text += *fragment;
}

void URL::append_to_fragment(std::string_view input, EncodeSet set) {
    if (m_fragment_start == npos) write_fragment("");
    detail::append_percent_encoded(m_text, input, set);
}

void URL::copy_authority_from(const URL& base) {
    // For a hostless base this stops before a "/.", which belongs with the path that isn't copied.
    // The new record begins with an empty list path at this point.
    const auto end = base.port_end();
    m_text.assign(base.m_text, 0, end);
    m_scheme_end = base.m_scheme_end;
    m_username_end = base.m_username_end;
    m_host_start = base.m_host_start;
    m_host_end = base.m_host_end;
    m_path_start = end;
    m_query_start = m_fragment_start = npos;
    m_port = base.m_port;
    m_host_kind = base.m_host_kind;
    m_path_kind = PathKind::List;
}

std::string URL::serialize(ExcludeFragment exclude) const {
    if (exclude == ExcludeFragment::Yes && m_fragment_start != npos)
        return m_text.substr(0, m_fragment_start);
    return m_text;
}

Origin URL::origin() const {
    const auto s = scheme();
    if (s == "blob") {
        // No blob URL store here: the origin is that of the URL in the path, for HTTP(S).
        auto path_url = parse(path());
        if (path_url && (path_url->scheme() == "http" || path_url->scheme() == "https"))
            return path_url->origin();
        return OpaqueOrigin{};
    }
    if (has_host() && (s == "ftp" || s == "http" || s == "https" || s == "ws" || s == "wss")) {
        return TupleOrigin{std::string(s), *host(), m_port};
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
    return std::string(view(0, m_scheme_end + 1));
}

std::string URL::host_text() const {
    return std::string(view(m_host_start, port_end()));
}

std::string URL::hostname() const {
    return std::string(view(m_host_start, m_host_end));
}
// Read from m_port and not from the text, so it also shows a port that a hostless record holds
// unwritten.
std::string URL::port_text() const {
    return m_port ? std::to_string(*m_port) : std::string();
}
namespace {
// `sign` then `part`, built in place: `"?" + std::string(part)` inserts at the front of a
// temporary, which GCC 12 at -O3 takes for an overlapping copy (-Wrestrict).
std::string prefixed(char sign, std::string_view part) {
    std::string text;
    text.reserve(part.size() + 1);
    text += sign;
    text += part;
    return text;
}
}  // namespace

std::string URL::search() const {
    const auto q = query();
    return q && !q->empty() ? prefixed('?', *q) : std::string();
}
std::string URL::hash() const {
    const auto f = fragment();
    return f && !f->empty() ? prefixed('#', *f) : std::string();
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
    // Copied out of m_text, which is about to be rewritten. It is stored encoded already and goes
    // back unchanged; only the new value is encoded, after ill-formed UTF-8 in it has become
    // U+FFFD.
    const std::string password(this->password());
    write_credentials(percent_encode(detail::to_scalar_values(value), EncodeSet::Userinfo), password);
}

// https://url.spec.whatwg.org/#dom-url-password
void URL::set_password(std::string_view value) {
    if (cannot_have_username_password_port()) return;
    const std::string username(this->username());
    write_credentials(username, percent_encode(detail::to_scalar_values(value), EncodeSet::Userinfo));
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
        write_port(std::nullopt);
        return;
    }
    (void)basic_parse(value, *this, State::Port);
}

// https://url.spec.whatwg.org/#dom-url-pathname
void URL::set_pathname(std::string_view value) {
    if (has_opaque_path()) return;
    // The old path must go first, since the parser adds segments to whatever path the record has.
    // Query and fragment stay in place.
    clear_path(PathKind::List);
    (void)basic_parse(value, *this, State::PathStart);
}

// https://url.spec.whatwg.org/#dom-url-search
void URL::set_search(std::string_view value) {
    // An empty value removes the query, "?" included. A value of "?" gets past this test and
    // leaves an empty query behind.
    if (value.empty()) {
        write_query(std::nullopt);
        return;
    }
    if (value.front() == '?') value.remove_prefix(1);
    // Drops the old query's text but keeps its "?", so that the parser's appends don't land behind
    // the old query.
    write_query("");
    (void)basic_parse(value, *this, State::Query);
}

// https://url.spec.whatwg.org/#dom-url-hash
void URL::set_hash(std::string_view value) {
    if (value.empty()) {
        write_fragment(std::nullopt);
        return;
    }
    if (value.front() == '#') value.remove_prefix(1);
    // Starts an empty fragment for the parser to append to, replacing any earlier one.
    write_fragment("");
    (void)basic_parse(value, *this, State::Fragment);
}

}  // namespace formats::url
