#pragma once

#include "platform/menu.h"

#include <optional>
#include <string>
#include <string_view>

namespace shell {

using platform::kHelpMenuId;
using platform::kWindowMenuId;

// The menu bar every window gets when the program defines none: the application menu (About,
// Quit), File, Edit, View, Window and Help, with Linux's Control-key shortcuts. `app_name`
// titles the application menu and its items; the About dialog shows name and version.
platform::Menu default_menu(std::string_view app_name, std::string_view version,
                            std::optional<std::string> copyright = std::nullopt,
                            std::optional<std::string> publisher = std::nullopt);

}  // namespace shell
