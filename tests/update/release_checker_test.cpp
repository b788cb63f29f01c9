/*
 * Follows an update check from its configuration to the offered release. The plain tests cover the
 * single steps: encoding the version, reading endpoints and keys, filling in endpoint variables,
 * finding the bundle around the executable, and setting request headers. The `CheckRelease`
 * fixture then runs `check_release` whole, with a hand-filled `ReleaseChecker` and manifests
 * written to the document root of a loopback HTTPS server, which serves them under `/files/`. A
 * result has two layers: an error or success, and within success an update or none.
 */
#include "update/release_checker.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server_fixture.h"
#include "update_fixtures.h"

namespace update {
namespace {

using test::TempDir;
using test::write_file;

// Dereferences the parse result unchecked, so the text must be a valid semantic version; anything
// else is undefined behaviour, not a test failure.
formats::Version version(std::string_view text) {
    return *formats::parse_version(text);
}

TEST(ReleaseChecker, EncodesTheRunningVersionForUrls) {
    struct Case {
        std::string_view version, encoded;
    };
    // A bare `+` in a query is commonly read as a space, so it has to become `%2B`; dots and
    // hyphens stay as they are.
    const Case cases[] = {
        {"1.2.3+build.5", "1.2.3%2Bbuild.5"}, {"0.1.0", "0.1.0"}, {"1.0.0-rc.1+a-b.c", "1.0.0-rc.1%2Ba-b.c"}};
    for (const auto& c : cases) EXPECT_EQ(encode_version(version(c.version)), c.encoded) << c.version;
    // Bytes a parsed version never has, but the encoding still covers.
    formats::Version odd = version("1.0.0");
    // Sets the build part directly, past the parser. Escaping goes byte by byte: 0x7F is ASCII but
    // still escaped, and the two UTF-8 bytes C3 A9 of one character give two escapes.
    odd.build = {"\x7f\xc3\xa9"};
    EXPECT_EQ(encode_version(odd), "1.0.0%2B%7F%C3%A9");
}

TEST(ReleaseChecker, ReplacesEndpointVariablesInBothForms) {
    ReleaseChecker checker;
    // Only the version is set here. The target, architecture and bundle type in the results below
    // do not come from a field of this checker that the test fills in.
    checker.running_version = version("1.2.3+b.1");
    nlohmann::json config = {
        {"endpoints", {"https://e.com/{{target}}/{{arch}}/{{bundle_type}}?v={{current_version}}"}}};
    auto settings = read_settings(&config);
    ASSERT_TRUE(settings.has_value()) << settings.error().text;
    // The URL parser encodes the braces of the path, not those of the query.
    ASSERT_EQ(
        settings->endpoints[0],
        "https://e.com/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D?v={{current_version}}");
    // Both spellings have to be recognised, `%7B%7Btarget%7D%7D` in the path and
    // `{{current_version}}` in the query. The version goes in encoded, so `1.2.3+b.1` arrives as
    // `1.2.3%2Bb.1`.
    EXPECT_EQ(substitute_variables(settings->endpoints[0], checker),
              "https://e.com/linux/x86_64/app?v=1.2.3%2Bb.1");
    // The order matters: the key with the bundle type comes first, so a manifest that has both
    // entries yields the more specific one.
    EXPECT_EQ(platform_keys(checker), (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
}

TEST(ReleaseChecker, RefusesEndpointsThatAreNotHttps) {
    struct Case {
        nlohmann::json endpoints;
        // Empty means the settings are accepted; otherwise the kind of the expected error.
        std::optional<UpdateErrorKind> kind;
        std::string_view text;
    };
    // The inner braces build a JSON array, even around a single string. One bad endpoint refuses
    // the whole list, also when a good one stands before it, and text that is no URL gives a
    // syntax error rather than the one about https.
    const Case cases[] = {
        {{"https://e.com/latest.json"}, std::nullopt, ""},
        {{"http://e.com/latest.json"},
         UpdateErrorKind::InsecureEndpoint,
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{"https://e.com/a", "HTTPS://e.com/b"}, std::nullopt, ""},  // the parser lower-cases the scheme
        {{"https://e.com/a", "ftp://e.com/b"},
         UpdateErrorKind::InsecureEndpoint,
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{"not a url"}, UpdateErrorKind::UrlSyntax, "missing-scheme-non-relative-URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoints.dump());
        // A key is present in each row, so that the endpoints are the only thing that varies.
        nlohmann::json settings = {{"endpoints", c.endpoints}, {"pubkey", "a2V5"}};
        auto read = read_settings(&settings);
        if (!c.kind) {
            ASSERT_TRUE(read.has_value()) << read.error().text;
            EXPECT_EQ(read->pubkeys, std::vector<std::string>{"a2V5"});
            continue;
        }
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, *c.kind);
        EXPECT_EQ(read.error().text, c.text);
    }
}

// One release key as a string; during a key rotation the keys trusted as an array.
TEST(ReleaseChecker, ReadsOneReleaseKeyOrSeveral) {
    // `json::array` spells out the array form, next to the plain string of the first row. A value
    // that is neither, here an object, gives no keys but does not make reading the settings fail.
    const std::pair<nlohmann::json, std::vector<std::string>> cases[] = {
        {"a2V5", {"a2V5"}},
        {nlohmann::json::array({"a2V5", "bmV4dA=="}), {"a2V5", "bmV4dA=="}},
        {nlohmann::json::object(), {}},
    };
    for (const auto& [pubkey, keys] : cases) {
        SCOPED_TRACE(pubkey.dump());
        nlohmann::json settings = {{"endpoints", {"https://e.com/latest.json"}}, {"pubkey", pubkey}};
        auto read = read_settings(&settings);
        ASSERT_TRUE(read.has_value()) << read.error().text;
        EXPECT_EQ(read->pubkeys, keys);
    }
}

// A bundle is recognised by two things together: the executable lies directly in `Contents/MacOS`,
// and `Contents/Info.plist` exists. Each folder made here breaks at least one of them, apart from
// the first.
TEST(ReleaseChecker, ResolvesTheBundleOnlyFromABundleLayout) {
    TempDir dir;
    auto bundle = test::make_bundle(dir.path(), "Tandemora.app", "v1");
    write_file(dir / "Plain.app/Contents/MacOS/tandemora-desktop", "x");  // no Info.plist
    write_file(dir / "bin/tandemora-desktop", "x");
    // Has the Info.plist, so the extra `sub` folder is the one reason for refusing this layout.
    write_file(dir / "Deep.app/Contents/Info.plist", "x");
    write_file(dir / "Deep.app/Contents/MacOS/sub/tandemora-desktop", "x");
    struct Case {
        std::filesystem::path executable;
        std::optional<std::filesystem::path> bundle;
    };
    // The last two rows have too few parent folders to climb: a bare file name and the root
    // itself. They must end in the ordinary error.
    const Case cases[] = {
        {bundle / "Contents/MacOS/tandemora-desktop", bundle},
        {dir / "Plain.app/Contents/MacOS/tandemora-desktop", std::nullopt},
        {dir / "bin/tandemora-desktop", std::nullopt},
        {dir / "Deep.app/Contents/MacOS/sub/tandemora-desktop", std::nullopt},
        {"tandemora-desktop", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        auto resolved = resolve_bundle_path(c.executable);
        if (c.bundle) {
            ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
            EXPECT_EQ(*resolved, *c.bundle);
        } else {
            ASSERT_FALSE(resolved.has_value());
            EXPECT_EQ(resolved.error().kind, UpdateErrorKind::NoBundlePath);
            EXPECT_EQ(resolved.error().text, "Failed to determine updater package extract path.");
        }
    }
}

// The link sits in the middle of the path while the executable at its end is a regular file, so
// looking at the last component alone would miss it.
TEST(ReleaseChecker, RefusesAnExecutablePathThroughASymbolicLink) {
    TempDir dir;
    auto bundle = test::make_bundle(dir.path(), "Tandemora.app", "v1");
    std::filesystem::create_directory_symlink(bundle, dir / "Link.app");
    auto linked = dir / "Link.app/Contents/MacOS/tandemora-desktop";
    auto refused = checked_program_path(linked);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, UpdateErrorKind::Io);
    EXPECT_EQ(refused.error().text, "The executable path contains a symbolic link: " + linked.string());
    // The same file by its real path comes back unchanged. This also needs the temporary folder's
    // own path to be free of symbolic links.
    auto direct = checked_program_path(bundle / "Contents/MacOS/tandemora-desktop");
    ASSERT_TRUE(direct.has_value()) << direct.error().text;
    EXPECT_EQ(*direct, bundle / "Contents/MacOS/tandemora-desktop");
    // A path that does not exist is an error of the same kind; its text is left open here.
    auto missing = checked_program_path(dir / "gone/tandemora-desktop");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, UpdateErrorKind::Io);
}

TEST(ReleaseChecker, BuildsTheCheckerFromTheConfiguration) {
    // Uses the program's own configuration, so a change to its endpoint or keys must be matched in
    // the expectations below.
    auto config = config::build_config();
    ASSERT_TRUE(config.has_value());
    TempDir dir;
    auto bundle = test::make_bundle(dir.path(), "Tandemora.app", "v1");
    auto executable = bundle / "Contents/MacOS/tandemora-desktop";

    auto checker = build_checker(*config, executable);
    ASSERT_TRUE(checker.has_value()) << checker.error().text;
    EXPECT_EQ(checker->endpoints,
              std::vector<std::string>{
                  "https://objects.tandemora.com/storage/v1/object/public/releases/tandemora/latest.json"});
    EXPECT_EQ(checker->running_version, config->package.version);
    EXPECT_EQ(checker->bundle_path, bundle);
    ASSERT_EQ(checker->public_keys.size(), 1u);
    EXPECT_EQ(checker->public_keys[0].size(), 152u);

    // The configuration is still the good one; only the executable's place is wrong, which
    // isolates the bundle error.
    auto not_bundled = build_checker(*config, dir / "tandemora-desktop");
    ASSERT_FALSE(not_bundled.has_value());
    EXPECT_EQ(not_bundled.error().kind, UpdateErrorKind::NoBundlePath);

    // Now the reverse: the executable is the one that worked above, so the emptied endpoint list
    // is the only cause of the failure.
    config->plugins["updater"]["endpoints"] = nlohmann::json::array();
    auto none = build_checker(*config, executable);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text, "Updater does not have any endpoints set.");
}

TEST(ReleaseChecker, AddsAcceptUnlessGivenAndTheUserAgent) {
    auto added = request_headers({{"X-A", "1"}}, "application/json");
    // The caller's headers keep their place at the front, followed by Accept and then User-Agent:
    // one given plus two added makes three. The size is asserted first because the next lines
    // index into the list.
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[1].name + ": " + added[1].value, "Accept: application/json");
    EXPECT_EQ(added[2].name + ": " + added[2].value, "User-Agent: corvane-plugin-updater/2.10.1");
    // Header names are matched without regard to case: the lower-case `accept` counts as given, so
    // only User-Agent is added and the size is two.
    auto kept = request_headers({{"accept", "text/plain"}}, "application/json");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].value, "text/plain");
}

