// The `resources`, `image` and `menu` services as a local page calls them, on the fake platform:
// images from pixels, encoded bytes and files; menus built, changed, shown as bars and popups,
// and their items' activation reaching the page's channel.

#include "bridge/menus.h"
#include "bridge/shell_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using bridge_test::Case;
using platform::Modifier;

// A 2 × 1 PNG: one opaque red pixel, one half-transparent green one.
const std::vector<int> kPng = {137, 80,  78,  71, 13, 10, 26, 10, 0,   0,  0,   13,  73,  72,  68,
                               82,  0,   0,   0,  2,  0,  0,  0,  1,   8,  6,   0,   0,   0,   244,
                               34,  127, 138, 0,  0,  0,  15, 73, 68,  65, 84,  120, 156, 99,  248,
                               207, 192, 240, 31, 8,  27, 0,  16, 121, 3,  126, 125, 99,  206, 215,
                               0,   0,   0,   0,  73, 69, 78, 68, 174, 66, 96,  130};
// A PNG header declaring 20000 × 20000 pixels.
const std::vector<int> kHugePng = {137, 80, 78, 71, 13, 10,  26, 10, 0,   0,   0,  13,  73,  72, 68,
                                   82,  0,  0,  78, 32, 0,   0,  78, 32,  8,   6,  0,   0,   0,  227,
                                   112, 70, 57, 0,  0,  0,   12, 73, 68,  65,  84, 120, 156, 99, 96,
                                   160, 61, 0,  0,  0,  100, 0,  1,  134, 100, 60, 53};

// The splice into a request body needs a JSON array of numbers; a std::string of the same bytes
// would be dumped as a quoted string instead.
std::string json_of(const std::vector<int>& bytes) {
    return nlohmann::json(bytes).dump();
}

// The shape matters to AppMenuDefaultMenuAndPopup, which counts resource ids over it: the menu,
// Copy, Edit, the separator and Window take five ids in a row. Adding or moving an entry here
// shifts the ids expected there. Only the second submenu has an id, the reserved one for the
// window menu.
platform::Menu small_default_menu(const app::App&) {
    platform::Menu menu;
    menu.about = {"Tandemora", "0.1.0", std::nullopt, {}};
    menu.submenus.push_back({"Edit",
                             "",
                             {platform::MenuItem{"&Copy", platform::MenuAction::Copy,
                                                 platform::Accelerator{Modifier::Control, "c"}}}});
    menu.submenus.push_back({"Window", std::string(platform::kWindowMenuId), {platform::MenuSeparator{}}});
    return menu;
}

// Calls commands the way the page does and unpacks the script that comes back. Such a script runs
// callback 1 for a success and callback 2 for an error, each with one JSON argument. Resource ids
// count up from 1 in each test, so the tests can write them as literals as long as the order of
// creation stays the same.
class MenuServices : public bridge_test::ShellServices {
  protected:
    // Gives the function itself, not a menu: the factory is called later with the app.
    bridge::DefaultMenuFactory default_menu() override { return small_default_menu; }

    // Calls the command and gives the JSON answer; fails the test on an error answer.
    nlohmann::json value(const std::string& command, const std::string& body) {
        // The answer is a script such as `window.__CORVANE_INTERNALS__.runCallback(1, [5,"5"])`.
        // Callback 2 in place of 1 breaks the prefix, so an error answer is reported along with
        // the call that caused it.
        const std::string script = call(command, body);
        const std::string prefix = "window.__CORVANE_INTERNALS__.runCallback(1, ";
        EXPECT_TRUE(script.starts_with(prefix)) << command << " " << body << " → " << script;
        if (!script.starts_with(prefix)) return nullptr;
        // Cuts the prefix from the front and the closing parenthesis, the extra 1, from the back,
        // which leaves `[5,"5"]` to parse. The return above keeps an error script from reaching
        // the parser.
        return nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
    }
    // Creates a menu resource and gives its resource id, the first element of the `[rid, id]`
    // answer. `extra` is pasted straight after the options, so it has to start with a comma, as in
    // `,"handler":"__CHANNEL__:77"`. A failed call gives 0, which matches none of the ids the
    // tests expect.
    std::uint32_t make(const std::string& kind, const std::string& options = "{}",
                       const std::string& extra = "") {
        auto answer = value("menu|new", R"({"kind":")" + kind + R"(","options":)" + options + extra + "}");
        return answer.is_array() ? answer[0].get<std::uint32_t>() : 0;
    }
    // An error reaches the page as a JSON string, so the expected text needs the same quotes and
    // escapes that dump() adds.
    static std::string error(const std::string& text) { return nlohmann::json(text).dump(); }
};

