/*
 * Declares the token kinds and the function that turns a pattern, already decoded to code points,
 * into a flat list of tokens or an error.
 */
#pragma once

// https://urlpattern.spec.whatwg.org/#tokenizing

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "formats/urlpattern/error.h"

namespace formats::urlpattern {

enum class TokenType {
    Open,
    Close,
    Regexp,
    Name,
    Char,
    EscapedChar,
    OtherModifier,
    Asterisk,
    End,
    InvalidChar
};

// The index counts code points while the value holds bytes, so the index is no offset into UTF-8
// text.
struct Token {
    TokenType type = TokenType::InvalidChar;
    std::size_t index = 0;  // position in the input, in code points
    std::string value;      // UTF-8
};

enum class TokenizePolicy { Strict, Lenient };

// https://urlpattern.spec.whatwg.org/#tokenize
std::expected<std::vector<Token>, Error> tokenize(std::u32string_view input, TokenizePolicy policy);

}  // namespace formats::urlpattern
