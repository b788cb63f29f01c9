// The `menu` service: a local page builds menus from items it holds by resource id, shows them
// as menu bars or popups, and hears of its items' activation on their channels. Every command
// runs on the main thread, where the menus live.

#include "base/try.h"
#include "bridge/bridge.h"
#include "bridge/menus.h"
#include "bridge/shell_commands.h"

#include <algorithm>
#include <array>

namespace bridge {
namespace {

using platform::MenuAction;
using platform::Modifier;

// Predefined items a page may ask for, with their titles and keys on this platform. A title
// that names the application gets its name.
struct Predefined {
    // Compared exactly with the `item` option of `new`, case included.
    std::string_view name;
    std::optional<MenuAction> action;  // none: a separator
    std::string_view title;
    // Modifier bits joined with |. They count only when `key` is set: new_item gives an entry with
    // an empty key no accelerator at all.
    unsigned modifiers = 0;
    std::string_view key = {};
};
// Searched by name in new_item. The titles matter beyond display: titled() recognises "About" and
// "Quit" by their exact text, so changing either one here, even by adding an &, would stop the
// application's name from being appended.
constexpr Predefined kPredefined[] = {
    {"Separator", std::nullopt, ""},
    {"Undo", MenuAction::Undo, "Undo", Modifier::Control, "z"},
    {"Redo", MenuAction::Redo, "Redo", Modifier::Control | Modifier::Shift, "z"},
    {"Cut", MenuAction::Cut, "Cu&t", Modifier::Control, "x"},
    {"Copy", MenuAction::Copy, "&Copy", Modifier::Control, "c"},
    {"Paste", MenuAction::Paste, "&Paste", Modifier::Control, "v"},
    {"SelectAll", MenuAction::SelectAll, "Select &All", Modifier::Control, "a"},
    {"Fullscreen", MenuAction::ToggleFullScreen, "Toggle Full Screen", 0, "F11"},
    {"Minimize", MenuAction::Minimize, "&Minimize", Modifier::Control, "m"},
    {"Maximize", MenuAction::Zoom, "Zoom"},
    {"CloseWindow", MenuAction::CloseWindow, "C&lose Window", Modifier::Control, "w"},
    {"Quit", MenuAction::Quit, "Quit", Modifier::Control, "q"},
    {"About", MenuAction::About, "About"},
};
// Items of other desktops, which this one has no use for.
constexpr std::string_view kForeignPredefined[] = {"Hide", "HideOthers", "ShowAll", "Services",
                                                   "BringAllToFront"};

using MenuBody = CommandResult (*)(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                                   const app::Args& args);

// Adapts a MenuBody to a command. The command holds the Bridge weakly, so a registered service
// does not keep it alive.
app::Command menu_command(std::weak_ptr<Bridge> weak, MenuBody body) {
    return main_thread_command([weak = std::move(weak), body](app::App& app,
                                                              const app::Invocation& invocation,
                                                              const app::Args& args) -> CommandResult {
        // The lock gives a shared pointer that lasts for the whole call, so the body may use the
        // Bridge by plain reference. Once the Bridge is gone, the page gets pages_ended instead.
        auto bridge = weak.lock();
        if (!bridge) return std::unexpected(Error::pages_ended());
        return body(app, *bridge, invocation, args);
    });
}

// Fails in two steps: first when the value is not a string, then when the string names no kind.
// Args callers and decode_item_ref share it, so both give the same text.
std::expected<MenuKind, std::string> decode_kind(const nlohmann::json& value) {
    auto name = TRY(app::decode_string(value));
    auto kind = kind_from_name(name);
    if (!kind) {
        return std::unexpected(
            "unknown variant `" + name +
            "`, expected one of `Menu`, `Submenu`, `MenuItem`, `Predefined`, `Check`, `Icon`");
    }
    return *kind;
}

// The item `rid`, which must be a menu or menu item of `kind` when one is named.
std::expected<std::shared_ptr<MenuNode>, Error> node_by_id(const app::App& app, app::ResourceId rid,
                                                           std::optional<MenuKind> kind) {
    auto node = app.resources().get<MenuNode>(rid);
    if (!node) {
        // Looked up again as the base type to tell two failures apart: the id may hold something
        // else, such as an image, or nothing at all.
        if (app.resources().get<app::Resource>(rid))
            return std::unexpected(Error::not_applicable("the resource is not a menu item"));
        return std::unexpected(Error::resource_not_found());
    }
    // The kind is a check on what the page believes, not part of the lookup. If rid 5 is a Submenu
    // and the page says Check, the call fails; without a kind any menu node will do.
    if (kind && node->kind != *kind) {
        return std::unexpected(Error::not_applicable("the resource is a " +
                                                     std::string(kind_name(node->kind)) + ", not a " +
                                                     std::string(kind_name(*kind))));
    }
    return node;
}

// The item the command names by `rid` (and `kind`).
std::expected<std::shared_ptr<MenuNode>, Error> target(const app::App& app, const app::Args& args) {
    auto rid = TRY(args.get<std::uint32_t>("rid", app::decode_u32));
    // Optional: a page that sends just `rid` gets the node whatever its kind, and target_of then
    // decides whether the command applies.
    auto kind = TRY(args.get_optional<MenuKind>("kind", decode_kind));
    return node_by_id(app, rid, kind);
}

// An item given as [rid, kind], or as its rid alone.
struct ItemRef {
    app::ResourceId rid;
    std::optional<MenuKind> kind;
};
// [7, "Check"] gives rid 7 with a kind to verify, and a bare 7 gives rid 7 with none. Nothing is
// looked up yet; node_by_id does that later.
std::expected<ItemRef, std::string> decode_item_ref(const nlohmann::json& value) {
    if (value.is_array() && value.size() == 2) {
        auto rid = TRY(app::decode_u32(value[0]));
        auto kind = TRY(decode_kind(value[1]));
        return ItemRef{rid, kind};
    }
    if (value.is_number()) {
        auto rid = TRY(app::decode_u32(value));
        return ItemRef{rid, std::nullopt};
    }
    return std::unexpected("invalid type: " + app::describe_json(value) + ", expected [rid, kind]");
}
// An array can mean either form, and its second element decides. [7, "Check"] is one item, since
// it has two elements and the second is a string; [7, 8] is a list of two items, and so is [[7,
// "Check"], [8, "Icon"]]. An empty array gives an empty list, and a bare number goes to the
// single-item path at the end.
std::expected<std::vector<ItemRef>, std::string> decode_item_refs(const nlohmann::json& value) {
    std::vector<ItemRef> refs;
    // One item, or a list of them.
    if (value.is_array() && !(value.size() == 2 && value[1].is_string())) {
        for (const auto& item : value) {
            // The first entry that does not decode fails the whole list.
            auto ref = TRY(decode_item_ref(item));
            refs.push_back(ref);
        }
        return refs;
    }
    auto ref = TRY(decode_item_ref(value));
    refs.push_back(ref);
    return refs;
}

// The same [rid, kind] shape that decode_item_ref reads. Commands that create or replace a menu
// answer [rid, id] instead, so the two pairs must not be mixed up.
nlohmann::json ref_json(const MenuNode& node) {
    return nlohmann::json::array({node.rid, kind_name(node.kind)});
}

// The kinds whose `items` may be filled, and so the ones that append, remove, get and popup
// accept.
bool is_container(MenuKind kind) {
    return kind == MenuKind::Menu || kind == MenuKind::Submenu;
}
// The kinds whose accelerator the page chooses. A Predefined item takes its key from kPredefined,
// and containers get none.
bool is_custom(MenuKind kind) {
    return kind == MenuKind::MenuItem || kind == MenuKind::Check || kind == MenuKind::Icon;
}

Error does_not_apply(std::string_view command, MenuKind kind) {
    return Error::does_not_apply(command, kind_name(kind));
}

// Whether `node` is `tree` itself or lies anywhere below it, compared by address, not by id. The
// recursion ends because the menus hold no cycles, and children() keeps it so by calling this
// before an item goes in.
bool reaches(const MenuNode& tree, const MenuNode& node) {
    if (&tree == &node) return true;
    return std::any_of(tree.items.begin(), tree.items.end(),
                       [&](const auto& item) { return reaches(*item, node); });
}

// The items to put into `parent`, checked before any is put in.
std::expected<std::vector<std::shared_ptr<MenuNode>>, Error> children(const app::App& app, Menus& menus,
                                                                      const MenuNode& parent,
                                                                      const std::vector<ItemRef>& refs) {
    // The nodes are gathered in a separate list, so an error on the third item leaves the parent
    // without the first two. Order is kept, and an item named twice is listed twice.
    std::vector<std::shared_ptr<MenuNode>> nodes;
    for (const auto& ref : refs) {
        // The ids are resolved to shared pointers here; from then on the parent keeps its items
        // alive itself.
        auto node = TRY(node_by_id(app, ref.rid, ref.kind));
        // A Menu is always a root: it can be filled, installed or popped up, but not nested.
        if (node->kind == MenuKind::Menu)
            return std::unexpected(Error::refused("a Menu cannot be put inside another menu"));
        // Asks whether the new item already contains the parent. If A holds B, putting A into B
        // would close a loop, and reaches() and find_item would then recurse without end. Putting
        // A into A is caught too, as a node reaches itself.
        if (reaches(*node, parent))
            return std::unexpected(Error::refused("a submenu cannot be put inside itself"));
        // The restriction holds just while the Menu is installed. A Menu that is not may also take
        // plain items, which popup can then show.
        if (parent.kind == MenuKind::Menu && node->kind != MenuKind::Submenu && menus.installed(parent)) {
            return std::unexpected(Error::only_submenus());
        }
        nodes.push_back(node);
    }
    return nodes;
}

// Checks the type alone, since the upper bound depends on the menu. add_items refuses a position
// beyond the end, while remove_item_at answers null for it.
std::expected<std::uint32_t, std::string> decode_position(const nlohmann::json& value) {
    return app::decode_u32(value);
}

// Two sources of failure, one error type: a value that is not a string, or a string that
// parse_accelerator does not accept.
std::expected<platform::Accelerator, std::string> decode_accelerator(const nlohmann::json& value) {
    auto text = TRY(app::decode_string(value));
    return parse_accelerator(text);
}

// Handed out as a pointer to const and shared with the item, so the picture stays even after the
// page closes the image's id.
std::expected<std::shared_ptr<const Image>, Error> icon_by_id(const app::App& app, std::uint32_t rid) {
    auto image = app.resources().get<Image>(rid);
    if (!image) return std::unexpected(Error::image_not_found());
    return image;
}

// With the name "Notes", "Quit" becomes "Quit Notes"; with an empty name it stays "Quit", without
// a trailing space. Other titles pass through unchanged.
std::string titled(std::string_view title, const platform::AboutRecord& about) {
    if (title == "About" || title == "Quit")
        return about.name.empty() ? std::string(title) : std::string(title) + " " + about.name;
    return std::string(title);
}

// `new`: {kind, options?, handler?} → [rid, id]
CommandResult new_item(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                       const app::Args& args) {
    auto kind = TRY(args.get<MenuKind>("kind", decode_kind));
    auto options_json = TRY(args.optional_value("options"));
    // Missing options count as an empty object, so the optional fields below fall back to their
    // defaults. A Predefined item still fails then, because its `item` is required.
    const app::Body options_body = options_json.value_or(nlohmann::json::object());
    const app::Args options("new", options_body);
    auto handler_text = TRY(args.get_optional<std::string>("handler", app::decode_string));

    // The node stays private to this function until it is added near the end, so an error on the
    // way leaves no half-made item behind an id.
    auto node = std::make_shared<MenuNode>(kind);
    // Ids are not checked for being unique; find_item answers the first match.
    auto id = TRY(options.get_optional<std::string>("id", app::decode_string));
    // The shell's own Window and Help menus carry these ids; a page's menu may not pass for one.
    if (id && (*id == platform::kWindowMenuId || *id == platform::kHelpMenuId)) {
        return std::unexpected(Error::refused("the id `" + *id + "` is reserved for the shell's own menus"));
    }
    auto text = TRY(options.get_optional<std::string>("text", app::decode_string));
    auto enabled = TRY(options.get_optional<bool>("enabled", app::decode_bool));
    // `text` itself stays optional, because the Predefined branch below must tell a missing text
    // from an empty one.
    node->text = text.value_or("");
    node->enabled = enabled.value_or(true);

    // For the other kinds an `accelerator` option is not read, and so neither refused nor used.
    if (is_custom(kind)) {
        auto accelerator =
            TRY(options.get_optional<platform::Accelerator>("accelerator", decode_accelerator));
        node->accelerator = std::move(accelerator);
    }
    if (kind == MenuKind::Check) {
        auto checked = TRY(options.get_optional<bool>("checked", app::decode_bool));
        node->checked = checked.value_or(false);
    }
    if (kind == MenuKind::Icon) {
        auto icon = TRY(options.get_optional<std::uint32_t>("icon", app::decode_u32));
        // An Icon item without an icon is allowed, but an id that names no image fails the call.
        if (icon) {
            auto image = TRY(icon_by_id(app, *icon));
            node->icon = image;
        }
    }
    if (kind == MenuKind::Predefined) {
        auto name = TRY(options.get<std::string>("item", app::decode_string));
        const Predefined* found = nullptr;
        for (const auto& entry : kPredefined) {
            if (entry.name == name) found = &entry;
        }
        if (!found) {
            // Two different errors: a name known from another desktop is reported as unsupported
            // here, anything else as a bad argument.
            if (std::find(std::begin(kForeignPredefined), std::end(kForeignPredefined), name) !=
                std::end(kForeignPredefined)) {
                return std::unexpected(Error::unsupported("the predefined item `" + name +
                                                          "` is not available on this platform"));
            }
            return std::unexpected(Error::argument("unknown predefined item `" + name + "`"));
        }
        // Empty for "Separator", which is how a separator is told from the items that act.
        node->action = found->action;
        // The page's own text wins, even an empty one; otherwise the table's title is used, with
        // the application's name where it belongs.
        if (!text) node->text = titled(found->title, bridge.menus().about(app));
        if (!found->key.empty())
            node->accelerator = platform::Accelerator{found->modifiers, std::string(found->key)};
    }
    if (is_container(kind)) {
        auto refs = TRY(options.get_optional<std::vector<ItemRef>>("items", decode_item_refs));
        if (refs) {
            // The node is new and has no id yet, so none of the refs can contain it; the check
            // that matters here is the one against nested Menus.
            auto nodes = TRY(children(app, bridge.menus(), *node, *refs));
            node->items = std::move(nodes);
        }
    }
    if (handler_text) {
        // Parsed before the node is registered, so a malformed channel id leaves nothing behind.
        auto callback = parse_channel_id(*handler_text);
        if (!callback) return std::unexpected(Error::argument(args.invalid("handler", callback.error())));
        // The channel is tied to the calling page by its webview label, document and origin, taken
        // from this very call. An item made without a handler has no channel.
        node->handler = std::make_shared<Channel>(
            bridge.channels(), bridge.script_sink(),
            PageOfCall{invocation.webview_label, invocation.document, invocation.origin}, *callback);
    }
    // The id must exist before the default name can be made from it: an item added as rid 12
    // without an `id` option gets the id "12". The resource table shares the node, so both fields
    // set here show through it.
    node->rid = app.resources().add(node);
    node->id = id.value_or(std::to_string(node->rid));
    return nlohmann::json::array({node->rid, node->id});
}

// The shell's own menu as items of the page's.
CommandResult create_default(app::App& app, Bridge& bridge, const app::Invocation&, const app::Args&) {
    // Empty when the program supplied no factory, which is reported as not found rather than as an
    // empty menu.
    const auto& factory = bridge.menus().default_menu();
    if (!factory) return std::unexpected(Error::not_found("this program has no default menu"));
    // Made afresh on each call, so two calls give separate trees with separate ids, and changing
    // one leaves the other alone.
    const platform::Menu model = factory(app);
    // Registers a node and names it by new_item's rule, the rid as text when no id is given. Root,
    // submenus and entries all go through it, so a page can address each of them.
    auto add = [&](std::shared_ptr<MenuNode> node, std::string id) {
        node->rid = app.resources().add(node);
        node->id = id.empty() ? std::to_string(node->rid) : std::move(id);
        return node;
    };
    auto root = add(std::make_shared<MenuNode>(MenuKind::Menu), "");
    for (const auto& submenu : model.submenus) {
        auto sub = std::make_shared<MenuNode>(MenuKind::Submenu);
        sub->text = submenu.title;
        sub->enabled = submenu.enabled;
        for (const auto& entry : submenu.entries) {
            // Each entry becomes Predefined. One that is not a MenuItem keeps the node's defaults
            // and just holds its place in the order.
            auto item = std::make_shared<MenuNode>(MenuKind::Predefined);
            if (const auto* predefined = std::get_if<platform::MenuItem>(&entry)) {
                item->text = predefined->title;
                item->action = predefined->action;
                item->accelerator = predefined->accelerator;
                item->enabled = predefined->enabled;
            }
            sub->items.push_back(add(item, ""));
        }
        // The submenu keeps the id from the shell's model. The ban on reserved ids in new_item is
        // not applied on this path, so the shell's own ids can come through.
        root->items.push_back(add(sub, submenu.id));
    }
    return nlohmann::json::array({root->rid, root->id});
}

std::expected<std::string, Error> window_label(const app::Invocation& invocation, const app::Args& args) {
    auto label = TRY(args.get_optional<std::string>("window", app::decode_string));
    // Without a `window` argument the caller's webview label serves as the window label. Nothing
    // here checks that such a window exists; set_as_window_menu and popup do that themselves.
    return label.value_or(invocation.webview_label);
}

// A replaced menu is answered while the page can still name it.
nlohmann::json previous_json(const app::App& app, const std::shared_ptr<MenuNode>& previous) {
    // Compares the object, not just the id: if the page has closed the menu, or its rid now gives
    // a different node, the answer is null instead of a pair that names the wrong thing.
    if (!previous || app.resources().get<MenuNode>(previous->rid) != previous) return nullptr;
    return nlohmann::json::array({previous->rid, previous->id});
}

// Shared by the commands that stay registered without being able to work here, so a page gets a
// clear refusal from them.
CommandResult unsupported_platform(app::App&, Bridge&, const app::Invocation&, const app::Args&) {
    return std::unexpected(Error::unsupported_platform());
}

// The item the command names by `rid` (and `kind`), when the command applies to its kind.
std::expected<std::shared_ptr<MenuNode>, Error> target_of(const app::App& app,
                                                          const app::Invocation& invocation,
                                                          const app::Args& args, bool (*applies)(MenuKind)) {
    // The lookup and the page's stated kind come first, then the test of whether the command fits.
    // A bad id is therefore reported as such, and a wrong kind with the command's name.
    auto node = TRY(target(app, args));
    if (!applies(node->kind))
        return std::unexpected(does_not_apply(app::split_command(invocation.command).command, node->kind));
    return node;
}

// Submenu and Predefined are included. A Menu is left out, so reading or setting its text or
// enabled state is refused.
bool any_item(MenuKind kind) {
    return kind != MenuKind::Menu;
}
bool check_item(MenuKind kind) {
    return kind == MenuKind::Check;
}
bool icon_item(MenuKind kind) {
    return kind == MenuKind::Icon;
}
bool is_menu(MenuKind kind) {
    return kind == MenuKind::Menu;
}

// `append`, `prepend` and `insert`: where the new items go.
enum class Place { End, Start, At };
// The place is a template parameter, so the three instances are plain functions with the MenuBody
// signature and fit the command table as they are.
template <Place place>
CommandResult add_items(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                        const app::Args& args) {
    auto parent = TRY(target_of(app, invocation, args, is_container));
    auto refs = TRY(args.get<std::vector<ItemRef>>("items", decode_item_refs));
    // All items are resolved and checked before the parent is touched; a bad position below also
    // returns before the insertion.
    auto nodes = TRY(children(app, bridge.menus(), *parent, refs));
    auto& items = parent->items;
    std::size_t at = place == Place::End ? items.size() : 0;
    if (place == Place::At) {
        auto position = TRY(args.get<std::uint32_t>("position", decode_position));
        // The position just past the end is valid and appends: a menu of three items takes 0 to 3
        // and refuses 4.
        if (position > items.size())
            return std::unexpected(
                Error::refused("position " + std::to_string(position) + " is out of range"));
        at = position;
    }
    // Inserted as one block, so the given order holds: prepending [a, b] to [c] gives [a, b, c],
    // not [b, a, c].
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), nodes.begin(), nodes.end());
    // Comes after the edit, so that whatever shows this menu is brought up to date with the new
    // list.
    bridge.menus().changed(app, *parent);
    return nullptr;
}

