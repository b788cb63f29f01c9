/*
 * Checks the way from a table of compressed assets to the response a window receives. The table
 * finds a stream by its exact key and decompresses it on each read, the lookup derives several
 * keys from a URL path, and the request handler turns the outcome into a status, headers and body.
 * Many tests place the one embedded page stream under made-up keys, so content can be compared
 * with the source HTML file. The choice of content type and of a window's origin is tested
 * separately as plain functions of their inputs.
 */
#include "config/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace config {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kAppOrigin = "https://app.tandemora.com";

// Reads in binary mode so that line endings stay as they are for a byte-by-byte comparison. A file
// that cannot be opened yields an empty string.
std::string source_page() {
    std::ifstream in(std::string(TANDEMORA_SOURCE_DIR) + "/src/webview/index.html", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Returns a view and not a copy, so the embedded bytes have to outlive the table object used for
// the lookup.
std::span<const std::uint8_t> page_stream() {
    return AssetTable::embedded().entries().at("/index.html");
}

TEST(AssetTable, EmbeddedPageDecompressesToTheSourcePage) {
    const auto table = AssetTable::embedded();
    ASSERT_EQ(table.entries().size(), 1u);
    auto page = table.read("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, source_page());
    // Shows that the stored form really is smaller than the page.
    EXPECT_LT(page_stream().size(), page->size());
    // Each read decompresses again and gives the same bytes.
    EXPECT_EQ(table.read("/index.html"), page);
    // read takes exact keys only; trying other spellings is left to the lookup, so neither a
    // missing extension nor a missing slash is made good here.
    EXPECT_EQ(table.read("/index"), std::nullopt);
    EXPECT_EQ(table.read("index.html"), std::nullopt);
}

TEST(AssetTable, CorruptStreamsReadAsMissing) {
    auto good = page_stream();
    static constexpr std::uint8_t kGarbage[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11, 0x22, 0x33};
    // Must stay alive and unchanged while the table below is used, since the table's entries are
    // views.
    std::vector<std::uint8_t> trailing(good.begin(), good.end());
    // One byte after a complete stream is enough for a refusal, even though the whole page could
    // be decompressed before it.
    trailing.push_back(0x00);
    AssetTable table({
        {"/garbage", kGarbage},
        {"/truncated", good.first(good.size() / 2)},
        {"/trailing", trailing},
        {"/empty", {}},
        {"/good", good},
    });
    EXPECT_EQ(table.read("/garbage"), std::nullopt);
    EXPECT_EQ(table.read("/truncated"), std::nullopt);
    EXPECT_EQ(table.read("/trailing"), std::nullopt);
    EXPECT_EQ(table.read("/empty"), std::nullopt);
    // A valid stream next to the damaged ones still reads normally.
    EXPECT_EQ(table.read("/good"), source_page());
}

// Every path of the scheme ends at the one page.
TEST(AssetHandler, AnswersThePage) {
    const auto table = AssetTable::embedded();
    const std::string page = source_page();
    // Query and fragment are ignored, and a path without an asset ends at the index page. That is
    // why "/app.js" is expected as text/html: the body is the page, and its sniffed type wins over
    // the extension.
    const std::string_view urls[] = {
        "corvane://localhost",
        "corvane://localhost/",
        "corvane://localhost/index.html",
        "corvane://localhost/index",
        "corvane://localhost/settings/profile",
        "corvane://localhost/settings/profile/",
        "corvane://localhost/a%20b",
        "corvane://localhost/app.js",
        "corvane://localhost/?q=1#top",
        "corvane://localhost/index.html#frag",
        "corvane://localhost?x",
        "https://elsewhere.example/index.html",  // not the asset origin: the root
    };
    for (auto url : urls) {
        SCOPED_TRACE(url);
        auto response = handle_asset_request(table, url, kAppOrigin);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers, (Headers{{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                                             {"Content-Type", "text/html"}}));
        EXPECT_EQ(response.body, page);
    }
}

TEST(AssetHandler, SvgPathsTakeTheirTypeFromTheExtension) {
    // No logo is in the table, so the body is the index page, yet the type follows the requested
    // path once "?v=2" is cut off. The origin is passed through as given, here the text "null".
    auto response = handle_asset_request(AssetTable::embedded(), "corvane://localhost/logo.svg?v=2", "null");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers,
              (Headers{{"Access-Control-Allow-Origin", "null"}, {"Content-Type", "image/svg+xml"}}));
    EXPECT_EQ(response.body, source_page());
}

TEST(AssetHandler, FallBackKeysInOrder) {
    auto stream = page_stream();
    static constexpr std::uint8_t kCorrupt[] = {1, 2, 3};
    // Leaves out "/index.html" on purpose: as the last resort of the lookup it would make every
    // path succeed and hide the misses.
    AssetTable table({
        {"/docs.html", stream},
        {"/guide/index.html", stream},
        {"/a b", stream},
        {"/broken", kCorrupt},
        {"/broken.html", stream},
    });
    struct Case {
        std::string_view path;
        bool found;
    };
    const Case cases[] = {
        {"/docs", true},                      // "/docs" + ".html"
        {"/guide", true},                     // "/guide" + "/index.html"
        {"/guide/", true}, {"/a%20b", true},  // escapes decoded before the lookup
        {"/broken", true},                    // corrupt: the search goes on to "/broken.html"
        {"/a%2", false},   {"/nothing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Only success is compared, because the valid entries share one stream and the content
        // could not tell which key matched.
        EXPECT_EQ(lookup_asset(table, c.path).has_value(), c.found);
    }
}

TEST(AssetHandler, MissingAssetIsA500WithTheExactText) {
    static constexpr std::uint8_t kCorrupt[] = {0xFF, 0xFF};
    // The only entry is the final fallback and it is corrupt, so each URL below runs through all
    // its keys and fails.
    AssetTable table({{"/index.html", kCorrupt}});
    struct Case {
        std::string_view url, body;
    };
    // The text names the decoded path without one leading slash and without the trailing one:
    // "/settings/profile/" gives "settings/profile", while "//twice" keeps its second slash. An
    // invalid byte such as %FF appears as U+FFFD.
    const Case cases[] = {
        {"corvane://localhost/", "asset not found: index.html"},
        {"corvane://localhost/settings/profile/?tab=2", "asset not found: settings/profile"},
        {"corvane://localhost/a%20b", "asset not found: a b"},
        {"corvane://localhost/%FFx", "asset not found: \xEF\xBF\xBDx"},
        {"corvane://localhost//twice", "asset not found: /twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto response = handle_asset_request(table, c.url, kAppOrigin);
        EXPECT_EQ(response.status, 500);
        // The error keeps the origin header, without which a page from another origin could not
        // read the text.
        EXPECT_EQ(response.headers, (Headers{{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                                             {"Content-Type", "text/plain"}}));
        EXPECT_EQ(response.body, c.body);
    }
    // Calls the lookup directly to see the error kind, which the handler's response does not
    // carry.
    auto error = lookup_asset(AssetTable{}, "/x");
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().kind, ConfigErrorKind::AssetNotFound);
    EXPECT_EQ(error.error().text, "asset not found: x");
}

TEST(AssetMime, SniffingThenExtension) {
    struct Case {
        std::string_view bytes, path, mime;
    };
    // The content "x" matches no known signature, so those rows depend on the extension alone.
    // Only the part after the last dot of the file name counts, and case matters:
    // "archive.tar.gz", "dir.d/file" and "app.JS" all fall to the text/html default.
    const Case cases[] = {
        {"<!doctype html><p>", "page.txt", "text/html"},  // sniffed HTML wins
        {"<svg/>", "logo.svg", "image/svg+xml"},
        {"<!doctype html>", "logo.svg", "image/svg+xml"},  // no sniffing for .svg
        {"\x89PNG\r\n\x1A\n", "image.js", "image/png"},
        {"x", "app.js", "text/javascript"},
        {"x", "app.mjs", "text/javascript"},
        {"x", "site.css", "text/css"},
        {"x", "site.less", "text/css"},
        {"x", "site.sass", "text/css"},
        {"x", "site.styl", "text/css"},
        {"x", "data.csv", "text/csv"},
        {"x", "page.html", "text/html"},
        {"x", "favicon.ico", "image/vnd.microsoft.icon"},
        {"x", "data.json", "application/json"},
        {"x", "data.jsonld", "application/ld+json"},
        {"x", "movie.mp4", "video/mp4"},
        {"x", "blob.bin", "application/octet-stream"},
        {"x", "letter.rtf", "application/rtf"},
        {"x", "notes.txt", "text/plain"},
        {"x", "archive.tar.gz", "text/html"},
        {"x", "README", "text/html"},
        {"x", "dir.d/file", "text/html"},
        {"x", "app.JS", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(asset_mime_type(c.bytes, c.path), c.mime);
    }
}

TEST(WindowOrigin, FromTheCreationUrl) {
    struct Case {
        std::string_view url, origin;
    };
    // Scheme and host are lowercased and a port is kept unless it is the scheme's default, so 443
    // vanishes for https but 8443 stays. The application's own scheme gets a real origin, while
    // data, about and file URLs, like text that does not parse, give "null".
    const Case cases[] = {
        {"https://app.tandemora.com", "https://app.tandemora.com"},
        {"https://app.tandemora.com/dashboard?x=1#y", "https://app.tandemora.com"},
        {"HTTPS://App.Tandemora.COM:443/", "https://app.tandemora.com"},  // default port dropped
        {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},
        {"http://[::1]:8080/a", "http://[::1]:8080"},
        {"corvane://localhost/index.html", "corvane://localhost"},
        {"data:text/html,<p>hi</p>", "null"},
        {"about:blank", "null"},
        {"file:///tmp/page.html", "null"},
        {"not a url", "null"},
        {"", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(window_origin(c.url), c.origin);
    }
}

}  // namespace
}  // namespace config
