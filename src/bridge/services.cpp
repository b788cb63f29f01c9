/*
 * Builds the `event` and `app` services and assembles the ordered list of services the shell
 * registers. Two constant tables pair command names with plain functions, and the service builders
 * wrap each row as a command that decodes its arguments, runs and answers. Event commands run on a
 * worker and hold the bridge weakly, while application commands answer on the thread that received
 * them. The list builder also gives the bridge its default menu factory and attaches page scripts
 * and the bridge's start step to services made elsewhere.
 */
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

// Type first, then characters: a value that is not a string fails with the decoder's own text, and
// only a decoded string reaches the name check. Listen, unlisten and both emits share this
// decoder, so they accept the same names.
std::expected<std::string, std::string> decode_event_name(const nlohmann::json& value) {
    auto name = app::decode_string(value);
    if (!name) return name;
    if (!valid_event_name(*name)) {
        return std::unexpected(
            std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return name;
}

// A command of the bridge itself, which may have ended before a late command runs. It runs on a
// worker.
using BridgeCommand = CommandResult (*)(Bridge& bridge, const app::Args& args,
                                        const app::Invocation& invocation);
// The weak pointer keeps a registered command from prolonging the bridge's life. Locking it gives
// a strong reference that lasts until the answer is sent, so the bridge cannot be destroyed while
// the command uses it. If it is already gone, the page still gets an error instead of waiting.
app::Command bridge_command(std::weak_ptr<Bridge> weak, BridgeCommand run) {
    return app::Command{app::Execution::Async,
                        [weak = std::move(weak), run](const app::App&, app::Invocation invocation) {
                            auto self = weak.lock();
                            answer(invocation, self ? run(*self, args_of(invocation), invocation)
                                                    : CommandResult(std::unexpected(Error::pages_ended())));
                        }};
}

// Decoding stops at the first bad argument, so nothing is registered from a partly valid call. The
// web view label and document come from the invocation, not from the page's arguments, which ties
// the listener to its caller.
CommandResult listen_event(Bridge& bridge, const app::Args& args, const app::Invocation& invocation) {
    auto event = TRY(args.get<std::string>("event", decode_event_name));
    auto target = TRY(args.get<EventTarget>("target", EventTarget::from_json));
    auto handler = TRY(args.get<std::uint32_t>("handler", app::decode_u32));
    return TRY(bridge.events().listen(invocation.webview_label, invocation.document, event, target, handler));
}

// Answers null once both arguments decode; the page is not told whether the id was registered.
CommandResult unlisten_event(Bridge& bridge, const app::Args& args, const app::Invocation&) {
    auto event = TRY(args.get<std::string>("event", decode_event_name));
    auto id = TRY(args.get<std::uint32_t>("event_id", app::decode_u32));
    bridge.events().unlisten(event, id);
    return nullptr;
}

// Whether an emit names its listeners' target or reaches every listener of the event.
enum class Targeted { No, Yes };

// One body serves `emit` and `emit_to`. The choice is a template argument so that each
// instantiation is an ordinary function whose pointer fits the command table.
template <Targeted targeted>
CommandResult emit_event(Bridge& bridge, const app::Args& args, const app::Invocation&) {
    EventTarget target = EventTarget::any();
    // For a plain `emit` the target stays `any`, and a `target` argument sent by the page is not
    // read. For `emit_to` it is decoded before the event name, so when both are bad the target's
    // error is the one reported.
    if (targeted == Targeted::Yes) target = TRY(args.get<EventTarget>("target", EventTarget::from_json));
    auto event = TRY(args.get<std::string>("event", decode_event_name));
    auto payload = TRY(args.optional_value("payload"));
    // An absent payload is emitted as JSON null. A failure to emit becomes the command's error
    // instead of the null answer.
    TRY_VOID(bridge.events().emit_to(target, event, payload.value_or(nullptr)));
    return nullptr;
}

constexpr CommandRow<BridgeCommand> kEventCommands[] = {
    {"listen", listen_event},
    {"unlisten", unlisten_event},
    {"emit", emit_event<Targeted::No>},
    {"emit_to", emit_event<Targeted::Yes>},
};

CommandResult app_version(const app::App& app, const app::Args&) {
    return app.config().package.version.to_string();
}
CommandResult app_name(const app::App& app, const app::Args&) {
    return app.config().package.name;
}
CommandResult app_identifier(const app::App& app, const app::Args&) {
    return app.config().identity.identifier;
}
CommandResult shell_version(const app::App&, const app::Args&) {
    return std::string(kShellVersion);
}
// The application can hold several windows, each under its own label.
CommandResult supports_multiple_windows(const app::App&, const app::Args&) {
    return true;
}

// "app" when the program runs from its bundle (<name>.app/Contents/MacOS/<program>), else null:
// the program was not installed as a bundle of a known type.
CommandResult bundle_type(const app::App&, const app::Args&) {
    // For `/Applications/Demo.app/Contents/MacOS/demo` the successive parents are `MacOS`,
    // `Contents` and `Demo.app`, so all three tests pass. A program started from a plain build
    // directory fails the first test and answers null. The names are compared case-sensitively.
    const auto executable = app::current_executable();
    const auto macos = executable.parent_path();
    const auto contents = macos.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents" &&
        contents.parent_path().extension() == ".app") {
        return "app";
    }
    return nullptr;
}

// Application-level events (a system back button, say) do not exist on this platform: a
// listener for one is refused rather than accepted and never called.
CommandResult register_listener(const app::App&, const app::Args& args) {
    // The name is decoded so that the refusal can quote it. It needs only to be a string here,
    // because no listener is stored under it.
    auto event = TRY(args.get<std::string>("event", app::decode_string));
    return std::unexpected(Error::no_app_events(event));
}
CommandResult remove_listener(const app::App&, const app::Args& args) {
    auto event = TRY(args.get<std::string>("event", app::decode_string));
    // The id is checked and then dropped, so a malformed call reports its bad argument rather than
    // the general refusal.
    TRY_VOID(args.get<std::uint32_t>("id", app::decode_u32));
    return std::unexpected(Error::no_app_events(event));
}

using AppBody = CommandResult (*)(const app::App& app, const app::Args& args);
constexpr CommandRow<AppBody> kAppCommands[] = {
    {"version", app_version},
    {"name", app_name},
    {"identifier", app_identifier},
    {"corvane_version", shell_version},
    {"supports_multiple_windows", supports_multiple_windows},
    {"bundle_type", bundle_type},
    {"register_listener", register_listener},
    {"remove_listener", remove_listener},
};

}  // namespace

// The shared pointer turns into a weak one for each command, so the returned service does not own
// the bridge.
app::Service event_service(const std::shared_ptr<Bridge>& bridge) {
    app::Service service;
    service.name = "event";
    service.page_script = text_of(resources::event_init_js);
    for (const auto& [name, run] : kEventCommands)
        service.commands.emplace(std::string(name), bridge_command(bridge, run));
    return service;
}

app::Service app_service() {
    app::Service service;
    service.name = "app";
    for (const auto& [name, run] : kAppCommands)
        service.commands.emplace(std::string(name), sync_command(run));
    return service;
}

// The bridge must not be null, since its menus are used at once. The result is in registration
// order, and `path` has to stay first because its set-up starts the bridge that later services
// rely on.
std::vector<app::Service> shell_services(const std::shared_ptr<Bridge>& bridge,
                                         DefaultMenuFactory default_menu) {
    // Set before the services are returned, so the factory is in place by the time a page can ask
    // for the default menu.
    bridge->menus().set_default_menu(std::move(default_menu));
    // The set-up step given to this service captures the shared pointer itself, so unlike the
    // event commands it keeps the bridge alive for as long as it is held.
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