CommandResult remove_item(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                          const app::Args& args) {
    auto parent = TRY(target_of(app, invocation, args, is_container));
    auto ref = TRY(args.get<ItemRef>("item", decode_item_ref));
    auto node = TRY(node_by_id(app, ref.rid, ref.kind));
    auto& items = parent->items;
    // Looks among the direct items alone, by node and not by id. An item deeper down counts as not
    // found, and of one listed twice the first goes.
    auto found = std::find(items.begin(), items.end(), node);
    if (found == items.end()) return std::unexpected(Error::not_found("the item is not in this menu"));
    // Drops just the menu's reference. The item keeps its rid and can be put into a menu again.
    items.erase(found);
    bridge.menus().changed(app, *parent);
    return nullptr;
}

CommandResult remove_item_at(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                             const app::Args& args) {
    auto parent = TRY(target_of(app, invocation, args, is_container));
    auto position = TRY(args.get<std::uint32_t>("position", decode_position));
    auto& items = parent->items;
    // A position past the end is not an error here, unlike in `insert`: the answer is null, which
    // tells the page that nothing was removed.
    if (position >= items.size()) return nullptr;
    // Held across the erase, because the menu's pointer may be the last one if the page has closed
    // the item's id, and the answer still reads the node.
    auto removed = items[position];
    items.erase(items.begin() + position);
    bridge.menus().changed(app, *parent);
    return ref_json(*removed);
}

