/*
 * Turns arbitrary bytes into a single line for a log. escaped() walks the input one UTF-8 sequence
 * at a time, writes ill-formed bytes, backslashes, controls and reordering characters as escapes,
 * and stops before the piece that would pass the limit. The two public functions share this walk
 * and differ in how they spell line breaks and tabs and in what they add after a cut.
 */
#include "base/log_text.h"

#include <algorithm>
#include <cstdio>

namespace base {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point, or 0
// (a stray continuation byte, a short or overlong sequence, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence(std::string_view text, char32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // `text` must not be empty; the loop in escaped() calls this only while bytes remain.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
        // After E0, a second byte below A0 would encode a value under U+0800, which fits in two
        // bytes. The F0 limit below likewise rejects values under U+10000, and the F4 limit those
        // above U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
        // E2 80 A6 goes from 0x2 to 0x80 to 0x2026.
        value = (value << 6) | (next & 0x3F);
    }
    code_point = value;
    return length;
}

// Characters that must not reach a terminal as they are: controls, and those that reorder or
// break the line.
bool needs_escape(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C;
}

enum class ControlNames { Named, Hex };
enum class CutNote { Ellipsis, EllipsisAndSize };

std::string escaped(std::string_view text, std::size_t limit, ControlNames names, CutNote note) {
    std::string out;
    out.reserve(std::min(text.size(), limit) + 32);
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t c = 0;
        const std::size_t length = utf8_sequence(text.substr(at), c);
        char buffer[16];
        std::string_view piece;
        if (length == 0) {
            piece = {buffer, std::size_t(std::snprintf(buffer, sizeof buffer, "\\x%02X",
                                                       static_cast<unsigned char>(text[at])))};
        } else if (c == '\\') {
            // Doubled, so a backslash in the input cannot be mistaken for the start of an escape.
            piece = "\\\\";
        } else if (names == ControlNames::Named && c == '\n') {
            piece = "\\n";
        } else if (names == ControlNames::Named && c == '\r') {
            piece = "\\r";
        } else if (names == ControlNames::Named && c == '\t') {
            piece = "\\t";
        } else if (needs_escape(c)) {
            const auto code = static_cast<unsigned>(c);
            const int size = code < 0x80 ? std::snprintf(buffer, sizeof buffer, "\\x%02X", code)
                                         : std::snprintf(buffer, sizeof buffer, "\\u{%04X}", code);
            piece = {buffer, std::size_t(size)};
        } else {
            piece = text.substr(at, length);
        }
        // The limit counts escaped bytes and the cut note comes on top. With limit 4, "abc" and a
        // line break need 5, so log_excerpt() gives "abc… (4 bytes)".
        if (out.size() + piece.size() > limit) {
            out += "\u2026";
            if (note == CutNote::EllipsisAndSize) out += " (" + std::to_string(text.size()) + " bytes)";
            return out;
        }
        out += piece;
        // An ill-formed sequence costs one byte, so decoding resumes at the next: E2 41 gives
        // "\xE2A".
        at += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace

std::string log_excerpt(std::string_view text, std::size_t limit) {
    return escaped(text, limit, ControlNames::Named, CutNote::EllipsisAndSize);
}

std::string log_safe(std::string_view text, std::size_t limit) {
    return escaped(text, limit, ControlNames::Hex, CutNote::Ellipsis);
}

}  // namespace base
