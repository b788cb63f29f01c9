// https://url.spec.whatwg.org/#percent-encoded-bytes

#include "formats/url/internal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace formats::url {
namespace detail {

namespace {

void append_encoded_byte(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const char encoded[3] = {'%', hex[c >> 4], hex[c & 0xF]};
    out.append(encoded, 3);
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
    return kEncodeSets[static_cast<std::size_t>(set)][c];
}

void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (in_encode_set(c, set))
        append_encoded_byte(out, c);
    else
        out += static_cast<char>(c);
}

namespace {

// Eight bytes at a time: each test below is non-zero when one of the eight bytes of `w` is
// what it looks for (its value alone says only that; which byte it was is not needed).
constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
// A byte below `n` (n at most 0x80).
constexpr std::uint64_t any_below(std::uint64_t w, std::uint8_t n) {
    return (w - kOnes * n) & ~w & kHighs;
}
// A byte of 0x7F or more: ASCII DEL, or any byte of a non-ASCII code point.
constexpr std::uint64_t any_del_or_high(std::uint64_t w) {
    return ((w + kOnes) | w) & kHighs;
}
// A byte equal to `b`.
constexpr std::uint64_t any_equal(std::uint64_t w, std::uint8_t b) {
    return any_below(w ^ (kOnes * b), 1);
}
// A byte that is "<" or ">" (0x3C, 0x3E: the same with bit 1 set, and no other byte is).
constexpr std::uint64_t any_angle_bracket(std::uint64_t w) {
    return any_equal(w | (kOnes * 0x02), '>');
}

// Whether any of eight bytes may be in the query (or special-query) or fragment set: exact
// but for "!", which is let through to the byte-by-byte look, rare as it is in those parts.
// C0 controls, space, the bytes from 0x7F, and for the query '"' '#' '<' '>' (and "'"), for
// the fragment '"' '<' '>' '`'.
constexpr std::uint64_t query_may_encode(std::uint64_t w) {
    return any_below(w, '#' + 1) | any_del_or_high(w) | any_angle_bracket(w);
}
constexpr std::uint64_t special_query_may_encode(std::uint64_t w) {
    return query_may_encode(w) | any_equal(w, '\'');
}
constexpr std::uint64_t fragment_may_encode(std::uint64_t w) {
    return any_below(w, '"' + 1) | any_del_or_high(w) | any_angle_bracket(w) | any_equal(w, '`');
}

// Appends `input` encoded by `table`. With a `may_encode` test, eight bytes that pass it are
// taken as they are in one step, and only eight that fail it are looked at byte by byte.
using MayEncode = std::uint64_t (*)(std::uint64_t);
template <MayEncode may_encode>
void append_runs(std::string& out, std::string_view input, const EncodeTable& table) {
    const char* p = input.data();
    const char* const end = p + input.size();
    const char* run = p;  // the start of the bytes kept as they are, not yet appended
    auto take = [&](const char* at) {
        if (!table[static_cast<unsigned char>(*at)]) return;
        out.append(run, static_cast<std::size_t>(at - run));
        append_encoded_byte(out, static_cast<unsigned char>(*at));
        run = at + 1;
    };
    if constexpr (may_encode != nullptr) {
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (may_encode(w) == 0) {
                p += 8;
                continue;
            }
            for (const char* const block_end = p + 8; p < block_end; ++p) take(p);
        }
    }
    for (; p < end; ++p) take(p);
    out.append(run, static_cast<std::size_t>(end - run));
}

}  // namespace

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set) {
    const EncodeTable& table = kEncodeSets[static_cast<std::size_t>(set)];
    out.reserve(out.size() + input.size());
    switch (set) {
        case EncodeSet::Query:
            return append_runs<query_may_encode>(out, input, table);
        case EncodeSet::SpecialQuery:
            return append_runs<special_query_may_encode>(out, input, table);
        case EncodeSet::Fragment:
            return append_runs<fragment_may_encode>(out, input, table);
        default:
            return append_runs<nullptr>(out, input, table);
    }
}

std::size_t append_run(std::string& out, std::string_view input, const RunTable& table, char lead) {
    auto kept_until = [&](std::size_t from) {
        while (from < input.size() && table[static_cast<unsigned char>(input[from])] == kRunKeep) ++from;
        return from;
    };
    // The lead and the first run of kept bytes in one write, which is all of most runs.
    std::size_t i = kept_until(0);
    const auto size = out.size();
    const std::size_t added = (lead != '\0') + i;
    // (The size asked for is returned as it is: libstdc++ 12 passes the operation the
    // capacity it grew to instead.)
    out.resize_and_overwrite(size + added, [&](char* text, std::size_t) {
        char* to = text + size;
        if (lead != '\0') *to++ = lead;
        copy_short(to, input.data(), i);
        return size + added;
    });
    while (i < input.size() && table[static_cast<unsigned char>(input[i])] == kRunEncode) {
        append_encoded_byte(out, static_cast<unsigned char>(input[i]));
        const std::size_t next = kept_until(i + 1);
        out.append(input.data() + i + 1, next - i - 1);
        i = next;
    }
    return i;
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

namespace {

// The sequence at input[i]: its length and whether it is well-formed. An ill-formed one is
// the maximal valid prefix of a sequence (at least one byte), which becomes one U+FFFD.
struct Sequence {
    std::size_t length;
    bool well_formed;
};
Sequence sequence_at(std::string_view input, std::size_t i) {
    auto b0 = static_cast<unsigned char>(input[i]);
    if (b0 < 0x80) return {1, true};
    const auto* lead = std::find_if(std::begin(kLeads), std::end(kLeads),
                                    [b0](const Lead& l) { return b0 >= l.first && b0 <= l.last; });
    if (lead == std::end(kLeads)) return {1, false};
    std::size_t j = 1;
    for (; j < lead->length && i + j < input.size(); ++j) {
        auto b = static_cast<unsigned char>(input[i + j]);
        unsigned char lo = j == 1 ? lead->low : 0x80, hi = j == 1 ? lead->high : 0xBF;
        if (b < lo || b > hi) break;
    }
    return {j, j == lead->length};
}

}  // namespace

bool is_well_formed_utf8(std::string_view input) {
    for (std::size_t i = 0; i < input.size();) {
        const auto sequence = sequence_at(input, i);
        if (!sequence.well_formed) return false;
        i += sequence.length;
    }
    return true;
}

std::string to_scalar_values(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    for (std::size_t i = 0; i < input.size();) {
        const auto sequence = sequence_at(input, i);
        if (sequence.well_formed)
            out.append(input.substr(i, sequence.length));
        else
            out += replacement;
        i += sequence.length;
    }
    return out;
}

}  // namespace detail

// https://url.spec.whatwg.org/#string-percent-encode-after-encoding
std::string percent_encode(std::string_view input, EncodeSet set, Space space) {
    std::string out;
    if (space == Space::Encoded) {
        detail::append_percent_encoded(out, input, set);
        return out;
    }
    out.reserve(input.size());
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        if (c == ' ')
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
