/*
 * Converts trees of MenuNode into the platform's menu structures, installs them as window menu
 * bars and routes item activations back to the page. bar_of and popup_of walk a tree through
 * submenu_of and entry_of, which call each other for nested submenus and note page-made items in
 * m_tags by resource id. An activation carries that id, so on_platform_event can find the node,
 * update its check state and tell its channel. Setting or changing a menu runs install, which
 * builds bars afresh from the stored trees instead of patching them.
 */
#include "bridge/menus.h"
#include "base/ascii.h"
#include "base/try.h"

#include "base/diagnostic.h"
#include "config/config.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace bridge {
namespace {

// Read in both directions by kind_name and kind_from_name, so a kind or a spelling should stand
// here once. A MenuKind without a row would be named by an empty string.
constexpr std::pair<MenuKind, std::string_view> kKindNames[] = {
    {MenuKind::Menu, "Menu"},         {MenuKind::Submenu, "Submenu"},
    {MenuKind::MenuItem, "MenuItem"}, {MenuKind::Predefined, "Predefined"},
    {MenuKind::Check, "Check"},       {MenuKind::Icon, "Icon"},
};

using base::lower;

std::string trimmed(std::string_view text) {
    return std::string(base::trim(text, " "));
}

// Key names as pages write them → X11 key names.
constexpr std::pair<std::string_view, std::string_view> kNamedKeys[] = {
    {"plus", "plus"},
    {"space", "space"},
    {"tab", "Tab"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"return", "Return"},
    {"enter", "Return"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {",", "comma"},
    {".", "period"},
    {"-", "minus"},
    {"=", "equal"},
    {"/", "slash"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"\\", "backslash"},
    {"`", "grave"},
};

// Letters and digits pass through lowercased, function keys are normalised, and the rest must be
// in kNamedKeys. Matching ignores case because the name is folded first.
std::optional<std::string> key_name(std::string_view key) {
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return lower(key);
    const std::string folded = lower(key);
    // The length limit leaves at most two digits, so stoi can neither fail nor overflow. "f5" and
    // "F05" both give "F5"; "f25" is out of range, falls through to the table and ends as unknown.
    if (folded.size() >= 2 && folded.size() <= 3 && folded[0] == 'f' &&
        std::all_of(folded.begin() + 1, folded.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        const int number = std::stoi(folded.substr(1));
        if (number >= 1 && number <= 24) return "F" + std::to_string(number);
    }
    for (const auto& [name, x11] : kNamedKeys) {
        if (folded == name) return std::string(x11);
    }
    return std::nullopt;
}

std::optional<unsigned> modifier_of(std::string_view name) {
    const std::string folded = lower(name);
    if (folded == "cmdorctrl" || folded == "commandorcontrol" || folded == "ctrl" || folded == "control") {
        return platform::Modifier::Control;
    }
    if (folded == "cmd" || folded == "command" || folded == "super" || folded == "meta")
        return platform::Modifier::Super;
    if (folded == "shift") return platform::Modifier::Shift;
    if (folded == "alt" || folded == "option") return platform::Modifier::Alt;
    return std::nullopt;
}

// Nodes are compared by address, so two items with equal ids stay distinct. The walk keeps no
// record of visited nodes, so a tree must not contain itself.
bool contains(const MenuNode& tree, const MenuNode& node) {
    if (&tree == &node) return true;
    return std::any_of(tree.items.begin(), tree.items.end(),
                       [&](const auto& item) { return contains(*item, node); });
}

}  // namespace

std::string_view kind_name(MenuKind kind) {
    for (const auto& [k, name] : kKindNames) {
        if (k == kind) return name;
    }
    return "";
}

std::optional<MenuKind> kind_from_name(std::string_view name) {
    for (const auto& [kind, text] : kKindNames) {
        if (text == name) return kind;
    }
    return std::nullopt;
}

// Splits at each "+", reads the last part as the key and the parts before it as modifiers. The
// split yields at least one part even for empty text, so parts.back() is valid, and empty text is
// refused as having no key.
std::expected<platform::Accelerator, std::string> parse_accelerator(std::string_view text) {
    auto invalid = [&](std::string reason) {
        return std::unexpected("invalid accelerator `" + std::string(text) + "`: " + reason);
    };
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            parts.push_back(trimmed(text.substr(start)));
            break;
        }
        parts.push_back(trimmed(text.substr(start, plus - start)));
        start = plus + 1;
    }
    // "Ctrl++": the key is the plus sign itself.
    if (parts.size() >= 2 && parts.back().empty() && parts[parts.size() - 2].empty()) {
        // "Ctrl++" splits into "Ctrl", "" and ""; dropping one empty part and renaming the other
        // leaves "Ctrl" and "plus". "Ctrl+" has just one empty part, so it is left alone and
        // refused below.
        parts.pop_back();
        parts.back() = "plus";
    }
    platform::Accelerator accelerator;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto modifier = modifier_of(parts[i]);
        if (!modifier) return invalid("unknown modifier `" + parts[i] + "`");
        // Modifiers are combined as bits, so their order does not matter and a repeated one
        // changes nothing.
        accelerator.modifiers |= *modifier;
    }
    if (parts.back().empty()) return invalid("no key");
    auto key = key_name(parts.back());
    if (!key) return invalid("unknown key `" + parts.back() + "`");
    accelerator.key = *key;
    return accelerator;
}