CommandResult list_items(app::App& app, Bridge&, const app::Invocation& invocation, const app::Args& args) {
    auto menu = TRY(target_of(app, invocation, args, is_container));
    nlohmann::json refs = nlohmann::json::array();
    // One level only; a submenu appears as a single reference, and its own items need another
    // call.
    for (const auto& item : menu->items) refs.push_back(ref_json(*item));
    return refs;
}

// The first item with the id, depth first, below the menu.
CommandResult find_item(app::App& app, Bridge&, const app::Invocation& invocation, const app::Args& args) {
    auto parent = TRY(target_of(app, invocation, args, is_container));
    auto id = TRY(args.get<std::string>("id", app::decode_string));
    // A std::function, because the lambda has to call itself by name.
    std::function<const MenuNode*(const MenuNode&)> find = [&](const MenuNode& node) -> const MenuNode* {
        for (const auto& item : node.items) {
            // An item is tested before its own items, and these before its next sibling. The menu
            // the search starts from is not tested, so its own id does not find it.
            if (item->id == id) return item.get();
            if (const auto* below = find(*item)) return below;
        }
        return nullptr;
    };
    const MenuNode* found = find(*parent);
    // The raw pointer is still good here: the parent holds the tree, and nothing has changed it
    // since the search.
    return found ? ref_json(*found) : nlohmann::json(nullptr);
}

