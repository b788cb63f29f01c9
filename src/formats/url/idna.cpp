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
#include <iterator>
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

// Whether `domain` holds a code point of kUnicode151: every one of them starts with one of
// these bytes in UTF-8, so a domain without them is left as it is, not copied.
bool may_need_unicode151(std::string_view domain) {
    return std::any_of(domain.begin(), domain.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == 0xD3 || b == 0xE1 || b == 0xE2 || b == 0xF0;
    });
}

}  // namespace

std::expected<void, ParseError> detail::append_domain_to_ascii(std::string& out, std::string_view domain,
                                                               Strictness strictness) {
    const bool be_strict = strictness == Strictness::Strict;
    // An all-ASCII domain is lowercased as it stands (its "xn--" labels are not decoded),
    // as the web-platform-tests' toascii data expects.
    if (!be_strict && std::all_of(domain.begin(), domain.end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        if (domain.empty()) return std::unexpected(failure("domain-to-ASCII"));
        std::transform(domain.begin(), domain.end(), std::back_inserter(out), detail::ascii_lower);
        return {};
    }
    const UIDNA* idna = uts46(be_strict);
    if (idna == nullptr) return std::unexpected(failure("domain-to-ASCII"));
    std::string remapped;
    if (may_need_unicode151(domain)) {
        remapped = apply_unicode151(domain);
        domain = remapped;
    }
    if (domain.size() > INT32_MAX / 4) return std::unexpected(failure("domain-to-ASCII"));
    // ICU writes into a buffer on the stack, big enough for most domains; a longer answer is
    // asked for again into one of its size.
    char small[256];
    std::string large;
    char* output = small;
    auto capacity = static_cast<std::int32_t>(sizeof small);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                            output, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        large.assign(static_cast<std::size_t>(n), '\0');
        output = large.data();
        capacity = n;
        info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), output,
                                   capacity, &info, &status);
    }
    std::uint32_t ignored = be_strict ? kIgnoredErrors & ~kLengthErrors : kIgnoredErrors;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || n <= 0 || n > capacity) {
        return std::unexpected(failure("domain-to-ASCII"));
    }
    out.append(output, static_cast<std::size_t>(n));
    return {};
}

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain, Strictness strictness) {
    std::string result;
    if (auto appended = detail::append_domain_to_ascii(result, domain, strictness); !appended)
        return std::unexpected(std::move(appended).error());
    return result;
}

}  // namespace formats::url
