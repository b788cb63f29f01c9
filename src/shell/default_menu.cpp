/*
 * Builds the default menu bar as a plain value: the About record first, then the submenus in
 * order. Installing it is left to the caller.
 */
#include "shell/default_menu.h"

namespace shell {
namespace {

using platform::Accelerator;
using platform::MenuAction;
using platform::MenuItem;
using platform::MenuSeparator;
using platform::Modifier;

// "About Tandemora"; the bare word when there is no name.
std::string titled(std::string_view word, std::string_view app_name) {
    // With the name "Tandemora", "Quit" becomes "Quit Tandemora"; with an empty name it stays
    // "Quit", without a trailing space.
    return app_name.empty() ? std::string(word) : std::string(word) + " " + std::string(app_name);
}

// Leaving out the accelerator gives an item without a shortcut, as for Zoom.
MenuItem item(std::string title, MenuAction action, std::optional<Accelerator> accelerator = std::nullopt) {
    return MenuItem{std::move(title), action, std::move(accelerator)};
}

Accelerator ctrl(std::string key) {
    return Accelerator{Modifier::Control, std::move(key)};
}

}  // namespace

platform::Menu default_menu(std::string_view app_name, std::string_view version,
                            std::optional<std::string> copyright, std::optional<std::string> publisher) {
    platform::Menu menu;
    menu.about = platform::AboutRecord{std::string(app_name), std::string(version), std::move(copyright), {}};
    // The publisher is credited as an author; without one nothing is added to the list.
    if (publisher) menu.about.authors.push_back(*publisher);

    // Services, Hide and Hide Others have no meaning on Linux desktops and are left out.
    menu.submenus.push_back({std::string(app_name),
                             "",
                             {item(titled("About", app_name), MenuAction::About), MenuSeparator{},
                              item(titled("Quit", app_name), MenuAction::Quit, ctrl("q"))}});
    // The Window submenu repeats this action with the same Ctrl+W, so a change to one belongs in
    // both.
    menu.submenus.push_back({"File", "", {item("C&lose Window", MenuAction::CloseWindow, ctrl("w"))}});
    // Redo builds its accelerator directly because ctrl() can set only the Control modifier.
    menu.submenus.push_back(
        {"Edit",
         "",
         {item("Undo", MenuAction::Undo, ctrl("z")),
          item("Redo", MenuAction::Redo, Accelerator{Modifier::Shift | Modifier::Control, "z"}),
          MenuSeparator{}, item("Cu&t", MenuAction::Cut, ctrl("x")),
          item("&Copy", MenuAction::Copy, ctrl("c")), item("&Paste", MenuAction::Paste, ctrl("v")),
          item("Select &All", MenuAction::SelectAll, ctrl("a"))}});
    // Linux's full-screen key.
    menu.submenus.push_back(
        {"View", "", {item("Toggle Full Screen", MenuAction::ToggleFullScreen, Accelerator{0, "F11"})}});
    // Window and Help carry fixed ids where the other submenus have an empty one, so they can be
    // recognised whatever their titles say.
    menu.submenus.push_back(
        {"Window",
         std::string(kWindowMenuId),
         {item("&Minimize", MenuAction::Minimize, ctrl("m")), item("Zoom", MenuAction::Zoom), MenuSeparator{},
          item("C&lose Window", MenuAction::CloseWindow, ctrl("w"))}});
    menu.submenus.push_back({"Help", std::string(kHelpMenuId), {}});
    return menu;
}

}  // namespace shell
