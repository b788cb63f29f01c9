// Feeds the input to the asset scheme twice: as a request URL against the embedded table
// (which must always answer the page) and as a Brotli stream of its own (which must read as
// bytes or as missing, never crash).

#include "config/assets.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const config::AssetTable embedded = config::AssetTable::embedded();
    std::string_view input(reinterpret_cast<const char*>(data), size);

    auto response = config::handle_asset_request(embedded, input, "https://app.example");
    if (response.status != 200 || response.headers.empty() ||
        response.headers.front().first != "Access-Control-Allow-Origin")
        std::abort();

    config::AssetTable table({{"/index.html", {data, size}}});
    (void)table.read("/index.html");
    auto missing = config::handle_asset_request(table, "corvane://localhost/x", "null");
    if (missing.status == 500 && missing.body != "asset not found: x") std::abort();
    return 0;
}
