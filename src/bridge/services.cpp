#include "bridge/services.h"
#include "base/try.h"

#include "app/args.h"
#include "app/relaunch.h"
#include "bridge/resources/event_init_js.h"
#include "bridge/resources/path_init_js.h"
#include "bridge/resources/webview_init_js.h"
#include "bridge/resources/window_init_js.h"
#include "bridge/shell_commands.h"
#include "config/config.h"

namespace bridge {
namespace {

// The arguments of an invocation, named by the command part as the page's texts want it.
app::Args args_of(const app::Invocation& invocation) {
    return app::Args(app::split_command(invocation.command).command, invocation.body);
}

std::expected<std::string, std::string> decode_event_name(const nlohmann::json& value) {
    auto name = app::decode_string(value);
    if (!name) return name;
    if (!valid_event_name(*name)) {
        return std::unexpected(
            std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return name;
}

// An asynchronous command whose body returns the answer or the error text.
app::Command async_command(std::function<CommandResult(const app::App&, const app::Invocation&)> body) {
    return app::Command{app::Execution::Async,
                        [body = std::move(body)](const app::App& app, app::Invocation invocation) {
                            answer(invocation, body(app, invocation));
                        }};
}

}  // namespace

// A command of the bridge itself, which may have ended before a late command runs.
using BridgeBody =
    std::function<CommandResult(Bridge& bridge, const app::Args& args, const app::Invocation& invocation)>;
app::Command bridge_command(std::weak_ptr<Bridge> weak, BridgeBody body) {
    return async_command([weak = std::move(weak), body = std::move(body)](
                             const app::App&, const app::Invocation& invocation) -> CommandResult {
        auto self = weak.lock();
        if (!self) return std::unexpected(Error::pages_ended());
        return body(*self, args_of(invocation), invocation);
    });
}

app::Service event_service(const std::shared_ptr<Bridge>& bridge) {
    std::weak_ptr<Bridge> weak = bridge;
    app::CommandTable commands;
    commands.emplace(
        "listen",
        bridge_command(
            weak,
            [](Bridge& self, const app::Args& args, const app::Invocation& invocation) -> CommandResult {
                auto event = TRY(args.get<std::string>("event", decode_event_name));
                auto target = TRY(args.get<EventTarget>("target", EventTarget::from_json));
                auto handler = TRY(args.get<std::uint32_t>("handler", app::decode_u32));
                auto id = TRY(self.events().listen(invocation.webview_label, invocation.document, event,
                                                   target, handler));
                return id;
            }));
    commands.emplace(
        "unlisten",
        bridge_command(weak,
                       [](Bridge& self, const app::Args& args, const app::Invocation&) -> CommandResult {
                           auto event = TRY(args.get<std::string>("event", decode_event_name));
                           auto id = TRY(args.get<std::uint32_t>("event_id", app::decode_u32));
                           self.events().unlisten(event, id);
                           return nullptr;
                       }));
    auto emit = [weak](bool targeted) {
        return bridge_command(
            weak, [targeted](Bridge& self, const app::Args& args, const app::Invocation&) -> CommandResult {
                EventTarget target = EventTarget::any();
                if (targeted) {
                    auto decoded = TRY(args.get<EventTarget>("target", EventTarget::from_json));
                    target = std::move(decoded);
                }
                auto event = TRY(args.get<std::string>("event", decode_event_name));
                auto payload = TRY(args.optional_value("payload"));
                TRY_VOID(self.events().emit_to(target, event, payload.value_or(nullptr)));
                return nullptr;
            });
    };
    commands.emplace("emit", emit(false));
    commands.emplace("emit_to", emit(true));

    app::Service service;
    service.name = "event";
    service.page_script = text_of(resources::event_init_js);
    service.commands = std::move(commands);
    return service;
}

app::Service app_service() {
    app::CommandTable commands;
    auto read = [](std::function<nlohmann::json(const config::Config&)> field) {
        return sync_command(
            [field = std::move(field)](const app::App& app, const app::Args&) -> CommandResult {
                return field(app.config());
            });
    };
    commands.emplace("version", read([](const config::Config& c) { return c.package.version.to_string(); }));
    commands.emplace("name", read([](const config::Config& c) { return c.package.name; }));
    commands.emplace("identifier", read([](const config::Config& c) { return c.identity.identifier; }));
    commands.emplace("corvane_version",
                     read([](const config::Config&) { return std::string(kShellVersion); }));
    // The application can hold several windows, each under its own label.
    commands.emplace("supports_multiple_windows", read([](const config::Config&) { return true; }));
    // "app" when the program runs from its bundle (<name>.app/Contents/MacOS/<program>), else
    // null: the program was not installed as a bundle of a known type.
    commands.emplace("bundle_type", sync_command([](const app::App&, const app::Args&) -> CommandResult {
                         const auto executable = app::current_executable();
                         const auto macos = executable.parent_path();
                         const auto contents = macos.parent_path();
                         if (macos.filename() == "MacOS" && contents.filename() == "Contents" &&
                             contents.parent_path().extension() == ".app") {
                             return "app";
                         }
                         return nullptr;
                     }));
    // Application-level events (a system back button, say) do not exist on this platform: a
    // listener for one is refused rather than accepted and never called.
    commands.emplace("register_listener",
                     sync_command([](const app::App&, const app::Args& args) -> CommandResult {
                         auto event = TRY(args.get<std::string>("event", app::decode_string));
                         return std::unexpected(Error::no_app_events(event));
                     }));
    commands.emplace("remove_listener",
                     sync_command([](const app::App&, const app::Args& args) -> CommandResult {
                         auto event = TRY(args.get<std::string>("event", app::decode_string));
                         TRY_VOID(args.get<std::uint32_t>("id", app::decode_u32));
                         return std::unexpected(Error::no_app_events(event));
                     }));
    app::Service service;
    service.name = "app";
    service.commands = std::move(commands);
    return service;
}

std::vector<app::Service> shell_services(const std::shared_ptr<Bridge>& bridge,
                                         DefaultMenuFactory default_menu) {
    bridge->menus().set_default_menu(std::move(default_menu));
    app::Service path = path_service();
    path.page_script = text_of(resources::path_init_js);
    // First to start: the bridge exists before any other service or window.
    path.setup = [bridge](app::App& app) { return bridge->start(app); };

    app::Service window = window_service();
    window.page_script = text_of(resources::window_init_js);

    app::Service webview = webview_service();
    webview.page_script = text_of(resources::webview_init_js);

    std::vector<app::Service> services;
    services.push_back(std::move(path));
    services.push_back(event_service(bridge));
    services.push_back(std::move(window));
    services.push_back(std::move(webview));
    services.push_back(app_service());
    services.push_back(resources_service());
    services.push_back(image_service());
    services.push_back(menu_service(bridge));
    return services;
}

}  // namespace bridge
