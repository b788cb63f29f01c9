/*
 * Answers where the user's directories are, from GLib and, for two kinds, the environment.
 * Optional lookups pass through one filter, so a caller gets either an absolute path or nothing.
 * The two functions at the end hand over GLib's data and cache paths directly, with no empty case
 * to handle.
 */
#include "platform/directories.h"
#include "platform/platform.h"

#include <glib.h>

#include <cstdlib>

namespace platform {
namespace {

// Unset, empty and relative values all count as absent: a relative one would change meaning with
// the working directory.
std::optional<std::filesystem::path> absolute_or_nothing(const char* path) {
    if (!path || !*path || !g_path_is_absolute(path)) return std::nullopt;
    return std::filesystem::path(path);
}

// GLib returns null for a special directory that is not configured, which becomes nullopt here.
std::optional<std::filesystem::path> special(GUserDirectory which) {
    return absolute_or_nothing(g_get_user_special_dir(which));
}

}  // namespace

std::optional<std::filesystem::path> user_directory(UserDirectory which) {
    switch (which) {
        case UserDirectory::Home:
            return absolute_or_nothing(g_get_home_dir());
        case UserDirectory::Config:
            return absolute_or_nothing(g_get_user_config_dir());
        case UserDirectory::Data:
            return absolute_or_nothing(g_get_user_data_dir());
        case UserDirectory::Cache:
            return absolute_or_nothing(g_get_user_cache_dir());
        // GLib falls back to the cache directory, which is not a runtime directory.
        case UserDirectory::Runtime:
            return absolute_or_nothing(std::getenv("XDG_RUNTIME_DIR"));
        case UserDirectory::Executables: {
            // A relative XDG_BIN_HOME such as "bin" is ignored like an unset one: with home
            // /home/u the result is /home/u/.local/bin.
            if (auto bin = absolute_or_nothing(std::getenv("XDG_BIN_HOME"))) return bin;
            auto home = absolute_or_nothing(g_get_home_dir());
            if (!home) return std::nullopt;
            return *home / ".local" / "bin";
        }
        case UserDirectory::Temp:
            return absolute_or_nothing(g_get_tmp_dir());
        case UserDirectory::Desktop:
            return special(G_USER_DIRECTORY_DESKTOP);
        case UserDirectory::Documents:
            return special(G_USER_DIRECTORY_DOCUMENTS);
        case UserDirectory::Downloads:
            return special(G_USER_DIRECTORY_DOWNLOAD);
        case UserDirectory::Music:
            return special(G_USER_DIRECTORY_MUSIC);
        case UserDirectory::Pictures:
            return special(G_USER_DIRECTORY_PICTURES);
        case UserDirectory::PublicShare:
            return special(G_USER_DIRECTORY_PUBLIC_SHARE);
        case UserDirectory::Templates:
            return special(G_USER_DIRECTORY_TEMPLATES);
        case UserDirectory::Videos:
            return special(G_USER_DIRECTORY_VIDEOS);
    }
    // Reached only by a value that has no case above.
    return std::nullopt;
}

// Unlike the Data case above, this does not check that the path is absolute.
std::filesystem::path user_data_directory() {
    return g_get_user_data_dir();
}
std::filesystem::path user_cache_directory() {
    return g_get_user_cache_dir();
}

}  // namespace platform