// With a default menu factory set, the whole default menu is built just to take its about record.
// Otherwise the record holds the configured package name and version.
platform::AboutRecord Menus::about(const app::App& app) const {
    if (m_default_menu) return m_default_menu(app).about;
    return platform::AboutRecord{
        app.config().package.name, app.config().package.version.to_string(), std::nullopt, {}};
}

platform::MenuEntry Menus::entry_of(const MenuNode& node) {
    switch (node.kind) {
        case MenuKind::Predefined:
            // A predefined node without an action is how a separator is represented.
            if (!node.action) return platform::MenuSeparator{};
            return platform::MenuItem{node.text, *node.action, node.accelerator, node.enabled};
        case MenuKind::Submenu:
        case MenuKind::Menu:
            return platform::NestedSubmenu{std::make_shared<const platform::Submenu>(submenu_of(node))};
        case MenuKind::MenuItem:
        case MenuKind::Check:
        case MenuKind::Icon:
            break;
    }
    platform::CustomMenuItem item;
    // The tag is the link back to the node: submenu_of files the node in m_tags under the same
    // rid. Changing one without the other would lose activations.
    item.tag = node.rid;
    item.title = node.text;
    item.enabled = node.enabled;
    item.accelerator = node.accelerator;
    if (node.kind == MenuKind::Check) item.checked = node.checked;
    // An Icon item without an image becomes an ordinary titled item.
    if (node.kind == MenuKind::Icon && node.icon) {
        item.icon = platform::MenuIcon{node.icon->width, node.icon->height, node.icon->rgba};
    }
    return item;
}

platform::Submenu Menus::submenu_of(const MenuNode& node) {
    platform::Submenu submenu;
    submenu.title = node.text;
    submenu.id = node.id;
    submenu.enabled = node.enabled;
    for (const auto& item : node.items) {
        // The item is found again by its tag when its native item is chosen.
        if (item->kind == MenuKind::MenuItem || item->kind == MenuKind::Check ||
            item->kind == MenuKind::Icon) {
            // The reference is weak, so this table does not keep a removed item alive. Assigning
            // lets a rebuild refresh the entry instead of adding a second one. Predefined items
            // carry their own action and need no tag.
            m_tags[item->rid] = item;
        }
        submenu.entries.push_back(entry_of(*item));
    }
    return submenu;
}

std::expected<platform::Menu, Error> Menus::bar_of(const app::App& app, const MenuNode& root) {
    platform::Menu bar;
    bar.about = about(app);
    for (const auto& item : root.items) {
        // The check covers direct children of the root and accepts the kind Submenu alone, so even
        // a nested Menu is refused here.
        if (item->kind != MenuKind::Submenu) return std::unexpected(Error::only_submenus());
        bar.submenus.push_back(submenu_of(*item));
    }
    return bar;
}

platform::Submenu Menus::popup_of(const MenuNode& node) {
    // Tags of items no longer shown anywhere are forgotten now and then.
    std::erase_if(m_tags, [](const auto& entry) { return entry.second.expired(); });
    return submenu_of(node);
}

// Searches whole trees, so an item deep inside a submenu counts as installed. Popups are not
// stored and therefore do not count.
bool Menus::installed(const MenuNode& node) const {
    if (m_app_menu && contains(*m_app_menu, node)) return true;
    return std::any_of(m_window_menus.begin(), m_window_menus.end(),
                       [&](const auto& entry) { return contains(*entry.second, node); });
}

