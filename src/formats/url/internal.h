#pragma once

// Helpers shared by the URL library's translation units; not part of the interface.

#include "formats/url/url.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace formats::url::detail {

inline ParseError failure(std::string_view validation_error) {
    return ParseError{std::string(validation_error)};
}

constexpr bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alphanumeric(int c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
inline bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline int hex_value(int c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// https://url.spec.whatwg.org/#windows-drive-letter
inline bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
inline bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// Calls `word(at)` for each eight bytes of a run of `size` bytes, eight or more: at every
// multiple of eight, then at `size - 8` when `size` is not one, so that the last eight overlap
// those before them. The callers' work on a byte must not care whether it is done twice.
template <typename Word>
inline void for_each_word(std::size_t size, Word&& word) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) word(i);
    if (size % 8 != 0) word(size - 8);
}

// Copies `count` bytes, as words where there are eight or more and without a call: for the
// short runs a URL's parts are made of.
inline void copy_short(char* to, const char* from, std::size_t count) {
    if (count >= 8) {
        for_each_word(count, [&](std::size_t i) { std::memcpy(to + i, from + i, 8); });
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else {
        for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
    }
}

// A set of bytes as a table over them, so that a byte costs one load.
using ByteTable = std::array<bool, 256>;
constexpr ByteTable byte_table(std::string_view bytes) {
    ByteTable table{};
    for (char c : bytes) table[static_cast<unsigned char>(c)] = true;
    return table;
}

// https://url.spec.whatwg.org/#c0-control-percent-encode-set and the sets built on it, one
// table per set (in the order of EncodeSet).
using EncodeTable = ByteTable;
constexpr EncodeTable make_encode_table(std::string_view extra) {
    EncodeTable table = byte_table(extra);
    for (std::size_t c = 0; c < table.size(); ++c) table[c] = table[c] || c < 0x20 || c > 0x7E;
    return table;
}
inline constexpr std::array<EncodeTable, 8> kEncodeSets{
    make_encode_table(""),                                 // C0Control
    make_encode_table(" \"<>`"),                           // Fragment
    make_encode_table(" \"#<>"),                           // Query
    make_encode_table(" \"#<>'"),                          // SpecialQuery
    make_encode_table(" \"#<>?^`{}"),                      // Path
    make_encode_table(" \"#<>?^`{}/:;=@[\\]|"),            // Userinfo
    make_encode_table(" \"#<>?^`{}/:;=@[\\]|$%&+,"),       // Component
    make_encode_table(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~"),  // FormUrlencoded
};

// A byte's fate in a run that a parser state takes in one step: kept, percent-encoded, or
// the end of the run.
enum RunByte : std::uint8_t { kRunKeep, kRunEncode, kRunStop };
using RunTable = std::array<std::uint8_t, 256>;
constexpr RunTable make_run_table(EncodeSet set, std::string_view stops) {
    RunTable table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        table[c] = kEncodeSets[static_cast<std::size_t>(set)][c] ? kRunEncode : kRunKeep;
    }
    for (char c : stops) table[static_cast<unsigned char>(c)] = kRunStop;
    return table;
}

// Whether byte `c` of UTF-8 text is in `set`; every byte of a non-ASCII code point is.
bool in_encode_set(unsigned char c, EncodeSet set);
// Appends byte `c`, percent-encoded when it is in `set`.
void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set);
// Appends `input`, each byte percent-encoded when it is in `set`.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);
// Appends `lead` unless it is '\0', then `input` up to its first stop byte, percent-encoding
// the bytes the table marks so; returns how many bytes of `input` it took.
std::size_t append_run(std::string& out, std::string_view input, const RunTable& table, char lead = '\0');

// https://url.spec.whatwg.org/#host-parsing, appending the host's serialisation to `out`.
// On failure `out` is as it was.
std::expected<HostKind, ParseError> parse_host_into(std::string& out, std::string_view input, bool is_opaque);

// Domain to ASCII (https://url.spec.whatwg.org/#concept-domain-to-ascii), appending the
// result to `out`; on failure `out` is as it was.
std::expected<void, ParseError> append_domain_to_ascii(std::string& out, std::string_view domain,
                                                       Strictness strictness);

// Appends the host's serialisation (https://url.spec.whatwg.org/#host-serializing).
void append_host(std::string& out, const Host& host);

// Replaces every ill-formed UTF-8 sequence (surrogates included) with U+FFFD, as decoding
// into a scalar value string does.
std::string to_scalar_values(std::string_view input);
// Whether to_scalar_values would return `input` unchanged.
bool is_well_formed_utf8(std::string_view input);

}  // namespace formats::url::detail
