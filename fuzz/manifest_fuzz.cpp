// Reads the input as a release manifest (the release endpoint's answer comes from outside)
// and checks what a successful read promises: the version formats to a text that parses back
// to it, every package URL parses, and the platform lookup holds for any key list.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "formats/url/url.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto json = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    auto manifest = update::read_manifest(json);
    if (!manifest) {
        if (manifest.error().text.empty()) std::abort();
        return 0;
    }
    auto again = formats::parse_version(manifest->version.to_string());
    if (!again || *again != manifest->version) std::abort();
    std::vector<std::string> keys = {"linux-x86_64-app", "linux-x86_64"};
    if (const auto* entries =
            std::get_if<std::map<std::string, update::PlatformEntry>>(&manifest->packages)) {
        for (const auto& [key, entry] : *entries) {
            if (!formats::url::parse(entry.url)) std::abort();
            keys.push_back(key);
        }
        if (!entries->empty() && !update::entry_for(*manifest, keys)) std::abort();
    } else {
        const auto& single = std::get<update::PlatformEntry>(manifest->packages);
        if (!formats::url::parse(single.url)) std::abort();
        if (!update::entry_for(*manifest, {})) std::abort();
    }
    return 0;
}