TEST_F(MenuServices, ImagesFromPixels) {
    // Two pixels of four bytes each, so 2 × 1 × 4 = 8 values.
    const std::string pixels = "[1,2,3,4,5,6,7,8]";
    // The rows run in order and share state: the first makes resource 1, the next two read it, and
    // after it is closed both a second close and a size query fail. Zero width is refused by its
    // range even though an empty pixel list would fit 0 × 1 × 4 = 0 bytes. Object answers have
    // their keys in alphabetical order, hence `height` before `width`.
    check({
        {"image|new", R"({"rgba":)" + pixels + R"(,"width":2,"height":1})", "1"},
        {"image|size", R"({"rid":1})", R"({"height":1,"width":2})"},
        {"image|rgba", R"({"rid":1})", pixels},
        {"image|new", R"({"rgba":[1,2,3],"width":1,"height":1})",
         error("the pixels are 3 bytes; 1 × 1 RGBA pixels are 4"), false},
        {"image|new", R"({"rgba":[],"width":0,"height":1})",
         error("invalid args `width` for command `new`: invalid value: integer `0`, expected a size from 1 "
               "to 16384"),
         false},
        {"image|new", R"({"rgba":[256,0,0,0],"width":1,"height":1})",
         error("invalid args `rgba` for command `new`: invalid value: integer `256`, expected u8"), false},
        {"image|size", R"({"rid":99})", error("image not found"), false},
        {"resources|close", R"({"rid":1})", "null"},
        {"resources|close", R"({"rid":1})", error("resource not found"), false},
        {"image|size", R"({"rid":1})", error("image not found"), false},
    });
}

TEST_F(MenuServices, ImagesDecodedFromBytesAndFiles) {
    // RGBA order with the alpha last and not multiplied into the colour: the half-transparent
    // green keeps 255 for green beside an alpha of 128.
    const std::string red_and_green = "[255,0,0,255,0,255,0,128]";
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const auto dir = std::filesystem::temp_directory_path() / ("menu-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The inner block closes the stream, and so flushes it, before image|from_path reads the
        // file. Binary mode keeps the bytes as they are on every platform.
        std::ofstream file(dir / "two.png", std::ios::binary);
        for (int byte : kPng) file.put(static_cast<char>(byte));
    }
    // Kept as text because the path appears twice, in the request and inside the expected error
    // message.
    const std::string missing = (dir / "missing.png").string();
    // Both ways of loading give the same pixels, and each makes a resource of its own, 1 and then
    // 2. The huge header declares 400000000 pixels, over the limit of 33554432 and over 16384 on
    // each side. The pixel limit is the tighter one for large squares, since 16384 × 16384 is
    // already 268435456. A directory is refused with its own message rather than a read error.
    check({
        {"image|from_bytes", R"({"bytes":)" + json_of(kPng) + "}", "1"},
        {"image|size", R"({"rid":1})", R"({"height":1,"width":2})"},
        {"image|rgba", R"({"rid":1})", red_and_green},
        {"image|from_path", R"({"path":)" + nlohmann::json((dir / "two.png").string()).dump() + "}", "2"},
        {"image|rgba", R"({"rid":2})", red_and_green},
        {"image|from_bytes", R"({"bytes":)" + json_of(kHugePng) + "}",
         error("the image is larger than 16384 × 16384 or 33554432 pixels"), false},
        {"image|from_bytes", R"({"bytes":[]})", error("failed to decode the image: no data"), false},
        {"image|from_path", R"({"path":)" + nlohmann::json(missing).dump() + "}",
         error("failed to read " + missing + ": No such file or directory"), false},
        {"image|from_path", R"({"path":)" + nlohmann::json(dir.string()).dump() + "}",
         error("failed to read " + dir.string() + ": not a regular file"), false},
    });
    // Bytes that are no image: the loader's reason follows the fixed start.
    EXPECT_TRUE(
        call("image|from_bytes", R"({"bytes":[1,2,3,4,5,6,7,8,9]})")
            .starts_with(R"(window.__CORVANE_INTERNALS__.runCallback(2, "failed to decode the image: )"));
    // Comes last because the checks above still read two.png and name the directory itself.
    std::filesystem::remove_all(dir);
}

// The ipc scheme carries the encoded file as the whole body.
TEST_F(MenuServices, ImageFromRawBody) {
    // Takes the handler from the service and invokes it directly, because the body here is the
    // bare file content and not a JSON object with a `bytes` field.
    const app::Command& from_bytes = m_test.app->service("image")->commands.find("from_bytes")->second;
    // Declared before the invocation because the responder below writes into it by reference; it
    // stays empty until the handler answers.
    std::optional<app::CommandAnswer> answer;
    app::Invocation invocation;
    invocation.command = "plugin:image|from_bytes";
    // Builds a string with one char for each number, so the body is the 1:1 content of the file,
    // zero bytes included.
    invocation.body = std::string(kPng.begin(), kPng.end());
    invocation.responder = app::Responder([&answer](app::CommandAnswer a) { answer = std::move(a); });
    from_bytes.handler(*m_test.app, std::move(invocation));
    // The answer must be there as soon as the handler returns; nothing here runs a loop to wait
    // for it. This also guards the dereference below.
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, app::CommandAnswer::json("1"));
}

