/*
 * Checks that a JSON release manifest is turned into a version, optional notes and date, and
 * package entries, and that malformed input gives an exact error. The tests go through `read`,
 * which parses literal text and passes it to `read_manifest`; the result holds either the manifest
 * or an error with a kind and a text. `entry_for` then picks a package by platform key, and
 * `check_package_url` judges the chosen entry's URL as a separate step.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace update {
namespace {

// The text must be valid JSON: `parse` throws on a syntax error, so what comes back as an
// `UpdateError` is about the shape of the document, not its syntax.
std::expected<ReleaseManifest, UpdateError> read(std::string_view text) {
    return read_manifest(nlohmann::json::parse(text));
}

TEST(ReleaseManifest, ReadsBothShapes) {
    // Both leading `v`s are dropped, so `vv1.2.3-rc.1+b.7` reads as `1.2.3-rc.1+b.7`, and the
    // unknown key `extra` is ignored. 2024 is a leap year, which makes 29 February a valid day.
    auto single =
        read(R"({"version": "vv1.2.3-rc.1+b.7", "notes": "Fixes", "pub_date": "2024-02-29T10:00:00Z",
                           "url": "https://example.com/p.tar.gz", "signature": "c2ln", "extra": [1, 2]})");
    ASSERT_TRUE(single.has_value()) << single.error().text;
    EXPECT_EQ(single->version.to_string(), "1.2.3-rc.1+b.7");
    EXPECT_EQ(single->notes, "Fixes");
    ASSERT_TRUE(single->pub_date.has_value());
    EXPECT_EQ(single->pub_date->day, 29);
    // `std::get` throws if the manifest holds the per-platform alternative, so this line also
    // proves which shape was recognised.
    EXPECT_EQ(std::get<PlatformEntry>(single->packages),
              (PlatformEntry{"https://example.com/p.tar.gz", "c2ln"}));

    // "platforms" wins over top-level url/signature, which may then be anything; "name" stands
    // in for "version"; null optional keys are absent.
    auto per_platform = read(R"({"name": "0.2.0", "notes": null, "pub_date": null, "url": 5,
        "platforms": {"linux-x86_64": {"url": "https://example.com/b", "signature": "b"},
                      "linux-x86_64-app": {"url": "https://example.com/a", "signature": "a", "size": 1}}})");
    ASSERT_TRUE(per_platform.has_value()) << per_platform.error().text;
    EXPECT_EQ(per_platform->version.to_string(), "0.2.0");
    EXPECT_FALSE(per_platform->notes.has_value());
    EXPECT_FALSE(per_platform->pub_date.has_value());
    // The keys are tried in the order given. Both exist here, so the first one wins with `/a`; on
    // the next line the first key is absent and the second gives `/b`. A flat manifest has no keys
    // to match and returns its one entry for whatever is asked.
    EXPECT_EQ(entry_for(*per_platform, {"linux-x86_64-app", "linux-x86_64"})->url, "https://example.com/a");
    EXPECT_EQ(entry_for(*per_platform, {"linux-aarch64-app", "linux-x86_64"})->url, "https://example.com/b");
    EXPECT_FALSE(entry_for(*per_platform, {"windows-x86_64"}).has_value());
    EXPECT_EQ(entry_for(*single, {"anything"})->signature, "c2ln");
}

TEST(ReleaseManifest, ReportsShapeErrors) {
    struct Case {
        std::string_view name;
        std::string_view json;
        // The full error text, except for rows that begin with "invalid semantic version": there
        // it only selects the other comparison in the loop below.
        std::string_view text;
    };
    // Some rows fix the order of the checks too. The null version and both `pub_date` rows have no
    // `url`, yet expect the error of the earlier field. A null `url` counts as not set, while a
    // null `version` is a type error. Errors inside an entry name the whole path, such as
    // `platforms.x.url`.
    const Case cases[] = {
        {"not an object", R"([1])", "invalid type for `the release manifest`: an array, expected an object"},
        {"no version", R"({"url": "https://e.com/p", "signature": "s"})", "missing field `version`"},
        {"version not a string", R"({"version": 1, "url": "https://e.com/p", "signature": "s"})",
         "invalid type for `version`: a number, expected a string"},
        {"version null", R"({"version": null})", "invalid type for `version`: null, expected a string"},
        {"version not semver", R"({"version": "1.2", "url": "https://e.com/p", "signature": "s"})",
         "invalid semantic version \"1.2\": "
         ""},
        {"upper-case V", R"({"version": "V1.2.3", "url": "https://e.com/p", "signature": "s"})",
         "invalid semantic version \"V1.2.3\": "
         ""},
        {"bad pub_date", R"({"version": "1.0.0", "pub_date": "2024-02-30T10:00:00Z"})",
         "invalid value for `pub_date`: day out of range for its month"},
        {"pub_date not a string", R"({"version": "1.0.0", "pub_date": 5})",
         "invalid type for `pub_date`: a number, expected a string"},
        {"notes not a string",
         R"({"version": "1.0.0", "notes": [], "url": "https://e.com/p", "signature": "s"})",
         "invalid type for `notes`: an array, expected a string"},
        {"no url", R"({"version": "1.0.0", "signature": "s"})",
         "the `url` field was not set on the updater response"},
        {"null url", R"({"version": "1.0.0", "url": null})",
         "the `url` field was not set on the updater response"},
        {"no signature", R"({"version": "1.0.0", "url": "https://e.com/p"})",
         "the `signature` field was not set on the updater response"},
        {"relative url", R"({"version": "1.0.0", "url": "/p.tar.gz", "signature": "s"})",
         "invalid URL in `url`: missing-scheme-non-relative-URL"},
        {"platforms not an object", R"({"version": "1.0.0", "platforms": []})",
         "invalid type for `platforms`: an array, expected an object"},
        {"entry without signature", R"({"version": "1.0.0", "platforms": {"x": {"url": "https://e.com/p"}}})",
         "missing field `platforms.x.signature`"},
        {"entry without url", R"({"version": "1.0.0", "platforms": {"x": {"signature": "s"}}})",
         "missing field `platforms.x.url`"},
        {"entry url not absolute",
         R"({"version": "1.0.0", "platforms": {"x": {"url": "p", "signature": "s"}}})",
         "invalid URL in `platforms.x.url`: missing-scheme-non-relative-URL"},
        {"entry not an object", R"({"version": "1.0.0", "platforms": {"x": "https://e.com/p"}})",
         "invalid type for `platforms.x`: a string, expected an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = read(c.json);
        ASSERT_FALSE(manifest.has_value());
        EXPECT_EQ(manifest.error().kind, UpdateErrorKind::ManifestShape);
        if (c.text.starts_with("invalid semantic version")) {
            // The semantic-version parser's own description, passed on whole.
            auto version = nlohmann::json::parse(c.json)["version"].get<std::string>();
            // Calling `error()` needs a failed parse, so rows that come here must hold a version
            // string the parser refuses.
            EXPECT_EQ(manifest.error().text, formats::parse_version(version).error().text);
        } else {
            EXPECT_EQ(manifest.error().text, c.text);
        }
    }
}

}  // namespace
}  // namespace update

namespace update {
namespace {

TEST(ReleaseManifest, PackageUrlsMustBeHttps) {
    // The scheme is accepted in either letter case; plain http, local files and ftp are refused.
    const std::pair<std::string_view, bool> cases[] = {
        {"https://objects.example.com/p.tar.gz", true}, {"HTTPS://objects.example.com/p.tar.gz", true},
        {"http://objects.example.com/p.tar.gz", false}, {"file:///tmp/p.tar.gz", false},
        {"ftp://objects.example.com/p.tar.gz", false},
    };
    for (const auto& [url, allowed] : cases) {
        // The signature is a filler that stays the same, so the result depends on the URL alone.
        auto checked = check_package_url(PlatformEntry{std::string(url), "c2ln"});
        EXPECT_EQ(checked.has_value(), allowed) << url;
        if (!checked) {
            EXPECT_EQ(checked.error().kind, UpdateErrorKind::InsecureEndpoint);
            EXPECT_EQ(checked.error().text,
                      "The update package URL must use a secure protocol like `https`.");
        }
    }
}

}  // namespace
}  // namespace update
