// The `window` and `webview` services: what a local page may read of its window, the monitors
// and the pointer, plus toggling the maximised state and the developer tools. Window state
// belongs to the main thread, so these commands post there and answer from there.

#include "base/try.h"
#include "bridge/shell_commands.h"

#include "app/app.h"
#include "bridge/gate.h"

#include <memory>

namespace bridge {
namespace {

// Integers pass as well as fractions, so 3 is read as 3.0, while the string "3" is refused with a
// text naming the type that was found.
std::expected<double, std::string> decode_f64(const nlohmann::json& value) {
    if (!value.is_number())
        return std::unexpected("invalid type: " + app::describe_json(value) + ", expected f64");
    return value.get<double>();
}

// The left and top edges belong to the rectangle and the right and bottom edges do not, so a point
// on the border between two adjacent monitors matches just one. For a monitor at x 0 with width
// 1920, x 1919.5 is inside and x 1920 falls to the neighbour on the right.
bool contains(const platform::Rect& rect, double x, double y) {
    return x >= rect.position.x && y >= rect.position.y && x < rect.position.x + rect.size.width &&
           y < rect.position.y + rect.size.height;
}

// A command that answers one field of the window's state.
app::Command state_command(std::function<nlohmann::json(const platform::WindowState&)> read) {
    // Going through `window_command` gives each state reader the optional `label` argument and the
    // main thread. The state is fetched anew on each call, so an answer is not left over from an
    // earlier one.
    return window_command(
        [read = std::move(read)](app::App&, platform::Window& window, const app::Args&) -> CommandResult {
            return read(window.state());
        });
}

}  // namespace

// A null value is still a success and resolves the call; only an error rejects it, and of that
// error only the text is passed on.
void answer(app::Invocation& invocation, CommandResult result) {
    if (result)
        invocation.resolve(app::CommandAnswer::value(*result));
    else
        invocation.reject(result.error().text);
}

// A brace list whose items are all pairs starting with a string is read by nlohmann::json as an
// object, so this gives {x, y} and not an array of arrays. The other shapes below depend on the
// same rule.
nlohmann::json to_json(const platform::Point& point) {
    return {{"x", point.x}, {"y", point.y}};
}
nlohmann::json to_json(const platform::Size& size) {
    return {{"width", size.width}, {"height", size.height}};
}
nlohmann::json to_json(const platform::Monitor& monitor) {
    return {{"name", monitor.name},
            {"position", to_json(monitor.bounds.position)},
            {"size", to_json(monitor.bounds.size)},
            {"workArea",
             {{"position", to_json(monitor.work_area.position)}, {"size", to_json(monitor.work_area.size)}}},
            {"scaleFactor", monitor.scale_factor}};
}
// Any theme other than Dark is reported as light.
std::string theme_name(platform::Theme theme) {
    return theme == platform::Theme::Dark ? "dark" : "light";
}

// The body runs and its answer is sent before the handler returns, so a slow body holds up the
// receiving thread. Bodies that need a window belong in `window_command` instead. The invocation
// is held by value here and outlives the arguments built from it.
app::Command sync_command(std::function<CommandResult(const app::App& app, const app::Args& args)> body) {
    return app::Command{
        app::Execution::Sync, [body = std::move(body)](const app::App& app, app::Invocation invocation) {
            answer(invocation,
                   body(app, app::Args(app::split_command(invocation.command).command, invocation.body)));
        }};
}

// Sync describes only the handler that does the posting; the body runs in the posted task and the
// answer is sent from there. The body is copied into each task, not moved, because the same
// command can be called again.
app::Command main_thread_command(MainBody body) {
    return app::Command{
        app::Execution::Sync, [body = std::move(body)](const app::App& app, app::Invocation invocation) {
            // The task and the drop notice both need the invocation, and it has to outlive this
            // handler, so the two closures share it. It is destroyed when the last of them goes.
            auto shared = std::make_shared<app::Invocation>(std::move(invocation));
            // Either the task answers, or the notice does; a task that throws drops the invocation,
            // whose responder then answers with its own error.
            app.post(
                [body, shared](app::App& application) {
                    // The arguments are built inside the task from the shared invocation, so they
                    // depend on nothing in the handler's finished call.
                    const app::Args args(app::split_command(shared->command).command, shared->body);
                    answer(*shared, body(application, *shared, args));
                },
                [shared] { shared->reject("the window could not be reached: the event loop has stopped"); });
        }};
}

// Adds the window lookup to `main_thread_command`. Lookup and use happen in one task on the main
// thread, and the body gets a reference meant for that call only, so it should not be stored for
// later. A label that fails to decode ends the command with an error and does not fall back to the
// caller's window.
app::Command window_command(WindowBody body) {
    return main_thread_command([body = std::move(body)](app::App& app, const app::Invocation& invocation,
                                                        const app::Args& args) -> CommandResult {
        auto label = TRY(args.get_optional<std::string>("label", app::decode_string));
        // The fallback works because a web view carries the label of its window. A call from
        // `main` with label `settings` acts on `settings`; without a label it acts on `main`.
        platform::Window* window = app.window(label.value_or(invocation.webview_label));
        if (!window) return std::unexpected(Error::window_not_found());
        return body(app, *window, args);
    });
}

// Commands take one of three forms. `state_command` reads a field of one window, `window_command`
// acts on one window, and `main_thread_command` serves questions about the whole application or
// platform, which do not read a `label` argument. A new command should use the form that matches
// what it needs.
app::Service window_service() {
    using platform::WindowState;
    app::CommandTable commands;
    commands.emplace("title", state_command([](const WindowState& s) { return s.title; }));
    commands.emplace("inner_position",
                     state_command([](const WindowState& s) { return to_json(s.inner.position); }));
    commands.emplace("inner_size", state_command([](const WindowState& s) { return to_json(s.inner.size); }));
    commands.emplace("outer_position",
                     state_command([](const WindowState& s) { return to_json(s.outer.position); }));
    commands.emplace("outer_size", state_command([](const WindowState& s) { return to_json(s.outer.size); }));
    commands.emplace("scale_factor", state_command([](const WindowState& s) { return s.scale_factor; }));
    commands.emplace("is_focused", state_command([](const WindowState& s) { return s.focused; }));
    commands.emplace("is_visible", state_command([](const WindowState& s) { return s.visible; }));
    commands.emplace("is_maximized", state_command([](const WindowState& s) { return s.maximized; }));
    commands.emplace("is_minimized", state_command([](const WindowState& s) { return s.minimized; }));
    commands.emplace("is_fullscreen", state_command([](const WindowState& s) { return s.fullscreen; }));
    commands.emplace("is_always_on_top", state_command([](const WindowState& s) { return s.always_on_top; }));
    commands.emplace("is_decorated", state_command([](const WindowState& s) { return s.decorated; }));
    commands.emplace("is_resizable", state_command([](const WindowState& s) { return s.resizable; }));
    commands.emplace("is_closable", state_command([](const WindowState& s) { return s.closable; }));
    commands.emplace("is_minimizable", state_command([](const WindowState& s) { return s.minimizable; }));
    commands.emplace("is_maximizable", state_command([](const WindowState& s) { return s.maximizable; }));
    commands.emplace("is_enabled", state_command([](const WindowState& s) { return s.enabled; }));
    // A window without a known monitor answers null, which the page has to expect, rather than an
    // error.
    commands.emplace("current_monitor", state_command([](const WindowState& s) -> nlohmann::json {
                         return s.monitor ? to_json(*s.monitor) : nlohmann::json(nullptr);
                     }));
    // Activities and scenes belong to mobile systems; a desktop window has neither.
    commands.emplace("activity_name", state_command([](const WindowState&) { return nullptr; }));
    commands.emplace("scene_identifier", state_command([](const WindowState&) { return nullptr; }));
    // The window decides the direction of the toggle, so the page need not read the state first.
    // The answer is null and does not carry the new state; `is_maximized` reports that.
    commands.emplace("internal_toggle_maximize", window_command([](app::App&, platform::Window& window,
                                                                   const app::Args&) -> CommandResult {
                         window.toggle_maximize();
                         return nullptr;
                     }));
    // The theme is asked of the platform and not of a window, so the answer is the same whichever
    // window calls.
    commands.emplace("theme", main_thread_command([](app::App& app, const app::Invocation&,
                                                     const app::Args&) -> CommandResult {
                         return theme_name(app.platform().theme());
                     }));
    commands.emplace("get_all_windows", main_thread_command([](app::App& app, const app::Invocation&,
                                                               const app::Args&) -> CommandResult {
                         return app.window_labels();
                     }));
    commands.emplace("available_monitors", main_thread_command([](app::App& app, const app::Invocation&,
                                                                  const app::Args&) -> CommandResult {
                         // Starting from an explicit array makes an empty monitor list answer [].
                         // A default-constructed JSON value would be null.
                         nlohmann::json monitors = nlohmann::json::array();
                         for (const auto& monitor : app.platform().monitors())
                             monitors.push_back(to_json(monitor));
                         return monitors;
                     }));
    commands.emplace("primary_monitor", main_thread_command([](app::App& app, const app::Invocation&,
                                                               const app::Args&) -> CommandResult {
                         auto monitors = app.platform().monitors();
                         // The first monitor listed is taken as the primary one, so this depends
                         // on the platform's order. With no monitors the answer is null.
                         return monitors.empty() ? nlohmann::json(nullptr) : to_json(monitors.front());
                     }));
    commands.emplace("monitor_from_point", main_thread_command([](app::App& app, const app::Invocation&,
                                                                  const app::Args& args) -> CommandResult {
                         // Both coordinates are required and are decoded before the monitors are
                         // queried. They are compared with bounds given in physical pixels, and
                         // fractions are allowed.
                         auto x = TRY(args.get<double>("x", decode_f64));
                         auto y = TRY(args.get<double>("y", decode_f64));
                         // Monitors are tested in the platform's order, so where two overlap the
                         // earlier one wins. The full bounds are used, not the work area, so a
                         // point outside the work area but still on the screen counts.
                         for (const auto& monitor : app.platform().monitors()) {
                             if (contains(monitor.bounds, x, y)) return to_json(monitor);
                         }
                         // A point on no monitor is an ordinary result and answers null, not an
                         // error.
                         return nullptr;
                     }));
    commands.emplace("cursor_position", main_thread_command([](app::App& app, const app::Invocation&,
                                                               const app::Args&) -> CommandResult {
                         // Unlike a missing monitor, a missing pointer position rejects the call,
                         // so the page must handle a failure here.
                         auto position = app.platform().cursor_position();
                         if (!position)
                             return std::unexpected(Error::platform("the pointer is not on this display"));
                         return to_json(*position);
                     }));

    app::Service service;
    service.name = "window";
    service.commands = std::move(commands);
    return service;
}

app::Service webview_service() {
    app::CommandTable commands;
    // Every window holds one web view, under the window's label.
    commands.emplace("get_all_webviews", main_thread_command([](app::App& app, const app::Invocation&,
                                                                const app::Args&) -> CommandResult {
                         nlohmann::json webviews = nlohmann::json::array();
                         // Both keys get the same label: a window `main` yields {"label": "main",
                         // "windowLabel": "main"}. With no windows the answer is an empty array.
                         for (const auto& label : app.window_labels()) {
                             webviews.push_back({{"label", label}, {"windowLabel", label}});
                         }
                         return webviews;
                     }));
    commands.emplace("webview_position",
                     state_command([](const platform::WindowState& s) { return to_json(s.webview_offset); }));
    // The window's inner size stands for the web view's size, which holds only while the view
    // fills the inner area. A layout that shrinks the view would need a size of its own here.
    commands.emplace("webview_size",
                     state_command([](const platform::WindowState& s) { return to_json(s.inner.size); }));
    // Acts on the window named by `label`, or the caller's own, and answers null without saying
    // whether the tools are now open.
    commands.emplace("internal_toggle_devtools", window_command([](app::App&, platform::Window& window,
                                                                   const app::Args&) -> CommandResult {
                         window.toggle_devtools();
                         return nullptr;
                     }));

    app::Service service;
    service.name = "webview";
    service.commands = std::move(commands);
    return service;
}

}  // namespace bridge
