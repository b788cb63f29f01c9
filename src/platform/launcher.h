#pragma once

// Handing URLs and files to the desktop: the user's default application, a named application,
// and the file manager's "show the items in their folders".

#include "platform/process.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Opens `target` (a URL or a path) with the user's default application, through
// /usr/bin/xdg-open started detached; does not wait for it. xdg-open takes no "--", so a target
// that starts with "-" is refused rather than read as an option. The error is the system's text.
std::expected<void, std::string> open_with_default_application(std::string_view target);

// A named application started for a target, to be waited for.
struct ApplicationLaunch {
    ChildProcess child;
    std::string command;  // the command line as users are shown it
};

// Opens `target` with the application whose desktop-entry id is `application`, through
// gtk-launch (standard streams on the null device). The caller waits for the launcher: it ends
// once the application has been started, with a non-zero status when it could not be.
std::expected<ApplicationLaunch, std::string> open_with_application(std::string_view application,
                                                                    std::string_view target);

enum class RevealErrorKind {
    NotSupported,  // no file manager answers on the session bus (or there is no session bus)
    Conversion,    // a path could not be written as a file:// URL
    System,        // the call failed; `text` is the system's message
};
struct RevealError {
    RevealErrorKind kind;
    std::string text;
};

// Main thread only. Asks the file manager, in one org.freedesktop.FileManager1.ShowItems call
// on the session bus, to open the folders holding `paths` (absolute) with the items selected.
// `done` runs once, on the main thread, when the call has been answered, has failed or has
// timed out; if the loop ends first it never runs.
void show_items_in_file_manager(const std::vector<std::filesystem::path>& paths,
                                std::function<void(std::expected<void, RevealError>)> done);

}  // namespace platform
