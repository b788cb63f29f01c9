/*
 * Answers the updater's page commands: decodes a page's arguments, starts a coroutine on the
 * runtime and replies through the invocation. A check that finds a release stores it as a
 * PendingUpdate in the application's resource table and answers with its id, by which the download
 * and install commands find it again. A verified package is kept there as a shared, immutable
 * buffer under a mutex until it is installed. Bad arguments are rejected before anything is
 * spawned; after that the coroutine owns the invocation and answers it.
 */
#include "update/commands.h"
#include "base/try.h"

#include <asio/awaitable.hpp>

#include "app/app.h"
#include "app/args.h"
#include "app/page_link.h"
#include "update/download.h"

namespace update {

namespace {

using Clock = std::chrono::steady_clock;

app::Args args_of(const app::Invocation& invocation) {
    return app::Args(app::split_command(invocation.command).command, invocation.body);
}

std::expected<std::chrono::milliseconds, std::string> decode_timeout(const nlohmann::json& value) {
    const std::uint64_t milliseconds = TRY(app::decode_u64(value));
    // Beyond this a limit means nothing, and the count must still fit the clock's type.
    constexpr std::uint64_t kLongest = std::uint64_t{1} << 40;
    // The clamp comes before the cast because the count is signed: 2^64-1 would otherwise become
    // -1 ms. It ends as 2^40 ms, about 34.8 years, which in nanoseconds (about 1.1e18) still fits
    // a signed 64-bit count.
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::min(milliseconds, kLongest)));
}

// The request options a check or a download may carry.
struct RequestOptions {
    // Empty means the page gave no headers and the stored ones stay; an empty list is a value and
    // replaces them with none.
    std::optional<std::vector<runtime::HttpHeader>> headers;
    std::optional<std::chrono::milliseconds> timeout;
};

std::expected<RequestOptions, std::string> request_options(const app::Args& args) {
    RequestOptions options;
    options.headers = TRY(args.get_optional<std::vector<runtime::HttpHeader>>("headers", decode_headers));
    options.timeout = TRY(args.get_optional<std::chrono::milliseconds>("timeout", decode_timeout));
    return options;
}

// The returned pointer keeps the release alive for its task, even if the id leaves the table
// meanwhile.
std::expected<std::shared_ptr<PendingUpdate>, std::string> pending_update(const app::App& app,
                                                                          const app::Args& args) {
    auto rid = TRY(args.get<std::uint32_t>("rid", app::decode_u32));
    auto pending = app.resources().get<PendingUpdate>(rid);
    if (!pending) return std::unexpected(unknown_update_text(rid));
    return pending;
}

// The download's events on the page's channel. The HTTP client calls the hooks one at a time.
class DownloadEvents {
  public:
    explicit DownloadEvents(std::unique_ptr<app::PageChannel> channel) : m_channel(std::move(channel)) {}

    // Bytes add up in m_unreported until the interval has passed. With chunks of 1000, 2000 and
    // 3000 bytes at 0, 20 and 60 ms, the first sends Started, the second nothing and the third one
    // Progress with 6000. The counters have no lock, so calls must not overlap.
    void chunk(std::size_t length, std::optional<std::uint64_t> total) {
        start(total);
        m_unreported += length;
        if (Clock::now() - m_last_progress >= kProgressInterval) flush();
    }
    // A body without chunks gets its Started here, with a null contentLength, so Started still
    // precedes Finished. The flush sends what the interval held back; without it the last bytes
    // would go unreported.
    void finished() {
        start(std::nullopt);
        flush();
        send({{"event", "Finished"}});
    }

  private:
    void start(std::optional<std::uint64_t> total) {
        if (m_started) return;
        m_started = true;
        send({{"event", "Started"},
              {"data", {{"contentLength", total ? nlohmann::json(*total) : nlohmann::json()}}}});
        // The interval counts from Started; otherwise the first chunk would trigger a Progress at
        // once.
        m_last_progress = Clock::now();
    }
    void flush() {
        if (m_unreported == 0) return;
        send({{"event", "Progress"}, {"data", {{"chunkLength", m_unreported}}}});
        m_unreported = 0;
        m_last_progress = Clock::now();
    }
    // A page that has gone misses the event; the download goes on.
    void send(const nlohmann::json& event) { (void)m_channel->send_json(app::to_json_text(event)); }

    std::unique_ptr<app::PageChannel> m_channel;
    bool m_started = false;
    std::uint64_t m_unreported = 0;
    Clock::time_point m_last_progress;
};

// The shared_ptr parameter keeps the bytes alive across the co_await, even if a new download
// replaces the kept package. Release comes only after success, so a failed install of a kept
// package can be tried again without another download.
asio::awaitable<std::expected<void, std::string>> install(std::shared_ptr<CommandPieces> pieces,
                                                          std::shared_ptr<PendingUpdate> pending,
                                                          std::shared_ptr<const PackageBytes> package) {
    auto installed =
        co_await install_bundle(pending->update(), *package, pieces->elevate, pieces->install_step);
    if (!installed) co_return std::unexpected(installed.error().text);
    pending->release(package);
    co_return std::expected<void, std::string>{};
}

