#pragma once

// Semantic versions: https://semver.org/spec/v2.0.0.html

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

struct SemverError {
    std::string text;
    bool operator==(const SemverError&) const = default;
};

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated identifiers after "-" and after "+"; empty when the part is absent.
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // Canonical text: "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+build.5".
    std::string to_string() const;

    // A total order in which build metadata is the last tie-break (so 1.0.0+2 > 1.0.0+1):
    // major, minor and patch by value; a version without pre-release above one with it;
    // pre-release identifiers in turn (numeric by value, numeric below alphanumeric,
    // alphanumeric by bytes, the longer list higher); then build identifiers the same way,
    // except that numeric identifiers equal in value rank by digit count (more digits higher)
    // and an empty build part ranks lowest. Two versions compare equal only when their
    // texts are the same.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" by the grammar of Semantic Versioning 2.0.0:
// no leading zeros in numbers or numeric pre-release identifiers, identifiers non-empty and
// made of [0-9A-Za-z-], nothing before or after. Numbers above 2^64-1 are refused.
std::expected<Version, SemverError> parse_version(std::string_view text);

}  // namespace formats
