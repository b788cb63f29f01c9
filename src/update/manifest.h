#pragma once

// The release manifest the release endpoint answers with (a JSON object), read into a record.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "formats/rfc3339.h"
#include "formats/semver.h"
#include "update/error.h"

namespace update {

struct PlatformEntry {
    std::string url;  // absolute, checked by the URL parser
    std::string signature;
    bool operator==(const PlatformEntry&) const = default;
};

struct ReleaseManifest {
    formats::Version version;
    std::optional<std::string> notes;
    std::optional<formats::Timestamp> pub_date;
    // A single package for every platform, or entries by platform key.
    std::variant<PlatformEntry, std::map<std::string, PlatformEntry>> packages;
};

// Reads the manifest; failures are `ManifestShape` with the reader's description. Keys are
// case-sensitive, unknown keys are ignored, an optional key holding null counts as absent.
// "name" stands in for "version"; leading "v"s of the version are dropped.
std::expected<ReleaseManifest, UpdateError> read_manifest(const nlohmann::json& manifest);

// Picks the entry for the first of `keys` present (a single-package manifest has one entry
// for all), or nothing.
std::optional<PlatformEntry> entry_for(const ReleaseManifest& manifest, const std::vector<std::string>& keys);

// The package URL's scheme must be https, as the endpoint's (`InsecureEndpoint`).
std::expected<void, UpdateError> check_package_url(const PlatformEntry& entry);

}  // namespace update
