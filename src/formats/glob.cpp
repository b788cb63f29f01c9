/*
 * Compiles a wildcard pattern into a list of tokens in the constructor, then matches texts against
 * that list. `matches` walks text and tokens side by side and asks `token_matches` whether one
 * token accepts one byte. Stars are handled by `matches` itself, which remembers where the last
 * one stood.
 */
#include "formats/glob.h"

namespace formats {

Glob::Glob(std::string pattern) : m_source(std::move(pattern)) {
    const std::string& p = m_source;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '*') {
            // A run of stars becomes one token, since "**" accepts the same texts as "*".
            if (m_tokens.empty() || m_tokens.back().kind != Token::Kind::Star)
                m_tokens.push_back({Token::Kind::Star});
        } else if (c == '?') {
            m_tokens.push_back({Token::Kind::Any});
        } else if (c == '[') {
            Token set{Token::Kind::Set};
            std::size_t j = i + 1;
            if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
                set.negated = true;
                ++j;
            }
            // A "]" right after the opening (or its negation) belongs to the set.
            std::size_t first = j;
            bool closed = false;
            for (; j < p.size(); ++j) {
                if (p[j] == ']' && j != first) {
                    closed = true;
                    break;
                }
                char low = p[j];
                char high = low;
                // A dash makes a range only when a character other than "]" follows: "a-z" stores
                // the pair a, z, while in "[a-]" the dash is a member. A single character is
                // stored as a pair with itself.
                if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
                    high = p[j + 2];
                    j += 2;
                }
                set.ranges.push_back(low);
                set.ranges.push_back(high);
            }
            if (!closed) {
                // `i` stays at the bracket, so what follows is read again as ordinary pattern:
                // "[ab" gives three literals.
                m_tokens.push_back({Token::Kind::Literal, '['});
                continue;
            }
            m_tokens.push_back(std::move(set));
            i = j;
        } else {
            m_tokens.push_back({Token::Kind::Literal, c});
        }
    }
}

bool Glob::token_matches(const Token& token, char c) const {
    switch (token.kind) {
        case Token::Kind::Literal:
            return token.literal == c;
        case Token::Kind::Any:
            return true;
        case Token::Kind::Star:
            return false;
        case Token::Kind::Set: {
            bool in = false;
            // Compared as unsigned, so bytes above 0x7F rank after ASCII even where char is
            // signed.
            const auto byte = static_cast<unsigned char>(c);
            for (std::size_t k = 0; k + 1 < token.ranges.size(); k += 2) {
                if (byte >= static_cast<unsigned char>(token.ranges[k]) &&
                    byte <= static_cast<unsigned char>(token.ranges[k + 1])) {
                    in = true;
                }
            }
            return in != token.negated;
        }
    }
    return false;
}

bool Glob::matches(std::string_view text) const {
    // Greedy match with one backtrack point at the last star: linear for these patterns.
    std::size_t t = 0, k = 0;
    std::size_t star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (k < m_tokens.size() && m_tokens[k].kind == Token::Kind::Star) {
            star = k++;
            resume = t;
        } else if (k < m_tokens.size() && token_matches(m_tokens[k], text[t])) {
            ++k;
            ++t;
        } else if (star != std::string::npos) {
            // The last star takes one more byte and the tokens after it are tried again. For "*ab"
            // on "aab", the first try fails at the second "a"; `resume` becomes 1 and "ab" then
            // matches.
            k = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (k < m_tokens.size() && m_tokens[k].kind == Token::Kind::Star) ++k;
    return k == m_tokens.size();
}

}  // namespace formats
