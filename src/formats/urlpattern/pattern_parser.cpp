/*
 * Turns a pattern string into a list of parts, and turns such a list back into a regular
 * expression or a pattern string. parse_pattern_string tokenizes strictly, then walks the tokens
 * through PatternParser, which gathers literal text in pending_fixed_value until a group or the
 * end flushes it through the encoding callback. Wildcard parts carry no expression of their own,
 * so the generators rebuild it from the options and need the same options as the parse.
 */
#include "formats/urlpattern/pattern_parser.h"
#include "base/try.h"

#include "formats/urlpattern/tokenizer.h"
#include "formats/urlpattern/unicode.h"

namespace formats::urlpattern {

namespace {

constexpr std::string_view kFullWildcardRegexpValue = ".*";

std::string modifier_to_string(PartModifier modifier) {
    switch (modifier) {
        case PartModifier::ZeroOrMore:
            return "*";
        case PartModifier::Optional:
            return "?";
        case PartModifier::OneOrMore:
            return "+";
        case PartModifier::None:
            break;
    }
    return "";
}

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string segment_wildcard_regexp(const Options& options) {
    // With the delimiter "/" this gives "[^\/]+?". An empty delimiter gives "[^]+?", which in
    // ECMAScript matches one or more of any character, as few as possible.
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

char32_t first_code_point(std::string_view text) {
    auto decoded = decode_utf8(text);
    return decoded.empty() ? 0 : decoded.front();
}

char32_t last_code_point(std::string_view text) {
    auto decoded = decode_utf8(text);
    return decoded.empty() ? 0 : decoded.back();
}

// Capture groups a user-written regular expression opens itself. The tokenizer admits only
// groups that start with "(?", so those are the named groups "(?<name>".
int count_named_groups(std::string_view regexp) {
    int count = 0;
    // Brackets are counted by depth rather than by a flag, because "v"-mode character classes can
    // nest. A parenthesis inside a class is a plain character and opens no group.
    int class_depth = 0;
    for (std::size_t i = 0; i < regexp.size(); ++i) {
        char c = regexp[i];
        if (c == '\\') {
            // Skips the escaped character, so "\(" opens no group and "\[" opens no class.
            ++i;
        } else if (c == '[') {
            ++class_depth;
        } else if (c == ']' && class_depth > 0) {
            // "(?<=" and "(?<!" are lookbehinds, which capture nothing. For "(?<y>a)(?<=b)" the
            // count is 1.
            --class_depth;
        } else if (c == '(' && class_depth == 0 && regexp.substr(i, 3) == "(?<" && i + 3 < regexp.size() &&
                   regexp[i + 3] != '=' && regexp[i + 3] != '!') {
            ++count;
        }
    }
    return count;
}

// State of one parse. It holds a view of the input and a reference to the callback, so it must not
// outlive the arguments of parse_pattern_string. Token pointers handed out by the methods point
// into tokens, which must not grow or shrink during the parse.
struct PatternParser {
    std::string_view input;
    std::vector<Token> tokens;
    const EncodingCallback& encode;
    std::string segment_wildcard;
    std::vector<Part> parts;
    std::string pending_fixed_value;
    std::size_t index = 0;
    int next_numeric_name = 0;

    const Token* try_consume(TokenType type) {
        // There is no bounds check: the token list ends with an End token, and nothing is consumed
        // after it within the same round of the main loop.
        const Token& next = tokens[index];
        if (next.type != type) return nullptr;
        ++index;
        return &next;
    }
    const Token* try_consume_modifier() {
        if (auto* token = try_consume(TokenType::OtherModifier)) return token;
        return try_consume(TokenType::Asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = try_consume(TokenType::Regexp);
        // An asterisk straight after a name is left for try_consume_modifier. So ":a*" is a
        // repeated group named "a", not a name followed by a wildcard.
        if (!name_token && !token) token = try_consume(TokenType::Asterisk);
        return token;
    }
    std::expected<void, Error> consume_required(TokenType type) {
        if (try_consume(type)) return {};
        const Token& at = tokens[index];
        const std::string what =
            at.type == TokenType::End ? "unexpected end" : "unexpected '" + at.value + "'";
        return std::unexpected(Error{ErrorKind::Parse, what + " at position " + std::to_string(at.index) +
                                                           " of '" + std::string(input) + "'"});
    }
    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* token = try_consume(TokenType::Char);
            if (!token) token = try_consume(TokenType::EscapedChar);
            if (!token) break;
            result += token->value;
        }
        return result;
    }

    std::expected<void, Error> maybe_add_part_from_pending_fixed_value() {
        // Without this check two groups in a row would get an empty text part between them.
        if (pending_fixed_value.empty()) return {};
        // The whole run of literal text is encoded in one call, so the callback sees it together
        // and not character by character.
        auto encoded = TRY(encode(pending_fixed_value));
        pending_fixed_value.clear();
        parts.push_back({PartType::FixedText, std::move(encoded), PartModifier::None, "", "", ""});
        return {};
    }

    bool is_duplicate_name(std::string_view name) const {
        for (const Part& part : parts) {
            if (part.name == name) return true;
        }
        return false;
    }

    // https://urlpattern.spec.whatwg.org/#add-a-part
    std::expected<void, Error> add_part(std::string prefix, const Token* name_token,
                                        const Token* regexp_or_wildcard, std::string suffix,
                                        const Token* modifier_token) {
        PartModifier modifier = PartModifier::None;
        if (modifier_token) {
            if (modifier_token->value == "?")
                modifier = PartModifier::Optional;
            else if (modifier_token->value == "*")
                modifier = PartModifier::ZeroOrMore;
            else if (modifier_token->value == "+")
                modifier = PartModifier::OneOrMore;
        }
        // Braces without a group or modifier only add literal text. "a{b}c" collects "a", then
        // "ab", then "abc", and ends as a single FixedText part.
        if (!name_token && !regexp_or_wildcard && modifier == PartModifier::None) {
            pending_fixed_value += prefix;
            return {};
        }
        // The text before this part has to enter the list first, or the order of the parts would
        // no longer follow the pattern.
        if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return r;
        if (!name_token && !regexp_or_wildcard) {
            // "{}?" has nothing to repeat, so it leaves no part behind.
            if (prefix.empty()) return {};
            auto encoded = TRY(encode(prefix));
            parts.push_back({PartType::FixedText, std::move(encoded), modifier, "", "", ""});
            return {};
        }
        std::string regexp_value;
        if (!regexp_or_wildcard)
            regexp_value = segment_wildcard;
        else if (regexp_or_wildcard->type == TokenType::Asterisk)
            regexp_value = kFullWildcardRegexpValue;
        else
            regexp_value = regexp_or_wildcard->value;
        PartType type = PartType::Regexp;
        // An expression spelled out by the user that equals a wildcard becomes that wildcard:
        // "(.*)" gives the same part type as "*". The value is cleared because the generators
        // derive it from the type.
        if (regexp_value == segment_wildcard) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcardRegexpValue) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token) {
            name = name_token->value;
        } else if (regexp_or_wildcard) {
            name = std::to_string(next_numeric_name++);
        }
        if (is_duplicate_name(name)) {
            return std::unexpected(Error{ErrorKind::Parse, "duplicate group name '" + name + "'"});
        }
        auto encoded_prefix = TRY(encode(prefix));
        auto encoded_suffix = TRY(encode(suffix));
        parts.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(encoded_prefix),
                         std::move(encoded_suffix)});
        return {};
    }
};

}  // namespace

