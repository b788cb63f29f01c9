#pragma once

// ASCII text helpers for protocol and file-format text (header names, key files, scripts with
// placeholders): no locale, no Unicode case rules.

#include <string>
#include <string_view>

namespace base {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with A-Z as a-z.
std::string lower(std::string_view text);

// Whether `a` and `b` are equal when A-Z and a-z are taken as the same.
bool ascii_iequal(std::string_view a, std::string_view b);

inline constexpr std::string_view kAsciiBlanks = " \t\r\n";

// `text` without the characters of `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks = kAsciiBlanks);

// Replaces every `from` in `text` by `to`, left to right; a replacement is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace base
