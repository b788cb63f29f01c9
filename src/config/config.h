#pragma once

// The configuration record: everything the program is configured with, compiled in. It is
// built once at start-up by build_config() and only read afterwards.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/assets.h"
#include "config/error.h"
#include "config/permissions.h"
#include "formats/semver.h"

namespace config {

struct Identity {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
};

struct PackageInfo {
    std::string name;
    formats::Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// Where the application's own content comes from. A directory's files are compiled into the
// asset table and served under the asset scheme; that scheme's origin is the local origin.
struct FrontendUrl {
    std::string url;
};
struct FrontendDirectory {
    std::string path;  // relative to src/config, which holds the build configuration
};
using FrontendLocation = std::variant<FrontendUrl, FrontendDirectory>;

struct Frontend {
    FrontendLocation location;
    std::optional<std::string> dev_url;
};

// A window the configuration asks to be created at start-up.
struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool center = false;
};

struct TrayConfig {
    std::string id;
    std::string icon_path;
};

struct AppSettings {
    std::vector<WindowConfig> windows;
    std::optional<TrayConfig> tray;
    bool macos_private_api = false;
    bool with_global_api = false;  // expose the host interface as a page-wide global object
    bool enable_gtk_app_id = false;
};

// A content security policy: one text, or directive name to its sources.
using ContentSecurityPolicy = std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

// Either the whole switch, or the directive names the program must not rewrite.
using DisableCspModification = std::variant<bool, std::vector<std::string>>;

struct AssetProtocol {
    bool enable = false;
    std::vector<std::string> scope;  // allowed paths
};

struct BridgeBrownfield {};
struct BridgeIsolation {
    std::string dir;
};
using BridgePattern = std::variant<BridgeBrownfield, BridgeIsolation>;

// A capability named by identifier, or given inline as JSON.
using CapabilityRef = std::variant<std::string, nlohmann::json>;

struct Security {
    std::optional<ContentSecurityPolicy> csp;
    std::optional<ContentSecurityPolicy> dev_csp;
    std::optional<std::map<std::string, std::string>> headers;
    DisableCspModification dangerous_disable_asset_csp_modification = false;
    bool freeze_prototype = false;
    AssetProtocol asset_protocol;
    BridgePattern pattern = BridgeBrownfield{};
    std::vector<CapabilityRef> capabilities;  // empty: every compiled capability applies
};

struct Bundle {
    std::vector<std::string> icons;
    std::optional<std::string> publisher;
    std::optional<std::string> copyright;
};

// RGBA pixels, four bytes each, rows top to bottom.
struct Icon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Config {
    Identity identity;
    PackageInfo package;
    Frontend frontend;
    AppSettings app;
    Security security;
    Bundle bundle;
    Icon default_window_icon;
    // Service settings by service name.
    std::map<std::string, nlohmann::json, std::less<>> plugins;
    PermissionSet permissions;
    AssetTable assets;

    // The settings of service `name`, or nullptr when it has none (only `deep-link` and
    // `updater` have settings).
    const nlohmann::json* service_settings(std::string_view name) const;
};

// Builds the record from the compiled-in values. Fails only if a constant does not parse
// (the version text, the web application's address, the permission data).
std::expected<Config, ConfigError> build_config();

}  // namespace config
