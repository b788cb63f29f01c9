/*
 * Checks the default menu by turning its tree of submenus and entries into flat lists that can be
 * compared whole. One list holds titles and accelerators, another holds the native actions, and
 * both depend on order, so a moved entry fails as surely as a missing one. The remaining tests
 * cover the about record and the titles used when the application has no name.
 */
#include "shell/default_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::MenuAction;

// One line per entry: "<submenu>/<title> [<modifiers>+<key>]" or "<submenu>/-" for separators.
std::vector<std::string> flatten(const platform::Menu& menu) {
    std::vector<std::string> lines;
    for (const auto& submenu : menu.submenus) {
        // A submenu with an id gets it after a hash, as in "Window #__corvane_window_menu__";
        // without one the line is the bare title.
        lines.push_back(submenu.title + (submenu.id.empty() ? "" : " #" + submenu.id));
        for (const auto& entry : submenu.entries) {
            if (std::holds_alternative<platform::MenuSeparator>(entry)) {
                lines.push_back(submenu.title + "/-");
                continue;
            }
            // Separators were handled above, so the entry must be an item here; std::get throws if
            // it holds something else.
            const auto& item = std::get<platform::MenuItem>(entry);
            std::string line = submenu.title + "/" + item.title;
            if (item.accelerator) {
                line += " [";
                // Shift is written before Ctrl whatever order the menu used, so Redo becomes
                // "Edit/Redo [Shift+Ctrl+z]".
                if (item.accelerator->modifiers & platform::Modifier::Shift) line += "Shift+";
                if (item.accelerator->modifiers & platform::Modifier::Control) line += "Ctrl+";
                line += item.accelerator->key + "]";
            }
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(DefaultMenu, HasTheLinuxShapeOfTheStandardMenu) {
    auto menu = shell::default_menu("Tandemora", "0.1.0");
    // The ampersands inside titles are part of the expected text, as flatten copies titles
    // unchanged. Close Window is listed under both File and Window.
    const std::vector<std::string> expected = {
        "Tandemora",
        "Tandemora/About Tandemora",
        "Tandemora/-",
        "Tandemora/Quit Tandemora [Ctrl+q]",
        "File",
        "File/C&lose Window [Ctrl+w]",
        "Edit",
        "Edit/Undo [Ctrl+z]",
        "Edit/Redo [Shift+Ctrl+z]",
        "Edit/-",
        "Edit/Cu&t [Ctrl+x]",
        "Edit/&Copy [Ctrl+c]",
        "Edit/&Paste [Ctrl+v]",
        "Edit/Select &All [Ctrl+a]",
        "View",
        "View/Toggle Full Screen [F11]",
        "Window #__corvane_window_menu__",
        "Window/&Minimize [Ctrl+m]",
        "Window/Zoom",
        "Window/-",
        "Window/C&lose Window [Ctrl+w]",
        "Help #__corvane_help_menu__",
    };
    EXPECT_EQ(flatten(menu), expected);
}

TEST(DefaultMenu, ItemsCarryTheirNativeActions) {
    auto menu = shell::default_menu("Tandemora", "0.1.0");
    std::vector<MenuAction> actions;
    for (const auto& submenu : menu.submenus) {
        for (const auto& entry : submenu.entries) {
            // get_if gives null for a separator, so those are skipped. Of the 22 lines in the
            // previous test, 6 are submenu titles and 3 are separators, which leaves the 13
            // actions expected here.
            if (const auto* item = std::get_if<platform::MenuItem>(&entry)) actions.push_back(item->action);
        }
    }
    const std::vector<MenuAction> expected = {
        MenuAction::About,       MenuAction::Quit,
        MenuAction::CloseWindow, MenuAction::Undo,
        MenuAction::Redo,        MenuAction::Cut,
        MenuAction::Copy,        MenuAction::Paste,
        MenuAction::SelectAll,   MenuAction::ToggleFullScreen,
        MenuAction::Minimize,    MenuAction::Zoom,
        MenuAction::CloseWindow,
    };
    EXPECT_EQ(actions, expected);
}

TEST(DefaultMenu, AboutRecordComesFromThePackage) {
    auto plain = shell::default_menu("Tandemora", "0.1.0");
    EXPECT_EQ(plain.about.name, "Tandemora");
    EXPECT_EQ(plain.about.version, "0.1.0");
    EXPECT_FALSE(plain.about.copyright.has_value());
    EXPECT_TRUE(plain.about.authors.empty());

    auto full = shell::default_menu("Tandemora", "0.1.0", "© Maker", "Maker Ltd");
    EXPECT_EQ(full.about.copyright, "© Maker");
    EXPECT_EQ(full.about.authors, std::vector<std::string>{"Maker Ltd"});
}

TEST(DefaultMenu, WithoutANameTheTitlesAreTheBareWords) {
    auto menu = shell::default_menu("", "0.1.0");
    // Relies on About being the first entry and Quit the last. The exact comparison also rules out
    // a trailing space where the name would have been.
    const auto& app_menu = menu.submenus.front();
    EXPECT_EQ(std::get<platform::MenuItem>(app_menu.entries.front()).title, "About");
    EXPECT_EQ(std::get<platform::MenuItem>(app_menu.entries.back()).title, "Quit");
}

}  // namespace
