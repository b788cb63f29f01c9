#pragma once

// The `process` service: the page ends or restarts the program. Both commands answer first;
// the process then goes through the ordinary shut-down (the Exit event and its hooks) on the
// main thread.

#include "app/service.h"

namespace bridge {

app::Service process_service();

}  // namespace bridge