TEST_F(MenuServices, OnlyTheLocalOriginReachesTheServices) {
    // The empty body lacks the arguments these commands need, yet the answer is the refusal and
    // not a complaint about an argument, so the origin is judged before the body is read.
    for (const std::string command :
         {"image|new", "image|from_path", "resources|close", "menu|new", "menu|popup"}) {
        EXPECT_EQ(call(command, "{}", "https://app.tandemora.com"),
                  "window.__CORVANE_INTERNALS__.runCallback(2, \"Command plugin:" + command +
                      " not allowed by ACL\")");
    }
}

TEST_F(MenuServices, ItemsAndTheirFields) {
    // Ids are given out in order of creation: this item is 1, the check item 2, the submenu 3 and
    // the menu 4.
    const auto item = make("MenuItem", R"({"id":"save","text":"&Save","accelerator":"CmdOrCtrl+S"})");
    const auto check_item = make("Check", R"({"text":"Wrap","checked":true})");
    // An item can be named by a pair of resource id and kind, as here, or by the bare id, as for
    // the menu below.
    const auto sub =
        make("Submenu", R"({"text":"File","items":[[)" + std::to_string(item) + R"(,"MenuItem"]]})");
    const auto menu = make("Menu", R"({"items":[)" + std::to_string(sub) + "]}");
    // The table below writes these ids as literals, so a wrong one has to stop the test here
    // rather than fail every row.
    ASSERT_EQ(std::vector<std::uint32_t>({item, check_item, sub, menu}),
              std::vector<std::uint32_t>({1, 2, 3, 4}));
    // Submenu 3 starts as [1]. Appending gives [1,2,5] and inserting 5 at 0 gives [5,1,2,5], so
    // one item may stand in a menu twice. `remove` takes only the first 5, `remove_at` 2 the last,
    // and prepending 2 to [1,2] gives [2,1,2]. A position past the end is null for `remove_at` but
    // an error for `insert`. `get` finds `save` inside the submenu, while `remove` looks only at
    // direct entries. Refused creations use up no id, so the image after the table is 6.
    check({
        // Ids default to the resource id.
        {"menu|new", R"({"kind":"MenuItem"})", R"([5,"5"])"},
        {"menu|text", R"({"rid":1,"kind":"MenuItem"})", R"("&Save")"},
        {"menu|set_text", R"({"rid":1,"kind":"MenuItem","text":"Save As"})", "null"},
        {"menu|text", R"({"rid":1})", R"("Save As")"},
        {"menu|is_checked", R"({"rid":2,"kind":"Check"})", "true"},
        {"menu|set_checked", R"({"rid":2,"kind":"Check","checked":false})", "null"},
        {"menu|is_checked", R"({"rid":2,"kind":"Check"})", "false"},
        {"menu|set_enabled", R"({"rid":1,"kind":"MenuItem","enabled":false})", "null"},
        {"menu|is_enabled", R"({"rid":1,"kind":"MenuItem"})", "false"},
        {"menu|items", R"({"rid":4,"kind":"Menu"})", R"([[3,"Submenu"]])"},
        {"menu|append", R"({"rid":3,"kind":"Submenu","items":[[2,"Check"],[5,"MenuItem"]]})", "null"},
        {"menu|insert", R"({"rid":3,"kind":"Submenu","items":[5,"MenuItem"],"position":0})", "null"},
        {"menu|items", R"({"rid":3,"kind":"Submenu"})",
         R"([[5,"MenuItem"],[1,"MenuItem"],[2,"Check"],[5,"MenuItem"]])"},
        {"menu|remove", R"({"rid":3,"kind":"Submenu","item":[5,"MenuItem"]})", "null"},
        {"menu|remove_at", R"({"rid":3,"kind":"Submenu","position":2})", R"([5,"MenuItem"])"},
        {"menu|remove_at", R"({"rid":3,"kind":"Submenu","position":9})", "null"},
        {"menu|prepend", R"({"rid":3,"kind":"Submenu","items":[[2,"Check"]]})", "null"},
        {"menu|items", R"({"rid":3})", R"([[2,"Check"],[1,"MenuItem"],[2,"Check"]])"},
        {"menu|get", R"({"rid":4,"kind":"Menu","id":"save"})", R"([1,"MenuItem"])"},
        {"menu|get", R"({"rid":4,"kind":"Menu","id":"nothing"})", "null"},
        // Refusals.
        {"menu|text", R"({"rid":99})", error("resource not found"), false},
        {"menu|text", R"({"rid":1,"kind":"Check"})", error("the resource is a MenuItem, not a Check"), false},
        {"menu|text", R"({"rid":4,"kind":"Menu"})", error("`text` does not apply to a Menu"), false},
        {"menu|is_checked", R"({"rid":1})", error("`is_checked` does not apply to a MenuItem"), false},
        {"menu|append", R"({"rid":1,"items":[2,"Check"]})", error("`append` does not apply to a MenuItem"),
         false},
        {"menu|append", R"({"rid":3,"items":[[4,"Menu"]]})",
         error("a Menu cannot be put inside another menu"), false},
        {"menu|append", R"({"rid":3,"items":[[3,"Submenu"]]})",
         error("a submenu cannot be put inside itself"), false},
        {"menu|insert", R"({"rid":3,"items":[[1,"MenuItem"]],"position":7})",
         error("position 7 is out of range"), false},
        {"menu|remove", R"({"rid":4,"item":[1,"MenuItem"]})", error("the item is not in this menu"), false},
        {"menu|new", R"({"kind":"Toolbar"})",
         error("invalid args `kind` for command `new`: unknown variant `Toolbar`, expected one of `Menu`, "
               "`Submenu`, "
               "`MenuItem`, `Predefined`, `Check`, `Icon`"),
         false},
        {"menu|new", R"({"kind":"Submenu","options":{"id":"__corvane_window_menu__"}})",
         error("the id `__corvane_window_menu__` is reserved for the shell's own menus"), false},
        {"menu|new", R"({"kind":"Menu","options":{"id":"__corvane_help_menu__"}})",
         error("the id `__corvane_help_menu__` is reserved for the shell's own menus"), false},
        {"menu|new", R"({"kind":"Predefined","options":{"item":"Services"}})",
         error("the predefined item `Services` is not available on this platform"), false},
        {"menu|new", R"({"kind":"Predefined","options":{"item":"Teleport"}})",
         error("unknown predefined item `Teleport`"), false},
        {"menu|new", R"({"kind":"MenuItem","handler":"channel"})",
         error("invalid args `handler` for command `new`: invalid channel string"), false},
        {"menu|set_as_help_menu_for_nsapp", R"({"rid":3})", error("unsupported platform"), false},
        {"menu|set_as_windows_menu_for_nsapp", R"({"rid":3})", error("unsupported platform"), false},
    });
    // An image is no menu item.
    check({{"image|new", R"({"rgba":[0,0,0,0],"width":1,"height":1})", "6"},
           {"menu|text", R"({"rid":6})", error("the resource is not a menu item"), false}});
}

