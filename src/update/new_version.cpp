#include "update/new_version.h"

namespace update {

std::string ready_text(std::string_view new_version) {
    return "Tandemora " + std::string(new_version) + " is ready. Restart now?";
}

NewVersionStart start_new_version(const app::App& app, const std::string& new_version) {
    platform::Window* window = app.window("main");
    if (!window || !window->used()) {
        app.restart();
        return NewVersionStart::Now;
    }
    window->show_update_bar({ready_text(new_version), std::string(kRestartButton), [weak = app.weak()] {
                                 if (auto application = weak.lock()) application->restart();
                             }});
    return NewVersionStart::OnRestart;
}

void start_new_version_from_worker(const app::App& app, const std::string& new_version) {
    const bool posted = app.post([new_version](app::App& main) { start_new_version(main, new_version); });
    // The loop no longer takes tasks: relaunch as the program always did after an update. (A
    // task dropped because the loop stopped first means the user ended the program meanwhile;
    // the new version then starts at the next launch.)
    if (!posted) app.relaunch();
}

}  // namespace update
