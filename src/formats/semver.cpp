/*
 * Parses, prints and orders semantic versions. `parse_version` cuts the text at its separators,
 * then has helpers validate the three numbers and the identifier lists; their errors quote the
 * whole input. `to_string` joins the same parts again. The ordering goes from the major number
 * down to the build part, so versions that differ only in build still have a definite order.
 */
#include "formats/semver.h"
#include "base/try.h"

#include <algorithm>
#include <charconv>

namespace formats {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, is_digit);
}

SemverError error(std::string_view text, std::string_view what) {
    return {"invalid semantic version \"" + std::string(text) + "\": " + std::string(what)};
}

// Keeps empty pieces, and an empty text gives one empty piece. The parsers rely on this to reject
// stray dots: "1.2." has three pieces, and the empty third is refused as a number.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    for (;;) {
        auto at = s.find(sep);
        out.emplace_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// Compares two decimal digit strings by value, ignoring leading zeros.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view s) {
        auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    auto va = strip(a), vb = strip(b);
    // Without leading zeros, the longer string is the larger number, and at equal length text
    // order is number order. "9" is thus below "10" by length alone, and numbers too big for an
    // integer type still compare correctly. Zero strips to an empty string and ranks lowest.
    if (auto c = va.size() <=> vb.size(); c != 0) return c;
    return va.compare(vb) <=> 0;
}

// Selects the treatment of leading zeros, the one rule in which the two identifier lists differ.
enum class Part { PreRelease, Build };

// The first differing pair decides. When all shared identifiers are equal the longer list ranks
// higher, so "alpha" is below "alpha.1".
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                         Part part) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        bool na = is_numeric(a[i]), nb = is_numeric(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (na && nb) {
            c = compare_numeric(a[i], b[i]);
            // Build identifiers may have leading zeros: "01" is written with more digits
            // than "1" and ranks above it. Pre-release numbers never have them.
            if (c == 0 && part == Part::Build) c = a[i].size() <=> b[i].size();
        } else if (na != nb) {
            // A numeric identifier ranks below one with letters or dashes, so "1" comes before
            // "alpha".
            c = na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = a[i].compare(b[i]) <=> 0;
        }
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}

// `text` is the whole version and serves only the error message; `field` is the piece that is
// parsed.
std::expected<std::uint64_t, SemverError> parse_number(std::string_view text, std::string_view field,
                                                       std::string_view name) {
    if (!is_numeric(field)) return std::unexpected(error(text, std::string(name) + " is not a number"));
    if (field.size() > 1 && field[0] == '0')
        return std::unexpected(error(text, std::string(name) + " has a leading zero"));
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The field is known to be all digits, so what can fail here is a value beyond 64 bits.
    if (ec != std::errc{} || ptr != field.data() + field.size())
        return std::unexpected(error(text, std::string(name) + " is too large"));
    return value;
}

std::expected<std::vector<std::string>, SemverError> parse_identifiers(std::string_view text,
                                                                       std::string_view field, Part part) {
    auto ids = split(field, '.');
    for (const auto& id : ids) {
        // Also catches a separator with nothing after it: "1.0.0-" arrives as one empty
        // identifier.
        if (id.empty()) return std::unexpected(error(text, "empty identifier"));
        if (!std::ranges::all_of(id, is_identifier_char))
            return std::unexpected(error(text, "invalid character in identifier \"" + id + "\""));
        // "0" passes and "01" does not, while "01" is valid in a build part.
        if (part == Part::PreRelease && is_numeric(id) && id.size() > 1 && id[0] == '0')
            return std::unexpected(
                error(text, "numeric pre-release identifier \"" + id + "\" has a leading zero"));
    }
    return ids;
}

}  // namespace

std::string Version::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // An empty list adds nothing, not even the lead character; otherwise the lead stands before
    // the first identifier and dots before the rest.
    auto append = [&out](char lead, const std::vector<std::string>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out += i == 0 ? lead : '.';
            out += ids[i];
        }
    };
    append('-', pre_release);
    append('+', build);
    return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Here both lists are empty, which compares as equal, or both have identifiers.
    if (auto c = compare_identifiers(a.pre_release, b.pre_release, Part::PreRelease); c != 0) return c;
    // An empty build part has no identifiers and so ranks below any other.
    return compare_identifiers(a.build, b.build, Part::Build);
}

std::expected<Version, SemverError> parse_version(std::string_view text) {
    std::string_view rest = text;
    std::string_view build_text, pre_text;
    // The flags tell an empty part from an absent one, so "1.0.0+" is refused instead of being
    // read as "1.0.0".
    bool has_build = false, has_pre = false;
    // The plus must be cut first because build identifiers may contain dashes: in "1.0.0+a-b" the
    // dash belongs to the build part. A second plus stays in the build text and is refused as an
    // invalid character.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build_text = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    // Only the first dash separates, so "1.0.0-x-y" has the single pre-release identifier "x-y".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_text = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }
    auto core = split(rest, '.');
    if (core.size() != 3) return std::unexpected(error(text, "expected MAJOR.MINOR.PATCH"));

    Version v;
    v.major = TRY(parse_number(text, core[0], "major version"));
    v.minor = TRY(parse_number(text, core[1], "minor version"));
    v.patch = TRY(parse_number(text, core[2], "patch version"));
    if (has_pre) {
        auto ids = TRY(parse_identifiers(text, pre_text, Part::PreRelease));
        v.pre_release = std::move(ids);
    }
    if (has_build) {
        auto ids = TRY(parse_identifiers(text, build_text, Part::Build));
        v.build = std::move(ids);
    }
    return v;
}

}  // namespace formats
