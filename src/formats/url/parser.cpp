// The basic URL parser: https://url.spec.whatwg.org/#concept-basic-url-parser
//
// The input is walked byte by byte over its UTF-8 form. Every code point the state machine
// looks at is ASCII, and every byte of a non-ASCII code point is in every percent-encode set,
// so this is the standard's walk over code points.

#include "base/try.h"
#include "formats/url/internal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace formats::url {
namespace {

using detail::failure;
using detail::is_ascii_alpha;

constexpr int kEof = -1;

using detail::is_normalized_windows_drive_letter;
using detail::is_windows_drive_letter;

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || std::string_view("/\\?#").find(s[2]) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return detail::ascii_lower(x) == y; });
}
// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot(std::string_view s) {
    return s == "." || iequals(s, "%2e");
}
// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// The first segment of a list path.
std::string_view first_segment(const URL& url) {
    auto path = url.path();
    if (path.empty()) return {};
    path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// Whether the input has a byte above 0x7F, and whether it has a tab or a newline: eight
// bytes at a time, since every input is looked at whole before it is parsed.
struct InputFacts {
    bool non_ascii = false;
    bool tab_or_newline = false;
};
InputFacts scan_input(std::string_view input) {
    // Tab, newline and carriage return are all below 0x0E. Eight bytes at a time, the scan
    // looks for a byte above 0x7F and for one below 0x0E (exact for the eight as a whole);
    // only an input that has one below 0x0E is looked at byte by byte.
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    std::uint64_t high = 0, low = 0;
    // (The top bits are picked out once, at the end.)
    auto look_at = [&](std::size_t at) {
        std::uint64_t w;
        std::memcpy(&w, input.data() + at, 8);
        high |= w;
        low |= (w - kOnes * 0x0E) & ~w;
    };
    if (input.size() >= 8) {
        detail::for_each_word(input.size(), look_at);
        high &= kHighs;
        low &= kHighs;
    } else {
        for (char c : input) {
            high |= static_cast<unsigned char>(c) & 0x80;
            low |= static_cast<unsigned char>(c) < 0x0E;
        }
    }
    return {high != 0, low != 0 && std::any_of(input.begin(), input.end(), is_tab_or_newline)};
}

// The bytes that end a run a state takes in one step.
using detail::byte_table;
using detail::ByteTable;
// Indexed by whether the scheme is special (a backslash counts as a slash).
constexpr ByteTable kAuthorityStops[] = {byte_table("@/?#"), byte_table("@/?#\\")};
constexpr ByteTable kHostStops[] = {byte_table(":/?#[]"), byte_table(":/?#[]\\")};
// A path segment's bytes, by special, then by a state override (which makes "?" and "#" part
// of the path).
constexpr detail::RunTable kPathRuns[2][2] = {
    {detail::make_run_table(EncodeSet::Path, "/?#"), detail::make_run_table(EncodeSet::Path, "/")},
    {detail::make_run_table(EncodeSet::Path, "/?#\\"), detail::make_run_table(EncodeSet::Path, "/\\")}};

// The bytes that end a scheme: all but ASCII letters, digits, "+", "-" and ".".
constexpr ByteTable kNotSchemeBytes = [] {
    ByteTable table{};
    for (std::size_t c = 0; c < table.size(); ++c)
        table[c] = !(detail::is_ascii_alphanumeric(static_cast<int>(c)) || c == '+' || c == '-' || c == '.');
    return table;
}();

// Where the run from `from` ends: at the first byte in `stops`, or at the end.
std::size_t run_end(std::string_view input, std::size_t from, const ByteTable& stops) {
    while (from < input.size() && !stops[static_cast<unsigned char>(input[from])]) ++from;
    return from;
}

bool is_c0_control_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

namespace detail {

std::expected<void, ParseError> run_basic_parser(std::string_view raw_input, const URL* base, URL& url,
                                                 std::optional<State> state_override) {
    // The input is used where it stands; a copy is made only when something in it changes.
    std::string storage;
    std::string_view input = raw_input;
    const auto [non_ascii, tab_or_newline] = scan_input(input);
    if (non_ascii && !is_well_formed_utf8(input)) {
        storage = to_scalar_values(input);
        input = storage;
    }
    if (!state_override) {
        std::size_t first = 0, last = input.size();
        while (first < last && is_c0_control_or_space(input[first])) ++first;
        while (last > first && is_c0_control_or_space(input[last - 1])) --last;
        input = input.substr(first, last - first);
    }
    if (tab_or_newline) {
        std::string cleaned(input);
        std::erase_if(cleaned, is_tab_or_newline);
        storage = std::move(cleaned);
        input = storage;
    }

    if (state_override) {
        // Only the states a URL's own setters start in leave the path alone; the others
        // need the kind of path they were written for (a caller's mistake otherwise).
        static constexpr State kPathFree[] = {State::SchemeStart, State::Scheme,  State::Host,
                                              State::Hostname,    State::Port,    State::FileHost,
                                              State::Query,       State::Fragment};
        const bool path_free =
            std::find(std::begin(kPathFree), std::end(kPathFree), *state_override) != std::end(kPathFree);
        if (!path_free && (*state_override == State::OpaquePath) != url.has_opaque_path()) {
            return std::unexpected(failure("invalid-state-override"));
        }
    }

    State state = state_override.value_or(State::SchemeStart);
    // The standard's buffer. The scheme is lowercased into `buffer`; a path segment is
    // percent-encoded into `buffer`; the other states only collect input as it stands, so
    // their buffer is the span [span_start, span_start + span_size) of the input.
    std::string buffer;
    std::size_t span_start = 0, span_size = 0;
    auto span = [&] { return input.substr(span_start, span_size); };
    auto extend_span = [&](std::ptrdiff_t at) {
        if (span_size++ == 0) span_start = static_cast<std::size_t>(at);
    };
    bool special = url.is_special();
    // Room for the input, some percent-encoding and what a base may bring, made once a
    // parse of its own gets as far as its scheme: most failures cost no allocation.
    bool room_made = state_override.has_value();
    auto make_room = [&] {
        if (room_made) return;
        room_made = true;
        url.reserve(input.size() + 16 + (base != nullptr ? base->href().size() : 0));
    };
    auto set_scheme = [&](std::string_view scheme) {
        make_room();
        url.write_scheme(scheme);
        special = is_special_scheme(scheme);
    };
    // The credentials the authority state collects, written once the host is.
    std::string username, password;
    // Where the path segment being written in place starts (its "/"), when one is.
    std::size_t segment_start = std::string::npos;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    std::ptrdiff_t pointer = 0;
    auto remaining = [&]() -> std::string_view {
        return pointer + 1 < n ? std::string_view(input).substr(static_cast<std::size_t>(pointer + 1))
                               : std::string_view();
    };
    auto fail = [](std::string_view name) { return std::unexpected(failure(name)); };
    // The scheme's characters from `pointer` on, in one step, lowered onto the buffer (every one
    // of them but the capitals has 0x20 set); `pointer` is left on the last of them.
    auto take_scheme_run = [&]() __attribute__((always_inline)) {
        const auto start = static_cast<std::size_t>(pointer);
        const auto stop = run_end(input, start + 1, kNotSchemeBytes);
        const auto from = buffer.size();
        buffer.append(input.substr(start, stop - start));
        for (auto i = from; i < buffer.size(); ++i) buffer[i] = static_cast<char>(buffer[i] | 0x20);
        pointer = static_cast<std::ptrdiff_t>(stop) - 1;
    };

    for (;;) {
        const int c =
            pointer < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)]) : kEof;
        switch (state) {
            // https://url.spec.whatwg.org/#scheme-start-state
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    // The scheme state's run in the same step (the buffer is empty at the start).
                    take_scheme_run();
                    state = State::Scheme;
                } else if (!state_override) {
                    state = State::NoScheme;
                    --pointer;
                } else {
                    return fail("invalid-scheme");  // the standard names no error here
                }
                break;

            // https://url.spec.whatwg.org/#scheme-state
            case State::Scheme:
                if (c != kEof && !kNotSchemeBytes[static_cast<unsigned char>(c)]) {
                    take_scheme_run();
                } else if (c == ':') {
                    if (state_override) {
                        if (special != is_special_scheme(buffer)) return {};
                        if ((url.includes_credentials() || url.port()) && buffer == "file") return {};
                        if (url.scheme() == "file" && url.host_kind() == HostKind::Empty) return {};
                    }
                    set_scheme(buffer);
                    if (state_override) {
                        if (url.port() && url.port() == default_port(url.scheme()))
                            url.write_port(std::nullopt);
                        return {};
                    }
                    buffer.clear();
                    if (url.scheme() == "file") {
                        state = State::File;
                    } else if (special && base != nullptr && base->scheme() == url.scheme()) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special) {
                        // The special authority slashes states in one step: they skip every "/"
                        // and "\\" that follows, then the authority state starts.
                        auto next = static_cast<std::size_t>(pointer) + 1;
                        while (next < input.size() && (input[next] == '/' || input[next] == '\\')) ++next;
                        pointer = static_cast<std::ptrdiff_t>(next) - 1;
                        state = State::Authority;
                    } else if (remaining().starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        url.clear_path(PathKind::Opaque);
                        state = State::OpaquePath;
                    }
                } else if (!state_override) {
                    buffer.clear();
                    state = State::NoScheme;
                    pointer = -1;
                } else {
                    return fail("invalid-scheme");  // the standard names no error here
                }
                break;

            // https://url.spec.whatwg.org/#no-scheme-state
            case State::NoScheme:
                if (base == nullptr || (base->has_opaque_path() && c != '#')) {
                    return fail("missing-scheme-non-relative-URL");
                } else if (base->has_opaque_path() && c == '#') {
                    make_room();
                    url = *base;  // its scheme, path and query; a URL with an opaque path has no host
                    special = url.is_special();
                    url.write_fragment("");
                    state = State::Fragment;
                } else if (base->scheme() != "file") {
                    state = State::Relative;
                    --pointer;
                } else {
                    state = State::File;
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#special-relative-or-authority-state
            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = State::Relative;
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#path-or-authority-state
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#relative-state
            case State::Relative:
                if (base == nullptr)
                    return fail("missing-scheme-non-relative-URL");  // only through an override
                set_scheme(base->scheme());
                if (c == '/' || (special && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    url = *base;  // all of it but the fragment
                    url.write_fragment(std::nullopt);
                    if (c == '?') {
                        url.write_query("");
                        state = State::Query;
                    } else if (c == '#') {
                        url.write_fragment("");
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.write_query(std::nullopt);
                        url.shorten_path();
                        state = State::Path;
                        --pointer;
                    }
                }
                break;

            // https://url.spec.whatwg.org/#relative-slash-state
            case State::RelativeSlash:
                if (base == nullptr)
                    return fail("missing-scheme-non-relative-URL");  // only through an override
                if (special && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    url.copy_authority_from(*base);
                    state = State::Path;
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-slashes-state
            case State::SpecialAuthoritySlashes:
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#authority-state
            case State::Authority:
                if (!at_sign_seen && span_size == 0 &&
                    input.find('@', static_cast<std::size_t>(std::max<std::ptrdiff_t>(pointer, 0))) ==
                        std::string_view::npos) {
                    // No "@" ahead: the state would read up to the host's end and come back
                    // here. The host state starts at once.
                    --pointer;
                    state = State::Host;
                } else if (c == '@') {
                    if (at_sign_seen) {
                        (password_token_seen ? password : username) += "%40";
                    } else {
                        username = url.username();
                        password = url.password();
                    }
                    at_sign_seen = true;
                    for (char b : span()) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_percent_encoded(password_token_seen ? password : username,
                                               static_cast<unsigned char>(b), EncodeSet::Userinfo);
                    }
                    span_size = 0;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && span_size == 0) return fail("host-missing");
                    pointer -= static_cast<std::ptrdiff_t>(span_size) + 1;
                    span_size = 0;
                    state = State::Host;
                } else {
                    // The run up to the next character this state looks at, in one step.
                    const auto stop =
                        run_end(input, static_cast<std::size_t>(pointer) + 1, kAuthorityStops[special]);
                    extend_span(pointer);
                    span_size += stop - static_cast<std::size_t>(pointer) - 1;
                    pointer = static_cast<std::ptrdiff_t>(stop) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#host-state
            case State::Host:
            case State::Hostname:
                if (state_override && url.scheme() == "file") {
                    --pointer;
                    state = State::FileHost;
                } else if (c == ':' && !inside_brackets) {
                    if (span_size == 0) return fail("host-missing");
                    if (state_override == State::Hostname) return fail("host-invalid-code-point");
                    TRY_VOID(url.write_parsed_host(span(), !special));
                    if (at_sign_seen) url.write_credentials(username, password);
                    span_size = 0;
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
                    if (special && span_size == 0) return fail("host-missing");
                    if (state_override && span_size == 0 && (url.includes_credentials() || url.port()))
                        return {};
                    TRY_VOID(url.write_parsed_host(span(), !special));
                    if (at_sign_seen) url.write_credentials(username, password);
                    span_size = 0;
                    if (state_override) return {};
                    if (special) {
                        // The path start state in the same step: it takes a slash and goes on
                        // to the path, which reads anything else itself.
                        state = State::Path;
                        if (c == '/' || c == '\\') ++pointer;
                    } else {
                        state = State::PathStart;
                    }
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    extend_span(pointer);
                    // The run of plain host characters that follows, in one step.
                    const auto stop =
                        run_end(input, static_cast<std::size_t>(pointer) + 1, kHostStops[special]);
                    span_size += stop - static_cast<std::size_t>(pointer) - 1;
                    pointer = static_cast<std::ptrdiff_t>(stop) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#port-state
            case State::Port:
                if (detail::is_ascii_digit(c)) {
                    extend_span(pointer);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                           state_override) {
                    if (span_size != 0) {
                        auto digits = span();
                        digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
                        unsigned value = 0;
                        if (digits.size() > 5) return fail("port-out-of-range");
                        std::from_chars(digits.data(), digits.data() + digits.size(), value);
                        if (value > 65535) return fail("port-out-of-range");
                        auto port = static_cast<std::uint16_t>(value);
                        url.write_port(default_port(url.scheme()) == port ? std::nullopt
                                                                          : std::optional(port));
                        span_size = 0;
                        if (state_override) return {};
                    }
                    if (state_override) return fail("port-invalid");
                    state = State::PathStart;
                    --pointer;
                } else {
                    return fail("port-invalid");
                }
                break;

            // https://url.spec.whatwg.org/#file-state
            case State::File:
                set_scheme("file");
                url.write_host(HostKind::Empty, "");
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base != nullptr && base->scheme() == "file") {
                    url = *base;  // its host, path and query
                    url.write_fragment(std::nullopt);
                    if (c == '?') {
                        url.write_query("");
                        state = State::Query;
                    } else if (c == '#') {
                        url.write_fragment("");
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.write_query(std::nullopt);
                        if (!starts_with_windows_drive_letter(
                                input.substr(static_cast<std::size_t>(pointer)))) {
                            url.shorten_path();
                        } else {
                            url.clear_path(PathKind::List);
                        }
                        state = State::Path;
                        --pointer;
                    }
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#file-slash-state
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base != nullptr && base->scheme() == "file") {
                        url.write_host(base->host_kind(), base->host_serialized());
                        if (!starts_with_windows_drive_letter(
                                input.substr(static_cast<std::size_t>(pointer))) &&
                            !base->has_opaque_path() &&
                            is_normalized_windows_drive_letter(first_segment(*base))) {
                            url.push_path_segment(first_segment(*base));
                        }
                    }
                    state = State::Path;
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#file-host-state
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (!state_override && is_windows_drive_letter(span())) {
                        buffer = span();  // the path state's first segment
                        span_size = 0;
                        state = State::Path;
                    } else if (span_size == 0) {
                        url.write_host(HostKind::Empty, "");
                        if (state_override) return {};
                        state = State::PathStart;
                    } else {
                        TRY_VOID(url.write_parsed_host(span(), !special));
                        if (url.host_kind() == HostKind::Domain && url.host_serialized() == "localhost") {
                            url.write_host(HostKind::Empty, "");
                        }
                        if (state_override) return {};
                        span_size = 0;
                        state = State::PathStart;
                    }
                } else {
                    extend_span(pointer);
                }
                break;

            // https://url.spec.whatwg.org/#path-start-state
            case State::PathStart:
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (!state_override && c == '?') {
                    url.write_query("");
                    state = State::Query;
                } else if (!state_override && c == '#') {
                    url.write_fragment("");
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --pointer;
                } else if (state_override && !url.has_host()) {
                    url.push_path_segment("");
                }
                break;

            // https://url.spec.whatwg.org/#path-state
            case State::Path: {
                // One step per segment: its run of bytes, then its end, then on to the next
                // segment while a slash ends this one. `d` is the byte at `pointer`.
                int d = c;
                const auto& runs = kPathRuns[special][state_override.has_value()];
                for (;;) {
                    const bool slash = d == '/' || (special && d == '\\');
                    if (!slash && d != kEof && (state_override || (d != '?' && d != '#'))) {
                        // The rest of the segment. While the path ends the record's text, the
                        // segment is written there, after its "/", and stays if it is no dot
                        // segment; otherwise it goes to the buffer and is inserted.
                        char lead = '\0';  // the segment's "/", when it starts here
                        if (segment_start == std::string::npos && buffer.empty() &&
                            url.m_query_start == std::string::npos &&
                            url.m_fragment_start == std::string::npos) {
                            segment_start = url.m_text.size();
                            lead = '/';
                        }
                        const auto start = static_cast<std::size_t>(pointer);
                        const auto taken =
                            detail::append_run(segment_start != std::string::npos ? url.m_text : buffer,
                                               input.substr(start), runs, lead);
                        pointer = static_cast<std::ptrdiff_t>(start + taken);
                        d = pointer < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)])
                                        : kEof;
                        continue;  // `d` ends the segment now
                    }
                    const bool in_place = segment_start != std::string::npos;
                    const std::string_view segment =
                        in_place ? std::string_view(url.m_text).substr(segment_start + 1) : buffer;
                    // A dot segment is at most six bytes and starts with "." or "%".
                    const bool maybe_dot =
                        !segment.empty() && segment.size() <= 6 && (segment[0] == '.' || segment[0] == '%');
                    const bool double_dot = maybe_dot && is_double_dot(segment);
                    const bool single_dot = maybe_dot && is_single_dot(segment);
                    if (double_dot || single_dot) {
                        if (in_place) url.m_text.resize(segment_start);
                        if (double_dot) url.shorten_path();
                        if (!slash) url.push_path_segment("");
                    } else {
                        if (is_windows_drive_letter(segment) && url.scheme() == "file" &&
                            (in_place ? segment_start == url.m_path_start : url.path().empty())) {
                            (in_place ? url.m_text[segment_start + 2] : buffer[1]) = ':';
                        }
                        if (in_place)
                            url.fix_path_prefix();
                        else
                            url.push_path_segment(buffer);
                    }
                    buffer.clear();
                    segment_start = std::string::npos;
                    if (d == '?') {
                        url.write_query("");
                        state = State::Query;
                    }
                    if (d == '#') {
                        url.write_fragment("");
                        state = State::Fragment;
                    }
                    if (!slash) break;  // the end of the input, or a query's or fragment's start
                    ++pointer;
                    d = pointer < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)])
                                    : kEof;
                }
                break;
            }

            // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
            case State::OpaquePath:
                if (c == '?') {
                    url.write_query("");
                    state = State::Query;
                } else if (c == '#') {
                    url.write_fragment("");
                    state = State::Fragment;
                } else if (c == ' ') {
                    // A space before the query or fragment is encoded, so that removing them
                    // cannot leave a trailing space for the next parse to strip. ("%" and the
                    // space are outside the C0 control set: they go in as they are.)
                    auto next = remaining();
                    url.append_to_path(next.starts_with('?') || next.starts_with('#') ? "%20" : " ",
                                       EncodeSet::C0Control);
                } else if (c != kEof) {
                    // The run up to the next character this state looks at, in one step.
                    const auto start = static_cast<std::size_t>(pointer);
                    const auto stop = std::min(input.find_first_of("?# ", start), input.size());
                    url.append_to_path(input.substr(start, stop - start), EncodeSet::C0Control);
                    pointer = static_cast<std::ptrdiff_t>(stop) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#query-state
            case State::Query: {
                // The query up to its end in one step, and the fragment's start if one follows.
                const auto start = static_cast<std::size_t>(pointer);
                const auto stop = c == kEof || state_override
                                      ? input.size()
                                      : std::min(input.find('#', start), input.size());
                url.append_to_query(input.substr(start, stop - start),
                                    special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                pointer = static_cast<std::ptrdiff_t>(stop);
                if (stop < input.size()) {
                    url.write_fragment("");
                    state = State::Fragment;
                }
                break;
            }

            // https://url.spec.whatwg.org/#fragment-state
            case State::Fragment:
                if (c != kEof) {
                    // Everything up to the end of the input is fragment: one step.
                    url.append_to_fragment(input.substr(static_cast<std::size_t>(pointer)),
                                           EncodeSet::Fragment);
                    pointer = n - 1;
                }
                break;
        }
        if (pointer >= n) break;
        ++pointer;
    }
    return {};
}

}  // namespace detail

std::expected<void, ParseError> basic_parse(std::string_view input, URL& url, State state_override) {
    return detail::run_basic_parser(input, nullptr, url, state_override);
}

std::expected<URL, ParseError> parse(std::string_view input, const URL* base) {
    URL url;
    TRY_VOID(detail::run_basic_parser(input, base, url, std::nullopt));
    return url;
}

}  // namespace formats::url
