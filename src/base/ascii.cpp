/*
 * Text helpers that change or compare only ASCII letters; other bytes, including those of UTF-8
 * sequences, pass through as they are.
 */
#include "base/ascii.h"

#include <algorithm>

namespace base {

std::string lower(std::string_view text) {
    std::string result(text);
    for (auto& c : result) c = ascii_lower(c);
    return result;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view text, std::string_view blanks) {
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // An empty `from` matches at every position, so the loop would not end.
    if (from.empty()) return;
    // With "a" replaced by "aa", "aba" becomes "aabaa".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace base