class CheckRelease : public test::ServerTest {
  protected:
    // Fills the fields directly, without `read_settings` or `build_checker`, so endpoints reach
    // `check_release` unvetted. The key, bundle path and extra header are recognisable fillers
    // that a later test looks for in the update.
    ReleaseChecker checker(std::vector<std::string> endpoints, std::string_view running = "0.1.0") {
        ReleaseChecker c;
        c.endpoints = std::move(endpoints);
        c.running_version = version(running);
        c.public_keys = {"a2V5"};
        c.bundle_path = "/opt/Tandemora.app";
        c.extra_headers = {{"X-Extra", "1"}};
        return c;
    }
    // Writing the same name again has to replace the earlier manifest; the version table below
    // relies on that for each row.
    void manifest(const std::string& name, const nlohmann::json& json) {
        write_file(server->document_root() / name, json.dump());
    }
    // Offers a package under the first of the two platform keys only, which is enough for the
    // lookup to succeed.
    static nlohmann::json release(std::string_view version, std::string_view url) {
        return {{"version", version},
                {"platforms", {{"linux-x86_64-app", {{"url", url}, {"signature", "c2ln"}}}}}};
    }
    // Gives a loopback URL on which nothing listens, so that connecting fails without leaving the
    // machine.
    std::string unreachable() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; `getsockname` reads back which one, and
        // closing the socket leaves it without a listener. The port is in network byte order,
        // hence `ntohs` below.
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        close(s);
        return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json";
    }
};

