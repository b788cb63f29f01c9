/*
 * Converts between UTF-8 and code points and decides which code points may stand in a name.
 * Decoding and the USV conversion share one strict sequence reader, which reports a length, or 0
 * for bytes it refuses. Encoding goes through append_utf8, which also builds the one-character
 * subject for PCRE2. Name checks settle ASCII directly and turn to two compiled classes for the
 * rest.
 */
#include "formats/urlpattern/unicode.h"

// PCRE2 requires the width before its header is included; 8 makes the unsuffixed pcre2_ names work
// on bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

namespace formats::urlpattern {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at `pos`, or 0 when the bytes there are not one.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos, char32_t& out) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // C0 and C1 could only begin overlong forms and leads above F4 would pass U+10FFFF, so these,
    // like stray continuation bytes, end in the final else.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (pos + length > s.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 has the right shape but decodes to 0, below
    // 0x800. ED A0 80 decodes to 0xD800, a surrogate, and is refused too. `out` is written only on
    // success.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

CodePtr compile_class(const char* pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return CodePtr(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                 PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
}

// pcre2_match returns a negative number for an error as well as for no match, so both give false.
// The match data is created per call, which leaves the shared compiled code unwritten.
bool matches_class(const pcre2_code* code, char32_t code_point) {
    std::string text;
    append_utf8(text, code_point);
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                       nullptr) >= 0;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC: the top 4 bits go in the lead byte and 6 bits in
        // each that follows.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u32string decode_utf8(std::string_view input) {
    std::u32string out;
    // The byte count is an upper bound, since each code point added consumes at least one byte.
    out.reserve(input.size());
    std::size_t pos = 0;
    while (pos < input.size()) {
        char32_t c = 0;
        std::size_t length = valid_sequence_length(input, pos, c);
        if (length == 0) {
            out += kReplacement;
            // Stepping over one byte only keeps a valid character right behind a bad byte: E2 41
            // gives U+FFFD and then "A".
            ++pos;
        } else {
            out += c;
            pos += length;
        }
    }
    return out;
}

std::string encode_utf8(std::u32string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char32_t c : input) append_utf8(out, c);
    return out;
}

std::string to_usv_string(std::string_view input) {
    std::size_t pos = 0;
    while (pos < input.size()) {
        char32_t c = 0;
        std::size_t length = valid_sequence_length(input, pos, c);
        // The first bad sequence sends the whole input through decoding and encoding; otherwise
        // the bytes are copied as they are.
        if (length == 0) return encode_utf8(decode_utf8(input));
        pos += length;
    }
    return std::string(input);
}

// The identifier classes of ECMAScript (https://tc39.es/ecma262/#prod-IdentifierStartChar),
// looked up through PCRE2's Unicode tables. The compiled classes are built once, on first
// use, and only read afterwards.
bool is_valid_name_code_point(char32_t code_point, bool first) {
    if (code_point < 0x80) {
        if (code_point == '$' || code_point == '_' || is_ascii_alpha(code_point)) return true;
        return !first && is_ascii_digit(code_point);
    }
    // Surrogates have to be refused here, because append_utf8 would turn them into U+FFFD and the
    // class would be asked about that instead.
    if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return false;
    static const CodePtr start = compile_class("^\\p{ID_Start}$");
    static const CodePtr part = compile_class("^[\\p{ID_Continue}\\x{200C}\\x{200D}]$");
    const CodePtr& code = first ? start : part;
    // A class that failed to compile is a null pointer, and the code point is then refused.
    return code && matches_class(code.get(), code_point);
}

}  // namespace formats::urlpattern
