#pragma once

// Menus described without any toolkit: submenus of predefined native actions, which the backend
// performs itself (only Quit reaches the program, as a request), and of items the program
// defines, whose activation the backend reports (MenuItemActivated) without acting on it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

enum class MenuAction {
    About,        // the About dialog with the menu's about record
    Quit,         // asks the application to exit (an exit request, never forced)
    CloseWindow,  // closes the window the menu belongs to
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,  // editing actions on the focused page
    ToggleFullScreen,
    Minimize,
    Zoom,  // toggles the maximised state
};

enum Modifier : unsigned {
    Control = 1u << 0,
    Shift = 1u << 1,
    Alt = 1u << 2,
    Super = 1u << 3,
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
    bool enabled = true;
    bool operator==(const MenuItem&) const = default;
};

struct MenuSeparator {
    bool operator==(const MenuSeparator&) const = default;
};

// RGBA pixels, four bytes each, rows top to bottom.
struct MenuIcon {
    int width = 0;
    int height = 0;
    std::string rgba;
    bool operator==(const MenuIcon&) const = default;
};

// An item of the program's own: the backend shows it and reports its activation with `tag`.
struct CustomMenuItem {
    std::uint64_t tag = 0;
    std::string title;
    bool enabled = true;
    std::optional<bool> checked;  // set for an item with a check mark
    std::optional<Accelerator> accelerator;
    std::optional<MenuIcon> icon;
    bool operator==(const CustomMenuItem&) const = default;
};

struct Submenu;

// A submenu inside a menu; shared, since models are copied whole to each window.
struct NestedSubmenu {
    std::shared_ptr<const Submenu> menu;
    bool operator==(const NestedSubmenu& other) const;
};

using MenuEntry = std::variant<MenuItem, MenuSeparator, CustomMenuItem, NestedSubmenu>;

// Ids of the shell's own Window and Help menus, which backends with such menus treat specially.
inline constexpr std::string_view kWindowMenuId = "__corvane_window_menu__";
inline constexpr std::string_view kHelpMenuId = "__corvane_help_menu__";

struct Submenu {
    std::string title;
    std::string id;  // optional reserved id; backends without such menus ignore it
    std::vector<MenuEntry> entries;
    bool enabled = true;
    bool operator==(const Submenu&) const = default;
};

inline bool NestedSubmenu::operator==(const NestedSubmenu& other) const {
    return menu == other.menu || (menu && other.menu && *menu == *other.menu);
}

// What the About action shows.
struct AboutRecord {
    std::string name;
    std::string version;
    std::optional<std::string> copyright;
    std::vector<std::string> authors;
    bool operator==(const AboutRecord&) const = default;
};

struct Menu {
    std::vector<Submenu> submenus;
    AboutRecord about;
    bool operator==(const Menu&) const = default;
};

}  // namespace platform