TEST_F(CheckRelease, FillsTheAvailableUpdate) {
    // Both platform keys are present with different values, so the expected `a.tar.gz` and `YQ==`
    // show that URL and signature come from the same, more specific entry.
    nlohmann::json json = {
        {"version", "v0.2.0"},
        {"notes", "Notes"},
        {"pub_date", "2024-01-02T03:04:05Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", "https://e.com/b.tar.gz"}, {"signature", "Yg=="}}},
          {"linux-x86_64-app", {{"url", "https://e.com/a.tar.gz"}, {"signature", "YQ=="}}}}}};
    manifest("full.json", json);
    auto c = checker({server->url("/files/full.json")});
    auto result = await(check_release(c, client));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    ASSERT_TRUE(result->has_value());
    // The first star opens the `expected`, the second the `optional`; both were asserted above.
    const AvailableUpdate& update = **result;
    EXPECT_EQ(update.running_version, "0.1.0");
    EXPECT_EQ(update.new_version, "0.2.0");
    EXPECT_EQ(update.package_url, "https://e.com/a.tar.gz");
    EXPECT_EQ(update.signature_text, "YQ==");
    EXPECT_EQ(update.release_notes, "Notes");
    ASSERT_TRUE(update.published_at.has_value());
    EXPECT_EQ(update.published_at->second, 5);
    // The raw manifest stays as it was served, with `v0.2.0`, while `new_version` is the parsed
    // form without the `v`.
    EXPECT_EQ(update.raw_manifest, json);
    EXPECT_EQ(update.public_keys, std::vector<std::string>{"a2V5"});
    EXPECT_EQ(update.bundle_path, "/opt/Tandemora.app");
    ASSERT_EQ(update.extra_headers.size(), 1u);
    EXPECT_EQ(update.extra_headers[0].name, "X-Extra");
}

