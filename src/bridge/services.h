#pragma once

// The shell's own services, in the order they are registered, with the page commands built so
// far. The first one's set-up starts the bridge (the invoke key, the permission gate).

#include "app/service.h"
#include "bridge/bridge.h"
#include "bridge/shell_version.h"

#include <memory>
#include <string_view>
#include <vector>

namespace bridge {

// `default_menu` makes the menu `menu|create_default` answers (the shell's own menu bar).
std::vector<app::Service> shell_services(const std::shared_ptr<Bridge>& bridge,
                                         DefaultMenuFactory default_menu = {});

// The version of the window shell itself (the project's version), which `corvane_version`
// reports; the application's own version is the configuration's.
inline constexpr std::string_view kShellVersion = TANDEMORA_SHELL_VERSION;

// The `app` service: the application's identity and the platform's answers about it.
app::Service app_service();

// The `event` service: listen, unlisten, emit, emit_to.
app::Service event_service(const std::shared_ptr<Bridge>& bridge);

}  // namespace bridge