// Sets the app-wide menu first, then goes through the windows. A window's own menu takes
// precedence over the app's; a window with neither is left as it is.
std::expected<void, Error> Menus::install(const app::App& app) {
    std::erase_if(m_tags, [](const auto& entry) { return entry.second.expired(); });
    std::optional<platform::Menu> app_bar;
    if (m_app_menu) {
        auto bar = TRY(bar_of(app, *m_app_menu));
        if (auto set = app.platform().set_menu(bar); !set)
            return std::unexpected(Error::platform(set.error().text));
        app_bar = std::move(bar);
    }
    for (const auto& label : app.window_labels()) {
        platform::Window* window = app.window(label);
        // A label may have no window behind it, in which case there is nothing to set.
        if (!window) continue;
        if (auto own = m_window_menus.find(label); own != m_window_menus.end()) {
            auto bar = TRY(bar_of(app, *own->second));
            window->set_menu(&bar);
        } else if (app_bar) {
            window->set_menu(&*app_bar);
        }
    }
    return {};
}

std::expected<std::shared_ptr<MenuNode>, Error> Menus::set_app_menu(const app::App& app,
                                                                    std::shared_ptr<MenuNode> menu) {
    // The trial conversion refuses a malformed tree before m_app_menu is touched. The menu is
    // dereferenced here, so it must not be null.
    TRY_VOID(bar_of(app, *menu));
    auto previous = std::exchange(m_app_menu, std::move(menu));
    if (auto installed = install(app); !installed) {
        // The stored tree goes back to the previous one, so later rebuilds do not use the menu
        // that failed.
        m_app_menu = std::move(previous);
        return std::unexpected(installed.error());
    }
    return previous;
}

std::expected<std::shared_ptr<MenuNode>, Error> Menus::set_window_menu(const app::App& app,
                                                                       const std::string& label,
                                                                       std::shared_ptr<MenuNode> menu) {
    // Checked before it is stored, as in set_app_menu. The label need not name an existing window:
    // the entry stays in m_window_menus until an install finds such a window.
    TRY_VOID(bar_of(app, *menu));
    std::shared_ptr<MenuNode> previous;
    if (auto found = m_window_menus.find(label); found != m_window_menus.end()) previous = found->second;
    m_window_menus[label] = std::move(menu);
    if (auto installed = install(app); !installed) {
        // Without a previous menu the entry must be erased, not set to null, because install and
        // installed dereference each stored tree.
        if (previous)
            m_window_menus[label] = previous;
        else
            m_window_menus.erase(label);
        return std::unexpected(installed.error());
    }
    return previous;
}

void Menus::changed(const app::App& app, const MenuNode& node) {
    if (!installed(node)) return;
    // The caller gets no result, so a failed rebuild is only reported as a diagnostic.
    if (auto done = install(app); !done) base::diagnostic("menu bar not rebuilt: " + done.error().text);
}

void Menus::on_platform_event(const app::App& app, const platform::Event& event) {
    if (const auto* destroyed = std::get_if<platform::WindowDestroyed>(&event)) {
        // Dropping the entry keeps a later window with the same label from inheriting this menu.
        m_window_menus.erase(destroyed->label);
        return;
    }
    const auto* activated = std::get_if<platform::MenuItemActivated>(&event);
    if (!activated) return;
    auto found = m_tags.find(activated->tag);
    // An unknown tag and an item that has since been released both give null, and the activation
    // is ignored.
    auto node = found == m_tags.end() ? nullptr : found->second.lock();
    if (!node) return;
    if (node->kind == MenuKind::Check) {
        // The state the platform reports wins; without one the stored state is flipped, so true
        // becomes false.
        node->checked = activated->checked.value_or(!node->checked);
        // Other bars showing the item follow, once the native item has finished its activation.
        if (installed(*node)) {
            // The task keeps the node alive but holds the Menus object weakly, so it does nothing
            // if that is gone by then. changed asks installed again, since the menu may have been
            // replaced in the meantime.
            app.post([weak = weak_from_this(), node](app::App& application) {
                if (auto self = weak.lock()) self->changed(application, *node);
            });
        }
    }
    if (node->handler) {
        // The id is sent as a JSON string, quotes included, after the check state has been
        // updated.
        if (auto sent = node->handler->send_json(nlohmann::json(node->id).dump()); !sent)
            base::diagnostic(sent.error());
    }
}

}  // namespace bridge
