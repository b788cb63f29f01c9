#pragma once

// The shell's own services, in the order they are registered, with the page commands built so
// far. The first one's set-up starts the bridge (the invoke key, the permission gate).

#include "app/service.h"
#include "bridge/bridge.h"

#include <memory>
#include <vector>

namespace bridge {

std::vector<app::Service> shell_services(const std::shared_ptr<Bridge>& bridge);

// The `event` service: listen, unlisten, emit, emit_to.
app::Service event_service(const std::shared_ptr<Bridge>& bridge);

}  // namespace bridge