TEST_F(MenuServices, Accelerators) {
    // One row: a text and either the accelerator it parses to or, where `parsed` is empty, the
    // exact error.
    struct Key {
        std::string text;
        std::optional<platform::Accelerator> parsed;
        // The default lets the rows that parse leave the message out.
        std::string error = {};
    };
    // Modifier names ignore case, and CmdOrCtrl means Control here. Letters come out in lower case
    // and some keys get names: `,` becomes comma and a space bar becomes space. In `Ctrl++` the
    // second plus is the key, while `Ctrl+` ends after the separator and so has no key. A key
    // alone is valid and has modifiers 0.
    const Key keys[] = {
        {"CmdOrCtrl+Q", platform::Accelerator{Modifier::Control, "q"}},
        {"Shift+Alt+F11", platform::Accelerator{Modifier::Shift | Modifier::Alt, "F11"}},
        {"Super+Space", platform::Accelerator{Modifier::Super, "space"}},
        {"Ctrl++", platform::Accelerator{Modifier::Control, "plus"}},
        {"ctrl+shift+,", platform::Accelerator{Modifier::Control | Modifier::Shift, "comma"}},
        {"PageDown", platform::Accelerator{0, "Page_Down"}},
        {"Hyper+Q", std::nullopt, "invalid accelerator `Hyper+Q`: unknown modifier `Hyper`"},
        {"Ctrl+F25", std::nullopt, "invalid accelerator `Ctrl+F25`: unknown key `F25`"},
        {"Ctrl+", std::nullopt, "invalid accelerator `Ctrl+`: no key"},
    };
    for (const auto& key : keys) {
        auto parsed = bridge::parse_accelerator(key.text);
        if (key.parsed) {
            // Stops the test on a failed parse, since the next line dereferences the result.
            ASSERT_TRUE(parsed) << key.text << ": " << parsed.error();
            EXPECT_EQ(*parsed, *key.parsed) << key.text;
        } else {
            ASSERT_FALSE(parsed) << key.text;
            EXPECT_EQ(parsed.error(), key.error);
        }
    }
    // The item has to exist as resource 1, so that the only thing wrong with the call below is its
    // accelerator. The command wraps the parser's own message in the usual text for a bad
    // argument.
    make("MenuItem");
    check({{"menu|set_accelerator", R"({"rid":1,"accelerator":"Ctrl+Hmm"})",
            error("invalid args `accelerator` for command `set_accelerator`: invalid accelerator `Ctrl+Hmm`: "
                  "unknown key `Hmm`"),
            false}});
}

