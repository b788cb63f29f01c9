/*
 * Runs the start-up update from check to relaunch as one coroutine and turns a failure into one
 * diagnostic line. start admits a single run, which awaits check_for_update; there each stage must
 * succeed before the next begins, so only a package that download_package returned is installed.
 */
#include "update/task.h"

#include <exception>

#include "update/download.h"

namespace update {

std::string updating_text(std::string_view running_version, std::string_view new_version) {
    return "updating " + std::string(running_version) + " -> " + std::string(new_version);
}

std::string ota_staged_text(std::string_view error_text) {
    return "OTA staged \u2014 update check no-op: " + std::string(error_text);
}

asio::awaitable<std::expected<void, UpdateError>> check_for_update(TaskPieces& pieces) {
    auto checker = pieces.build_checker();
    if (!checker) co_return std::unexpected(checker.error());

    auto found = co_await check_release(*checker, *pieces.http);
    if (!found) co_return std::unexpected(found.error());
    if (!*found) co_return std::expected<void, UpdateError>{};
    // Refers into `found`, which stays in the coroutine's frame across the awaits below.
    const AvailableUpdate& update = **found;

    pieces.diagnostic(updating_text(update.running_version, update.new_version));

    // No progress is shown, so the hooks do nothing.
    DownloadHooks hooks{[](std::size_t, std::optional<std::uint64_t>) {}, [] {}};
    auto package = co_await download_package(update, *pieces.http, std::move(hooks));
    if (!package) co_return std::unexpected(package.error());

    auto installed = co_await install_bundle(update, *package, pieces.elevate, pieces.install_step);
    if (!installed) co_return std::unexpected(installed.error());
    package->clear();
    package->shrink_to_fit();

    pieces.relaunch(update.new_version);
    co_return std::expected<void, UpdateError>{};
}

bool UpdateTask::start(runtime::Runtime& rt) {
    // exchange sets the flag and reads its old value in one step, so only one of two concurrent
    // callers spawns. The flag stays set even if spawn fails. The coroutine uses this object's
    // members, so the task must outlive it.
    if (m_started.exchange(true)) return false;
    return rt.spawn(run());
}

asio::awaitable<void> UpdateTask::run() {
    std::optional<std::string> failure;
    try {
        auto result = co_await check_for_update(m_pieces);
        if (!result) failure = result.error().text;
    } catch (const std::exception& e) {
        failure = std::string("unexpected failure: ") + e.what();
    } catch (...) {
        failure = "unexpected failure";
    }
    if (failure) {
        // The run is detached, so an exception from the diagnostic itself has no one to receive it
        // and is dropped.
        try {
            m_pieces.diagnostic(ota_staged_text(*failure));
        } catch (...) {
        }
    }
}

}  // namespace update