// A field of the item the command names, when the command applies to its kind.
template <class T>
CommandResult read_field(const app::App& app, const app::Invocation& invocation, const app::Args& args,
                         bool (*applies)(MenuKind), T MenuNode::*field) {
    auto node = TRY(target_of(app, invocation, args, applies));
    // The member pointer picks the field, so one body serves text, enabled and checked; the value
    // is copied into the answer.
    return (*node).*field;
}

// Sets that field from the argument `key`, and shows the change where the item is shown.
template <class T>
CommandResult write_field(const app::App& app, Bridge& bridge, const app::Invocation& invocation,
                          const app::Args& args, bool (*applies)(MenuKind), T MenuNode::*field,
                          std::string_view key, const app::Args::Decoder<T>& decode) {
    // The order matters: the kind is tested first, then the argument is decoded, and a failure in
    // either returns before the assignment. The field then keeps its old value and nothing is
    // redrawn.
    auto node = TRY(target_of(app, invocation, args, applies));
    (*node).*field = TRY(args.get<T>(key, decode));
    bridge.menus().changed(app, *node);
    return nullptr;
}

CommandResult item_text(app::App& app, Bridge&, const app::Invocation& invocation, const app::Args& args) {
    // Works for predefined items too, where it gives the title chosen when they were made.
    return read_field(app, invocation, args, any_item, &MenuNode::text);
}
CommandResult set_item_text(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                            const app::Args& args) {
    return write_field<std::string>(app, bridge, invocation, args, any_item, &MenuNode::text, "text",
                                    app::decode_string);
}
CommandResult is_enabled(app::App& app, Bridge&, const app::Invocation& invocation, const app::Args& args) {
    return read_field(app, invocation, args, any_item, &MenuNode::enabled);
}
CommandResult set_enabled(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                          const app::Args& args) {
    return write_field<bool>(app, bridge, invocation, args, any_item, &MenuNode::enabled, "enabled",
                             app::decode_bool);
}
CommandResult is_checked(app::App& app, Bridge&, const app::Invocation& invocation, const app::Args& args) {
    // Refused for anything but a Check, rather than answered with false.
    return read_field(app, invocation, args, check_item, &MenuNode::checked);
}
CommandResult set_checked(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                          const app::Args& args) {
    return write_field<bool>(app, bridge, invocation, args, check_item, &MenuNode::checked, "checked",
                             app::decode_bool);
}

