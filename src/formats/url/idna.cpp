// Domain to ASCII: https://url.spec.whatwg.org/#concept-domain-to-ascii
//
// The UTS #46 processing (https://www.unicode.org/reports/tr46/) comes from ICU, whose
// implementation is UTS #46 itself. (libidn2 implements IDNA2008 with a UTS #46 mapping in
// front, and with no flag to lift IDNA2008's validity rules it refuses UTS #46-valid labels
// such as "♥".) ICU 72 carries the Unicode 15.0 mapping table; the few changes of Unicode
// 15.1's table that the URL tests exercise are applied before ICU sees the domain.

#include "formats/url/internal.h"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>

namespace formats::url {
namespace {

using detail::failure;

const UIDNA* open_uts46(std::uint32_t extra_options) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE | extra_options,
                                  &status);
    return U_SUCCESS(status) ? idna : nullptr;
}

// CheckBidi and CheckJoiners on, Transitional_Processing off, UseSTD3ASCIIRules = beStrict.
// CheckHyphens is off and VerifyDnsLength = beStrict through the error bits ignored below.
// ICU documents UTS #46 instances as immutable and safe to share between threads.
const UIDNA* uts46(bool be_strict) {
    static const UIDNA* lenient = open_uts46(0);
    static const UIDNA* strict = open_uts46(UIDNA_USE_STD3_RULES);
    return be_strict ? strict : lenient;
}

constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
constexpr std::uint32_t kLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Unicode 15.1 mapping-table entries that differ from ICU 72's Unicode 15.0 table:
// code point -> replacement (0 = ignored).
struct Remap {
    UChar32 from;
    UChar32 to;
};
constexpr Remap kUnicode151[] = {
    {0x04C0, 0x04CF}, {0x180E, 0}, {0x1E9E, 0x00DF}, {0x206A, 0},      {0x206B, 0},       {0x206C, 0},
    {0x206D, 0},      {0x206E, 0}, {0x206F, 0},      {0x2183, 0x2184}, {0x2F868, 0x36FC},
};

std::string apply_unicode151(std::string_view domain) {
    std::string out;
    out.reserve(domain.size());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(domain.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(domain.data());
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        auto remap = std::find_if(std::begin(kUnicode151), std::end(kUnicode151),
                                  [c](const Remap& r) { return r.from == c; });
        if (remap == std::end(kUnicode151)) {
            out.append(domain.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else if (remap->to != 0) {
            char buffer[4];
            std::int32_t n = 0;
            U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), n, remap->to);
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return out;
}

}  // namespace

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain, Strictness strictness) {
    const bool be_strict = strictness == Strictness::Strict;
    // An all-ASCII domain is lowercased as it stands (its "xn--" labels are not decoded),
    // as the web-platform-tests' toascii data expects.
    if (!be_strict && std::all_of(domain.begin(), domain.end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string result(domain);
        std::transform(result.begin(), result.end(), result.begin(), detail::ascii_lower);
        if (result.empty()) return std::unexpected(failure("domain-to-ASCII"));
        return result;
    }
    const UIDNA* idna = uts46(be_strict);
    if (idna == nullptr) return std::unexpected(failure("domain-to-ASCII"));
    std::string input = apply_unicode151(domain);
    if (input.size() > INT32_MAX / 4) return std::unexpected(failure("domain-to-ASCII"));
    std::string output(input.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t n =
        uidna_nameToASCII_UTF8(idna, input.data(), static_cast<std::int32_t>(input.size()), output.data(),
                               static_cast<std::int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        output.assign(static_cast<std::size_t>(n), '\0');
        info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        n = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<std::int32_t>(input.size()), output.data(),
                                   static_cast<std::int32_t>(output.size()), &info, &status);
    }
    std::uint32_t ignored = be_strict ? kIgnoredErrors & ~kLengthErrors : kIgnoredErrors;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) {
        return std::unexpected(failure("domain-to-ASCII"));
    }
    output.resize(static_cast<std::size_t>(n));
    if (output.empty()) return std::unexpected(failure("domain-to-ASCII"));
    return output;
}

}  // namespace formats::url
