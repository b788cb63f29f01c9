#pragma once

// The start-up update task: once per launch, in the background, check for a newer signed
// release; if there is one, download and verify it, install it and relaunch into it. It
// reports on standard error only.

#include <asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <functional>
#include <string_view>

#include "runtime/http_client.h"
#include "runtime/runtime.h"
#include "update/error.h"
#include "update/install.h"
#include "update/release_checker.h"

namespace update {

// What the task needs from the running application.
struct TaskPieces {
    // build_checker() on the configuration record and the program's executable path.
    std::function<std::expected<ReleaseChecker, UpdateError>()> build_checker;
    runtime::HttpClient* http = nullptr;
    // The administrator's helper under pkexec in the program (update/elevation.h).
    ElevateInstall elevate;
    // Sees each step of the installation (functional-test program only).
    InstallStepObserver install_step;
    // Starts the installed bundle's new version (update/new_version.h), given its version: at
    // once, or when the user chooses to.
    std::function<void(const std::string& new_version)> relaunch;
    // Writes "[tandemora-desktop] <text>\n" to standard error in one write under the stream's
    // lock (base::diagnostic in the program).
    std::function<void(std::string_view text)> diagnostic;
};

// "updating 0.1.0 -> 0.2.0"
std::string updating_text(std::string_view running_version, std::string_view new_version);
// "OTA staged — update check no-op: <error text>" (an em dash)
std::string ota_staged_text(std::string_view error_text);

// Build the checker, check, print the "updating" line, download and verify, install, relaunch.
// Success means nothing to do, or the new version in place and its start arranged.
asio::awaitable<std::expected<void, UpdateError>> check_for_update(TaskPieces& pieces);

// The task as the updater service starts it: one run per launch, ending in at most one
// "OTA staged" line.
class UpdateTask {
  public:
    explicit UpdateTask(TaskPieces pieces) : m_pieces(std::move(pieces)) {}

    // Starts run() detached on `rt`; false when it was started before or the runtime is gone.
    bool start(runtime::Runtime& rt);
    // check_for_update to its end; a failure (or an exception) becomes the "OTA staged" line.
    asio::awaitable<void> run();

  private:
    TaskPieces m_pieces;
    std::atomic<bool> m_started{false};
};

}  // namespace update