// The page's menu becomes the window's bar; changes rebuild it; activation reaches the channel.
TEST_F(MenuServices, WindowMenuBarAndActivation) {
    // The handler string names a channel: activating this item should run callback 77 in the page,
    // and 78 for the check item below.
    const auto item = make("MenuItem", R"({"id":"hello","text":"Hello","accelerator":"Ctrl+Shift+H"})",
                           R"(,"handler":"__CHANNEL__:77")");
    const auto check_item = make("Check", R"({"id":"wrap","text":"Wrap"})", R"(,"handler":"__CHANNEL__:78")");
    // Images and menu items draw their ids from one sequence, so this image takes 3 and the icon
    // item becomes 4.
    check({{"image|new", R"({"rgba":[9,9,9,9],"width":1,"height":1})", "3"}});
    const auto icon = make("Icon", R"({"text":"Pic","icon":3})");
    const auto sub = make("Submenu", R"({"text":"Tools","items":[[1,"MenuItem"],[2,"Check"],[4,"Icon"]]})");
    const auto bar = make("Menu", R"({"items":[[5,"Submenu"]]})");
    ASSERT_EQ(std::vector<std::uint32_t>({item, check_item, icon, sub, bar}),
              std::vector<std::uint32_t>({1, 2, 4, 5, 6}));
    // Holds an item directly, without a submenu, which is fine for a menu in general but not for a
    // bar. The table below first tries to install this one.
    ASSERT_EQ(make("Menu", R"({"items":[[1,"MenuItem"]]})"), 7u);
    check({
        {"menu|set_as_window_menu", R"({"rid":7})", error("a menu bar holds only submenus"), false},
        {"menu|set_as_window_menu", R"({"rid":6,"window":"other"})", error("window not found"), false},
        {"menu|set_as_window_menu", R"({"rid":6})", "null"},
        // An installed bar keeps holding only submenus.
        {"menu|append", R"({"rid":6,"items":[[1,"MenuItem"]]})", error("a menu bar holds only submenus"),
         false},
    });
    // Guards the reference taken next.
    ASSERT_TRUE(window().menu_bar);
    const platform::Menu& shown = *window().menu_bar;
    ASSERT_EQ(shown.submenus.size(), 1u);
    EXPECT_EQ(shown.submenus[0].title, "Tools");
    // The page's menu has no about data of its own, yet the bar carries the same name as the
    // default menu does.
    EXPECT_EQ(shown.about.name, "Tandemora");
    ASSERT_EQ(shown.submenus[0].entries.size(), 3u);
    // The whole expected entry, compared at once; fields not set here must have their defaults in
    // the shown entry too, such as being enabled.
    platform::CustomMenuItem hello;
    // The tag is the item's resource id. It is also what the activation events further down carry,
    // and so how a click finds its way back to the item.
    hello.tag = 1;
    hello.title = "Hello";
    hello.accelerator = platform::Accelerator{Modifier::Control | Modifier::Shift, "h"};
    EXPECT_EQ(shown.submenus[0].entries[0], platform::MenuEntry(hello));
    EXPECT_EQ(std::get<platform::CustomMenuItem>(shown.submenus[0].entries[1]).checked, false);
    // Image 3 arrives by value in the entry: 1 × 1 and the four bytes of 9 that were given as its
    // pixels.
    EXPECT_EQ(std::get<platform::CustomMenuItem>(shown.submenus[0].entries[2]).icon,
              (platform::MenuIcon{1, 1, std::string(4, '\x09')}));

    // A change to a shown item rebuilds the bar.
    const int changes = window().menu_bar_changes;
    check({{"menu|set_enabled", R"({"rid":1,"enabled":false})", "null"}});
    EXPECT_EQ(window().menu_bar_changes, changes + 1);
    // Reads the bar from the window again, since the change has rebuilt it.
    EXPECT_FALSE(std::get<platform::CustomMenuItem>(window().menu_bar->submenus[0].entries[0]).enabled);
    // A change elsewhere does not.
    make("MenuItem");
    // Item 8 is in no menu that a window shows, so neither making it nor renaming it may touch the
    // bar.
    check({{"menu|set_text", R"({"rid":8,"text":"x"})", "null"}});
    EXPECT_EQ(window().menu_bar_changes, changes + 1);

    // The user chooses the items: the page hears their ids; the check item keeps its new state.
    const auto before = window().evaluated.size();
    // Emits the events once the loop runs and then waits for two more scripts, one for each known
    // item. The last value of an event is the new check state, empty for a plain item.
    run_until(
        [&] {
            m_test.fake.emit(platform::MenuItemActivated{"main", 1, std::nullopt});
            m_test.fake.emit(platform::MenuItemActivated{"main", 2, true});
            m_test.fake.emit(
                platform::MenuItemActivated{"main", 999, std::nullopt});  // no such item: nothing
        },
        [&] { return window().evaluated.size() >= before + 2; });
    const auto& evaluated = window().evaluated;
    // Searches instead of comparing positions, so the order of the two scripts does not matter.
    // Each channel numbers its own messages, which is why both have index 0.
    EXPECT_NE(std::find(evaluated.begin() + before, evaluated.end(),
                        R"(window.__CORVANE_INTERNALS__.runCallback(77, { message: "hello", index: 0 }))"),
              evaluated.end());
    EXPECT_NE(std::find(evaluated.begin() + before, evaluated.end(),
                        R"(window.__CORVANE_INTERNALS__.runCallback(78, { message: "wrap", index: 0 }))"),
              evaluated.end());
    // No command set this: item 2 was shown unchecked above, and the event with `true` is what
    // changed it.
    check({{"menu|is_checked", R"({"rid":2})", "true"}});

    // Replacing the window's menu answers the one it replaces.
    const auto second = make("Menu", R"({"items":[[5,"Submenu"]]})");
    check({{"menu|set_as_window_menu", R"({"rid":)" + std::to_string(second) + "}", R"([6,"6"])"}});
}

