#pragma once

#include "platform/scheme.h"

#include <webkit2/webkit2.h>

namespace platform::gtk {

// Reads the request's body when asked, asynchronously on the main loop, bounded in size and
// in time; a request without a body reads as empty.
BodyReader body_reader(WebKitURISchemeRequest* request);

}  // namespace platform::gtk
