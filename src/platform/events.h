#pragma once

// What the platform reports to the application, always on the main thread.

#include "platform/window.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

// The window is gone; its Window object is released right after this event.
struct WindowDestroyed {
    std::string label;
};

// The web view's size changed; physical pixels.
struct WindowResized {
    std::string label;
    int width;
    int height;
};

// The window moved; its position on the screen in physical pixels.
struct WindowMoved {
    std::string label;
    int x;
    int y;
};

struct WindowFocusChanged {
    std::string label;
    bool focused;
};

// Files dragged over a web view from outside the application. The page never sees such a drag:
// the platform takes it, so a drop cannot replace the page with a local file. Drags that start
// in the page (links, images, text) stay the page's. Positions are in web-view coordinates.
struct FileDrag {
    enum class Phase { Enter, Over, Drop, Leave };
    std::string label;
    Phase phase;
    std::vector<std::string> paths;  // the dragged files, for Enter, Over and Drop
    int x = 0;
    int y = 0;
};

// The user asked to close the window (its close button, Close Window). Reported whether or not
// the window then closes.
struct CloseRequested {
    std::string label;
};

// The window's scale factor changed; the web view's size in physical pixels at the new factor.
struct ScaleChanged {
    std::string label;
    double scale_factor;
    int width;
    int height;
};

// The desktop's appearance changed between light and dark; reported for every window.
struct ThemeChanged {
    std::string label;
    Theme theme;
};

// The user chose an item of the program's own (a CustomMenuItem) in a window's menu bar or in a
// popup menu. For an item with a check mark, `checked` is its state after the activation.
struct MenuItemActivated {
    std::string label;
    std::uint64_t tag = 0;
    std::optional<bool> checked;
};

// The main frame of a window's web view committed a new document (Window::document() is now
// `document`). What the previous document left behind belongs to it and goes with it.
struct DocumentCommitted {
    std::string label;
    std::uint64_t document = 0;
};

// The user chose Quit. The application decides whether to exit.
struct QuitRequested {};

using Event =
    std::variant<WindowDestroyed, WindowResized, WindowMoved, WindowFocusChanged, FileDrag, CloseRequested,
                 QuitRequested, ScaleChanged, ThemeChanged, MenuItemActivated, DocumentCommitted>;

}  // namespace platform
