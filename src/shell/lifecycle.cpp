/*
 * Drives one run of the application: configuration, platform, build, menu, event handler, event
 * loop, then teardown. Each stage needs the results of those before it, and a start-up error is
 * printed as one line and becomes the failure status. The platform object is owned here and the
 * application gets only a raw pointer to it. Once the runtime exists, the early returns shut it
 * down first.
 */
#include "shell/lifecycle.h"

#include "platform/guard.h"

#include <exception>

namespace shell {
namespace {

int fail(std::FILE* errors, const std::string& text) {
    std::fprintf(errors, "%s\n", text.c_str());
    std::fflush(errors);
    return app::kFailureExitStatus;
}

// The set-up step, with an exception escaping it counted as its failure.
std::expected<void, app::AppError> run_setup(const app::SetupStep& setup, app::App& application) {
    try {
        return setup(application);
    } catch (const std::exception& error) {
        return std::unexpected(app::AppError::setup(error.what()));
    } catch (...) {
        return std::unexpected(app::AppError::setup("unknown exception"));
    }
}

}  // namespace

int run_lifecycle(Lifecycle lifecycle, std::FILE* errors) {
    auto config = lifecycle.build_config();
    if (!config) return fail(errors, config.error().text);

    // The optional is tested, not the number in it, so a status of 0 ends the run here too.
    if (lifecycle.before_platform) {
        if (auto status = lifecycle.before_platform(**config)) return *status;
    }

    auto platform = lifecycle.create_platform(config->get());
    if (!platform) return fail(errors, app::AppError::build(platform.error().text).text);

    auto runtime = std::make_shared<runtime::Runtime>();
    // start_new_copy is copied, not moved, because it is called again after the loop.
    app::App::Parts parts{*config,
                          platform->get(),
                          runtime,
                          std::move(lifecycle.prepare_window),
                          std::move(lifecycle.arguments),
                          lifecycle.start_new_copy,
                          lifecycle.end_process};
    auto built = lifecycle.builder.build(std::move(parts), std::move(lifecycle.shell_services));
    if (!built) {
        runtime->shutdown();
        return fail(errors, built.error().text);
    }
    app::App application = *built;

    if (lifecycle.menu) {
        if (auto installed = application.platform().set_menu(lifecycle.menu(application)); !installed) {
            runtime->shutdown();
            return fail(errors, app::AppError::build(installed.error().text).text);
        }
    }
    // The observer, the application and the forwarder run in that order, each in a guarded call of
    // its own.
    application.platform().set_event_handler(
        [application, observe = std::move(lifecycle.observe_platform_events),
         forward = std::move(lifecycle.on_platform_event)](const platform::Event& event) {
            if (observe) platform::guarded("observing a platform event", [&] { observe(event); });
            platform::guarded("a platform event", [&] { application.handle_platform_event(event); });
            if (forward)
                platform::guarded("a platform event for the pages", [&] { forward(application, event); });
        });

    bool setup_failed = false;
    // A reference into the builder, which therefore has to stay in place until the loop has ended.
    const app::SetupStep& setup = lifecycle.builder.setup_step();
    // Ready is delivered only after the set-up step has succeeded, so its hooks can count on the
    // main window. A failed step asks the loop to exit instead, and Exit is still delivered
    // afterwards.
    int status = application.platform().run([&] {
        if (setup) {
            if (auto done = run_setup(setup, application); !done) {
                fail(errors, done.error().text);
                setup_failed = true;
                application.platform().request_exit(app::kFailureExitStatus);
                return;
            }
        }
        application.deliver(app::Ready{});
    });

    // The Exit hooks run while the runtime and the platform are still up.
    application.deliver(app::Exit{});
    application.resources().clear();
    // A worker may be parked for good (a relaunch waiting for the end, a blocking wait); the
    // runtime is stopped without waiting for such workers.
    runtime->shutdown();
    application.detach_platform();
    application.platform().set_event_handler(nullptr);
    platform->reset();

    // A failed set-up suppresses a requested restart. Otherwise the new copy starts only after the
    // platform is gone, and 0 replaces the loop's status.
    if (!setup_failed && application.restart_requested()) {
        if (lifecycle.start_new_copy) lifecycle.start_new_copy(application);
        return 0;
    }
    return status;
}

}  // namespace shell
