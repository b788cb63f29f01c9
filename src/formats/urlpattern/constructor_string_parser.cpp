#include "formats/urlpattern/constructor_string_parser.h"
#include "base/try.h"

#include <vector>

#include "formats/urlpattern/canonicalize.h"
#include "formats/urlpattern/component.h"
#include "formats/urlpattern/tokenizer.h"
#include "formats/urlpattern/unicode.h"

namespace formats::urlpattern {

namespace {

// Init and Authority are look-ahead states that store nothing: Init searches for the protocol's
// ':' and Authority for an '@' that tells credentials from a hostname.
enum class State {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
};

// The component a state collects, for the states that collect one.
std::optional<Component> component_of(State state) {
    switch (state) {
        case State::Protocol:
            return Component::Protocol;
        case State::Username:
            return Component::Username;
        case State::Password:
            return Component::Password;
        case State::Hostname:
            return Component::Hostname;
        case State::Port:
            return Component::Port;
        case State::Pathname:
            return Component::Pathname;
        case State::Search:
            return Component::Search;
        case State::Hash:
            return Component::Hash;
        default:
            return std::nullopt;
    }
}

// component_start and token_index count tokens, whereas Token::index is an offset into input. Each
// pass of the main loop adds token_increment to token_index.
struct ConstructorStringParser {
    // Kept as code points so that token offsets index it directly; text is encoded back to UTF-8
    // when a component is cut out.
    std::u32string input;
    std::vector<Token> tokens;
    URLPatternInit result;
    std::size_t component_start = 0;
    std::size_t token_index = 0;
    // Set to 1 at the start of each pass and to 0 by a rewind or state change, so that the token
    // now pointed at is examined in the new state instead of being skipped.
    std::size_t token_increment = 1;
    std::size_t group_depth = 0;
    // Signed, because a ']' with no '[' before it takes the count below zero.
    long hostname_ipv6_bracket_depth = 0;
    bool protocol_matches_special_scheme = false;
    State state = State::Init;

    // An index past the end yields the last token, so looking one or two tokens ahead near the end
    // is valid. The token list must not be empty.
    const Token& safe_token(std::size_t index) const {
        if (index < tokens.size()) return tokens[index];
        return tokens.back();
    }

