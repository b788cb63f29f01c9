#pragma once

// When the new version starts, once an update is in place. Relaunching ends the page with
// whatever the user typed into it and has not sent, so the program relaunches at once only
// while the user has not used the window; otherwise it asks, and the new version starts when
// the user says so or at the next launch.

#include <string>
#include <string_view>

#include "app/app.h"

namespace update {

// "Tandemora 0.2.0 is ready. Restart now?"
std::string ready_text(std::string_view new_version);
// The bar's button.
inline constexpr std::string_view kRestartButton = "Restart";

enum class NewVersionStart {
    Now,        // the relaunch is under way
    OnRestart,  // the bar is shown; its button restarts
};

// Main thread. With no key, click or scroll in the main window since launch (or no main window),
// restarts at once: the exit request goes through the event loop, so the Exit hooks run before
// the new copy starts. Otherwise shows the bar, whose "Restart" does the same.
NewVersionStart start_new_version(const app::App& app, const std::string& new_version);

// From the update task's worker: start_new_version on the main thread. When the loop takes no
// more tasks, relaunches from here as before (App::relaunch).
void start_new_version_from_worker(const app::App& app, const std::string& new_version);

}  // namespace update
