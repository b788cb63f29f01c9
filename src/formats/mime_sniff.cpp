/*
 * Finds a MIME type from leading bytes, trying binary signatures first and HTML second.
 * `sniff_mime` returns the first table entry that fits; failing that, `sniffs_as_html` skips white
 * space and compares tag openings. Results are views of string literals, so they outlive the
 * input.
 */
#include "formats/mime_sniff.h"

#include <array>

namespace formats {
namespace {

// Tag openings that mark a document as HTML, in the order they are tried.
constexpr std::array<std::string_view, 17> kHtmlOpenings = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--",
};

// A byte signature: `pattern` compared under `mask` (0xFF = must match, 0x00 = any byte).
struct Signature {
    std::string_view pattern;
    std::string_view mask;  // empty: every byte must match
    std::string_view mime;
};

using namespace std::string_view_literals;

// The `sv` suffix keeps embedded zero bytes in the length. Without it the icon pattern would end
// at its first NUL, become empty and match every input.
constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1A\n"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    {"GIF87a"sv, {}, "image/gif"},
    {"GIF89a"sv, {}, "image/gif"},
    {"RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\0\0\1\0"sv, {}, "image/vnd.microsoft.icon"},
    {"%PDF-"sv, {}, "application/pdf"},
    {"PK\3\4"sv, {}, "application/zip"},
    {"\x1F\x8B\x08"sv, {}, "application/gzip"},
    {"\0asm"sv, {}, "application/wasm"},
    {"wOFF"sv, {}, "font/woff"},
    {"wOF2"sv, {}, "font/woff2"},
    {"OggS\0"sv, {}, "application/ogg"},
};

bool matches(std::span<const std::uint8_t> bytes, const Signature& sig) {
    if (bytes.size() < sig.pattern.size()) return false;
    for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
        auto mask = sig.mask.empty() ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(sig.mask[i]);
        // Masking both sides lets any byte pass where the mask is 0: the WebP entry thus ignores
        // bytes 4 to 7, between "RIFF" and "WEBP".
        if ((bytes[i] & mask) != (static_cast<std::uint8_t>(sig.pattern[i]) & mask)) return false;
    }
    return true;
}

bool is_html_whitespace(std::uint8_t b) {
    return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ';
}

std::uint8_t ascii_upper(std::uint8_t b) {
    return b >= 'a' && b <= 'z' ? static_cast<std::uint8_t>(b - 32) : b;
}

bool sniffs_as_html(std::span<const std::uint8_t> bytes) {
    std::size_t start = 0;
    while (start < bytes.size() && is_html_whitespace(bytes[start])) ++start;
    auto rest = bytes.subspan(start);
    for (auto opening : kHtmlOpenings) {
        // The opening and one more byte, which must end the tag name.
        if (rest.size() <= opening.size()) continue;
        bool equal = true;
        // Only the input is folded to upper case, so the openings in the table must be written in
        // upper case.
        for (std::size_t i = 0; i < opening.size() && equal; ++i)
            equal = ascii_upper(rest[i]) == static_cast<std::uint8_t>(opening[i]);
        if (!equal) continue;
        auto next = rest[opening.size()];
        // Without this test "<ABBR>" would pass as "<A". A mismatch moves on to the next opening,
        // so "<body>" fails at "<B" and is accepted later by "<BODY".
        if (next == '>' || next == ' ') return true;
    }
    return false;
}

}  // namespace

std::optional<std::string_view> sniff_mime(std::span<const std::uint8_t> bytes) {
    for (const auto& sig : kSignatures)
        if (matches(bytes, sig)) return sig.mime;
    if (sniffs_as_html(bytes)) return "text/html";
    return std::nullopt;
}

}  // namespace formats
