// Hosts: https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)

#include "base/try.h"
#include "formats/url/internal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace formats::url {
namespace {

using detail::failure;

// https://url.spec.whatwg.org/#forbidden-host-code-point and
// https://url.spec.whatwg.org/#forbidden-domain-code-point, as tables over bytes.
using detail::ByteTable;
constexpr ByteTable kForbiddenHost = detail::byte_table(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18));
constexpr ByteTable kForbiddenDomain = [] {
    ByteTable table = kForbiddenHost;
    for (std::size_t c = 0; c <= 0x1F; ++c) table[c] = true;
    table['%'] = true;
    table[0x7F] = true;
    return table;
}();

bool is_forbidden_host_code_point(char c) {
    return kForbiddenHost[static_cast<unsigned char>(c)];
}
bool is_forbidden_domain_code_point(char c) {
    return kForbiddenDomain[static_cast<unsigned char>(c)];
}

// https://url.spec.whatwg.org/#ipv4-number-parser; values above 2^32 saturate, which is
// enough to reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && detail::is_ascii_hex_digit(c))
            digit = detail::hex_value(c);
        else if (detail::is_ascii_digit(c) && c - '0' < radix)
            digit = c - '0';
        else
            return std::nullopt;
        value = std::min<std::uint64_t>(
            value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
            std::uint64_t{1} << 40);
    }
    return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
    // The last part, not counting one empty part at the end.
    if (input.empty()) return false;
    if (input.back() == '.') input.remove_suffix(1);
    const auto dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // Every number starts with a digit ("0x" ones too).
    if (last.empty() || !detail::is_ascii_digit(last.front())) return false;
    if (std::all_of(last.begin(), last.end(), detail::is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::expected<Host, ParseError> parse_ipv4(std::string_view input) {
    if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    bool non_numeric = false;
    for (std::size_t start = 0;;) {
        const auto dot = input.find('.', start);
        const auto part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (count == numbers.size()) return std::unexpected(failure("IPv4-too-many-parts"));
        auto n = parse_ipv4_number(part);
        // The standard counts the parts before it looks at them.
        if (!n) non_numeric = true;
        numbers[count++] = n.value_or(0);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (non_numeric) return std::unexpected(failure("IPv4-non-numeric-part"));
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::unexpected(failure("IPv4-out-of-range-part"));
    }
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) return std::unexpected(failure("IPv4-out-of-range-part"));
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return IPv4{static_cast<std::uint32_t>(ipv4)};
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::expected<Host, ParseError> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    auto c = [&]() -> int {
        return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : -1;
    };
    auto fail = [](std::string_view name) { return std::unexpected(failure(name)); };

    if (c() == ':') {
        if (pointer + 1 >= input.size() || input[pointer + 1] != ':') return fail("IPv6-invalid-compression");
        pointer += 2;
        compress = ++piece_index;
    }
    while (c() != -1) {
        if (piece_index == 8) return fail("IPv6-too-many-pieces");
        if (c() == ':') {
            if (compress) return fail("IPv6-multiple-compression");
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && detail::is_ascii_hex_digit(c())) {
            value = value * 0x10 + static_cast<unsigned>(detail::hex_value(c()));
            ++pointer;
            ++length;
        }
        if (c() == '.') {
            if (length == 0) return fail("IPv4-in-IPv6-invalid-code-point");
            pointer -= length;
            if (piece_index > 6) return fail("IPv4-in-IPv6-too-many-pieces");
            int numbers_seen = 0;
            while (c() != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return fail("IPv4-in-IPv6-invalid-code-point");
                }
                if (!detail::is_ascii_digit(c())) return fail("IPv4-in-IPv6-invalid-code-point");
                while (detail::is_ascii_digit(c())) {
                    auto number = static_cast<unsigned>(c() - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return fail("IPv4-in-IPv6-invalid-code-point");
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return fail("IPv4-in-IPv6-out-of-range-part");
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return fail("IPv4-in-IPv6-too-few-parts");
            break;
        } else if (c() == ':') {
            ++pointer;
            if (c() == -1) return fail("IPv6-invalid-code-point");
        } else if (c() != -1) {
            return fail("IPv6-invalid-code-point");
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return fail("IPv6-too-few-pieces");
    }
    return IPv6{address};
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
void append_ipv6(std::string& output, const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j == i ? i + 1 : j;
    }
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            output += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char piece[4];
        auto end = std::to_chars(piece, piece + sizeof piece, address[i], 16).ptr;
        output.append(piece, end);
        if (i != 7) output += ':';
    }
}

// An ASCII host with no percent sign is its own domain lowercased: percent-decoding and the
// UTF-8 repair change nothing, and domain to ASCII only lowercases an ASCII domain (see
// domain_to_ascii). This spares the general path's three copies. Appends that domain, and
// looks for forbidden domain code points on the way, in one pass; appends nothing for a host
// that is not plain ASCII.
enum class Plain { Domain, Forbidden, No };
enum HostByte : std::uint8_t { kForbidden = 1, kNotPlain = 2 };
constexpr std::array<std::uint8_t, 256> kHostBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        if (c >= 0x80 || c == '%')
            table[c] = kNotPlain;
        else if (kForbiddenDomain[c])
            table[c] = kForbidden;
    }
    return table;
}();

// Whether all eight bytes of `w` are lowercase ASCII letters, digits, "-" or ".", what most
// of a domain is made of and needs neither lowering nor a closer look. For bytes below 0x80,
// adding 0x80 - x to a byte sets its top bit exactly when it is x or more, with no carry
// into the next byte.
constexpr bool all_plain_lower(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    if ((w & kHighs) != 0) return false;
    auto at_least = [w](std::uint8_t x) { return (w + kOnes * (0x80 - x)) & kHighs; };
    const std::uint64_t letters = at_least('a') & ~at_least('z' + 1);
    const std::uint64_t digits = at_least('0') & ~at_least('9' + 1);
    const std::uint64_t dash_dot = at_least('-') & ~at_least('.' + 1);
    return (letters | digits | dash_dot) == kHighs;
}

Plain append_plain_ascii_domain(std::string& out, std::string_view input) {
    const auto start = out.size();
    const std::size_t size = input.size();
    std::uint8_t seen = 0;
    // (The size asked for is returned as it is: libstdc++ 12 passes the operation the
    // capacity it grew to instead.)
    out.resize_and_overwrite(start + size, [&](char* text, std::size_t) {
        char* to = text + start;
        // Bytes [from, from + count) of the copy lowered and looked up; doing it twice to a
        // byte changes nothing, so the last eight may overlap those before them.
        auto bytewise = [&](std::size_t from, std::size_t count) {
            for (std::size_t i = from; i < from + count; ++i) {
                const auto c = static_cast<unsigned char>(to[i]);
                seen |= kHostBytes[c];
                to[i] = static_cast<char>(c | (static_cast<unsigned>(c - 'A') < 26 ? 0x20 : 0));
            }
        };
        // Eight bytes copied as one word, and looked at byte by byte only when they need it.
        auto word = [&](std::size_t from) {
            std::uint64_t w;
            std::memcpy(&w, input.data() + from, 8);
            std::memcpy(to + from, &w, 8);
            if (!all_plain_lower(w)) bytewise(from, 8);
        };
        if (size >= 8) {
            detail::for_each_word(size, word);
        } else {
            std::memcpy(to, input.data(), size);
            bytewise(0, size);
        }
        return start + size;
    });
    if (seen & kNotPlain) {
        out.resize(start);
        return Plain::No;
    }
    return seen & kForbidden ? Plain::Forbidden : Plain::Domain;
}

// Host parsing that appends the host's serialisation to `out`, and says what kind it is.
std::expected<HostKind, ParseError> parse_host_text(std::string& out, std::string_view input,
                                                    bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::unexpected(failure("IPv6-unclosed"));
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(std::move(address).error());
        detail::append_host(out, *address);
        return HostKind::IPv6;
    }
    if (is_opaque) {
        // https://url.spec.whatwg.org/#concept-opaque-host-parser
        if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) {
            return std::unexpected(failure("host-invalid-code-point"));
        }
        // The standard's hosts are strings, and the empty one is the empty host.
        if (input.empty()) return HostKind::Empty;
        detail::append_percent_encoded(out, input, EncodeSet::C0Control);
        return HostKind::Opaque;
    }
    if (input.empty()) return std::unexpected(failure("host-missing"));
    const auto start = out.size();
    const Plain plain = append_plain_ascii_domain(out, input);
    if (plain == Plain::No) {
        // Decoded and repaired only where that changes something: the parser's input is
        // already well-formed UTF-8, and most hosts have no "%".
        std::string decoded;
        std::string_view domain = input;
        if (domain.find('%') != std::string_view::npos) {
            decoded = percent_decode(domain);
            domain = decoded;
        }
        if (!detail::is_well_formed_utf8(domain)) {
            decoded = detail::to_scalar_values(domain);
            domain = decoded;
        }
        TRY_VOID(detail::append_domain_to_ascii(out, domain, Strictness::Lenient));
    }
    const auto domain = std::string_view(out).substr(start);
    if (plain == Plain::Forbidden ||
        (plain == Plain::No && std::any_of(domain.begin(), domain.end(),
                                           [](char c) { return is_forbidden_domain_code_point(c); }))) {
        out.resize(start);
        return std::unexpected(failure("domain-invalid-code-point"));
    }
    if (ends_in_a_number(domain)) {
        auto address = parse_ipv4(domain);
        out.resize(start);
        if (!address) return std::unexpected(std::move(address).error());
        detail::append_host(out, *address);
        return HostKind::IPv4;
    }
    return HostKind::Domain;
}

}  // namespace

