/*
 * Splits a pattern, given as code points, into tokens and closes the list with an End token. The
 * main loop looks at the code point at index, scans ahead with next_index where a name or a group
 * needs it, and lets add_token store the token and move index on. Errors go through
 * tokenizing_error, which either stops the run or records an InvalidChar token, depending on the
 * policy. Positions count code points, not bytes.
 */
#include "formats/urlpattern/tokenizer.h"
#include "base/try.h"

#include "formats/urlpattern/unicode.h"

namespace formats::urlpattern {

namespace {

struct Tokenizer {
    std::u32string_view input;
    TokenizePolicy policy;
    std::vector<Token> tokens;
    // index is the start of the current token and moves only in add_token; next_index is the next
    // code point to read and may run ahead of it.
    std::size_t index = 0;
    std::size_t next_index = 0;
    char32_t code_point = 0;

    // Does not check the end of the input; callers make sure that next_index is below its size.
    void get_next_code_point() { code_point = input[next_index++]; }
    void seek_and_get_next_code_point(std::size_t position) {
        next_index = position;
        get_next_code_point();
    }

    void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                   std::size_t value_length) {
        // The token records index before it moves, so its position is where the token starts, even
        // when the value starts later, as after ":" or "(".
        tokens.push_back({type, index, encode_utf8(input.substr(value_position, value_length))});
        index = next_position;
    }
    void add_token_with_default_length(TokenType type, std::size_t next_position,
                                       std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, next_index, index);
    }

    // https://urlpattern.spec.whatwg.org/#process-a-tokenizing-error
    std::expected<void, Error> tokenizing_error(std::size_t next_position, std::size_t value_position,
                                                std::string_view what) {
        if (policy == TokenizePolicy::Strict) {
            return std::unexpected(Error{ErrorKind::Tokenize, std::string(what) + " at position " +
                                                                  std::to_string(value_position) + " of '" +
                                                                  encode_utf8(input) + "'"});
        }
        // Moving index to next_position lets the scan go on, so callers just continue after a
        // tolerated error.
        add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
        return {};
    }
};

}  // namespace

// https://urlpattern.spec.whatwg.org/#tokenize
std::expected<std::vector<Token>, Error> tokenize(std::u32string_view input, TokenizePolicy policy) {
    Tokenizer t{input, policy, {}};
    while (t.index < input.size()) {
        t.seek_and_get_next_code_point(t.index);
        if (t.code_point == '*') {
            t.add_token_with_default_position_and_length(TokenType::Asterisk);
            continue;
        }
        if (t.code_point == '+' || t.code_point == '?') {
            t.add_token_with_default_position_and_length(TokenType::OtherModifier);
            continue;
        }
        if (t.code_point == '\\') {
            if (t.index == input.size() - 1) {
                TRY_VOID(t.tokenizing_error(t.next_index, t.index, "trailing escape"));
                continue;
            }
            // The value leaves out the backslash: "\*" gives an EscapedChar token with the value
            // "*", positioned at the backslash.
            std::size_t escaped_index = t.next_index;
            t.get_next_code_point();
            t.add_token(TokenType::EscapedChar, t.next_index, escaped_index, t.next_index - escaped_index);
            continue;
        }
        if (t.code_point == '{') {
            t.add_token_with_default_position_and_length(TokenType::Open);
            continue;
        }
        if (t.code_point == '}') {
            t.add_token_with_default_position_and_length(TokenType::Close);
            continue;
        }
        if (t.code_point == ':') {
            std::size_t name_position = t.next_index;
            std::size_t name_start = name_position;
            while (name_position < input.size()) {
                t.seek_and_get_next_code_point(name_position);
                // The code point that stops the name has already been read, so next_index is one
                // too far and name_position marks the end. For ":id/" the name runs from 1 to 3,
                // and scanning resumes at the slash.
                if (!is_valid_name_code_point(t.code_point, name_position == name_start)) break;
                name_position = t.next_index;
            }
            if (name_position <= name_start) {
                TRY_VOID(t.tokenizing_error(name_start, t.index, "missing parameter name"));
                continue;
            }
            t.add_token_with_default_length(TokenType::Name, name_position, name_start);
            continue;
        }
        if (t.code_point == '(') {
            // Counts open parentheses, so the inner ")" of "(a(?:b)c)" does not end the group.
            std::size_t depth = 1;
            std::size_t regexp_position = t.next_index;
            std::size_t regexp_start = regexp_position;
            const char* failure = nullptr;
            while (regexp_position < input.size()) {
                t.seek_and_get_next_code_point(regexp_position);
                if (t.code_point >= 0x80) {
                    failure = "non-ASCII character in a regular expression group";
                    break;
                }
                // The generated expression puts the text straight after "(", where a leading "?"
                // would turn the capture into another kind of group.
                if (regexp_position == regexp_start && t.code_point == '?') {
                    failure = "regular expression group starting with '?'";
                    break;
                }
                if (t.code_point == '\\') {
                    if (regexp_position == input.size() - 1) {
                        failure = "trailing escape in a regular expression group";
                        break;
                    }
                    // The escaped character is consumed here, so "\)" does not close the group and
                    // "\(" does not deepen it.
                    t.get_next_code_point();
                    if (t.code_point >= 0x80) {
                        failure = "non-ASCII character in a regular expression group";
                        break;
                    }
                    regexp_position = t.next_index;
                    continue;
                }
                if (t.code_point == ')') {
                    if (--depth == 0) {
                        regexp_position = t.next_index;
                        break;
                    }
                } else if (t.code_point == '(') {
                    ++depth;
                    if (regexp_position == input.size() - 1) {
                        failure = "unterminated regular expression group";
                        break;
                    }
                    std::size_t temporary_position = t.next_index;
                    t.get_next_code_point();
                    // A plain inner group would capture and shift the numbers of later parts, so
                    // after an inner "(" only "?" is accepted.
                    if (t.code_point != '?') {
                        failure = "capturing group inside a regular expression group";
                        break;
                    }
                    // Steps back to the "?", which was only looked at; the next round reads it as
                    // an ordinary character.
                    t.next_index = temporary_position;
                }
                regexp_position = t.next_index;
            }
            if (failure) {
                // When the policy tolerates the error, only the "(" becomes an InvalidChar token
                // and the text after it is tokenized afresh.
                TRY_VOID(t.tokenizing_error(regexp_start, t.index, failure));
                continue;
            }
            if (depth != 0) {
                TRY_VOID(t.tokenizing_error(regexp_start, t.index, "unterminated regular expression group"));
                continue;
            }
            // regexp_position is just past the closing parenthesis, which the 1 takes off. For
            // "(ab)" that is 4 - 1 - 1 = 2.
            std::size_t regexp_length = regexp_position - regexp_start - 1;
            if (regexp_length == 0) {
                TRY_VOID(t.tokenizing_error(regexp_start, t.index, "empty regular expression group"));
                continue;
            }
            t.add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
            continue;
        }
        t.add_token_with_default_position_and_length(TokenType::Char);
    }
    // An empty token at the end of the input, added even for an empty pattern. The parser relies
    // on it to stop without checking bounds.
    t.add_token_with_default_length(TokenType::End, t.index, t.index);
    return std::move(t.tokens);
}

}  // namespace formats::urlpattern
