#pragma once

// The user's base directories as the XDG base-directory and user-directory rules name them.

#include <filesystem>
#include <optional>

namespace platform {

enum class UserDirectory {
    Home,
    Config,       // XDG_CONFIG_HOME, else ~/.config
    Data,         // XDG_DATA_HOME, else ~/.local/share
    Cache,        // XDG_CACHE_HOME, else ~/.cache
    Runtime,      // XDG_RUNTIME_DIR; nothing when it is not set
    Executables,  // XDG_BIN_HOME, else ~/.local/bin
    Temp,
    // The user directories of user-dirs.dirs; nothing when the user has none configured.
    Desktop,
    Documents,
    Downloads,
    Music,
    Pictures,
    PublicShare,
    Templates,
    Videos,
};

// The directory's path (absolute), whether or not it exists; nothing when it is not defined.
std::optional<std::filesystem::path> user_directory(UserDirectory which);

}  // namespace platform