// Holds the application weakly, so a slow check does not keep it alive; the lock is taken only
// after the network wait.
asio::awaitable<void> run_check(std::shared_ptr<CommandPieces> pieces, app::WeakApp weak,
                                app::Invocation invocation, ReleaseChecker checker) {
    auto found = co_await check_release(checker, *pieces->http);
    if (!found) co_return invocation.reject(found.error().text);
    if (!*found) co_return invocation.resolve(app::CommandAnswer::value(nullptr));
    auto app = weak.lock();
    if (!app) co_return invocation.reject("the program is shutting down");
    auto pending = std::make_shared<PendingUpdate>(std::move(**found));
    const app::ResourceId rid = app->resources().add(pending);
    invocation.resolve(app::CommandAnswer::value(update_metadata(rid, pending->update())));
}

enum class AfterDownload { Keep, Install };

asio::awaitable<void> run_download(std::shared_ptr<CommandPieces> pieces, app::Invocation invocation,
                                   std::shared_ptr<PendingUpdate> pending,
                                   std::unique_ptr<app::PageChannel> channel, RequestOptions options,
                                   AfterDownload after) {
    // A copy, so that the page's headers and timeout hold for this one download. Given headers
    // replace the whole stored list rather than join it.
    AvailableUpdate update = pending->update();
    if (options.headers) update.extra_headers = std::move(*options.headers);
    if (options.timeout) update.timeout = options.timeout;
    auto events = std::make_shared<DownloadEvents>(std::move(channel));
    DownloadHooks hooks{
        [events](std::size_t length, std::optional<std::uint64_t> total) { events->chunk(length, total); },
        [events] { events->finished(); }};
    auto downloaded = co_await download_package(update, *pieces->http, std::move(hooks));
    // The channel ends before the answer.
    events.reset();
    if (!downloaded) co_return invocation.reject(downloaded.error().text);
    auto package = std::make_shared<const PackageBytes>(std::move(*downloaded));
    // Keeping replaces the package of an earlier download. With Install the package is never put
    // into pending, so after a failed installation this buffer is gone and must be downloaded
    // again.
    if (after == AfterDownload::Keep) {
        pending->keep(std::move(package));
        co_return invocation.resolve(app::CommandAnswer::value(nullptr));
    }
    auto installed = co_await install(pieces, pending, std::move(package));
    if (!installed) co_return invocation.reject(installed.error());
    invocation.resolve(app::CommandAnswer::value(nullptr));
}

asio::awaitable<void> run_install(std::shared_ptr<CommandPieces> pieces, app::Invocation invocation,
                                  std::shared_ptr<PendingUpdate> pending,
                                  std::shared_ptr<const PackageBytes> package) {
    auto installed = co_await install(pieces, pending, std::move(package));
    if (!installed) co_return invocation.reject(installed.error());
    invocation.resolve(app::CommandAnswer::value(nullptr));
}

void check(const std::shared_ptr<CommandPieces>& pieces, const app::App& app, app::Invocation invocation) {
    const auto args = args_of(invocation);
    auto options = request_options(args);
    if (!options) return invocation.reject(options.error());
    auto target = args.get_optional<std::string>("target", app::decode_string);
    if (!target) return invocation.reject(target.error());
    auto checker = pieces->build_checker();
    if (!checker) return invocation.reject(checker.error().text);
    // The builder's headers stay when the page gives none, while timeout and target are assigned
    // either way, so leaving them out clears whatever the builder set.
    if (options->headers) checker->extra_headers = std::move(*options->headers);
    checker->timeout = options->timeout;
    checker->target = std::move(*target);
    // Not started: the invocation goes with the task and answers that it was dropped.
    (void)app.runtime().spawn(run_check(pieces, app.weak(), std::move(invocation), std::move(*checker)));
}

// The mode is a template argument so that both variants fit the plain function pointer in
// kUpdaterCommands. The channel is opened after the other checks, but before the invocation it
// reads is moved into the task.
template <AfterDownload after>
void download(const std::shared_ptr<CommandPieces>& pieces, const app::App& app, app::Invocation invocation) {
    const auto args = args_of(invocation);
    auto pending = pending_update(app, args);
    if (!pending) return invocation.reject(pending.error());
    auto options = request_options(args);
    if (!options) return invocation.reject(options.error());
    auto pages = pieces->pages.lock();
    if (!pages) return invocation.reject(app::kPagesEnded);
    auto channel = pages->open_page_channel(invocation, "on_event");
    if (!channel) return invocation.reject(channel.error());
    (void)app.runtime().spawn(run_download(pieces, std::move(invocation), std::move(*pending),
                                           std::move(*channel), std::move(*options), after));
}