// null takes the key away.
CommandResult set_accelerator(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                              const app::Args& args) {
    // Custom items only: the key of a predefined item is fixed when it is made.
    auto node = TRY(target_of(app, invocation, args, is_custom));
    // A missing argument reads the same as null and clears the key too, while text that does not
    // parse leaves the old key in place.
    node->accelerator = TRY(args.get_optional<platform::Accelerator>("accelerator", decode_accelerator));
    bridge.menus().changed(app, *node);
    return nullptr;
}

// null takes the icon away.
CommandResult set_icon(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                       const app::Args& args) {
    auto node = TRY(target_of(app, invocation, args, icon_item));
    auto rid = TRY(args.get_optional<std::uint32_t>("icon", app::decode_u32));
    std::shared_ptr<const Image> icon;
    // Resolved before the item is changed, so an unknown image id leaves the old icon showing.
    if (rid) icon = TRY(icon_by_id(app, *rid));
    node->icon = std::move(icon);
    bridge.menus().changed(app, *node);
    return nullptr;
}

CommandResult set_as_app_menu(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                              const app::Args& args) {
    // A Submenu is refused here, although popup would take one.
    auto menu = TRY(target_of(app, invocation, args, is_menu));
    // If the menu cannot be set, the error goes to the page and previous_json is not reached.
    auto previous = TRY(bridge.menus().set_app_menu(app, menu));
    return previous_json(app, previous);
}

