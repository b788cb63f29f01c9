// Translation of ECMAScript regular expressions ("v" flag) into PCRE2 syntax.

#include "base/try.h"
#include "formats/urlpattern/regexp.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "formats/urlpattern/unicode.h"

namespace formats::urlpattern {

namespace {

using Range = std::pair<char32_t, char32_t>;
using Ranges = std::vector<Range>;

constexpr char32_t kMaxCodePoint = 0x10FFFF;
// Bounds the recursion of the parser. Groups, lookarounds and classes draw on the same m_depth
// counter, and the top-level disjunction takes one level itself, so 249 groups can be nested
// inside each other and the 250th fails.
constexpr int kMaxNesting = 250;

// ECMAScript's \s: WhiteSpace and LineTerminator.
const Ranges kSpaceRanges = {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                             {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                             {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
// ECMAScript's \d is ASCII only, so it is spelled out as a range instead of being passed on as \d,
// whose meaning in PCRE2 depends on compile options.
const Ranges kDigitRanges = {{'0', '9'}};
const Ranges kWordRanges = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
// The same set as kWordRanges in ready-made bracket form, for word_boundary(). The two have to
// change together, or \b and \w would disagree about what a word character is.
constexpr std::string_view kWordClass = "[0-9A-Z_a-z]";
// Used where line terminators have to match too, which a PCRE2 dot does not do by default.
constexpr std::string_view kAnyCodePoint = "[\\x{0}-\\x{10FFFF}]";

// Whether a class or an assertion matches what it names, or everything else.
enum class Negated { No, Yes };

// Returns the ranges sorted, disjoint and with gaps between them, which complement() relies on and
// which keeps bracket text short.
Ranges normalize(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end());
    Ranges out;
    for (const Range& r : ranges) {
        // The + 1 also joins ranges that merely touch: {'a','c'} and {'d','f'} become {'a','f'}.
        if (!out.empty() && r.first <= out.back().second + 1) {
            // The maximum is needed because a later range may lie wholly inside the previous one:
            // after {1,9}, the range {3,4} must not shorten the result to {1,4}.
            out.back().second = std::max(out.back().second, r.second);
        } else {
            out.push_back(r);
        }
    }
    return out;
}

// Walks the sorted ranges and emits the gaps between them. For the digits this gives {0,0x2F} and
// {0x3A,0x10FFFF}. The result may cover surrogates; bracket_items() cuts them out later.
Ranges complement(const Ranges& input) {
    Ranges sorted = normalize(input);
    Ranges out;
    char32_t next = 0;
    for (const Range& r : sorted) {
        // The comparison skips empty gaps and also keeps r.first - 1 from wrapping around when a
        // range starts at 0.
        if (r.first > next) out.push_back({next, r.first - 1});
        next = r.second + 1;
    }
    // A range that ends at kMaxCodePoint leaves next at 0x110000, and then there is no tail to
    // add.
    if (next <= kMaxCodePoint) out.push_back({next, kMaxCodePoint});
    return out;
}

// The braced form takes any code point and has a definite end, so a digit that follows in the
// output is not read as part of the escape.
std::string hex_escape(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
    return buffer;
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// A literal code point outside a class. Lone surrogates cannot occur in UTF-8 text, so they
// match nothing.
std::string literal(char32_t c) {
    // An empty negative lookahead fails at every position, which makes the whole alternative
    // around it fail.
    if (is_surrogate(c)) return "(?!)";
    // ASCII letters and digits are copied as they are. Everything else goes out as a hex escape,
    // so no literal can turn into PCRE2 syntax: '-' becomes \x{2D}.
    if (c < 0x80 && (is_ascii_alpha(c) || is_ascii_digit(c))) return std::string(1, static_cast<char>(c));
    return hex_escape(c);
}

// Ranges as the inside of a PCRE2 bracket, without the surrogate block PCRE2 refuses in UTF
// mode.
std::string bracket_items(const Ranges& ranges) {
    std::string out;
    for (Range r : normalize(ranges)) {
        // A piece whose first is greater than its second, such as {1, 0}, stands for "nothing" and
        // is skipped when the text is written.
        std::array<Range, 2> pieces = {r, Range{1, 0}};
        // A range that touches the surrogate block is split around it. {0xD000, 0xE100} becomes
        // \x{D000}-\x{D7FF} and \x{E000}-\x{E100}. If an end lies inside the block, the piece on
        // that side is empty, so a range wholly within the block yields no text.
        if (r.first <= 0xDFFF && r.second >= 0xD800) {
            pieces = {Range{r.first, 0xD7FF}, Range{0xE000, r.second}};
            if (r.first >= 0xD800) pieces[0] = {1, 0};
            if (r.second <= 0xDFFF) pieces[1] = {1, 0};
        }
        for (Range p : pieces) {
            if (p.first > p.second) continue;
            out += hex_escape(p.first);
            if (p.second != p.first) {
                out += '-';
                out += hex_escape(p.second);
            }
        }
    }
    return out;
}

// Long General_Category names of ECMAScript, which PCRE2 only knows by their short names.
constexpr std::pair<std::string_view, std::string_view> kCategoryNames[] = {
    {"Cased_Letter", "LC"},
    {"Close_Punctuation", "Pe"},
    {"Connector_Punctuation", "Pc"},
    {"Control", "Cc"},
    {"Currency_Symbol", "Sc"},
    {"Dash_Punctuation", "Pd"},
    {"Decimal_Number", "Nd"},
    {"Enclosing_Mark", "Me"},
    {"Final_Punctuation", "Pf"},
    {"Format", "Cf"},
    {"Initial_Punctuation", "Pi"},
    {"Letter", "L"},
    {"Letter_Number", "Nl"},
    {"Line_Separator", "Zl"},
    {"Lowercase_Letter", "Ll"},
    {"Mark", "M"},
    {"Math_Symbol", "Sm"},
    {"Modifier_Letter", "Lm"},
    {"Modifier_Symbol", "Sk"},
    {"Nonspacing_Mark", "Mn"},
    {"Number", "N"},
    {"Open_Punctuation", "Ps"},
    {"Other", "C"},
    {"Other_Letter", "Lo"},
    {"Other_Number", "No"},
    {"Other_Punctuation", "Po"},
    {"Other_Symbol", "So"},
    {"Paragraph_Separator", "Zp"},
    {"Private_Use", "Co"},
    {"Punctuation", "P"},
    {"Separator", "Z"},
    {"Space_Separator", "Zs"},
    {"Spacing_Mark", "Mc"},
    {"Surrogate", "Cs"},
    {"Symbol", "S"},
    {"Titlecase_Letter", "Lt"},
    {"Unassigned", "Cn"},
    {"Uppercase_Letter", "Lu"},
    {"digit", "Nd"},
    {"punct", "P"},
    {"Combining_Mark", "M"},
};

// One class operand or a whole class, as something that matches one code point (or, with
// \q{...}, one of several strings).
struct ClassSet {
    // May be unsorted and overlapping while a class is being parsed; bracket_items() normalizes
    // them on output.
    Ranges ranges;
    std::vector<std::string> bracket_extras;  // \p{..} items that go inside a bracket
    // Kept apart because such an expression, for example a negated bracket or a lookahead group,
    // cannot be written inside another bracket. expression() joins them with "|".
    std::vector<std::string> alternatives;    // single-code-point matchers of other shapes
    std::vector<std::u32string> strings;      // multi-code-point strings of \q{...}
    // Set by an empty alternative of \q{...}. It is kept out of strings because expression() has
    // to try it after everything else.
    bool has_empty_string = false;

    // Decides whether the set may be negated or used in a set operation. Both work on single code
    // points, so callers report an error when this is true.
    bool may_contain_strings() const { return !strings.empty() || has_empty_string; }
    // True when ranges and bracket_extras describe the whole set, so that negating it takes no
    // more than a "^" in the bracket.
    bool is_bracket() const { return alternatives.empty() && !may_contain_strings(); }

    // Forms the union of two sets. Duplicates and overlaps are harmless here, since ranges are
    // normalized on output and a repeated alternative does not change what matches.
    void merge(ClassSet&& other) {
        ranges.insert(ranges.end(), other.ranges.begin(), other.ranges.end());
        for (auto& e : other.bracket_extras) bracket_extras.push_back(std::move(e));
        for (auto& a : other.alternatives) alternatives.push_back(std::move(a));
        for (auto& s : other.strings) strings.push_back(std::move(s));
        has_empty_string = has_empty_string || other.has_empty_string;
    }

    // Covers only ranges and bracket_extras. A caller that wants the whole set must check
    // is_bracket() first or know that the other members are empty.
    std::string bracket_text(Negated negated) const {
        std::string items = bracket_items(ranges);
        for (const auto& e : bracket_extras) items += e;
        // PCRE2 reads a "]" right after "[" or "[^" as a literal, so an empty set needs its own
        // text. The test is on the items and not on ranges, because a set of nothing but
        // surrogates has ranges and still yields no items.
        if (items.empty()) return negated == Negated::Yes ? std::string(kAnyCodePoint) : "(?!)";
        return (negated == Negated::Yes ? "[^" : "[") + items + "]";
    }

    // Matches what the set holds; strings first, longest first, as ECMAScript tries them.
    std::string expression() const {
        std::vector<std::string> options;
        std::vector<std::u32string> sorted = strings;
        // Length is counted in code points. The sort is stable, so strings of equal length keep
        // their order in the source.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const auto& s : sorted) {
            std::string text;
            for (char32_t c : s) text += literal(c);
            options.push_back(text);
        }
        if (!ranges.empty() || !bracket_extras.empty()) options.push_back(bracket_text(Negated::No));
        for (const auto& a : alternatives) options.push_back(a);
        // The empty option comes last because alternation takes the first option that matches;
        // placed earlier it would win over the longer ones.
        if (has_empty_string) options.push_back("");
        if (options.empty()) return "(?!)";
        // A single option is already one unit that a quantifier can follow: a bracket, a group, or
        // a string, but see the group below for several options. A lone empty option still needs
        // the group, giving "(?:)", or a quantifier after it would have nothing to apply to.
        if (options.size() == 1 && !has_empty_string) return options.front();
        std::string out = "(?:";
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (i) out += "|";
            out += options[i];
        }
        return out + ")";
    }

    // Wraps a finished expression as a set. The result is not a bracket, so negating it later goes
    // through a lookahead. The expression must match one code point, since may_contain_strings()
    // reports false for it.
    static ClassSet of(std::string expression) {
        ClassSet set;
        set.alternatives.push_back(std::move(expression));
        return set;
    }
};

// Recursive-descent parser that writes PCRE2 text while it reads, without building a tree. run()
// first lets prescan() collect the capture groups and then descends through disjunction(),
// alternative(), term() and atom(). Classes are gathered as ClassSet values and become text when
// their bracket closes. The methods share m_pos, and the first error is handed up unchanged to the
// caller of run(). An instance is meant for one run, since the position and the group lists are
// not reset.
class Translator {
  public:
    explicit Translator(std::string_view source) : m_src(decode_utf8(source)) {}

    std::expected<std::string, Error> run() {
        TRY_VOID(prescan());
        auto body = disjunction();
        if (!body) return std::unexpected(body.error());
        // disjunction() stops at a ")" without consuming it, so a leftover one here has no opening
        // partner.
        if (m_pos < m_src.size()) return fail(m_src[m_pos] == ')' ? "unmatched ')'" : "unexpected character");
        return std::move(*body);
    }

  private:
    // Holds decoded code points, so m_pos counts code points and a character outside ASCII is one
    // step.
    std::u32string m_src;
    std::size_t m_pos = 0;
    // Raised on entry to a disjunction or class and lowered on success. A failure leaves it
    // raised, which does no harm because the error ends the run.
    int m_depth = 0;
    // Number of the capture group opened last. It counts opening parentheses from the left, as
    // prescan() does, so it agrees with the positions in m_group_names.
    int m_groups_opened = 0;
    int m_last_atom_group = 0;  // the capture group the last atom was, or 0
    // Written by quantifier() only when it finds one. Without a quantifier it still holds an older
    // value, so term() also checks that the quantifier text is not empty.
    bool m_quantifier_min_zero = false;
    std::vector<std::u32string> m_group_names;  // by group number - 1; empty for unnamed groups

    std::unexpected<Error> fail(std::string_view what) const {
        return std::unexpected(
            Error{ErrorKind::InvalidRegExp, "invalid regular expression: " + std::string(what)});
    }
    bool at_end() const { return m_pos >= m_src.size(); }
    // Returns 0 past the end, which looks the same as a real U+0000 in the pattern. Callers for
    // which that matters test at_end() as well.
    char32_t peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_src.size() ? m_src[m_pos + ahead] : 0;
    }
    bool eat(char32_t c) {
        if (at_end() || m_src[m_pos] != c) return false;
        ++m_pos;
        return true;
    }
    bool starts_with(std::u32string_view text) const {
        return std::u32string_view(m_src).substr(m_pos).starts_with(text);
    }

    // Counts the capture groups and their names first: back-references may point forwards.
    std::expected<void, Error> prescan() {
        int class_depth = 0;
        for (std::size_t i = 0; i < m_src.size(); ++i) {
            char32_t c = m_src[i];
            // Skips the escaped character, so that \( and \[ count neither as a group nor as a
            // class.
            if (c == '\\') {
                ++i;
            } else if (c == '[') {
                ++class_depth;
            } else if (c == ']' && class_depth > 0) {
                // A "]" outside a class is ignored here; atom() reports it later.
                --class_depth;
            } else if (c == '(' && class_depth == 0) {
                // Parentheses inside a class are not groups: [(](a) has one capture group.
                if (i + 1 < m_src.size() && m_src[i + 1] == '?') {
                    // Tells a named group (?<name> from the lookbehinds (?<= and (?<!, which
                    // capture nothing. Other "(?" forms add no entry either.
                    if (i + 2 < m_src.size() && m_src[i + 2] == '<' && i + 3 < m_src.size() &&
                        m_src[i + 3] != '=' && m_src[i + 3] != '!') {
                        // group_name() reads from m_pos, so the position is borrowed and then put
                        // back for the real parse, which starts at 0.
                        std::size_t saved = m_pos;
                        m_pos = i + 3;
                        auto name = group_name('>');
                        m_pos = saved;
                        if (!name) return std::unexpected(name.error());
                        if (std::find(m_group_names.begin(), m_group_names.end(), *name) !=
                            m_group_names.end()) {
                            return fail("duplicate capture group name");
                        }
                        m_group_names.push_back(std::move(*name));
                    }
                } else {
                    // An unnamed group still takes a slot, which keeps index + 1 equal to the
                    // group number. The empty name cannot be looked up, because group_name()
                    // refuses empty names.
                    m_group_names.emplace_back();
                }
            }
        }
        return {};
    }

    // RegExpIdentifierName up to `terminator`, which is consumed.
    std::expected<std::u32string, Error> group_name(char32_t terminator) {
        std::u32string name;
        while (true) {
            if (at_end()) return fail("unterminated group name");
            if (eat(terminator)) break;
            char32_t c = m_src[m_pos++];
            if (c == '\\') {
                if (!eat('u')) return fail("invalid group name");
                auto escaped = unicode_escape();
                if (!escaped) return std::unexpected(escaped.error());
                c = *escaped;
            }
            // The second argument tells whether this is the first code point of the name, where
            // fewer characters are allowed: a digit may follow but not lead.
            if (!is_valid_name_code_point(c, name.empty())) return fail("invalid group name");
            name += c;
        }
        if (name.empty()) return fail("empty group name");
        return name;
    }

    // After "\u": XXXX (joining a surrogate pair written as two escapes) or {X...}.
    std::expected<char32_t, Error> unicode_escape() {
        if (eat('{')) {
            char32_t value = 0;
            std::size_t digits = 0;
            while (!at_end() && is_ascii_hex_digit(peek())) {
                value = value * 16 + hex_value(m_src[m_pos++]);
                // Checking after each digit keeps the value from overflowing, however many digits
                // follow, while leading zeros remain allowed.
                if (value > kMaxCodePoint) return fail("code point out of range");
                ++digits;
            }
            if (digits == 0 || !eat('}')) return fail("invalid Unicode escape");
            return value;
        }
        // Reads exactly four hex digits, and moves m_pos only when all four are there.
        auto four = [&]() -> std::optional<char32_t> {
            if (m_pos + 4 > m_src.size()) return std::nullopt;
            char32_t value = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                if (!is_ascii_hex_digit(m_src[m_pos + i])) return std::nullopt;
                value = value * 16 + hex_value(m_src[m_pos + i]);
            }
            m_pos += 4;
            return value;
        };
        auto lead = four();
        if (!lead) return fail("invalid Unicode escape");
        if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            std::size_t saved = m_pos;
            m_pos += 2;
            auto trail = four();
            if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
                return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
            }
            // The second escape was not a trail surrogate, so it is left to be parsed on its own,
            // and the lead is returned as a lone surrogate.
            m_pos = saved;
        }
        return *lead;
    }

    // Expects a hex digit that the caller has already checked; the last line takes anything else
    // for an uppercase letter.
    static char32_t hex_value(char32_t c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return c - 'A' + 10;
    }

    // Parses alternatives separated by "|" up to the end or an unconsumed ")". The caller decides
    // whether that ")" belongs there. Empty alternatives are allowed and pass through, as in "a|".
    std::expected<std::string, Error> disjunction() {
        if (++m_depth > kMaxNesting) return fail("nested too deeply");
        std::string out;
        while (true) {
            auto alt = alternative();
            if (!alt) return alt;
            out += *alt;
            if (!eat('|')) break;
            out += "|";
        }
        --m_depth;
        return out;
    }

    // Guarantees term() that there is a character to read and that it is neither "|" nor ")".
    std::expected<std::string, Error> alternative() {
        std::string out;
        while (!at_end() && peek() != '|' && peek() != ')') {
            auto term_text = term();
            if (!term_text) return term_text;
            out += *term_text;
        }
        return out;
    }

    static bool is_syntax_character(char32_t c) {
        return c < 0x80 && std::u32string_view(U"^$\\.*+?()[]{}|").find(c) != std::u32string_view::npos;
    }

    std::expected<std::string, Error> term() {
        // Anchors are written as \A and \z because a PCRE2 "$" also matches before a final newline
        // by default. Word boundaries are expanded by word_boundary().
        char32_t c = peek();
        // Assertions, which take no quantifier with the u and v flags.
        if (c == '^' || c == '$' || (c == '\\' && (peek(1) == 'b' || peek(1) == 'B'))) {
            std::string out;
            if (c == '^')
                out = "\\A", m_pos += 1;
            else if (c == '$')
                out = "\\z", m_pos += 1;
            else if (peek(1) == 'b')
                out = word_boundary(Negated::No), m_pos += 2;
            else
                out = word_boundary(Negated::Yes), m_pos += 2;
            if (is_quantifier_start()) return fail("nothing to repeat");
            return out;
        }
        if (starts_with(U"(?=") || starts_with(U"(?!") || starts_with(U"(?<=") || starts_with(U"(?<!")) {
            // The lookaround openers are spelled the same in PCRE2 and are copied: four characters
            // for lookbehind, three for lookahead.
            std::size_t opener = m_src[m_pos + 2] == '<' ? 4 : 3;
            std::string out = encode_utf8(std::u32string_view(m_src).substr(m_pos, opener));
            m_pos += opener;
            auto body = disjunction();
            if (!body) return body;
            if (!eat(')')) return fail("unterminated group");
            if (is_quantifier_start()) return fail("nothing to repeat");
            return out + *body + ")";
        }
        // Cleared first, because atoms other than groups do not write it and an earlier group
        // would otherwise be taken for this one.
        m_last_atom_group = 0;
        auto atom_text = atom();
        if (!atom_text) return atom_text;
        const int group = m_last_atom_group;
        auto q = quantifier();
        if (!q) return std::unexpected(q.error());
        // ECMAScript fails an iteration beyond the minimum that matches empty text (so
        // /(a*)?/ leaves the group undefined); PCRE2 accepts it. A callout after a quantified
        // capture group refuses the empty iteration.
        if (group > 0 && group <= kMaxEmptyCheckGroup && m_quantifier_min_zero && !q->empty()) {
            return "(?:" + *atom_text + "(?C" + std::to_string(group) + "))" + *q;
        }
        return *atom_text + *q;
    }

    bool is_quantifier_start() const {
        char32_t c = peek();
        return c == '*' || c == '+' || c == '?' || c == '{';
    }

    // Spells the boundary out as a change between kWordClass and anything else on either side, so
    // that it does not depend on what PCRE2 takes for a word character. The start and end of the
    // text count as non-word, since a negative lookaround succeeds there.
    static std::string word_boundary(Negated negated) {
        std::string w(kWordClass);
        std::string boundary = "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
        if (negated == Negated::No) return boundary;
        return "(?!" + boundary + ")";
    }

    // Returns the quantifier in PCRE2 spelling, or an empty string without moving when there is
    // none.
    std::expected<std::string, Error> quantifier() {
        std::string out;
        char32_t c = peek();
        if (c == '*' || c == '+' || c == '?') {
            out = std::string(1, static_cast<char>(c));
            m_quantifier_min_zero = c != '+';
            ++m_pos;
        } else if (c == '{') {
            ++m_pos;
            auto number = [&]() -> std::optional<std::uint64_t> {
                std::size_t start = m_pos;
                std::uint64_t value = 0;
                while (!at_end() && is_ascii_digit(peek())) {
                    // The value is capped at 2^53. Even ten times the cap plus nine fits in 64
                    // bits, so a long run of digits cannot overflow.
                    value = std::min<std::uint64_t>(value * 10 + (m_src[m_pos++] - '0'), 1ULL << 53);
                }
                if (m_pos == start) return std::nullopt;
                return value;
            };
            auto low = number();
            // A lower bound is required, so {,5} is an error and not literal text.
            if (!low) return fail("incomplete quantifier");
            std::optional<std::uint64_t> high = low;
            bool open = false;
            if (eat(',')) {
                high = number();
                open = !high;
            }
            if (!eat('}')) return fail("incomplete quantifier");
            if (!open && *high < *low) return fail("numbers out of order in quantifier");
            m_quantifier_min_zero = *low == 0;
            // {3,} stays as it is, {2,5} too, and {2,2} is shortened to {2}.
            out = "{" + std::to_string(*low) +
                  (open ? "," : (high == low ? "" : "," + std::to_string(*high))) + "}";
        } else {
            return out;
        }
        if (eat('?')) out += "?";
        // This also keeps out a "+" after a quantifier. ECMAScript has no such form, but PCRE2
        // would read a*+ as a possessive quantifier and match differently.
        if (is_quantifier_start()) return fail("nothing to repeat");
        return out;
    }

    std::expected<std::string, Error> atom() {
        char32_t c = m_src[m_pos];
        switch (c) {
            case '.':
                ++m_pos;
                return std::string("[^\\n\\r\\x{2028}\\x{2029}]");
            case '(': {
                ++m_pos;
                std::string open = "(";
                int group = 0;
                // The number is taken before the body is parsed, so in ((a)b) the outer group is 1
                // and the inner one 2.
                if (!(peek() == '?' && peek(1) == ':')) group = ++m_groups_opened;
                if (eat('?')) {
                    if (eat(':')) {
                        open = "(?:";
                    } else if (eat('<')) {
                        // The name is read to move past it and is then dropped. The group is
                        // written as a plain "(", and \k<name> is turned into a number through
                        // m_group_names.
                        auto name = group_name('>');
                        if (!name) return std::unexpected(name.error());
                    } else {
                        return fail("invalid group");
                    }
                }
                auto body = disjunction();
                if (!body) return body;
                if (!eat(')')) return fail("unterminated group");
                // Set after the body, because groups inside it have overwritten the field. A
                // non-capturing group stores 0.
                m_last_atom_group = group;
                return open + *body + ")";
            }
            case '[': {
                ++m_pos;
                auto set = character_class();
                if (!set) return std::unexpected(set.error());
                return *set;
            }
            case '\\':
                ++m_pos;
                return atom_escape();
            case '*':
            case '+':
            case '?':
            case '{':
                return fail("nothing to repeat");
            case '}':
            case ']':
                return fail("lone quantifier brackets");
            default:
                ++m_pos;
                return literal(c);
        }
    }

    // Character escapes shared by atoms and classes; nullopt when the escape is not one.
    std::optional<std::expected<char32_t, Error>> character_escape() {
        // Expects m_pos just after the backslash. When it returns nullopt, nothing has been
        // consumed.
        char32_t c = peek();
        switch (c) {
            case 'f':
                ++m_pos;
                return U'\f';
            case 'n':
                ++m_pos;
                return U'\n';
            case 'r':
                ++m_pos;
                return U'\r';
            case 't':
                ++m_pos;
                return U'\t';
            case 'v':
                ++m_pos;
                return U'\v';
            case 'c':
                if (is_ascii_alpha(peek(1))) {
                    m_pos += 2;
                    // The control character is the letter's code modulo 32: for \cJ, 74 % 32 = 10,
                    // a line feed.
                    return static_cast<char32_t>(m_src[m_pos - 1] % 32);
                }
                return fail("invalid escape");
            case '0':
                // \0 stands for U+0000 only when no digit follows, so \01 is an error and not an
                // octal escape.
                if (is_ascii_digit(peek(1))) return fail("invalid decimal escape");
                ++m_pos;
                return U'\0';
            case 'x':
                if (is_ascii_hex_digit(peek(1)) && is_ascii_hex_digit(peek(2))) {
                    m_pos += 3;
                    // m_pos is already past both digits: \x41 gives 4 * 16 + 1 = 65.
                    return hex_value(m_src[m_pos - 2]) * 16 + hex_value(m_src[m_pos - 1]);
                }
                return fail("invalid escape");
            case 'u': {
                ++m_pos;
                return unicode_escape();
            }
            default:
                // Other characters may not be escaped. A "-" is not in this list, so \- is valid
                // only inside a class, where class_set_character() accepts it.
                if (is_syntax_character(c) || c == '/') {
                    ++m_pos;
                    return c;
                }
                return std::nullopt;
        }
    }

    // Expects m_pos just after the letter c. The default branch is for p and P, so callers must
    // pass no letter beyond the eight they test for.
    std::expected<ClassSet, Error> class_escape_set(char32_t c) {
        ClassSet set;
        switch (c) {
            case 'd':
                set.ranges = kDigitRanges;
                break;
            case 'D':
                set.ranges = complement(kDigitRanges);
                break;
            case 's':
                set.ranges = kSpaceRanges;
                break;
            case 'S':
                set.ranges = complement(kSpaceRanges);
                break;
            case 'w':
                set.ranges = kWordRanges;
                break;
            case 'W':
                set.ranges = complement(kWordRanges);
                break;
            default: {
                auto property = property_escape(c == 'P');
                if (!property) return std::unexpected(property.error());
                set.bracket_extras.push_back(*property);
            }
        }
        return set;
    }

    // After "\p" or "\P": {Name}, {Name=Value}; PCRE2 spells the same properties its own way.
    std::expected<std::string, Error> property_escape(bool negated) {
        if (!eat('{')) return fail("invalid property name");
        std::string name;
        std::string value;
        bool has_value = false;
        while (true) {
            if (at_end()) return fail("invalid property name");
            char32_t c = m_src[m_pos++];
            if (c == '}') break;
            if (c == '=' && !has_value) {
                has_value = true;
                continue;
            }
            // Names are limited to ASCII letters, digits and "_", so the text copied into the
            // output cannot close the braces early. A second "=" is refused here too.
            if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '_')) return fail("invalid property name");
            (has_value ? value : name) += static_cast<char>(c);
        }
        if (name.empty() || (has_value && value.empty())) return fail("invalid property name");
        std::string pcre_name;
        auto category = [](const std::string& n) {
            for (auto [long_name, short_name] : kCategoryNames) {
                if (n == long_name) return std::string(short_name);
            }
            // A name that is not in the table goes through unchanged, which covers short names and
            // properties that are not categories; whether it exists is left to PCRE2.
            return n;
        };
        if (has_value) {
            if (name == "General_Category" || name == "gc")
                pcre_name = category(value);
            else if (name == "Script" || name == "sc")
                pcre_name = "sc:" + value;
            else if (name == "Script_Extensions" || name == "scx")
                pcre_name = "scx:" + value;
            else
                return fail("invalid property name");
        } else {
            pcre_name = category(name);
        }
        // \p{Letter} becomes \p{L}, and \P{Script=Greek} becomes \P{sc:Greek}.
        return std::string(negated ? "\\P{" : "\\p{") + pcre_name + "}";
    }

    std::expected<std::string, Error> atom_escape() {
        if (at_end()) return fail("\\ at end of pattern");
        char32_t c = peek();
        if (c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W' || c == 'p' || c == 'P') {
            ++m_pos;
            auto set = class_escape_set(c);
            if (!set) return std::unexpected(set.error());
            return set->bracket_text(Negated::No);
        }
        if (c >= '1' && c <= '9') {
            std::uint64_t number = 0;
            while (!at_end() && is_ascii_digit(peek()))
                number = std::min<std::uint64_t>(number * 10 + (m_src[m_pos++] - '0'), 1u << 20);
            // m_group_names holds the groups of the whole pattern, so a reference may come before
            // its group, but its number must exist.
            if (number > m_group_names.size()) return fail("invalid escape");
            return "\\g{" + std::to_string(number) + "}";
        }
        if (c == 'k') {
            ++m_pos;
            if (!eat('<')) return fail("invalid named reference");
            auto name = group_name('>');
            if (!name) return std::unexpected(name.error());
            auto it = std::find(m_group_names.begin(), m_group_names.end(), *name);
            if (it == m_group_names.end()) return fail("invalid named capture referenced");
            // The braces end the number: \k<a>0 with group 1 becomes \g{1}0, which cannot be read
            // as group 10.
            return "\\g{" + std::to_string(it - m_group_names.begin() + 1) + "}";
        }
        auto escaped = character_escape();
        if (!escaped) return fail("invalid escape");
        if (!*escaped) return std::unexpected(escaped->error());
        return literal(**escaped);
    }

    // https://tc39.es/ecma262/#prod-ClassSetExpression, after "[".
    std::expected<std::string, Error> character_class() {
        auto set = class_contents();
        if (!set) return std::unexpected(set.error());
        return *set;
    }

    // Parses "^"? ClassContents "]" and returns the expression for it.
    std::expected<std::string, Error> class_contents() {
        if (++m_depth > kMaxNesting) return fail("nested too deeply");
        bool negated = eat('^');
        auto set = class_set_expression();
        if (!set) return std::unexpected(set.error());
        if (!eat(']')) return fail("unterminated character class");
        --m_depth;
        // An empty class [] yields an expression that fails everywhere, while [^] matches any code
        // point.
        if (!negated) return set->expression();
        if (set->may_contain_strings()) return fail("negated character class may contain strings");
        if (set->is_bracket()) return set->bracket_text(Negated::Yes);
        // Sets with parts that do not fit into a bracket are negated by a lookahead that rejects
        // them, followed by one arbitrary code point.
        return "(?:(?!" + set->expression() + ")" + std::string(kAnyCodePoint) + ")";
    }

    static bool is_class_set_syntax_character(char32_t c) {
        return c < 0x80 && std::u32string_view(U"()[]{}/-\\|").find(c) != std::u32string_view::npos;
    }
    static bool is_reserved_double_punctuator_char(char32_t c) {
        return c < 0x80 && std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos;
    }
    static bool is_class_set_reserved_punctuator(char32_t c) {
        return c < 0x80 && std::u32string_view(U"&-!#%,:;<=>@`~").find(c) != std::u32string_view::npos;
    }

    // A ClassSetCharacter; nullopt (without consuming) when the next thing is not one.
    std::optional<std::expected<char32_t, Error>> class_set_character() {
        if (at_end()) return std::nullopt;
        char32_t c = peek();
        if (c == '\\') {
            char32_t next = peek(1);
            // These escapes stand for sets or strings, so they are left untouched for
            // class_set_operand().
            if (next == 'd' || next == 'D' || next == 's' || next == 'S' || next == 'w' || next == 'W' ||
                next == 'p' || next == 'P' || next == 'q') {
                return std::nullopt;
            }
            ++m_pos;
            if (at_end()) return fail("\\ at end of pattern");
            // Inside a class \b is a backspace; outside, term() treats it as a word boundary.
            if (next == 'b') {
                ++m_pos;
                return U'\b';
            }
            if (is_class_set_reserved_punctuator(next)) {
                ++m_pos;
                return next;
            }
            auto escaped = character_escape();
            if (!escaped) return fail("invalid escape");
            return *escaped;
        }
        if (is_class_set_syntax_character(c)) return std::nullopt;
        // A doubled punctuator such as "!!" is reserved in "v" mode, and "&&" is an operator, so
        // neither may be read as two literals. A single one is an ordinary character.
        if (is_reserved_double_punctuator_char(c) && peek(1) == c)
            return fail("invalid set operation in character class");
        ++m_pos;
        return c;
    }

    // A ClassSetOperand that is not a plain character: a nested class, \d-style escapes,
    // \p{..} or \q{..}. nullopt when the next thing is none of these.
    std::optional<std::expected<ClassSet, Error>> class_set_operand() {
        if (peek() == '[') {
            ++m_pos;
            if (++m_depth > kMaxNesting) return fail("nested too deeply");
            bool negated = eat('^');
            auto inner = class_set_expression();
            if (!inner) return std::unexpected(inner.error());
            if (!eat(']')) return fail("unterminated character class");
            --m_depth;
            if (!negated) return std::move(*inner);
            if (inner->may_contain_strings()) return fail("negated character class may contain strings");
            // The negated bracket becomes an alternative of the outer class: [a[^b]] turns into
            // (?:[\x{61}]|[^\x{62}]).
            if (inner->is_bracket()) return ClassSet::of(inner->bracket_text(Negated::Yes));
            return ClassSet::of("(?:(?!" + inner->expression() + ")" + std::string(kAnyCodePoint) + ")");
        }
        if (peek() != '\\') return std::nullopt;
        char32_t next = peek(1);
        if (next == 'q') {
            m_pos += 2;
            if (!eat('{')) return fail("invalid escape");
            ClassSet set;
            std::u32string current;
            while (true) {
                if (at_end()) return fail("unterminated class string disjunction");
                if (peek() == '}' || peek() == '|') {
                    // Strings of one code point become ranges, so \q{a|b} can still be negated.
                    // \q{abc|d|} yields the string abc, the range d-d and the empty string.
                    if (current.size() == 1)
                        set.ranges.push_back({current[0], current[0]});
                    else if (current.empty())
                        set.has_empty_string = true;
                    else
                        set.strings.push_back(current);
                    current.clear();
                    if (m_src[m_pos++] == '}') break;
                    continue;
                }
                auto c = class_set_character();
                if (!c) return fail("invalid character in class string disjunction");
                if (!*c) return std::unexpected(c->error());
                current += **c;
            }
            return set;
        }
        if (next == 'd' || next == 'D' || next == 's' || next == 'S' || next == 'w' || next == 'W' ||
            next == 'p' || next == 'P') {
            m_pos += 2;
            return class_escape_set(next);
        }
        return std::nullopt;
    }

    // Reads one operand of "&&" or "--". It takes no range, so in [\w&&a-z] the "-" is left over
    // and the caller reports an error; the range needs its own brackets, as in [\w&&[a-z]].
    std::expected<ClassSet, Error> single_operand() {
        if (auto operand = class_set_operand()) return std::move(*operand);
        auto c = class_set_character();
        if (!c) return fail("invalid character in character class");
        if (!*c) return std::unexpected(c->error());
        ClassSet set;
        set.ranges.push_back({**c, **c});
        return set;
    }

    // ClassUnion, ClassIntersection or ClassSubtraction, up to (not including) "]".
    std::expected<ClassSet, Error> class_set_expression() {
        if (peek() == ']') return ClassSet{};
        auto first = union_item();
        if (!first) return first;
        if (starts_with(U"&&") || starts_with(U"--")) {
            const bool intersection = peek() == '&';
            std::vector<ClassSet> operands;
            operands.push_back(std::move(*first));
            while (starts_with(intersection ? U"&&" : U"--")) {
                m_pos += 2;
                // The operator has been consumed, so another "&" here means "&&&", which is
                // refused.
                if (intersection && peek() == '&') return fail("invalid set operation in character class");
                auto operand = single_operand();
                if (!operand) return operand;
                operands.push_back(std::move(*operand));
            }
            // Operators cannot be mixed, with each other or with a union, on one level; nested
            // brackets are needed for that.
            if (peek() != ']') return fail("invalid set operation in character class");
            // The lookaheads below test the same single code point that the consuming operand
            // takes, which would not hold for operands of other lengths.
            for (const ClassSet& operand : operands) {
                if (operand.may_contain_strings()) return fail("set operations on strings are not supported");
            }
            std::string out = "(?:";
            if (intersection) {
                // All operands but the last become positive lookaheads, and the last one consumes
                // the code point. [\w&&\d] gives a lookahead for \w followed by the bracket for
                // \d.
                for (std::size_t i = 0; i + 1 < operands.size(); ++i)
                    out += "(?=" + operands[i].expression() + ")";
                out += operands.back().expression();
            } else {
                // The first operand consumes the code point after a negative lookahead has ruled
                // out each of the others.
                for (std::size_t i = 1; i < operands.size(); ++i)
                    out += "(?!" + operands[i].expression() + ")";
                out += operands.front().expression();
            }
            return ClassSet::of(out + ")");
        }
        ClassSet set = std::move(*first);
        while (!at_end() && peek() != ']') {
            // An operator after two or more items is refused: [ab&&c] fails here.
            if (starts_with(U"&&") || starts_with(U"--"))
                return fail("invalid set operation in character class");
            auto item = union_item();
            if (!item) return item;
            set.merge(std::move(*item));
        }
        return set;
    }

    // A ClassSetRange or a ClassSetOperand.
    std::expected<ClassSet, Error> union_item() {
        if (auto operand = class_set_operand()) return std::move(*operand);
        auto low = class_set_character();
        if (!low) return fail("invalid character in character class");
        if (!*low) return std::unexpected(low->error());
        ClassSet set;
        // A "-" followed by another "-" is the subtraction operator and not a range, so it is left
        // for class_set_expression().
        if (peek() == '-' && peek(1) != '-') {
            ++m_pos;
            auto high = class_set_character();
            if (!high) return fail("invalid character class range");
            if (!*high) return std::unexpected(high->error());
            // Equal ends are allowed, so a-a is the single character a.
            if (**high < **low) return fail("range out of order in character class");
            set.ranges.push_back({**low, **high});
            return set;
        }
        set.ranges.push_back({**low, **low});
        return set;
    }
};

}  // namespace

// Each call builds its own Translator, so no state carries over between patterns. Success means
// that the syntax was accepted here; property names, for one, are not checked until PCRE2 compiles
// the result.
std::expected<std::string, Error> translate_ecmascript_regexp(std::string_view source) {
    return Translator(source).run();
}

}  // namespace formats::urlpattern
