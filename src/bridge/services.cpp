#include "bridge/services.h"

#include "bridge/args.h"
#include "config/config.h"
#include "bridge/resources/event_init_js.h"
#include "bridge/resources/path_init_js.h"
#include "bridge/resources/webview_init_js.h"
#include "bridge/resources/window_init_js.h"

namespace bridge {
namespace {

// The arguments of an invocation, named by the command part as the page's texts want it.
Args args_of(const app::Invocation& invocation) {
    return Args(split_command(invocation.command).command, invocation.body);
}

std::expected<std::string, std::string> decode_event_name(const nlohmann::json& value) {
    auto name = decode_string(value);
    if (!name) return name;
    if (!valid_event_name(*name)) {
        return std::unexpected(std::string("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return name;
}

// An asynchronous command whose body returns the answer or the error text.
app::Command async_command(std::function<std::expected<nlohmann::json, std::string>(const app::App&, const app::Invocation&)> body) {
    return app::Command{app::Execution::Async, [body = std::move(body)](const app::App& app, app::Invocation invocation) {
                            auto result = body(app, invocation);
                            if (result) invocation.resolve(app::CommandAnswer::value(*result));
                            else invocation.reject(result.error());
                        }};
}

}  // namespace

// A command of the bridge itself, which may have ended before a late command runs.
using BridgeBody =
    std::function<std::expected<nlohmann::json, std::string>(Bridge& bridge, const Args& args, const app::Invocation& invocation)>;
app::Command bridge_command(std::weak_ptr<Bridge> weak, BridgeBody body) {
    return async_command([weak = std::move(weak), body = std::move(body)](const app::App&, const app::Invocation& invocation)
                             -> std::expected<nlohmann::json, std::string> {
        auto self = weak.lock();
        if (!self) return std::unexpected(std::string("the page bridge has ended"));
        return body(*self, args_of(invocation), invocation);
    });
}

app::Service event_service(const std::shared_ptr<Bridge>& bridge) {
    std::weak_ptr<Bridge> weak = bridge;
    app::CommandTable commands;
    commands.emplace("listen", bridge_command(weak, [](Bridge& self, const Args& args, const app::Invocation& invocation)
                                                        -> std::expected<nlohmann::json, std::string> {
        auto event = args.get<std::string>("event", decode_event_name);
        if (!event) return std::unexpected(event.error());
        auto target = args.get<EventTarget>("target", EventTarget::from_json);
        if (!target) return std::unexpected(target.error());
        auto handler = args.get<std::uint32_t>("handler", decode_u32);
        if (!handler) return std::unexpected(handler.error());
        auto id = self.events().listen(invocation.webview_label, *event, *target, *handler);
        if (!id) return std::unexpected(id.error());
        return *id;
    }));
    commands.emplace("unlisten", bridge_command(weak, [](Bridge& self, const Args& args, const app::Invocation&)
                                                          -> std::expected<nlohmann::json, std::string> {
        auto event = args.get<std::string>("event", decode_event_name);
        if (!event) return std::unexpected(event.error());
        auto id = args.get<std::uint32_t>("event_id", decode_u32);
        if (!id) return std::unexpected(id.error());
        self.events().unlisten(*event, *id);
        return nullptr;
    }));
    auto emit = [weak](bool targeted) {
        return bridge_command(weak, [targeted](Bridge& self, const Args& args, const app::Invocation&)
                                        -> std::expected<nlohmann::json, std::string> {
            EventTarget target = EventTarget::any();
            if (targeted) {
                auto decoded = args.get<EventTarget>("target", EventTarget::from_json);
                if (!decoded) return std::unexpected(decoded.error());
                target = std::move(*decoded);
            }
            auto event = args.get<std::string>("event", decode_event_name);
            if (!event) return std::unexpected(event.error());
            auto payload = args.optional_value("payload");
            if (!payload) return std::unexpected(payload.error());
            auto sent = self.events().emit_to(target, *event, payload->value_or(nullptr));
            if (!sent) return std::unexpected(sent.error());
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
    // What the page may read of the application's identity; nothing else of the service is
    // built yet.
    auto answer = [](std::function<nlohmann::json(const config::Config&)> read) {
        return app::Command{app::Execution::Sync, [read = std::move(read)](const app::App& app, app::Invocation invocation) {
                                invocation.resolve(app::CommandAnswer::value(read(app.config())));
                            }};
    };
    app::CommandTable commands;
    commands.emplace("version", answer([](const config::Config& c) { return c.package.version.to_string(); }));
    commands.emplace("name", answer([](const config::Config& c) { return c.package.name; }));
    commands.emplace("identifier", answer([](const config::Config& c) { return c.identity.identifier; }));
    app::Service service;
    service.name = "app";
    service.commands = std::move(commands);
    return service;
}

std::vector<app::Service> shell_services(const std::shared_ptr<Bridge>& bridge) {
    app::Service path;
    path.name = "path";
    path.page_script = text_of(resources::path_init_js);
    // First to start: the bridge exists before any other service or window.
    path.setup = [bridge](app::App& app) { return bridge->start(app); };

    app::Service window;
    window.name = "window";
    window.page_script = text_of(resources::window_init_js);

    app::Service webview;
    webview.name = "webview";
    webview.page_script = text_of(resources::webview_init_js);

    std::vector<app::Service> services;
    services.push_back(std::move(path));
    services.push_back(event_service(bridge));
    services.push_back(std::move(window));
    services.push_back(std::move(webview));
    services.push_back(app_service());
    for (const char* name : {"resources", "image", "menu"}) services.push_back(app::Service{name});
    return services;
}

}  // namespace bridge