CommandResult set_as_window_menu(app::App& app, Bridge& bridge, const app::Invocation& invocation,
                                 const app::Args& args) {
    auto menu = TRY(target_of(app, invocation, args, is_menu));
    auto label = TRY(window_label(invocation, args));
    // Tested before anything is set, so an unknown label does not reach set_window_menu.
    if (!app.window(label)) return std::unexpected(Error::window_not_found());
    auto previous = TRY(bridge.menus().set_window_menu(app, label, menu));
    return previous_json(app, previous);
}

std::expected<platform::Point, std::string> decode_point(const nlohmann::json& value) {
    // Both keys must be known to exist before they are read: on a const JSON object, operator[]
    // with a missing key is undefined behaviour.
    if (!value.is_object() || !value.contains("x") || !value.contains("y") || !value["x"].is_number() ||
        !value["y"].is_number()) {
        return std::unexpected("invalid type: " + app::describe_json(value) + ", expected a position {x, y}");
    }
    // Window coordinates are 16-bit on the window system; anything beyond (or not a number at all)
    // names no point of a window.
    for (const char* axis : {"x", "y"}) {
        const double coordinate = value[axis].get<double>();
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. It also has to precede the casts below, since converting a double outside the range
        // of int is undefined.
        if (!(coordinate >= -32768 && coordinate <= 32767)) {
            return std::unexpected("invalid value: " + app::describe_json(value[axis]) +
                                   ", expected a coordinate from -32768 to 32767");
        }
    }
    // The cast cuts towards zero: 10.7 becomes 10 and -0.5 becomes 0.
    return platform::Point{static_cast<int>(value["x"].get<double>()),
                           static_cast<int>(value["y"].get<double>())};
}