// On the runtime: the installation holds a worker while it writes, but not while an
// administrator prompt waits for its answer.
void install_kept(const std::shared_ptr<CommandPieces>& pieces, const app::App& app,
                  app::Invocation invocation) {
    auto pending = pending_update(app, args_of(invocation));
    if (!pending) return invocation.reject(pending.error());
    // Taken now, so the install works on this buffer even if another download replaces it
    // meanwhile. Null means none was downloaded or the kept one was already installed.
    auto package = (*pending)->package();
    if (!package) return invocation.reject(kNotDownloaded);
    // Not started: the invocation goes with the task and answers that it was dropped.
    (void)app.runtime().spawn(
        run_install(pieces, std::move(invocation), std::move(*pending), std::move(package)));
}

struct UpdaterCommand {
    std::string_view name;
    void (*run)(const std::shared_ptr<CommandPieces>& pieces, const app::App& app,
                app::Invocation invocation);
};
constexpr UpdaterCommand kUpdaterCommands[] = {
    {"check", check},
    {"download", download<AfterDownload::Keep>},
    {"install", install_kept},
    {"download_and_install", download<AfterDownload::Install>},
};

}  // namespace

std::string unknown_update_text(app::ResourceId rid) {
    return "No update with resource id " + std::to_string(rid);
}

void PendingUpdate::keep(std::shared_ptr<const PackageBytes> package) {
    std::lock_guard lock(m_mutex);
    m_package = std::move(package);
}

std::shared_ptr<const PackageBytes> PendingUpdate::package() const {
    std::lock_guard lock(m_mutex);
    return m_package;
}

void PendingUpdate::release(const std::shared_ptr<const PackageBytes>& installed) {
    // Must be declared before the lock: locals are destroyed in reverse order, so the mutex is
    // unlocked first and the large buffer is freed without holding up other calls.
    std::shared_ptr<const PackageBytes> released;  // freed after the lock
    std::lock_guard lock(m_mutex);
    // Compares addresses, not contents. If A was installed while a new download put B here, B
    // stays; after download_and_install the installed buffer was never kept, so nothing changes.
    if (m_package == installed) released = std::move(m_package);
}

nlohmann::json update_metadata(app::ResourceId rid, const AvailableUpdate& update) {
    // nlohmann::json turns a braced list of pairs that start with a string into an object. A
    // release without a date or notes keeps those members, with null as their value.
    return {
        {"rid", rid},
        {"currentVersion", update.running_version},
        {"version", update.new_version},
        {"date", update.published_at ? nlohmann::json(formats::format_rfc3339(*update.published_at))
                                     : nlohmann::json()},
        {"body", update.release_notes ? nlohmann::json(*update.release_notes) : nlohmann::json()},
        {"rawJson", update.raw_manifest},
    };
}

// The list form keeps the page's order and repeated names, so [["Accept","a"],["Accept","b"]]
// gives two headers; an object comes in the library's sorted order. The first bad entry fails the
// whole value.
std::expected<std::vector<runtime::HttpHeader>, std::string> decode_headers(const nlohmann::json& value) {
    std::vector<runtime::HttpHeader> headers;
    auto add = [&](const nlohmann::json& name,
                   const nlohmann::json& text) -> std::expected<void, std::string> {
        auto decoded_name = TRY(app::decode_string(name));
        auto decoded_value = TRY(app::decode_string(text));
        headers.push_back({std::move(decoded_name), std::move(decoded_value)});
        return {};
    };
    if (value.is_object()) {
        for (const auto& [name, text] : value.items()) TRY_VOID(add(name, text));
        return headers;
    }
    if (!value.is_array())
        return std::unexpected("invalid type: " + app::describe_json(value) +
                               ", expected a map or a sequence");
    for (const auto& pair : value) {
        // The size is tested before pair[0] and pair[1] are read, since indexing a const array
        // past its end is undefined. ["a"] and ["a","b","c"] are both refused.
        if (!pair.is_array() || pair.size() != 2)
            return std::unexpected("invalid value: " + app::describe_json(pair) +
                                   ", expected a [name, value] pair");
        TRY_VOID(add(pair[0], pair[1]));
    }
    return headers;
}

app::CommandTable updater_commands(std::shared_ptr<CommandPieces> pieces) {
    app::CommandTable table;
    for (const auto& [name, run] : kUpdaterCommands) {
        // Each handler copies the shared_ptr and the function pointer, so it needs none of this
        // function's locals once the table is returned.
        table.emplace(std::string(name),
                      app::Command{app::Execution::Async,
                                   [pieces, run](const app::App& app, app::Invocation invocation) {
                                       run(pieces, app, std::move(invocation));
                                   }});
    }
    return table;
}

}  // namespace update