// Going byte by byte is enough for UTF-8, since the escaped characters are ASCII and such bytes
// never occur inside a longer sequence. "a:b" becomes "a\:b", which parses back as plain text and
// not as a name.
std::string escape_pattern_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result += '\\';
        result += c;
    }
    return result;
}

std::string escape_regexp_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result += '\\';
        result += c;
    }
    return result;
}

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
std::expected<std::vector<Part>, Error> parse_pattern_string(std::string_view input, const Options& options,
                                                             const EncodingCallback& encode) {
    auto tokens = TRY(tokenize(decode_utf8(input), TokenizePolicy::Strict));
    // The segment wildcard is computed once here so that add_part can compare expressions with it.
    PatternParser parser{input, std::move(tokens), encode, segment_wildcard_regexp(options), {}, {}};
    while (parser.index < parser.tokens.size()) {
        // The character is taken before it is known whether a group follows. If one does, the
        // character may be its prefix; if not, it falls through to the fixed text below.
        const Token* char_token = parser.try_consume(TokenType::Char);
        const Token* name_token = parser.try_consume(TokenType::Name);
        const Token* regexp_or_wildcard = parser.try_consume_regexp_or_wildcard(name_token);
        if (name_token || regexp_or_wildcard) {
            std::string prefix = char_token ? char_token->value : "";
            // Only the prefix character from the options stays attached to the group, and is then
            // covered by its modifier: in a pathname, "/:id?" makes the slash optional too. Other
            // characters become fixed text, which a modifier does not touch.
            if (!prefix.empty() && prefix != options.prefix) {
                parser.pending_fixed_value += prefix;
                prefix.clear();
            }
            TRY_VOID(parser.maybe_add_part_from_pending_fixed_value());
            const Token* modifier_token = parser.try_consume_modifier();
            TRY_VOID(parser.add_part(std::move(prefix), name_token, regexp_or_wildcard, "", modifier_token));
            continue;
        }
        const Token* fixed_token = char_token;
        // An escaped character is never tried as a prefix, so in "\/:id" the slash stays fixed
        // text and the group has no prefix.
        if (!fixed_token) fixed_token = parser.try_consume(TokenType::EscapedChar);
        if (fixed_token) {
            parser.pending_fixed_value += fixed_token->value;
            continue;
        }
        if (parser.try_consume(TokenType::Open)) {
            // Inside braces text of any length may surround the group. "{a(b)c}?" gives the prefix
            // "a", the value "b", the suffix "c" and the Optional modifier. One pair holds at most
            // one group; a second group or a nested brace fails at the required Close.
            std::string prefix = parser.consume_text();
            name_token = parser.try_consume(TokenType::Name);
            regexp_or_wildcard = parser.try_consume_regexp_or_wildcard(name_token);
            std::string suffix = parser.consume_text();
            TRY_VOID(parser.consume_required(TokenType::Close));
            const Token* modifier_token = parser.try_consume_modifier();
            TRY_VOID(parser.add_part(std::move(prefix), name_token, regexp_or_wildcard, std::move(suffix),
                                     modifier_token));
            continue;
        }
        // Only End is accepted here, and consuming it ends the loop. A stray token is an error:
        // "a+" fails with "unexpected '+' at position 1 of 'a+'".
        TRY_VOID(parser.maybe_add_part_from_pending_fixed_value());
        TRY_VOID(parser.consume_required(TokenType::End));
    }
    return std::move(parser.parts);
}

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
RegexAndNames generate_regular_expression_and_name_list(const std::vector<Part>& parts,
                                                        const Options& options) {
    RegexAndNames out;
    std::string& result = out.regular_expression;
    result = "^";
    // Group 0 is the whole match, so the parts start at 1.
    int next_group = 1;
    for (const Part& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                result += escape_regexp_string(part.value);
            } else {
                result += "(?:" + escape_regexp_string(part.value) + ")" + modifier_to_string(part.modifier);
            }
            continue;
        }
        // names and group_indexes grow together; entry i of one belongs to entry i of the other.
        // Fixed text adds to neither.
        out.names.push_back(part.name);
        out.group_indexes.push_back(next_group);
        std::string regexp_value = part.value;
        if (part.type == PartType::SegmentWildcard)
            regexp_value = segment_wildcard_regexp(options);
        else if (part.type == PartType::FullWildcard)
            regexp_value = kFullWildcardRegexpValue;
        // Each part opens one group of its own. A part with the value "(?<y>a)b" opens two, so if
        // it is group 1, the next part is group 3.
        next_group += 1 + (part.type == PartType::Regexp ? count_named_groups(regexp_value) : 0);
        const std::string modifier = modifier_to_string(part.modifier);
        const bool single = part.modifier == PartModifier::None || part.modifier == PartModifier::Optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            // A repeated group captures only its last iteration, so the repetition goes inside the
            // capture: "a" with "+" becomes "((?:a)+)", which captures "aaa" whole.
            if (single)
                result += "(" + regexp_value + ")" + modifier;
            else
                result += "((?:" + regexp_value + ")" + modifier + ")";
            continue;
        }
        const std::string prefix = escape_regexp_string(part.prefix);
        const std::string suffix = escape_regexp_string(part.suffix);
        if (single) {
            result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")" + modifier;
            continue;
        }
        // The capture spans all repetitions and the separators between them, but not the outer
        // prefix and suffix. For "/:a*" in a pathname this matches "/x/y" and captures "x/y".
        result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value +
                  "))*)" + suffix + ")";
        // The expression above requires one occurrence, which is already the meaning of OneOrMore;
        // ZeroOrMore makes the whole of it optional.
        if (part.modifier == PartModifier::ZeroOrMore) result += "?";
    }
    result += "$";
    return out;
}

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                result += escape_pattern_string(part.value);
            } else {
                // The modifier needs braces to apply to text: "{ab}?" parses, while "ab?" is
                // refused.
                result += '{';
                result += escape_pattern_string(part.value);
                result += '}';
                result += modifier_to_string(part.modifier);
            }
            continue;
        }
        // Unnamed groups carry numbers given by add_part. Those are not written out, because
        // parsing the result assigns them again.
        const bool custom_name =
            part.name.empty() || !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
        // Outside braces the parser attaches no suffix, and no prefix other than the one in the
        // options.
        bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == PartModifier::None && next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                // Without braces the following text could be read as more of the name: "{:a}b"
                // would turn into ":ab".
                needs_grouping = is_valid_name_code_point(first_code_point(next->value), false);
            } else {
                // An unnamed group straight after a name would be taken as that name's own
                // expression, so "{:a}(x)" must keep its braces.
                needs_grouping =
                    !next->name.empty() && is_ascii_digit(static_cast<unsigned char>(next->name[0]));
            }
        }
        // Fixed text ending in the prefix character would lose it to this group on the next parse.
        // "\/:a" is therefore written as "/{:a}", which keeps the slash outside the group.
        if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
            !options.prefix.empty() && last_code_point(previous->value) == first_code_point(options.prefix)) {
            needs_grouping = true;
        }
        if (needs_grouping) result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += ":" + part.name;
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            // An unnamed segment wildcard has no short form. Its expression is written out, and
            // add_part recognises it and restores the type.
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            // The short "*" is used only where it cannot be read as a modifier of the part before.
            // After ":a" without a modifier the wildcard has to be "(.*)", since ":a*" would
            // repeat "a".
            if (!custom_name &&
                (!previous || previous->type == PartType::FixedText ||
                 previous->modifier != PartModifier::None || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(" + std::string(kFullWildcardRegexpValue) + ")";
            }
        }
        // The backslash ends the name: the group "a" with the suffix "b" is written "{:a\b}",
        // where "{:ab}" would be a group named "ab".
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += "}";
        // Placed after the closing brace so that it covers the prefix and suffix as well.
        result += modifier_to_string(part.modifier);
    }
    return result;
}

}  // namespace formats::urlpattern