CommandResult popup(app::App& app, Bridge& bridge, const app::Invocation& invocation, const app::Args& args) {
    // A Submenu can be shown by itself as well as a Menu.
    auto menu = TRY(target_of(app, invocation, args, is_container));
    auto label = TRY(window_label(invocation, args));
    // Without `at`, the window is handed an empty position.
    auto at = TRY(args.get_optional<platform::Point>("at", decode_point));
    // Looked up by label on each call and used at once; the pointer is not kept, as the window
    // belongs to the application.
    platform::Window* window = app.window(label);
    if (!window) return std::unexpected(Error::window_not_found());
    window->popup_menu(bridge.menus().popup_of(*menu), bridge.menus().about(app), at);
    return nullptr;
}

// Each row ties a command name to its body, and menu_service registers them all, so a new command
// needs just a row here.
constexpr CommandRow<MenuBody> kMenuCommands[] = {
    {"new", new_item},
    {"create_default", create_default},
    {"append", add_items<Place::End>},
    {"prepend", add_items<Place::Start>},
    {"insert", add_items<Place::At>},
    {"remove", remove_item},
    {"remove_at", remove_item_at},
    {"items", list_items},
    {"get", find_item},
    {"text", item_text},
    {"set_text", set_item_text},
    {"is_enabled", is_enabled},
    {"set_enabled", set_enabled},
    {"is_checked", is_checked},
    {"set_checked", set_checked},
    {"set_accelerator", set_accelerator},
    {"set_icon", set_icon},
    {"set_as_app_menu", set_as_app_menu},
    {"set_as_window_menu", set_as_window_menu},
    {"popup", popup},
    // Menus of the macOS application object; no other desktop has them.
    {"set_as_help_menu_for_nsapp", unsupported_platform},
    {"set_as_windows_menu_for_nsapp", unsupported_platform},
};

}  // namespace

app::Service menu_service(const std::shared_ptr<Bridge>& bridge) {
    app::Service service;
    service.name = "menu";
    // menu_command takes a weak pointer, so passing the shared one here adds no owner: the
    // commands can outlive the Bridge and then answer with an error.
    for (const auto& [name, run] : kMenuCommands)
        service.commands.emplace(std::string(name), menu_command(bridge, run));
    return service;
}

}  // namespace bridge
