#pragma once

// The `updater` service: checks its settings when the application is built, and once the main
// window is up starts the update task of this launch in the background.

#include "app/service.h"

namespace update {

app::Service updater_service();

}  // namespace update
