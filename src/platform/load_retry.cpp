#include "platform/load_retry.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace platform {

LoadRetries::Decision LoadRetries::failed(LoadFailure failure) {
    switch (failure) {
        case LoadFailure::Unreachable: {
            // Only the first failure is told; the retries after it are quiet.
            const bool first = !active();
            const auto delay = first ? kFirstRetryDelay : *m_next;
            m_next = std::min(delay * 2, kLongestRetryDelay);
            return {delay, first};
        }
        case LoadFailure::Interrupted:
            return {};
        case LoadFailure::Other:
            ended();
            return {std::nullopt, true};
    }
    return {};
}

namespace {

// Enough for any address worth reading, and for the engine's longest reasons.
constexpr std::size_t kUriLimit = 300;
constexpr std::size_t kReasonLimit = 200;

// The code point starting at `text[at]` and its length in bytes; nothing for invalid UTF-8
// (a stray continuation byte, a short or overlong sequence, a surrogate, beyond U+10FFFF).
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view text, std::size_t at) {
    struct Form {
        unsigned char mask, lead;  // the lead byte's marker bits
        std::size_t length;
        char32_t least;  // below this the sequence is overlong
    };
    constexpr Form forms[] = {{0x80, 0x00, 1, 0}, {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
    const auto lead = static_cast<unsigned char>(text[at]);
    const auto form = std::ranges::find_if(forms, [lead](const Form& f) { return (lead & f.mask) == f.lead; });
    if (form == std::end(forms) || at + form->length > text.size()) return std::nullopt;
    char32_t code = lead & static_cast<unsigned char>(~form->mask);
    for (std::size_t i = 1; i < form->length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < form->least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return std::pair{code, form->length};
}

// Characters that must not reach a terminal as they are: controls, and those that reorder or
// break the line.
bool unsafe(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string log_safe(std::string_view text, std::size_t limit) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        char escape[16];
        std::string_view piece;
        std::size_t consumed = 1;
        if (const auto decoded = decode(text, at); !decoded) {
            const auto byte = unsigned(static_cast<unsigned char>(text[at]));
            piece = {escape, std::size_t(std::snprintf(escape, sizeof escape, "\\x%02X", byte))};
        } else if (decoded->first == U'\\') {
            piece = "\\\\";
        } else if (unsafe(decoded->first)) {
            const auto code = unsigned(decoded->first);
            const int size = code < 0x80 ? std::snprintf(escape, sizeof escape, "\\x%02X", code)
                                         : std::snprintf(escape, sizeof escape, "\\u{%04X}", code);
            piece = {escape, std::size_t(size)};
            consumed = decoded->second;
        } else {
            consumed = decoded->second;
            piece = text.substr(at, consumed);
        }
        if (out.size() + piece.size() > limit) {
            out += "…";
            break;
        }
        out += piece;
        at += consumed;
    }
    return out;
}

std::string load_failure_text(std::string_view uri, std::string_view reason, LoadFailure failure) {
    std::string text = "could not load " + log_safe(uri, kUriLimit) + ": " + log_safe(reason, kReasonLimit);
    if (failure == LoadFailure::Unreachable) text += "; loading it again once it can be reached";
    return text;
}

void write_diagnostic(std::string_view line) noexcept {
    try {
        std::string text = "[tandemora-desktop] ";
        text.append(line).push_back('\n');
        flockfile(stderr);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        funlockfile(stderr);
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}

}  // namespace platform
