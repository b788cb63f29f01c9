/*
 * Turns the parsed JSON of a release manifest into a ReleaseManifest, checking shape as it goes
 * and stopping at the first field that doesn't fit. The small helpers at the top build the error
 * texts, so a failure names the field and, for a wrong type, what was found there. A manifest
 * takes one of two forms, a table of packages by platform key or a single package at the top
 * level, and the variant in the result records which. Picking an entry and requiring https are
 * separate steps for the caller: read_manifest accepts a URL of another scheme.
 */
#include "update/manifest.h"
#include "base/try.h"

#include "formats/url/url.h"

namespace update {

namespace {

std::string_view type_name(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::object:
            return "an object";
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::string:
            return "a string";
        case nlohmann::json::value_t::boolean:
            return "a boolean";
        case nlohmann::json::value_t::binary:
            return "binary data";
        case nlohmann::json::value_t::discarded:
            return "nothing";
        default:
            // The library has three number kinds (signed, unsigned, floating point); all of them
            // land here.
            return "a number";
    }
}

std::unexpected<UpdateError> shape(std::string text) {
    return std::unexpected(UpdateError::manifest_shape(std::move(text)));
}

std::unexpected<UpdateError> missing(std::string_view field) {
    return shape("missing field `" + std::string(field) + "`");
}

std::unexpected<UpdateError> wrong_type(std::string_view field, const nlohmann::json& value,
                                        std::string_view expected) {
    return shape("invalid type for `" + std::string(field) + "`: " + std::string(type_name(value)) +
                 ", expected " + std::string(expected));
}

// The value under `key`, or nullptr when absent or null.
const nlohmann::json* optional_field(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Parsing serves only as the check: on success the text comes back exactly as the manifest spelled
// it, not in a form rebuilt from the parsed URL.
std::expected<std::string, UpdateError> absolute_url(std::string_view field, const std::string& text) {
    auto url = formats::url::parse(text);
    if (!url) return shape("invalid URL in `" + std::string(field) + "`: " + url.error().text);
    return text;
}

std::expected<PlatformEntry, UpdateError> read_entry(const std::string& key, const nlohmann::json& entry) {
    // The path that error texts show: key "a" with no url gives "missing field `platforms.a.url`".
    std::string where = "platforms." + key;
    if (!entry.is_object()) return wrong_type(where, entry, "an object");
    // A plain find, not optional_field, so a null url or signature inside an entry is reported as
    // a wrong type rather than as missing.
    auto url = entry.find("url");
    if (url == entry.end()) return missing(where + ".url");
    if (!url->is_string()) return wrong_type(where + ".url", *url, "a string");
    auto signature = entry.find("signature");
    if (signature == entry.end()) return missing(where + ".signature");
    if (!signature->is_string()) return wrong_type(where + ".signature", *signature, "a string");
    auto checked = TRY(absolute_url(where + ".url", url->get<std::string>()));
    return PlatformEntry{std::move(checked), signature->get<std::string>()};
}

}  // namespace

std::expected<ReleaseManifest, UpdateError> read_manifest(const nlohmann::json& manifest) {
    if (!manifest.is_object()) return wrong_type("the release manifest", manifest, "an object");
    ReleaseManifest result;

    auto version = manifest.find("version");
    // "name" is consulted only when the "version" key is absent. A null "version" is still found
    // and fails the string check below, and a "name" of the wrong type is reported as `version`.
    if (version == manifest.end()) version = manifest.find("name");
    if (version == manifest.end()) return missing("version");
    if (!version->is_string()) return wrong_type("version", *version, "a string");
    // A view into the string held by `manifest`, so trimming copies nothing: "vv1.2.0" is parsed
    // as "1.2.0". A capital "V" is not trimmed.
    std::string_view version_text = version->get_ref<const std::string&>();
    while (version_text.starts_with('v')) version_text.remove_prefix(1);
    auto parsed = formats::parse_version(version_text);
    if (!parsed) return shape(parsed.error().text);
    result.version = std::move(*parsed);

    if (const auto* notes = optional_field(manifest, "notes")) {
        if (!notes->is_string()) return wrong_type("notes", *notes, "a string");
        result.notes = notes->get<std::string>();
    }
    if (const auto* pub_date = optional_field(manifest, "pub_date")) {
        if (!pub_date->is_string()) return wrong_type("pub_date", *pub_date, "a string");
        auto timestamp = formats::parse_rfc3339(pub_date->get_ref<const std::string&>());
        if (!timestamp) return shape("invalid value for `pub_date`: " + timestamp.error().text);
        result.pub_date = *timestamp;
    }

    // When present and not null, this table wins and a top-level url or signature is never looked
    // at. An empty object is accepted and gives an empty map, in which entry_for finds nothing.
    if (const auto* platforms = optional_field(manifest, "platforms")) {
        if (!platforms->is_object()) return wrong_type("platforms", *platforms, "an object");
        std::map<std::string, PlatformEntry> entries;
        for (const auto& [key, value] : platforms->items()) {
            // One malformed entry fails the whole manifest, even if it belongs to a platform other
            // than the one being updated.
            auto entry = TRY(read_entry(key, value));
            entries.emplace(key, std::move(entry));
        }
        result.packages = std::move(entries);
        return result;
    }

    // Here null counts as absent, unlike in a platform entry, so both cases get the "was not set"
    // text.
    const auto* url = optional_field(manifest, "url");
    if (!url) return shape("the `url` field was not set on the updater response");
    if (!url->is_string()) return wrong_type("url", *url, "a string");
    auto checked = TRY(absolute_url("url", url->get<std::string>()));
    const auto* signature = optional_field(manifest, "signature");
    if (!signature) return shape("the `signature` field was not set on the updater response");
    if (!signature->is_string()) return wrong_type("signature", *signature, "a string");
    result.packages = PlatformEntry{std::move(checked), signature->get<std::string>()};
    return result;
}

std::expected<void, UpdateError> check_package_url(const PlatformEntry& entry) {
    auto url = formats::url::parse(entry.url);
    if (!url) return shape("invalid URL in `url`: " + url.error().text);
    if (url->scheme() != "https") return std::unexpected(UpdateError::insecure_package_url());
    return {};
}

std::optional<PlatformEntry> entry_for(const ReleaseManifest& manifest,
                                       const std::vector<std::string>& keys) {
    if (const auto* single = std::get_if<PlatformEntry>(&manifest.packages)) return *single;
    const auto& entries = std::get<std::map<std::string, PlatformEntry>>(manifest.packages);
    // The order of `keys` is the order of preference, whatever the map's own order: with keys "b",
    // "a" and entries for both, "b" is returned. Callers should put the most specific key first.
    for (const auto& key : keys) {
        if (auto it = entries.find(key); it != entries.end()) return it->second;
    }
    return std::nullopt;
}

}  // namespace update
