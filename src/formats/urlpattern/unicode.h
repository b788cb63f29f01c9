#pragma once

// Code-point helpers shared by the tokenizer, the parsers and the regular expression
// translator: UTF-8 decoding with replacement (what a USVString conversion does) and the
// identifier classes of ECMAScript.

#include <string>
#include <string_view>

namespace formats::urlpattern {

// Decodes UTF-8; every invalid or truncated sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view input);
std::string encode_utf8(std::u32string_view input);
void append_utf8(std::string& out, char32_t code_point);
// Replaces invalid UTF-8 with U+FFFD; valid input comes back unchanged.
std::string to_usv_string(std::string_view input);

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point: IdentifierStart for the
// first code point, IdentifierPart after it.
bool is_valid_name_code_point(char32_t code_point, bool first);

constexpr bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace formats::urlpattern
