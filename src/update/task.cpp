#include "update/task.h"

#include <cstdio>
#include <exception>

#include "update/download.h"

namespace update {

namespace {
constexpr std::string_view kPrefix = "[tandemora-desktop] ";
}

std::string updating_line(std::string_view running_version, std::string_view new_version) {
    return std::string(kPrefix) + "updating " + std::string(running_version) + " -> " + std::string(new_version) + "\n";
}

std::string ota_staged_line(std::string_view error_text) {
    return std::string(kPrefix) + "OTA staged \u2014 update check no-op: " + std::string(error_text) + "\n";
}

void write_stderr_line(std::string_view line) {
    flockfile(stderr);
    fwrite_unlocked(line.data(), 1, line.size(), stderr);
    fflush_unlocked(stderr);
    funlockfile(stderr);
}

asio::awaitable<std::expected<void, UpdateError>> check_for_update(TaskPieces& pieces) {
    auto checker = pieces.build_checker();
    if (!checker) co_return std::unexpected(checker.error());

    auto found = co_await check_release(*checker, *pieces.http);
    if (!found) co_return std::unexpected(found.error());
    if (!*found) co_return std::expected<void, UpdateError>{};
    const AvailableUpdate& update = **found;

    pieces.write_line(updating_line(update.running_version, update.new_version));

    // No progress is shown, so the hooks do nothing.
    DownloadHooks hooks{[](std::size_t, std::optional<std::uint64_t>) {}, [] {}};
    auto package = co_await download_package(update, *pieces.http, std::move(hooks));
    if (!package) co_return std::unexpected(package.error());

    auto installed = install_bundle(update.bundle_path, *package, pieces.elevate);
    if (!installed) co_return std::unexpected(installed.error());
    package->clear();
    package->shrink_to_fit();

    pieces.relaunch();
    co_return std::expected<void, UpdateError>{};
}

bool UpdateTask::start(runtime::Runtime& rt) {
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
        try {
            m_pieces.write_line(ota_staged_line(*failure));
        } catch (...) {
        }
    }
}

}  // namespace update
