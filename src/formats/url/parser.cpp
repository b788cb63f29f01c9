// The basic URL parser: https://url.spec.whatwg.org/#concept-basic-url-parser
//
// The input is walked byte by byte over its UTF-8 form. Every code point the state machine
// looks at is ASCII, and every byte of a non-ASCII code point is in every percent-encode set,
// so this is the standard's walk over code points.

#include "base/try.h"
#include "formats/url/internal.h"

#include <algorithm>
#include <charconv>

namespace formats::url {
namespace {

using detail::failure;
using detail::is_ascii_alpha;

constexpr int kEof = -1;

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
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

std::vector<std::string>& segments(URL& url) {
    return std::get<std::vector<std::string>>(url.path);
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void shorten_path(URL& url) {
    auto& path = segments(url);
    if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
}

// How many segments the path that goes on at `pointer` may have: one more than its slashes
// (backslashes included), so that the path's list is allocated once.
std::size_t segment_estimate(std::string_view input, std::ptrdiff_t pointer) {
    auto rest = input.substr(static_cast<std::size_t>(std::max<std::ptrdiff_t>(pointer, 0)));
    std::size_t slashes = 0;
    for (char c : rest) {
        if (c == '?' || c == '#') break;
        if (c == '/' || c == '\\') ++slashes;
    }
    return 1 + slashes;
}

bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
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
    bool non_ascii = false, tab_or_newline = false;
    for (char c : input) {
        non_ascii |= static_cast<unsigned char>(c) >= 0x80;
        tab_or_newline |= is_tab_or_newline(c);
    }
    if (non_ascii && !is_well_formed_utf8(input)) {
        storage = to_scalar_values(input);
        input = storage;
    }
    if (!state_override) {
        auto first = std::find_if_not(input.begin(), input.end(), is_c0_control_or_space);
        auto last = std::find_if_not(input.rbegin(), input.rend(), is_c0_control_or_space).base();
        input = first < last ? input.substr(static_cast<std::size_t>(first - input.begin()),
                                            static_cast<std::size_t>(last - first))
                             : std::string_view();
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
    auto set_scheme = [&](std::string_view scheme) {
        url.scheme = scheme;
        special = is_special_scheme(url.scheme);
    };
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    std::ptrdiff_t pointer = 0;
    auto remaining = [&]() -> std::string_view {
        return pointer + 1 < n ? std::string_view(input).substr(static_cast<std::size_t>(pointer + 1))
                               : std::string_view();
    };
    auto fail = [](std::string_view name) { return std::unexpected(failure(name)); };

    for (;;) {
        const int c =
            pointer < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)]) : kEof;
        switch (state) {
            // https://url.spec.whatwg.org/#scheme-start-state
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer += ascii_lower(static_cast<char>(c));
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
                if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                    buffer += ascii_lower(static_cast<char>(c));
                } else if (c == ':') {
                    if (state_override) {
                        if (special != is_special_scheme(buffer)) return {};
                        if ((url.includes_credentials() || url.port) && buffer == "file") return {};
                        if (url.scheme == "file" && url.host && std::holds_alternative<EmptyHost>(*url.host))
                            return {};
                    }
                    set_scheme(buffer);
                    if (state_override) {
                        if (url.port && url.port == default_port(url.scheme)) url.port.reset();
                        return {};
                    }
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (special && base != nullptr && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (special) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining().starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        url.path = std::string();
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
                    set_scheme(base->scheme);
                    url.path = base->path;
                    url.query = base->query;
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (base->scheme != "file") {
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
                set_scheme(base->scheme);
                if (c == '/' || (special && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        shorten_path(url);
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
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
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
                if (c == '@') {
                    if (at_sign_seen) (password_token_seen ? url.password : url.username) += "%40";
                    at_sign_seen = true;
                    for (char b : span()) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_percent_encoded(password_token_seen ? url.password : url.username,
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
                    auto stop = static_cast<std::size_t>(pointer) + 1;
                    for (; stop < input.size(); ++stop) {
                        const char d = input[stop];
                        if (d == '@' || d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
                    }
                    extend_span(pointer);
                    span_size += stop - static_cast<std::size_t>(pointer) - 1;
                    pointer = static_cast<std::ptrdiff_t>(stop) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#host-state
            case State::Host:
            case State::Hostname:
                if (state_override && url.scheme == "file") {
                    --pointer;
                    state = State::FileHost;
                } else if (c == ':' && !inside_brackets) {
                    if (span_size == 0) return fail("host-missing");
                    if (state_override == State::Hostname) return fail("host-invalid-code-point");
                    url.host = TRY(parse_host(span(), !special));
                    span_size = 0;
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
                    if (special && span_size == 0) return fail("host-missing");
                    if (state_override && span_size == 0 && (url.includes_credentials() || url.port))
                        return {};
                    url.host = TRY(parse_host(span(), !special));
                    span_size = 0;
                    state = State::PathStart;
                    if (state_override) return {};
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    extend_span(pointer);
                    // The run of plain host characters that follows, in one step.
                    auto stop = static_cast<std::size_t>(pointer) + 1;
                    for (; stop < input.size(); ++stop) {
                        const char d = input[stop];
                        if (d == ':' || d == '/' || d == '?' || d == '#' || d == '[' || d == ']' ||
                            (special && d == '\\'))
                            break;
                    }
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
                        if (default_port(url.scheme) == port)
                            url.port.reset();
                        else
                            url.port = port;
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
                url.host = EmptyHost{};
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base != nullptr && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(
                                input.substr(static_cast<std::size_t>(pointer)))) {
                            shorten_path(url);
                        } else {
                            url.path = std::vector<std::string>{};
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
                    if (base != nullptr && base->scheme == "file") {
                        url.host = base->host;
                        const auto* base_path = std::get_if<std::vector<std::string>>(&base->path);
                        if (!starts_with_windows_drive_letter(
                                input.substr(static_cast<std::size_t>(pointer))) &&
                            base_path != nullptr && !base_path->empty() &&
                            is_normalized_windows_drive_letter(base_path->front())) {
                            segments(url).push_back(base_path->front());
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
                        url.host = EmptyHost{};
                        if (state_override) return {};
                        state = State::PathStart;
                    } else {
                        auto host = TRY(parse_host(span(), !special));
                        if (const auto* domain = std::get_if<Domain>(&host);
                            domain && domain->value == "localhost") {
                            host = EmptyHost{};
                        }
                        url.host = std::move(host);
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
                    url.query = std::string();
                    state = State::Query;
                } else if (!state_override && c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --pointer;
                } else if (state_override && !url.host) {
                    segments(url).emplace_back();
                }
                break;

            // https://url.spec.whatwg.org/#path-state
            case State::Path:
                if (c == kEof || c == '/' || (special && c == '\\') ||
                    (!state_override && (c == '?' || c == '#'))) {
                    const bool slash = c == '/' || (special && c == '\\');
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) segments(url).emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        segments(url).emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        if (url.scheme == "file" && segments(url).empty() &&
                            is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        auto& path = segments(url);
                        if (path.capacity() == 0) path.reserve(segment_estimate(input, pointer));
                        path.push_back(std::move(buffer));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    }
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    // The rest of the segment in one step.
                    const auto start = static_cast<std::size_t>(pointer);
                    auto stop = start + 1;
                    for (; stop < input.size(); ++stop) {
                        const char d = input[stop];
                        if (d == '/' || (special && d == '\\') || (!state_override && (d == '?' || d == '#')))
                            break;
                    }
                    append_percent_encoded(buffer, input.substr(start, stop - start), EncodeSet::Path);
                    pointer = static_cast<std::ptrdiff_t>(stop) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
            case State::OpaquePath:
                if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c == ' ') {
                    // A space before the query or fragment is encoded, so that removing them
                    // cannot leave a trailing space for the next parse to strip.
                    auto next = remaining();
                    std::get<std::string>(url.path) +=
                        next.starts_with('?') || next.starts_with('#') ? "%20" : " ";
                } else if (c != kEof) {
                    append_percent_encoded(std::get<std::string>(url.path), static_cast<unsigned char>(c),
                                           EncodeSet::C0Control);
                }
                break;

            // https://url.spec.whatwg.org/#query-state
            case State::Query:
                if ((!state_override && c == '#') || c == kEof) {
                    if (!url.query) url.query = std::string();
                    append_percent_encoded(*url.query, span(),
                                           special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    span_size = 0;
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else if (c != kEof) {
                    extend_span(pointer);
                }
                break;

            // https://url.spec.whatwg.org/#fragment-state
            case State::Fragment:
                if (c != kEof) {
                    // Everything up to the end of the input is fragment: one step.
                    if (!url.fragment) url.fragment = std::string();
                    append_percent_encoded(*url.fragment, input.substr(static_cast<std::size_t>(pointer)),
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
