#pragma once

// The embedded asset table (the front-end directory, Brotli-compressed at build time) and the
// handler of the asset scheme that serves it.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/error.h"

namespace config {

// The custom URL scheme that serves the front-end directory, and its origin: the
// application's own (local) origin.
inline constexpr std::string_view kAssetScheme = "corvane";
inline constexpr std::string_view kAssetOrigin = "corvane://localhost";

// Asset key ("/index.html": the path below the front-end directory with a leading "/") to
// one Brotli stream. The table only refers to the bytes; they live in the program image.
class AssetTable {
  public:
    using Entries = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

    AssetTable() = default;
    explicit AssetTable(Entries entries) : m_entries(std::move(entries)) {}

    // The assets compiled into the program.
    static AssetTable embedded();

    // The decompressed bytes of `key`, decompressed anew on every call; nothing when the key
    // is missing or its stream does not decompress.
    std::optional<std::string> read(std::string_view key) const;

    const Entries& entries() const { return m_entries; }

  private:
    Entries m_entries;
};

struct ServedAsset {
    std::string bytes;
    std::string mime_type;
    std::optional<std::string> csp;  // a Content-Security-Policy header; none is configured
};

// Finds the asset that answers `path` (a URL path, percent-escaped): the path itself, then
// with ".html", then with "/index.html", then "/index.html". Fails with
// "asset not found: <path>" when none of them yields bytes.
std::expected<ServedAsset, ConfigError> lookup_asset(const AssetTable& table, std::string_view path);

// The MIME type of an asset: by extension for ".svg" paths, else by the bytes' signature,
// else by extension (anything unknown is "text/html").
std::string asset_mime_type(std::string_view bytes, std::string_view path);

struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
};

// Answers one request of the asset scheme. Only the URL matters: the query and fragment are
// ignored and the path is what follows the scheme's origin. Every answer, including the 500
// for a missing asset, carries Access-Control-Allow-Origin: `window_origin`.
AssetResponse handle_asset_request(const AssetTable& table, std::string_view request_url,
                                   std::string_view window_origin);

// The origin a web view's content is answered for, from the URL the web view was created
// with: scheme "://" host, with ":" port when the URL names a non-default port; "null" for
// data URLs, URLs without a host and text that is no URL.
std::string window_origin(std::string_view url);

}  // namespace config
