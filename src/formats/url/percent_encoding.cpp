// https://url.spec.whatwg.org/#percent-encoded-bytes

#include "formats/url/internal.h"

#include <algorithm>

namespace formats::url {
namespace detail {

// https://url.spec.whatwg.org/#c0-control-percent-encode-set and the sets built on it.
bool in_encode_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto in = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return in(" \"<>`");
        case EncodeSet::Query:
            return in(" \"#<>");
        case EncodeSet::SpecialQuery:
            return in(" \"#<>'");
        case EncodeSet::Path:
            return in(" \"#<>?^`{}");
        case EncodeSet::Userinfo:
            return in(" \"#<>?^`{}/:;=@[\\]|");
        case EncodeSet::Component:
            return in(" \"#<>?^`{}/:;=@[\\]|$%&+,");
        case EncodeSet::FormUrlencoded:
            return in(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
    }
    return true;
}

void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xF];
}

namespace {
// Well-formed UTF-8 (the Unicode Standard, table 3-7): the lead bytes, the sequence length
// and the allowed range of the second byte.
struct Lead {
    unsigned char first, last;
    std::size_t length;
    unsigned char low, high;
};
constexpr Lead kLeads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};
}  // namespace

std::string to_scalar_values(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < input.size()) {
        auto b0 = static_cast<unsigned char>(input[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0);
            ++i;
            continue;
        }
        const auto* lead = std::find_if(std::begin(kLeads), std::end(kLeads),
                                        [b0](const Lead& l) { return b0 >= l.first && b0 <= l.last; });
        const std::size_t length = lead == std::end(kLeads) ? 0 : lead->length;
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // A maximal valid prefix of a sequence becomes one U+FFFD.
        std::size_t j = 1;
        for (; j < length && i + j < input.size(); ++j) {
            auto b = static_cast<unsigned char>(input[i + j]);
            unsigned char lo = j == 1 ? lead->low : 0x80, hi = j == 1 ? lead->high : 0xBF;
            if (b < lo || b > hi) break;
        }
        if (j == length)
            out.append(input.substr(i, length));
        else
            out += replacement;
        i += j;
    }
    return out;
}

}  // namespace detail

// https://url.spec.whatwg.org/#string-percent-encode-after-encoding
std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
    std::string out;
    out.reserve(input.size());
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        if (space_as_plus && c == ' ')
            out += '+';
        else
            detail::append_percent_encoded(out, c, set);
    }
    return out;
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
            detail::is_ascii_hex_digit(input[i + 2])) {
            out += static_cast<char>(detail::hex_value(input[i + 1]) * 16 + detail::hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

}  // namespace formats::url
