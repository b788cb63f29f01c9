#pragma once

// The `updater` service's page commands, on the same check, download and installation as the
// start-up task:
//   check {headers?, timeout?, target?}            → null, or the release found, kept in the
//                                                     application's resource table by its id
//   download {rid, onEvent, headers?, timeout?}     → null once the package is verified and kept
//   install {rid}                                   → null once the kept package is installed
//   download_and_install {rid, onEvent, headers?, timeout?}
// onEvent is a channel that gets {"event": "Started", "data": {"contentLength": n|null}},
// {"event": "Progress", "data": {"chunkLength": n}}… and {"event": "Finished"}. Nothing
// relaunches: the page restarts the program through the `process` service.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/page_link.h"
#include "app/resources.h"
#include "app/service.h"
#include "update/error.h"
#include "update/install.h"
#include "update/package_bytes.h"
#include "update/release_checker.h"

namespace update {

// What the commands answer about a resource id or an update not downloaded yet.
std::string unknown_update_text(app::ResourceId rid);
inline constexpr std::string_view kNotDownloaded = "The update has not been downloaded yet";

// Progress events go out at most this often; each carries the bytes received since the last.
inline constexpr std::chrono::milliseconds kProgressInterval{50};

// What the commands need from the service; filled in by its set-up, before any page runs.
struct CommandPieces {
    std::function<std::expected<ReleaseChecker, UpdateError>()> build_checker;
    std::shared_ptr<runtime::HttpClient> http;
    ElevateInstall elevate;
    InstallStepObserver install_step;
    std::weak_ptr<app::PageLink> pages;
};

// A release a page's check found. The verified package of its last download is kept with it
// until it is installed.
class PendingUpdate : public app::Resource {
  public:
    explicit PendingUpdate(AvailableUpdate update) : m_update(std::move(update)) {}
    const AvailableUpdate& update() const { return m_update; }

    void keep(std::shared_ptr<const PackageBytes> package);
    std::shared_ptr<const PackageBytes> package() const;
    // Lets the package go once it is installed, unless a newer download replaced it.
    void release(const std::shared_ptr<const PackageBytes>& installed);

  private:
    const AvailableUpdate m_update;
    // Guards m_package; taken alone.
    mutable std::mutex m_mutex;
    std::shared_ptr<const PackageBytes> m_package;
};

// What a check answers for the release it found, kept under `rid`.
nlohmann::json update_metadata(app::ResourceId rid, const AvailableUpdate& update);

// Extra request headers from a page: an object of names to values, or a list of [name, value]
// pairs.
std::expected<std::vector<runtime::HttpHeader>, std::string> decode_headers(const nlohmann::json& value);

// The four commands, sharing `pieces`.
app::CommandTable updater_commands(std::shared_ptr<CommandPieces> pieces);

}  // namespace update