TEST_F(CheckRelease, ComparesVersionsBySemverOrder) {
    struct Case {
        std::string_view running, offered;
        bool newer;
    };
    // Numeric parts compare as numbers, so beta.11 is above beta.2, and a number ranks below a
    // word. A pre-release is below its release. Build parts count here as well: `+2` is newer than
    // `+1`, and having a build part is newer than having none. Equal versions are no update.
    const Case cases[] = {
        {"0.1.0", "v0.2.0", true},
        {"0.1.0", "0.1.0", false},
        {"0.2.0", "0.1.0", false},
        {"1.0.0-beta.2", "1.0.0-beta.11", true},
        {"1.0.0", "1.0.0-rc.1", false},
        {"1.0.0-rc.1", "1.0.0", true},
        {"1.0.0+1", "1.0.0+2", true},
        {"1.0.0+2", "1.0.0+1", false},
        {"1.0.0", "1.0.0+0", true},
        {"1.0.0+01", "1.0.0+1", false},
        {"1.0.0-alpha", "1.0.0-alpha.1", true},
        {"1.0.0-1", "1.0.0-a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.running) + " -> " + std::string(c.offered));
        manifest("version.json", release(c.offered, "https://e.com/p.tar.gz"));
        // The temporary checker lives until the end of this full expression, and `await` blocks
        // until the coroutine is done, so it stays alive for the whole check.
        auto result = await(check_release(checker({server->url("/files/version.json")}, c.running), client));
        ASSERT_TRUE(result.has_value()) << result.error().text;
        EXPECT_EQ(result->has_value(), c.newer);
    }
}

TEST_F(CheckRelease, AsksTheEndpointsInOrderUntilOneDecides) {
    manifest("first.json", release("0.2.0", "https://e.com/first.tar.gz"));
    manifest("second.json", release("0.3.0", "https://e.com/second.tar.gz"));
    // Has a version but neither `platforms` nor `url`, which makes it valid JSON of the wrong
    // shape.
    manifest("shape.json", {{"version", "0.2.0"}});
    // Its version is older than the running 0.1.0, yet the missing platform entry is what gets
    // reported: the entry is looked up before the versions are compared.
    manifest("windows.json",
             {{"version", "0.0.1"},
              {"platforms", {{"windows-x86_64", {{"url", "https://e.com/w"}, {"signature", "s"}}}}}});
    write_file(server->document_root() / "text.json", "this is not JSON");

    const std::string ok = server->url("/files/first.json");
    const std::string second = server->url("/files/second.json");
    const std::string no_content = server->url("/status/204");
    const std::string not_found = server->url("/status/404");
    const std::string failing = server->url("/status/500");
    const std::string shape = server->url("/files/shape.json");
    const std::string text = server->url("/files/text.json");
    const std::string windows = server->url("/files/windows.json");
    // Called once and kept, because each call may return another port and the expected error text
    // contains this URL.
    const std::string down = unreachable();

    const std::string shape_text = "the `url` field was not set on the updater response";
    const std::string platforms_text =
        " None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the "
        "response "
        "`platforms` object";
    struct Case {
        std::string name;
        std::vector<std::string> endpoints;
        // An update's package URL, "" for no update, or the error's kind and text.
        std::optional<std::string> package;
        // Must be set in each row without a `package`, since the loop dereferences it there.
        std::optional<UpdateErrorKind> kind = std::nullopt;
        // Left empty where the whole text is not fixed; the loop then skips the exact comparison.
        std::string text = {};
    };
    // A usable manifest, a 204, a body that is not JSON and a malformed URL each end the search.
    // An error status, a failed connection and a wrong shape move on to the next endpoint. If none
    // decides, the last connection or shape error is returned; an error status does not replace
    // it, so unreachable then 404 stays `Http`. With no such error kept, the result is
    // `NoValidRelease`. The first usable manifest wins even when a later endpoint offers a higher
    // version.
    const Case cases[] = {
        {"ok", {ok}, "https://e.com/first.tar.gz"},
        {"204 then ok", {no_content, ok}, ""},
        {"404 then ok", {not_found, ok}, "https://e.com/first.tar.gz"},
        {"ok then another", {ok, second}, "https://e.com/first.tar.gz"},
        {"500",
         {failing},
         std::nullopt,
         UpdateErrorKind::NoValidRelease,
         "Could not fetch a valid release JSON from the remote"},
        {"404 then 500",
         {not_found, failing},
         std::nullopt,
         UpdateErrorKind::NoValidRelease,
         "Could not fetch a valid release JSON from the remote"},
        {"unreachable", {down}, std::nullopt, UpdateErrorKind::Http},
        {"unreachable then ok", {down, ok}, "https://e.com/first.tar.gz"},
        {"unreachable then 404", {down, not_found}, std::nullopt, UpdateErrorKind::Http},
        {"not JSON then ok", {text, ok}, std::nullopt, UpdateErrorKind::Http},
        {"shape", {shape}, std::nullopt, UpdateErrorKind::ManifestShape, shape_text},
        {"shape then ok", {shape, ok}, "https://e.com/first.tar.gz"},
        {"shape then unreachable", {shape, down}, std::nullopt, UpdateErrorKind::Http},
        {"unreachable then shape", {down, shape}, std::nullopt, UpdateErrorKind::ManifestShape, shape_text},
        {"shape then 404", {shape, not_found}, std::nullopt, UpdateErrorKind::ManifestShape, shape_text},
        {"no entry for this platform, older version",
         {windows},
         std::nullopt,
         UpdateErrorKind::PlatformsMissing,
         platforms_text},
        {"bad URL stops before later endpoints",
         {"https://[::1/latest.json", ok},
         std::nullopt,
         UpdateErrorKind::UrlSyntax,
         "IPv6-unclosed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = await(check_release(checker(c.endpoints), client));
        if (c.package) {
            ASSERT_TRUE(result.has_value()) << result.error().text;
            if (c.package->empty()) {
                EXPECT_FALSE(result->has_value());
            } else {
                ASSERT_TRUE(result->has_value());
                EXPECT_EQ((*result)->package_url, *c.package);
            }
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, *c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(result.error().text, c.text);
        }
        // These two rows compare only the start of the text, up to the part that details the
        // cause.
        if (c.name == "unreachable") {
            EXPECT_TRUE(result.error().text.starts_with("error sending request for url (" + down + "): "))
                << result.error().text;
        }
        if (c.name == "not JSON then ok") {
            EXPECT_TRUE(result.error().text.starts_with("error decoding response body: "))
                << result.error().text;
        }
    }
}

}  // namespace
}  // namespace update
