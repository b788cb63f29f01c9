#pragma once

#include <string>

namespace config {

enum class ConfigErrorKind {
    InvalidVersion,      // the version text is not a semantic version
    InvalidAppUrl,       // the web application's address has no origin to grant permissions to
    InvalidPermissions,  // the compiled-in permission data does not resolve
    AssetNotFound,       // no asset answers a path, after every fall-back
};

struct ConfigError {
    ConfigErrorKind kind;
    std::string text;  // what the user or the page is shown

    static ConfigError asset_not_found(std::string_view path) {
        return {ConfigErrorKind::AssetNotFound, "asset not found: " + std::string(path)};
    }
};

}  // namespace config
