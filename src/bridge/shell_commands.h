#pragma once

// The commands of the shell's own services beyond `event`, each service in its own file:
// `path` (path_service.cpp), `window` and `webview` (window_service.cpp), `image` and
// `resources` (image_service.cpp), `menu` (menu_service.cpp, menus.cpp) and `app`
// (services.cpp).

#include "app/args.h"
#include "app/service.h"
#include "bridge/error.h"
#include "platform/window.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace bridge {

using CommandResult = std::expected<nlohmann::json, Error>;

// A row of a service's command table: the command's name and the function that runs it.
template <class Run>
struct CommandRow {
    std::string_view name;
    Run run;
};

// Answers the command with the result: its value, or the text of its error.
void answer(app::Invocation& invocation, CommandResult result);

// A command that answers at once on the thread that received it.
app::Command sync_command(std::function<CommandResult(const app::App& app, const app::Args& args)> body);

// A command that needs a window: its body runs on the main thread with the window named by the
// optional `label` argument (the calling web view's window when absent). A window that does not
// exist is answered "window not found"; a post the loop drops is answered with an error too.
using WindowBody =
    std::function<CommandResult(app::App& app, platform::Window& window, const app::Args& args)>;
app::Command window_command(WindowBody body);
// The same for commands that need the main thread but no particular window.
using MainBody =
    std::function<CommandResult(app::App& app, const app::Invocation& invocation, const app::Args& args)>;
app::Command main_thread_command(MainBody body);

// JSON shapes shared with the window events: positions {x, y}, sizes {width, height}, physical
// pixels.
nlohmann::json to_json(const platform::Point& point);
nlohmann::json to_json(const platform::Size& size);
// { name, position, size, workArea: { position, size }, scaleFactor }
nlohmann::json to_json(const platform::Monitor& monitor);
// "light" or "dark"
std::string theme_name(platform::Theme theme);

app::Service path_service();
app::Service window_service();
app::Service webview_service();
app::Service image_service();
app::Service resources_service();

}  // namespace bridge
