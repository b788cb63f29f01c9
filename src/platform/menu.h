#pragma once

// A menu bar described without any toolkit: submenus of predefined native actions. The
// backend builds the native menu and performs the actions itself; nothing reaches the page or
// the program's code except a quit request.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

enum class MenuAction {
    About,             // the About dialog with the menu's about record
    Quit,              // asks the application to exit (an exit request, never forced)
    CloseWindow,       // closes the window the menu belongs to
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,         // editing actions on the focused page
    ToggleFullScreen,
    Minimize,
    Zoom,              // toggles the maximised state
};

enum Modifier : unsigned {
    Control = 1u << 0,
    Shift = 1u << 1,
    Alt = 1u << 2,
};

// A key with modifiers. `key` is a key name as X11 names keys ("q", "z", "F11").
struct Accelerator {
    unsigned modifiers = 0;
    std::string key;
    bool operator==(const Accelerator&) const = default;
};

// `title` may mark its mnemonic with "&" ("&Copy"); "&&" is a literal ampersand.
struct MenuItem {
    std::string title;
    MenuAction action;
    std::optional<Accelerator> accelerator;
    bool operator==(const MenuItem&) const = default;
};

struct MenuSeparator {
    bool operator==(const MenuSeparator&) const = default;
};

using MenuEntry = std::variant<MenuItem, MenuSeparator>;

struct Submenu {
    std::string title;
    std::string id;  // optional reserved id; backends without such menus ignore it
    std::vector<MenuEntry> entries;
};

// What the About action shows.
struct AboutRecord {
    std::string name;
    std::string version;
    std::optional<std::string> copyright;
    std::vector<std::string> authors;
};

struct Menu {
    std::vector<Submenu> submenus;
    AboutRecord about;
};

}  // namespace platform
