/*
 * Copies bytes into a new string and puts U+FFFD where a sequence is ill-formed. It never computes
 * the code point: the lead byte sets how many bytes must follow and which range the first of them
 * may have.
 */
#include "formats/utf8.h"

#include <cstdint>

namespace formats {

// https://encoding.spec.whatwg.org/#utf-8-decoder
std::string utf8_lossy(std::string_view bytes) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            out += bytes[i++];
            continue;
        }
        std::size_t needed = 0;
        std::uint8_t lower = 0x80, upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            // E0 followed by a byte below A0 would be overlong, and ED followed by one above 9F
            // would be a surrogate.
            if (lead == 0xE0) lower = 0xA0;
            if (lead == 0xED) upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0) lower = 0x90;
            if (lead == 0xF4) upper = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // Take continuation bytes while they fit; the first that does not ends the
        // ill-formed subpart and is looked at again as a new lead byte.
        std::size_t seen = 0;
        while (seen < needed && i + 1 + seen < bytes.size()) {
            auto b = static_cast<std::uint8_t>(bytes[i + 1 + seen]);
            if (b < lower || b > upper) break;
            // Only the first continuation byte has a narrowed range.
            lower = 0x80;
            upper = 0xBF;
            ++seen;
        }
        if (seen == needed) {
            out.append(bytes.substr(i, needed + 1));
        } else {
            out += kReplacement;
        }
        // For E2 82 41, one continuation byte was seen, so one replacement covers two bytes and 41
        // is read next as a lead.
        i += 1 + seen;
    }
    return out;
}

}  // namespace formats
