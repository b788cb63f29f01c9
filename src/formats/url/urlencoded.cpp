// application/x-www-form-urlencoded: https://url.spec.whatwg.org/#application/x-www-form-urlencoded

#include "formats/url/internal.h"

#include <algorithm>

namespace formats::url {

// Cuts the input at each '&' and each piece at its first '=', so "a=1&&b" gives ("a", "1") and
// ("b", ""): empty pieces are dropped and a missing '=' means an empty value.
NameValueList parse_urlencoded(std::string_view input) {
    NameValueList output;
    std::size_t start = 0;
    // The bound includes size(), where substr still accepts the offset; after the last piece start
    // becomes size() + 1, which ends the loop.
    while (start <= input.size()) {
        const auto amp = input.find('&', start);
        const auto end = amp == std::string_view::npos ? input.size() : amp;
        const std::string_view sequence = input.substr(start, end - start);
        if (!sequence.empty()) {
            const auto eq = sequence.find('=');
            std::string name(sequence.substr(0, eq));
            std::string value(eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1));
            // Must come before percent-decoding, so that "%2B" still ends up as a literal '+'.
            std::replace(name.begin(), name.end(), '+', ' ');
            std::replace(value.begin(), value.end(), '+', ' ');
            output.emplace_back(detail::to_scalar_values(percent_decode(name)),
                                detail::to_scalar_values(percent_decode(value)));
        }
        start = end + 1;
    }
    return output;
}

std::string serialize_urlencoded(const NameValueList& tuples) {
    std::string output;
    for (const auto& [name, value] : tuples) {
        // Every tuple writes at least '=', so only the first one sees an empty output.
        if (!output.empty()) output += '&';
        output += percent_encode(name, EncodeSet::FormUrlencoded, Space::AsPlus);
        output += '=';
        output += percent_encode(value, EncodeSet::FormUrlencoded, Space::AsPlus);
    }
    return output;
}

}  // namespace formats::url
