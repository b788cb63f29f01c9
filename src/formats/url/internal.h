#pragma once

// Helpers shared by the URL library's translation units; not part of the interface.

#include "formats/url/url.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace formats::url::detail {

inline ParseError failure(std::string_view validation_error) {
    return ParseError{std::string(validation_error)};
}

inline bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_alphanumeric(int c) {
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

// Whether byte `c` of UTF-8 text is in `set`; every byte of a non-ASCII code point is.
bool in_encode_set(unsigned char c, EncodeSet set);
// Appends byte `c`, percent-encoded when it is in `set`.
void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set);
// Appends `input`, each byte percent-encoded when it is in `set`.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);
// Appends `input` up to the first byte for which `stop` is true, each byte percent-encoded
// when it is in `set`; returns how many bytes of `input` it took.
std::size_t append_percent_encoded_until(std::string& out, std::string_view input, EncodeSet set,
                                         const std::array<bool, 256>& stop);

// https://url.spec.whatwg.org/#host-parsing, appending the host's serialisation to `out`.
// On failure `out` is as it was.
std::expected<HostKind, ParseError> parse_host_into(std::string& out, std::string_view input, bool is_opaque);

// Appends the host's serialisation (https://url.spec.whatwg.org/#host-serializing).
void append_host(std::string& out, const Host& host);

// Replaces every ill-formed UTF-8 sequence (surrogates included) with U+FFFD, as decoding
// into a scalar value string does.
std::string to_scalar_values(std::string_view input);
// Whether to_scalar_values would return `input` unchanged.
bool is_well_formed_utf8(std::string_view input);

}  // namespace formats::url::detail
