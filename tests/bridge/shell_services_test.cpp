// The shell's own services as a local page calls them: argument decoding and answers of
// `path`, `app`, `window` and `webview`, the window events for scale and theme, and commands
// that can no longer reach the main thread.

#include "bridge/shell_fixture.h"

#include "platform/directories.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using bridge_test::Case;
using bridge_test::kLocal;
using ShellServices = bridge_test::ShellServices;

// A leading dot does not start an extension: ".txt" keeps its name even when the extension to
// strip is ".txt", and ".profile" has no extension at all. An empty extension, as in "name.", is
// an error too, and of several extensions only the last counts, so "b.tar.gz" gives "gz".
TEST_F(ShellServices, PathOperations) {
    // resolve works from right to left in effect: the last absolute part wins, so "/x", "/y", "z"
    // gives "/y/z". With no absolute part it starts at the working directory, hence the expected
    // value built from it.
    const std::string cwd = std::filesystem::current_path().string();
    // normalize folds ".." into the segment before it and keeps a trailing slash. Where nothing is
    // left to fold, a relative path keeps the "..", so "a/../../b" gives "../b", while at the root
    // it disappears, so "/../x" gives "/x". join treats an absolute part as a plain segment: "a",
    // "", "/b/", "../c" becomes "a/b/../c" and then "a/c".
    check({
        {"path|normalize", R"({"path":"/a/./b/../c//d/"})", R"("/a/c/d/")"},
        {"path|normalize", R"({"path":"a/../../b"})", R"("../b")"},
        {"path|normalize", R"({"path":"/../x"})", R"("/x")"},
        {"path|normalize", R"({"path":""})", R"(".")"},
        {"path|join", R"({"paths":["a","","/b/","../c"]})", R"("a/c")"},
        {"path|join", R"({"paths":[]})", R"(".")"},
        {"path|resolve", R"({"paths":["/a","b","../c/"]})", R"("/a/c")"},
        {"path|resolve", R"({"paths":["/x","/y","z"]})", R"("/y/z")"},
        {"path|resolve", R"({"paths":["q"]})", quoted(cwd + "/q")},
        {"path|dirname", R"({"path":"/a/b//"})", R"("/a")"},
        {"path|dirname", R"({"path":"/a"})", R"("/")"},
        {"path|dirname", R"({"path":"a"})", R"(".")"},
        {"path|dirname", R"({"path":"/"})", R"("Couldn't get the parent directory")", false},
        {"path|basename", R"({"path":"/a/b.txt/"})", R"("b.txt")"},
        {"path|basename", R"({"path":"/a/b.txt","ext":".txt"})", R"("b")"},
        {"path|basename", R"({"path":"/a/.txt","ext":".txt"})", R"(".txt")"},
        {"path|basename", R"({"path":""})", R"("Couldn't get the basename")", false},
        {"path|extname", R"({"path":"/a/b.tar.gz"})", R"("gz")"},
        {"path|extname", R"({"path":"/home/u/.profile"})", R"("Couldn't get the extension of the file")",
         false},
        {"path|extname", R"({"path":"name."})", R"("Couldn't get the extension of the file")", false},
        {"path|is_absolute", R"({"path":"/x"})", "true"},
        {"path|is_absolute", R"({"path":"x/y"})", "false"},
        // Argument texts.
        {"path|normalize", "{}", R"("command normalize missing required key path")", false},
        {"path|join", R"({"paths":"a"})",
         R"("invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence")",
         false},
        {"path|join", R"({"paths":["a",1]})",
         R"("invalid args `paths` for command `join`: invalid type: integer `1`, expected a string")", false},
        {"path|basename", R"({"path":"a","ext":false})",
         R"("invalid args `ext` for command `basename`: invalid type: boolean `false`, expected a string")",
         false},
    });
}

TEST_F(ShellServices, BaseDirectoriesFollowTheXdgDirectories) {
    // Read by GLib once per process: the first call in this test sees these values.
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", "/tmp/xdg-test-config", 1), 0);
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", "/run/user/4321", 1), 0);
    // This lookup comes after both variables are set, since the values GLib reads first are the
    // ones it keeps for the process.
    const auto config = platform::user_directory(platform::UserDirectory::Config);
    ASSERT_TRUE(config);
    const std::string home = platform::user_directory(platform::UserDirectory::Home)->string();
    // The data and home directories are not overridden, so the expected answers are built from
    // what the platform reports on this machine.
    const std::string data = platform::user_directory(platform::UserDirectory::Data)->string();
    // If something in the process asked for the directories earlier, the new values have no
    // effect. That says nothing about the commands, so the test is skipped instead of failed.
    if (*config != "/tmp/xdg-test-config") GTEST_SKIP() << "GLib read the directories before this test";
    // The optional path is joined to the directory and normalized, so "a/../b.json" ends as
    // "b.json", and a null path acts like none. Being in range is not enough: 11 lies between 1
    // and 23 but answers "unknown path", whereas 0 is already refused when the argument is
    // decoded.
    check({
        {"path|resolve_directory", R"({"directory":13})", R"("/tmp/xdg-test-config/com.tandemora.desktop")"},
        {"path|resolve_directory", R"({"directory":13,"path":"a/../b.json"})",
         R"("/tmp/xdg-test-config/com.tandemora.desktop/b.json")"},
        {"path|resolve_directory", R"({"directory":3,"path":null})", R"("/tmp/xdg-test-config")"},
        {"path|resolve_directory", R"({"directory":17})", quoted(data + "/com.tandemora.desktop/logs")},
        {"path|resolve_directory", R"({"directory":21})", quoted(home)},
        {"path|resolve_directory", R"({"directory":22})", R"("/run/user/4321")"},
        {"path|resolve_directory", R"({"directory":11})", R"("unknown path")", false},
        {"path|resolve_directory", R"({"directory":0})",
         R"("invalid args `directory` for command `resolve_directory`: invalid value: integer `0`, expected a base directory from 1 to 23")",
         false},
        {"path|resolve_directory", R"({"directory":"Home"})",
         R"("invalid args `directory` for command `resolve_directory`: invalid type: string \"Home\", expected u32")",
         false},
    });
}

TEST_F(ShellServices, AppCommands) {
    // The two listener commands fail at different points: register_listener gets a full set of
    // arguments and refuses the event, while remove_listener stops at the missing id and never
    // mentions the event.
    check({
        {"app|corvane_version", "{}", quoted(std::string(bridge::kShellVersion))},
        {"app|version", "{}", R"("0.1.0")"},
        {"app|supports_multiple_windows", "{}", "true"},
        // The test program does not run from a bundle.
        {"app|bundle_type", "{}", "null"},
        {"app|register_listener", R"({"event":"back-button","handler":3})",
         R"("unknown app event `back-button`: this platform has no app events")", false},
        {"app|remove_listener", R"({"event":"back-button"})",
         R"("command remove_listener missing required key id")", false},
    });
}

// Builds a monitor at y 0 that is 1080 high. The work area starts 30 lower and is 1050 high, so
// both end at the same bottom edge, 30 + 1050 = 1080, and the two rectangles can be told apart in
// an answer.
platform::Monitor monitor(std::string name, int x, int width, double scale) {
    return {std::move(name), {{x, 0}, {width, 1080}}, {{x, 30}, {width, 1050}}, scale};
}

TEST_F(ShellServices, WindowAndWebviewAnswersComeFromTheWindow) {
    // A reference into the fake window: the assignments below are what the commands will read.
    // Inner and outer rectangles share no number, so an answer taken from the wrong one cannot
    // match.
    auto& state = window().window_state;
    state.title = "Tandemora";
    state.inner = {{100, 250}, {2400, 1680}};
    state.outer = {{90, 180}, {2420, 1760}};
    state.webview_offset = {0, 50};
    state.scale_factor = 2;
    state.focused = true;
    state.visible = true;
    state.monitor = monitor("Left", 0, 3840, 2);
    m_test.fake.monitor_list = {monitor("Left", 0, 3840, 2), monitor("Right", 3840, 1920, 1)};
    m_test.fake.current_theme = platform::Theme::Dark;
    // The answers are compared as text, so the keys stand in sorted order, as the JSON library
    // writes them, and the scale is spelled 2.0.
    const std::string left =
        R"({"name":"Left","position":{"x":0,"y":0},"scaleFactor":2.0,"size":{"height":1080,"width":3840},)"
        R"("workArea":{"position":{"x":0,"y":30},"size":{"height":1050,"width":3840}}})";
    const std::string right =
        R"({"name":"Right","position":{"x":3840,"y":0},"scaleFactor":1.0,"size":{"height":1080,"width":1920},)"
        R"("workArea":{"position":{"x":3840,"y":30},"size":{"height":1050,"width":1920}}})";
    // The right monitor covers x from 3840 up to 5760, so 4000.5 falls on it, while -1 is left of
    // both and gives null. Without a label a command acts on the calling window, and an unknown
    // label is an error. The webview's size equals the window's inner size, and its position is
    // the offset set above. The pointer query fails here because the fake has no cursor position
    // yet.
    check({
        {"window|title", "{}", R"("Tandemora")"},
        {"window|inner_size", "{}", R"({"height":1680,"width":2400})"},
        {"window|inner_position", "{}", R"({"x":100,"y":250})"},
        {"window|outer_size", R"({"label":"main"})", R"({"height":1760,"width":2420})"},
        {"window|outer_position", "{}", R"({"x":90,"y":180})"},
        {"window|scale_factor", "{}", "2.0"},
        {"window|is_focused", "{}", "true"},
        {"window|is_minimized", "{}", "false"},
        {"window|is_decorated", "{}", "true"},
        {"window|theme", "{}", R"("dark")"},
        {"window|current_monitor", "{}", left},
        {"window|primary_monitor", "{}", left},
        {"window|available_monitors", "{}", "[" + left + "," + right + "]"},
        {"window|monitor_from_point", R"({"x":4000.5,"y":10})", right},
        {"window|monitor_from_point", R"({"x":-1,"y":10})", "null"},
        {"window|monitor_from_point", R"({"x":"a","y":10})",
         R"("invalid args `x` for command `monitor_from_point`: invalid type: string \"a\", expected f64")",
         false},
        {"window|cursor_position", "{}", R"("the pointer is not on this display")", false},
        {"window|get_all_windows", "{}", R"(["main"])"},
        {"window|activity_name", "{}", "null"},
        {"window|scene_identifier", "{}", "null"},
        {"window|title", R"({"label":"other"})", R"("window not found")", false},
        {"window|title", R"({"label":7})",
         R"("invalid args `label` for command `title`: invalid type: integer `7`, expected a string")",
         false},
        {"webview|get_all_webviews", "{}", R"([{"label":"main","windowLabel":"main"}])"},
        {"webview|webview_position", "{}", R"({"x":0,"y":50})"},
        {"webview|webview_size", "{}", R"({"height":1680,"width":2400})"},
    });
    // With a position set, the query that failed above succeeds, which shows that the error
    // depended on the pointer and not on the arguments.
    m_test.fake.cursor = platform::Point{12, 34};
    check({{"window|cursor_position", "{}", R"({"x":12,"y":34})"}});
    // Only the application's own origin may ask.
    EXPECT_EQ(
        call("window|inner_size", "{}", "https://app.tandemora.com"),
        R"(window.__CORVANE_INTERNALS__.runCallback(2, "Command plugin:window|inner_size not allowed by ACL"))");
}

TEST_F(ShellServices, TogglesActOnTheWindow) {
    // The toggle answers null whatever it did, so its effect is read back with is_maximized after
    // each call.
    check({
        {"window|internal_toggle_maximize", "{}", "null"},
        {"window|is_maximized", "{}", "true"},
        {"window|internal_toggle_maximize", "{}", "null"},
        {"window|is_maximized", "{}", "false"},
    });
    // On a window that cannot be resized the toggle still answers null but changes nothing. The
    // window is not maximized at this point, so "false" below means the request was ignored.
    window().window_state.resizable = false;
    check({
        {"window|internal_toggle_maximize", "{}", "null"},
        {"window|is_maximized", "{}", "false"},
    });
    check({{"webview|internal_toggle_devtools", "{}", "null"}});
    // The devtools state is read from the fake window, as the command's null answer does not tell
    // opening from closing.
    EXPECT_TRUE(window().devtools_open);
    check({{"webview|internal_toggle_devtools", "{}", "null"}});
    EXPECT_FALSE(window().devtools_open);
}

// A window command that cannot reach the main thread still answers, whether the loop refuses
// the post or ends with the task still queued.
TEST_F(ShellServices, WindowCommandsAnswerWhenTheLoopIsGone) {
    // The handler is taken from the service and called directly. The fixture's own call helper
    // runs the event loop until an answer script appears, which would defeat a test about a loop
    // that is gone.
    const app::Command& inner_size = m_test.app->service("window")->commands.find("inner_size")->second;
    // Builds by hand the few invocation fields set here. The responder writes through a reference,
    // so the optional passed in must outlive the invocation, even one still queued when the loop
    // ends.
    auto invoke = [&](std::optional<app::CommandAnswer>& answer) {
        app::Invocation invocation;
        invocation.command = "plugin:window|inner_size";
        invocation.webview_label = "main";
        invocation.responder = app::Responder([&answer](app::CommandAnswer a) { answer = std::move(a); });
        inner_size.handler(*m_test.app, std::move(invocation));
    };
    // Both ways of losing the loop must give this same error, so a page waiting for the command
    // gets an answer either way.
    const auto dropped =
        app::CommandAnswer::error_message("the window could not be reached: the event loop has stopped");

    std::optional<app::CommandAnswer> queued;
    // The command is invoked from inside the running loop and the exit is requested in the same
    // callback, so the posted task has no turn in between. The answer is checked once run has
    // returned.
    m_test.fake.run([&] {
        invoke(queued);
        m_test.fake.request_exit(0);  // the loop ends before the posted task runs
    });
    EXPECT_EQ(queued, dropped);

    // A fresh optional, so the answer from the first half cannot satisfy this check. No loop runs
    // between the call and the comparison: an answer that came later would leave it empty and
    // fail.
    std::optional<app::CommandAnswer> refused;
    invoke(refused);  // the loop has ended: the post is refused at once
    EXPECT_EQ(refused, dropped);
}

TEST_F(ShellServices, ScaleAndThemeChangesReachWindowListeners) {
    // Declared outside the callback because the listener ids are needed again after the run, to
    // build the expected scripts.
    std::vector<std::uint32_t> ids;
    run_until(
        [&] {
            auto& events = m_test.bridge->events();
            // The listeners are added before the events are emitted, otherwise there would be
            // nobody to tell. This one accepts any target, while the next is bound to the window
            // "main".
            ids.push_back(
                *events.listen("main", 0, "corvane://theme-changed", bridge::EventTarget::any(), 1));
            ids.push_back(
                *events.listen("main", 0, "corvane://scale-change",
                               bridge::EventTarget::labelled(bridge::EventTarget::Kind::Window, "main"), 2));
            // Another window's listener is not told.
            (void)events.listen("main", 0, "corvane://scale-change",
                                bridge::EventTarget::labelled(bridge::EventTarget::Kind::Window, "other"), 3);
            m_test.fake.emit(platform::ThemeChanged{"main", platform::Theme::Dark});
            // The scale 2 and the new size reach the page together, as one payload holding
            // scaleFactor and a nested size.
            m_test.fake.emit(platform::ScaleChanged{"main", 2, 2400, 1680});
        },
        [&] { return window().evaluated.size() >= 5; });
    // Guards the indexing below, should the start callback not have added both ids.
    ASSERT_EQ(ids.size(), 2u);
    const auto& evaluated = window().evaluated;
    // The scripts are searched for by their full text and not by position, because the run ends on
    // a count of at least five evaluated scripts, more than the two looked for here.
    EXPECT_NE(std::find(evaluated.begin(), evaluated.end(),
                        bridge::dispatch_script("corvane://theme-changed", "dark", {ids[0]})),
              evaluated.end());
    // The expected script names a single listener id. A dispatch that also included the listener
    // of the window "other" would have a different text and would not be found.
    EXPECT_NE(std::find(evaluated.begin(), evaluated.end(),
                        bridge::dispatch_script(
                            "corvane://scale-change",
                            {{"scaleFactor", 2.0}, {"size", {{"width", 2400}, {"height", 1680}}}}, {ids[1]})),
              evaluated.end());
}

}  // namespace
