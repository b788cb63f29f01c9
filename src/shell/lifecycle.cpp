#include "shell/lifecycle.h"

namespace shell {
namespace {

int fail(std::FILE* errors, const std::string& text) {
    std::fprintf(errors, "%s\n", text.c_str());
    std::fflush(errors);
    return kFailureExitStatus;
}

}  // namespace

int run_lifecycle(Lifecycle lifecycle, std::FILE* errors) {
    auto config = lifecycle.build_config();
    if (!config) return fail(errors, config.error().text);

    auto platform = lifecycle.create_platform(config->get());
    if (!platform) return fail(errors, ShellError::build(platform.error().text).text);

    auto runtime = std::make_shared<runtime::Runtime>();
    App::Parts parts{*config, platform->get(), runtime, std::move(lifecycle.prepare_window), lifecycle.executable};
    auto built = lifecycle.builder.build(std::move(parts));
    if (!built) return fail(errors, built.error().text);
    App app = *built;

    if (lifecycle.menu) {
        if (auto installed = app.platform().set_menu(lifecycle.menu(app)); !installed) {
            return fail(errors, ShellError::build(installed.error().text).text);
        }
    }
    app.platform().set_event_handler([app, observe = lifecycle.observe_platform_events](const platform::Event& event) {
        if (observe) observe(event);
        app.handle_platform_event(event);
    });

    bool setup_failed = false;
    const SetupStep& setup = lifecycle.builder.setup_step();
    int status = app.platform().run([&] {
        if (setup) {
            App handle = app;
            if (auto done = setup(handle); !done) {
                fail(errors, done.error().text);
                setup_failed = true;
                app.platform().request_exit(kFailureExitStatus);
                return;
            }
        }
        app.deliver(Ready{});
    });

    app.deliver(Exit{});
    // Workers may still hold the handle; they stop before the windows and the loop go away.
    runtime->shutdown();
    app.platform().set_event_handler(nullptr);
    platform->reset();

    if (!setup_failed && app.restart_requested() && lifecycle.relaunch) {
        lifecycle.relaunch(app.executable());
        return 0;  // the relaunch failed; the program still ended normally
    }
    return status;
}

}  // namespace shell
