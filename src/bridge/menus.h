#pragma once

// Menus a local page builds: a tree of items held by resource id, shown as a window's menu bar,
// as every window's menu bar, or as a popup. Items the page defines report their activation to
// the page over the channel given when they were made. Main thread only.

#include "app/app.h"
#include "bridge/channel.h"
#include "bridge/error.h"
#include "bridge/image.h"
#include "platform/menu.h"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

class Bridge;

enum class MenuKind { Menu, Submenu, MenuItem, Predefined, Check, Icon };

std::string_view kind_name(MenuKind kind);
std::optional<MenuKind> kind_from_name(std::string_view name);

struct MenuNode final : app::Resource {
    explicit MenuNode(MenuKind k) : kind(k) {}
    const MenuKind kind;
    app::ResourceId rid = 0;
    std::string id;
    std::string text;  // "&" marks the mnemonic
    bool enabled = true;
    bool checked = false;                              // Check
    std::optional<platform::Accelerator> accelerator;  // MenuItem, Check, Icon; Predefined's own
    std::shared_ptr<const Image> icon;                 // Icon
    std::optional<platform::MenuAction> action;        // Predefined; none for a separator
    std::vector<std::shared_ptr<MenuNode>> items;      // Menu, Submenu
    std::shared_ptr<Channel> handler;                  // told the id when the item is chosen
};

// "CmdOrCtrl+Shift+Q" → Control+Shift and "q". On this platform Cmd, Command, Super and Meta
// are the Super key.
std::expected<platform::Accelerator, std::string> parse_accelerator(std::string_view text);

// The menu the shell shows when the program sets none.
using DefaultMenuFactory = std::function<platform::Menu(const app::App&)>;

class Menus : public std::enable_shared_from_this<Menus> {
  public:
    void set_default_menu(DefaultMenuFactory factory) { m_default_menu = std::move(factory); }
    const DefaultMenuFactory& default_menu() const { return m_default_menu; }

    // The menu as a menu bar: only submenus may stand in a bar.
    std::expected<platform::Menu, Error> bar_of(const app::App& app, const MenuNode& root);
    // The entries of a menu or submenu as a popup.
    platform::Submenu popup_of(const MenuNode& node);
    platform::AboutRecord about(const app::App& app) const;

    // Installs the menu; answers the one it replaces (null when that was the shell's own).
    std::expected<std::shared_ptr<MenuNode>, Error> set_app_menu(const app::App& app,
                                                                 std::shared_ptr<MenuNode> menu);
    std::expected<std::shared_ptr<MenuNode>, Error> set_window_menu(const app::App& app,
                                                                    const std::string& label,
                                                                    std::shared_ptr<MenuNode> menu);
    // Whether `node` is shown in a menu bar now.
    bool installed(const MenuNode& node) const;
    // After `node` changed: the bars that show it are built again.
    void changed(const app::App& app, const MenuNode& node);

    void on_platform_event(const app::App& app, const platform::Event& event);

  private:
    platform::MenuEntry entry_of(const MenuNode& node);
    platform::Submenu submenu_of(const MenuNode& node);
    std::expected<void, Error> install(const app::App& app);

    DefaultMenuFactory m_default_menu;
    // The page's items by the tag their native items report.
    std::map<std::uint64_t, std::weak_ptr<MenuNode>> m_tags;
    std::shared_ptr<MenuNode> m_app_menu;
    std::map<std::string, std::shared_ptr<MenuNode>, std::less<>> m_window_menus;
};

// The `menu` service's 22 commands.
app::Service menu_service(const std::shared_ptr<Bridge>& bridge);

}  // namespace bridge