// https://url.spec.whatwg.org/#host-parsing
std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque) {
    std::string text;
    auto kind = parse_host_text(text, input, is_opaque);
    if (!kind) return std::unexpected(std::move(kind).error());
    switch (*kind) {
        case HostKind::Domain:
            return Domain{std::move(text)};
        case HostKind::Opaque:
            return OpaqueHost{std::move(text)};
        case HostKind::IPv4:
            return parse_ipv4(text);  // the address's own serialisation parses back to it
        case HostKind::IPv6:
            return parse_ipv6(std::string_view(text).substr(1, text.size() - 2));
        case HostKind::Empty:
        case HostKind::None:
            break;
    }
    return EmptyHost{};
}

std::expected<HostKind, ParseError> detail::parse_host_into(std::string& out, std::string_view input,
                                                            bool is_opaque) {
    return parse_host_text(out, input, is_opaque);
}

// https://url.spec.whatwg.org/#host-serializing
std::string serialize_host(const Host& host) {
    std::string text;
    detail::append_host(text, host);
    return text;
}

void detail::append_host(std::string& out, const Host& host) {
    if (const auto* domain = std::get_if<Domain>(&host)) {
        out += domain->value;
    } else if (const auto* opaque = std::get_if<OpaqueHost>(&host)) {
        out += opaque->value;
    } else if (const auto* ipv6 = std::get_if<IPv6>(&host)) {
        out += '[';
        append_ipv6(out, ipv6->pieces);
        out += ']';
    } else if (const auto* ipv4 = std::get_if<IPv4>(&host)) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            char digits[3];
            auto end = std::to_chars(digits, digits + sizeof digits, (ipv4->value >> shift) & 0xFF).ptr;
            out.append(digits, end);
            if (shift != 0) out += '.';
        }
    }
}

}  // namespace formats::url