TEST_F(MenuServices, AppMenuDefaultMenuAndPopup) {
    // The shell's default menu, as items of the page's own.
    auto created = value("menu|create_default", "{}");
    ASSERT_TRUE(created.is_array());
    const auto root = created[0].get<std::uint32_t>();
    // The window submenu keeps its reserved id here, although a page that asks for that id in
    // `new` is refused.
    check({
        {"menu|items", R"({"rid":)" + std::to_string(root) + "}",
         R"([[)" + std::to_string(root + 2) + R"(,"Submenu"],[)" + std::to_string(root + 4) +
             R"(,"Submenu"]])"},
        {"menu|get", R"({"rid":)" + std::to_string(root) + R"(,"id":"__corvane_window_menu__"})",
         "[" + std::to_string(root + 4) + R"(,"Submenu"])"},
        {"menu|text", R"({"rid":)" + std::to_string(root + 1) + "}", R"("&Copy")"},
        {"menu|set_as_app_menu", R"({"rid":)" + std::to_string(root) + "}", "null"},
    });
    // Setting the app menu gives the platform the menu and also puts an equal one on the window,
    // which has no menu of its own in this test.
    ASSERT_TRUE(m_test.fake.menu);
    EXPECT_EQ(*m_test.fake.menu, *window().menu_bar);
    ASSERT_EQ(m_test.fake.menu->submenus.size(), 2u);
    EXPECT_EQ(m_test.fake.menu->submenus[1].id, platform::kWindowMenuId);
    // Copy goes back to the platform as the built-in action it came from, not as a custom item
    // with a tag, so the round trip through the page's resources loses nothing.
    EXPECT_EQ(m_test.fake.menu->submenus[0].entries[0],
              platform::MenuEntry(platform::MenuItem{"&Copy", platform::MenuAction::Copy,
                                                     platform::Accelerator{Modifier::Control, "c"}}));

    // Only the third of these items gives a text; the first two must get their titles from the
    // shell.
    const auto copy = make("Predefined", R"({"item":"Copy"})");
    const auto quit = make("Predefined", R"({"item":"Quit"})");
    const auto about = make("Predefined", R"({"item":"About","text":"About this"})");
    const auto popup = make("Menu", "{\"items\":[" + std::to_string(copy) + "," + std::to_string(quit) + "," +
                                        std::to_string(about) + "]}");
    // Coordinates may be fractional, but a value such as 1e300 is refused before it becomes an
    // integer, a conversion C++ leaves undefined when the value does not fit. A popup may hold
    // plain items directly, and for that same reason this menu is refused as the app's bar.
    check({
        {"menu|popup", R"({"rid":)" + std::to_string(popup) + R"(,"at":{"x":10.5,"y":20}})", "null"},
        {"menu|popup", R"({"rid":)" + std::to_string(copy) + "}",
         error("`popup` does not apply to a Predefined"), false},
        {"menu|popup", R"({"rid":)" + std::to_string(popup) + R"(,"at":[1,2]})",
         error("invalid args `at` for command `popup`: invalid type: a sequence, expected a position {x, y}"),
         false},
        {"menu|popup", R"({"rid":)" + std::to_string(popup) + R"(,"at":{"x":1e300,"y":0}})",
         error("invalid args `at` for command `popup`: invalid value: floating point `1e+300`, expected a "
               "coordinate from -32768 to 32767"),
         false},
        {"menu|set_as_app_menu", R"({"rid":)" + std::to_string(popup) + "}",
         error("a menu bar holds only submenus"), false},
    });
    // Of the four popup calls only the first was accepted, and the refused ones must have shown
    // nothing.
    ASSERT_EQ(window().popups.size(), 1u);
    // Whole numbers reach the platform: 10.5 arrives as 10.
    EXPECT_EQ(window().popups[0].at, (platform::Point{10, 20}));
    const auto& entries = window().popups[0].menu.entries;
    ASSERT_EQ(entries.size(), 3u);
    // The predefined Copy brings its title and its Ctrl+C shortcut along, the same as in the
    // default menu.
    EXPECT_EQ(entries[0],
              platform::MenuEntry(platform::MenuItem{"&Copy", platform::MenuAction::Copy,
                                                     platform::Accelerator{Modifier::Control, "c"}}));
    // std::get throws if the entry is of another type, so these lines also check that the entries
    // are built-in items. Quit has the application's name added to its title, while a text from
    // the page replaces the title as a whole.
    EXPECT_EQ(std::get<platform::MenuItem>(entries[1]).title, "Quit Tandemora");
    EXPECT_EQ(std::get<platform::MenuItem>(entries[2]).title, "About this");
}

}  // namespace
