#pragma once

// The program's place on the desktop, made from its own bundle: `--install` writes the desktop
// entry (whose Exec is this bundle's executable), the theme icons and the AppStream metainfo
// the bundle carries in Contents/Resources/, makes the entry the `tandemora:` handler and links
// the command into a bin folder; `--uninstall` removes exactly what the install wrote, from the
// record it kept beside the desktop entry, and leaves website data alone.
//
// Everything here is file work: no display, no running copy involved.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// Where an install goes.
struct InstallPlace {
    std::filesystem::path data;      // applications/, icons/hicolor/, metainfo/ below it
    std::filesystem::path bin;       // the command's link
    std::filesystem::path mimeapps;  // the mimeapps.list that names the scheme's default handler
    // Where polkit reads actions, for a policy the bundle ships; nothing for a user's install.
    std::optional<std::filesystem::path> polkit_actions;
    bool all_users = false;

    // The current user's: $XDG_DATA_HOME, $XDG_BIN_HOME (else ~/.local/bin), $XDG_CONFIG_HOME.
    static std::expected<InstallPlace, std::string> for_user();
    // Every user's, below `prefix` (DIR/share, DIR/bin; the default in DIR/share/applications).
    static InstallPlace for_all_users(const std::filesystem::path& prefix);
};

// The bundle around `executable` (…/X.app/Contents/MacOS/<file>); nothing when it is not in one.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// The files of `bundle` that an install needs and that are missing, relative to the bundle;
// empty when it has everything.
std::vector<std::string> missing_install_files(const std::filesystem::path& bundle,
                                               std::string_view identifier);

// Whether an argument cannot stand in an Exec value as it is: it holds a reserved character
// (and so is quoted) or a % (doubled).
bool needs_quoting(std::string_view argument);

// The Exec value that starts `executable` with the link: the path as one argument, quoted
// when it holds a reserved character (with " ` $ \ escaped), then escaped as a string value
// (\ doubled), with % doubled; then " %u".
std::string desktop_exec_value(std::string_view executable);

// mimeapps.list text with `desktop_id` as the default for `type` (the group [Default
// Applications] gets one line for it, replacing any other).
std::string with_default_handler(std::string_view mimeapps, std::string_view type,
                                 std::string_view desktop_id);
// The text without `desktop_id` among the defaults for `type`; other handlers stay.
std::string without_default_handler(std::string_view mimeapps, std::string_view type,
                                    std::string_view desktop_id);
// Whether the text names no handler at all (only group headers, comments, blank lines).
bool names_no_handler(std::string_view mimeapps);

struct IntegrationResult {
    std::vector<std::string> lines;  // what the user is told, one line each
};

// Installs `bundle` (of the program `identifier`) into `place`. An earlier install recorded
// there is replaced. Refuses, before writing anything, a path that is taken by a file the
// install did not write. On failure, what was written so far is removed again.
std::expected<IntegrationResult, std::string> install(const std::filesystem::path& bundle,
                                                      std::string_view identifier, const InstallPlace& place);

// At the start of the program from `bundle`: when the install recorded in `place` is this
// bundle's, rewrites the desktop entry it wrote if the bundle's own entry has changed since (an
// update brought a new one). The metainfo and icons need nothing: they are links into the
// bundle. True when it rewrote the entry.
std::expected<bool, std::string> refresh_desktop_entry(const std::filesystem::path& bundle,
                                                       std::string_view identifier,
                                                       const InstallPlace& place);

// Removes what the install recorded in `place` wrote, the folders it created once they are
// empty, and the working folders an interrupted update left beside the recorded bundle.
std::expected<IntegrationResult, std::string> uninstall(std::string_view identifier,
                                                        const InstallPlace& place);

}  // namespace desktop
