#pragma once

#include <string>

namespace platform {

enum class PlatformErrorKind {
    NoDisplay,    // the toolkit could not open a display
    Certificate,  // the extra trusted certificate could not be read
    Window,       // a window or its web view could not be created
    Script,       // script evaluation failed in the page
    Backend,      // the toolkit module could not be loaded
    Image,        // an image could not be read or decoded
};

// A failure of the platform layer; `text` is the description shown to the user.
struct PlatformError {
    PlatformErrorKind kind;
    std::string text;
};

}  // namespace platform
