#pragma once

// Shell-style wildcard patterns over labels: "*" any run of characters, "?" one character,
// "[abc]", "[a-z]" and "[!abc]" one character of (or not of) a set; everything else matches
// itself, case-sensitively. Characters are bytes (labels are ASCII). A "[" with no closing
// "]" is a literal. Compiled once; matching allocates nothing.

#include <string>
#include <string_view>
#include <vector>

namespace formats {

class Glob {
  public:
    // Implicit, so tables of patterns can be written as text.
    Glob(std::string pattern);                                 // NOLINT(google-explicit-constructor)
    Glob(const char* pattern) : Glob(std::string(pattern)) {}  // NOLINT(google-explicit-constructor)

    bool matches(std::string_view text) const;
    const std::string& source() const { return m_source; }
    bool operator==(const Glob& other) const { return m_source == other.m_source; }

  private:
    struct Token {
        enum class Kind { Literal, Any, Star, Set } kind = Kind::Literal;
        char literal = 0;
        bool negated = false;
        std::string ranges = {};  // pairs of bytes: first, last
    };
    bool token_matches(const Token& token, char c) const;

    std::string m_source;
    std::vector<Token> m_tokens;
};

}  // namespace formats
