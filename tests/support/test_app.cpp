/*
 * Brings up a test application and speaks to it as a page would. start() disables the service that
 * would start the bridge, builds the application, starts the bridge itself with the key from the
 * options, connects the platform's events and opens "main". ipc() and ask() look that window up,
 * so they need a start() that succeeded. ask() drives the fake platform's loop until the responder
 * has filled in the answer or the limit has passed.
 */
#include "support/test_app.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "app/builder.h"

namespace test_support {

std::expected<void, std::string> TestApp::start(std::vector<app::Service> services, Options options) {
    if (!options.record) {
        // Built once per process and shared by later calls. A failed build is kept as null, so
        // later calls report the same error without building again.
        static const auto shipped = [] {
            auto built = config::build_config();
            return built ? std::make_shared<const config::Config>(std::move(*built)) : nullptr;
        }();
        if (!shipped) return std::unexpected(std::string("the shipped configuration did not build"));
        options.record = shipped;
    }
    if (!options.runtime) options.runtime = std::make_shared<runtime::Runtime>(2);
    bool starter_found = false;
    // The service stays in the list without its set-up. If that ran as well, the bridge would be
    // started a second time, with a key the test does not know.
    for (auto& service : services) {
        if (service.name != kBridgeStarter) continue;
        service.setup = nullptr;
        starter_found = true;
    }
    if (!starter_found)
        return std::unexpected("no service " + std::string(kBridgeStarter) + " starts the bridge");

    app::Builder builder;
    // The window hook and the event handler below keep `this`, so the object must stay where it is
    // once start() has run.
    auto built = builder.build(app::App::Parts{options.record, &fake, options.runtime,
                                               [this](const app::App& a, platform::WindowDescription& d) {
                                                   bridge->prepare_window(a, d);
                                               }},
                               std::move(services));
    if (!built) return std::unexpected("the application did not build: " + built.error().text);
    // The application takes its final place before the bridge starts, because the bridge and the
    // event handler are given `*app`.
    app.emplace(*built);
    bridge->start_with_key(*app, options.invoke_key);
    // Set before the window opens, so that events raised by the opening are delivered too. The
    // application handles an event first, then the bridge.
    fake.set_event_handler([this](const platform::Event& event) {
        app->handle_platform_event(event);
        bridge->on_platform_event(*app, event);
    });
    platform::WindowDescription description;
    description.label = "main";
    description.url = std::move(options.url);
    if (auto window = app->create_window(description); !window)
        return std::unexpected("window main did not open: " + window.error().text);
    return {};
}

const platform::SchemeHandler& TestApp::ipc() {
    for (const auto& [name, handler] : window().description.schemes) {
        if (name == "ipc") return handler;
    }
    throw std::logic_error("no ipc scheme");
}

std::optional<std::optional<platform::SchemeResponse>> TestApp::ask(platform::SchemeRequest request,
                                                                    std::chrono::milliseconds limit) {
    std::optional<std::optional<platform::SchemeResponse>> answer;
    std::mutex mutex;  // guards `answer`, which the responder may set on another thread
    auto shared = std::make_shared<platform::SchemeRequest>(std::move(request));
    run_until(
        [&] {
            // The request is moved out here, so this step can run just once.
            ipc()(std::move(*shared),
                  platform::SchemeResponder([&](std::optional<platform::SchemeResponse> response) {
                      std::lock_guard lock(mutex);
                      answer = std::move(response);
                  }));
        },
        [&] {
            std::lock_guard lock(mutex);
            return answer.has_value();
        },
        limit);
    std::lock_guard lock(mutex);
    return answer;
}

}  // namespace test_support
