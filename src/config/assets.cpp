/*
 * Answers page requests for the application's files from a table built into the program. A request
 * URL is reduced to a path, the path is tried under several keys, and the first readable entry is
 * decompressed and given a MIME type from its content and name. Nothing is cached, so each read
 * decompresses its entry again. A path without an entry of its own ends at `/index.html`, which
 * lets addresses handled by the page's own script still load the page.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "config/resources/webview_index_html.h"
#include "formats/mime_sniff.h"
#include "formats/url/url.h"
#include "formats/utf8.h"

namespace config {
namespace {

constexpr std::size_t kWindow = 4096;

// Lets the unique pointer release the decoder on the early returns as well as on success.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Decompresses one Brotli stream through fixed 4 KiB input and output windows. Nothing when
// the stream is corrupt, truncated or followed by stray bytes.
std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::nullopt;
    std::array<std::uint8_t, kWindow> input{};
    std::array<std::uint8_t, kWindow> output{};
    std::string out;
    std::size_t consumed = 0;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = input.data();
    for (;;) {
        // Refilled only once the decoder has used up the window, because `next_in` still points at
        // any unread bytes in it. The last chunk may be shorter than the window.
        if (available_in == 0 && consumed < compressed.size()) {
            auto chunk = std::min(kWindow, compressed.size() - consumed);
            std::copy_n(compressed.data() + consumed, chunk, input.data());
            consumed += chunk;
            available_in = chunk;
            next_in = input.data();
        }
        // The output window is reused from its start on each pass, so what was written has to be
        // appended before the next call. The decoder lowers `available_out` as it writes: if 1000
        // of the 4096 bytes remain free, 3096 are appended.
        std::size_t available_out = output.size();
        std::uint8_t* next_out = output.data();
        auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                                    &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(output.data()), output.size() - available_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // The stream has ended, so bytes left in the window or not yet copied from the
                // source are stray and make the whole entry invalid.
                if (available_in != 0 || consumed != compressed.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (consumed == compressed.size()) return std::nullopt;  // truncated
                break;
            // The output has already been appended, so the next pass simply offers an empty window
            // and keeps any unread input.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

// Only the text after the last dot counts, and case matters: `app.min.js` is looked up as `js`,
// while `JS` is not in the table. Names without a dot and unknown extensions are taken as HTML.
std::string_view extension_mime(std::string_view path) {
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    auto ext = path.substr(dot + 1);
    struct Row {
        std::string_view extension, mime;
    };
    static constexpr Row kTable[] = {
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (const auto& row : kTable)
        if (row.extension == ext) return row.mime;
    return "text/html";
}

}  // namespace

AssetTable AssetTable::embedded() {
    return AssetTable(Entries{{"/index.html", resources::webview_index_html}});
}

// A missing key and an entry that fails to decompress both give nothing, so callers cannot tell
// them apart.
std::optional<std::string> AssetTable::read(std::string_view key) const {
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return std::nullopt;
    return decompress(it->second);
}

// SVG is decided by name before the content is examined. For other files a recognised content type
// wins over the name, except plain text, which is too vague to tell scripts and styles apart. A
// script sniffed as plain text and named `main.js` is thus served as `text/javascript`.
std::string asset_mime_type(std::string_view bytes, std::string_view path) {
    if (path.ends_with(".svg")) return std::string(extension_mime(path));
    auto sniffed = formats::sniff_mime({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (sniffed && *sniffed != "text/plain") return std::string(*sniffed);
    return std::string(extension_mime(path));
}

std::expected<ServedAsset, ConfigError> lookup_asset(const AssetTable& table, std::string_view raw_path) {
    std::string_view trimmed = raw_path;
    // One trailing slash is removed before decoding and one leading slash after it. So `/` becomes
    // empty and then `index.html`, and `/docs/` becomes `docs`.
    if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string path = formats::utf8_lossy(formats::url::percent_decode(trimmed));
    if (path.empty())
        path = "index.html";
    else if (path.starts_with('/'))
        path.erase(0, 1);

    // For `docs` the keys tried are `/docs`, `/docs.html`, `/docs/index.html` and finally
    // `/index.html`. The order matters, since the first readable entry ends the search.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                      "/index.html"};
    for (const auto& key : candidates) {
        auto bytes = table.read(key);
        if (!bytes) continue;  // missing or corrupt: try the next key
        // HTML is made valid UTF-8, while other assets keep their exact bytes.
        if (key.ends_with(".html")) *bytes = formats::utf8_lossy(*bytes);
        // The type is worked out before the bytes are moved into the result. It uses the requested
        // path and not the matched key; `docs` has no extension, so it falls back to HTML.
        auto mime = asset_mime_type(*bytes, path);
        return ServedAsset{std::move(*bytes), std::move(mime), std::nullopt};
    }
    return std::unexpected(ConfigError::asset_not_found(path));
}

AssetResponse handle_asset_request(const AssetTable& table, std::string_view request_url,
                                   std::string_view window_origin) {
    // Without a query or fragment the search gives npos and the whole URL is kept. A URL outside
    // the asset origin becomes an empty path and so leads to the index page.
    std::string_view url = request_url.substr(0, request_url.find_first_of("?#"));
    std::string_view path =
        url.starts_with(kAssetOrigin) ? url.substr(kAssetOrigin.size()) : std::string_view{};

    AssetResponse response;
    // Added before the lookup so that the error answer carries it too.
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));
    auto asset = lookup_asset(table, path);
    // The index page is the last candidate for any path, so this is reached only when that entry
    // cannot be read either.
    if (!asset) {
        response.status = 500;
        response.headers.emplace_back("Content-Type", "text/plain");
        response.body = asset.error().text;
        return response;
    }
    response.status = 200;
    response.headers.emplace_back("Content-Type", std::move(asset->mime_type));
    if (asset->csp) response.headers.emplace_back("Content-Security-Policy", std::move(*asset->csp));
    response.body = std::move(asset->bytes);
    return response;
}

}  // namespace config
