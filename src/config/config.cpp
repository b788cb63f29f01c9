/*
 * Assembles the configuration record from compiled-in constants and build values. build_config
 * fills the fields in one pass and can end early at three points: the version text, the origin of
 * the web application's address, and the permission data. The origin has to be known before the
 * permissions, because they are resolved against the URL pattern made from it.
 */
#include "config/config.h"
#include "base/try.h"

#include "config/build_values.h"
#include "config/identifier.h"
#include "config/resources/default_window_icon_rgba.h"

namespace config {
namespace {

constexpr std::string_view kProductName = "Tandemora";
constexpr std::string_view kVersion = TANDEMORA_VERSION;
constexpr std::uint32_t kIconSize = 32;

std::map<std::string, nlohmann::json, std::less<>> service_settings_table() {
    std::map<std::string, nlohmann::json, std::less<>> plugins;
    // nlohmann turns a braced list into an object when every element is a pair starting with a
    // string, and into an array otherwise. This one becomes {"desktop":{"schemes":["tandemora"]}},
    // so the single scheme is still a list.
    plugins["deep-link"] = {{"desktop", {{"schemes", {"tandemora"}}}}};
    // One key as a string; during a key rotation the keys trusted as an array.
    nlohmann::json pubkey = std::string(build_values::release_pubkey());
    // The JSON type depends on the further keys: with none the setting is a string, with one it is
    // an array of two whose first element is the release key. Readers have to accept both forms.
    if (!build_values::release_trusted_pubkeys().empty()) {
        pubkey = nlohmann::json::array({pubkey});
        for (auto key : build_values::release_trusted_pubkeys()) pubkey.push_back(std::string(key));
    }
    plugins["updater"] = {
        {"endpoints", {std::string(build_values::release_endpoint())}},
        {"pubkey", std::move(pubkey)},
    };
    return plugins;
}

}  // namespace

// The pointer refers into this record's map, so it must not outlive the record.
const nlohmann::json* Config::service_settings(std::string_view name) const {
    auto it = plugins.find(name);
    return it == plugins.end() ? nullptr : &it->second;
}

std::expected<Config, ConfigError> build_config() {
    Config c;
    c.identity = {
        .product_name = std::string(kProductName),
        .version = std::string(kVersion),
        .identifier = std::string(kIdentifier),
        .main_binary_name = std::nullopt,
        .schema = std::nullopt,
    };

    auto version = formats::parse_version(kVersion);
    if (!version) return std::unexpected(ConfigError{ConfigErrorKind::InvalidVersion, version.error().text});
    c.package = {
        .name = std::string(kProductName),
        .version = std::move(*version),
        .authors = "Tandemora",
        .description = "Tandemora Desktop: the Tandemora web application in a desktop window",
        .package_name = "tandemora-desktop",
    };

    c.frontend = {.location = FrontendDirectory{"../webview"}, .dev_url = std::nullopt};
    c.app = {};  // no window by configuration: the main window is made in code
    c.security = {};
    c.bundle = {
        .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"},
        .publisher = std::nullopt,
        .copyright = std::nullopt,
    };
    // The span refers to the resource's pixels without copying them. The sizes describe 32 * 32 *
    // 4 = 4096 bytes, so an image of another size needs kIconSize changed with it.
    c.default_window_icon = {
        .rgba = {reinterpret_cast<const std::uint8_t*>(resources::default_window_icon_rgba.data()),
                 resources::default_window_icon_rgba.size()},
        .width = kIconSize,
        .height = kIconSize,
    };
    c.plugins = service_settings_table();

    // Remote pages are those of the web application's origin.
    std::string app_origin = window_origin(build_values::app_url());
    if (app_origin == "null")
        return std::unexpected(ConfigError{
            ConfigErrorKind::InvalidAppUrl,
            "the web application's address has no origin: " + std::string(build_values::app_url())});
    c.permissions = TRY(compiled_permissions(remote_pattern(app_origin), build_values::test_capabilities()));
    c.assets = AssetTable::embedded();
    return c;
}

}  // namespace config