    // Matches a character only where it stands for itself. The ':' that opens a name such as ":id"
    // belongs to a Name token and is not taken for a delimiter.
    bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
        const Token& token = safe_token(index);
        if (token.value != value) return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index, ":"); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(token_index + 1, "/") &&
               is_non_special_pattern_char(token_index + 2, "/");
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(token_index, "@"); }
    bool is_password_prefix() const { return is_non_special_pattern_char(token_index, ":"); }
    bool is_port_prefix() const { return is_non_special_pattern_char(token_index, ":"); }
    bool is_pathname_start() const { return is_non_special_pattern_char(token_index, "/"); }
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(token_index, "?")) return true;
        // A '?' can also be a modifier that makes the preceding item optional. After a name,
        // regular expression, group or asterisk it is read that way, so "/:id?" has no search; in
        // "/a?x" it follows a plain character and starts one.
        if (tokens[token_index].value != "?") return false;
        // Nothing precedes the first token, and subtracting 1 from an unsigned zero would wrap
        // around.
        if (token_index == 0) return true;
        const Token& previous = safe_token(token_index - 1);
        return !(previous.type == TokenType::Name || previous.type == TokenType::Regexp ||
                 previous.type == TokenType::Close || previous.type == TokenType::Asterisk);
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(token_index, "#"); }
    bool is_group_open() const { return tokens[token_index].type == TokenType::Open; }
    bool is_group_close() const { return tokens[token_index].type == TokenType::Close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(token_index, "["); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(token_index, "]"); }

    // Returns the text from the component's first token up to, but not including, the current one,
    // so the delimiter is left out.
    std::string make_component_string() const {
        const Token& token = tokens[token_index];
        std::size_t start = safe_token(component_start).index;
        std::size_t end = token.index;
        if (end < start) return std::string();
        return encode_utf8(std::u32string_view(input).substr(start, end - start));
    }

    void rewind() {
        token_index = component_start;
        token_increment = 0;
    }
    // Unlike change_state, this stores no component and moves back to where the current one began.
    void rewind_and_set_state(State new_state) {
        rewind();
        state = new_state;
    }

    static bool in(State s, std::initializer_list<State> states) {
        for (State x : states) {
            if (x == s) return true;
        }
        return false;
    }

    void change_state(State new_state, std::size_t skip) {
        using enum State;
        // Has to come first: the text is bounded by the old component_start and token_index, and
        // both change below.
        if (auto component = component_of(state)) result[*component] = make_component_string();
        if (state != Init && new_state != Done) {
            if (in(state, {Protocol, Authority, Username, Password}) &&
                in(new_state, {Port, Pathname, Search, Hash}) && !result.hostname) {
                result.hostname = std::string();
            }
            if (in(state, {Protocol, Authority, Username, Password, Hostname, Port}) &&
                in(new_state, {Search, Hash}) && !result.pathname) {
                result.pathname = protocol_matches_special_scheme ? "/" : "";
            }
            if (in(state, {Protocol, Authority, Username, Password, Hostname, Port, Pathname}) &&
                new_state == Hash && !result.search) {
                result.search = std::string();
            }
        }
        state = new_state;
        // Steps over the delimiter: 3 tokens for "://", 1 for '?' or '#', and 0 for the '/' that
        // belongs to the pathname.
        token_index += skip;
        component_start = token_index;
        token_increment = 0;
    }

    // https://urlpattern.spec.whatwg.org/#compute-protocol-matches-a-special-scheme-flag
    std::expected<void, Error> compute_protocol_matches_special_scheme() {
        // Must run before change_state, while the token range still covers the protocol. A
        // protocol that fails to compile ends the whole parse.
        auto component =
            TRY(compile_component(make_component_string(), canonicalize_protocol, default_options()));
        if (matches_special_scheme(component)) protocol_matches_special_scheme = true;
        return {};
    }
};

}  // namespace

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
std::expected<URLPatternInit, Error> parse_constructor_string(std::string_view text) {
    using enum State;
    ConstructorStringParser p;
    p.input = decode_utf8(text);
    // The lenient policy turns stray syntax into InvalidChar tokens, which the delimiter checks
    // accept as plain characters.
    p.tokens = TRY(tokenize(p.input, TokenizePolicy::Lenient));
    while (p.token_index < p.tokens.size()) {
        p.token_increment = 1;
        if (p.tokens[p.token_index].type == TokenType::End) {
            // No protocol delimiter was found, so the string is relative: go back to the start and
            // let the first token decide between hash, search and pathname.
            if (p.state == Init) {
                p.rewind();
                if (p.is_hash_prefix())
                    p.change_state(Hash, 1);
                else if (p.is_search_prefix())
                    p.change_state(Search, 1);
                else
                    p.change_state(Pathname, 0);
                p.token_index += p.token_increment;
                continue;
            }
            if (p.state == Authority) {
                p.rewind_and_set_state(Hostname);
                p.token_index += p.token_increment;
                continue;
            }
            // Stores the component still being collected.
            p.change_state(Done, 0);
            break;
        }
        // Delimiters inside braces belong to the group, so everything up to the matching close is
        // skipped.
        if (p.is_group_open()) {
            ++p.group_depth;
            p.token_index += p.token_increment;
            continue;
        }
        if (p.group_depth > 0) {
            if (p.is_group_close()) {
                // The closing token goes on to the switch, where it matches no delimiter and is
                // simply passed.
                --p.group_depth;
            } else {
                p.token_index += p.token_increment;
                continue;
            }
        }
        switch (p.state) {
            case Init:
                // The ':' proves there is a protocol; the rescan stops at the same token, this
                // time in the Protocol state.
                if (p.is_protocol_suffix()) p.rewind_and_set_state(Protocol);
                break;
            case Protocol:
                if (p.is_protocol_suffix()) {
                    TRY_VOID(p.compute_protocol_matches_special_scheme());
                    State next_state = Pathname;
                    std::size_t skip = 1;
                    if (p.next_is_authority_slashes()) {
                        next_state = Authority;
                        skip = 3;
                    } else if (p.protocol_matches_special_scheme) {
                        next_state = Authority;
                    }
                    p.change_state(next_state, skip);
                }
                break;
            case Authority:
                if (p.is_identity_terminator())
                    p.rewind_and_set_state(Username);
                else if (p.is_pathname_start() || p.is_search_prefix() || p.is_hash_prefix())
                    p.rewind_and_set_state(Hostname);
                break;
            case Username:
                if (p.is_password_prefix())
                    p.change_state(Password, 1);
                else if (p.is_identity_terminator())
                    p.change_state(Hostname, 1);
                break;
            case Password:
                if (p.is_identity_terminator()) p.change_state(Hostname, 1);
                break;
            case Hostname:
                if (p.is_ipv6_open())
                    ++p.hostname_ipv6_bracket_depth;
                else if (p.is_ipv6_close())
                    --p.hostname_ipv6_bracket_depth;
                else if (p.is_port_prefix() && p.hostname_ipv6_bracket_depth == 0)
                    p.change_state(Port, 1);
                else if (p.is_pathname_start())
                    p.change_state(Pathname, 0);
                else if (p.is_search_prefix())
                    p.change_state(Search, 1);
                else if (p.is_hash_prefix())
                    p.change_state(Hash, 1);
                break;
            case Port:
                if (p.is_pathname_start())
                    p.change_state(Pathname, 0);
                else if (p.is_search_prefix())
                    p.change_state(Search, 1);
                else if (p.is_hash_prefix())
                    p.change_state(Hash, 1);
                break;
            case Pathname:
                if (p.is_search_prefix())
                    p.change_state(Search, 1);
                else if (p.is_hash_prefix())
                    p.change_state(Hash, 1);
                break;
            case Search:
                // A further '?' is ordinary search text; only '#' ends this component.
                if (p.is_hash_prefix()) p.change_state(Hash, 1);
                break;
            case Hash:
            case Done:
                break;
        }
        p.token_index += p.token_increment;
    }
    // A hostname without a port means an empty port, not an unspecified one.
    if (p.result.hostname && !p.result.port) p.result.port = std::string();
    return std::move(p.result);
}

}  // namespace formats::urlpattern
