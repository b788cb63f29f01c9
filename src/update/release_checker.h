#pragma once

// The release check: is a newer release published, and where are its package and signature?

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "formats/rfc3339.h"
#include "formats/semver.h"
#include "runtime/http_client.h"
#include "update/error.h"

namespace update {

// The words that make this build's platform keys ("linux-x86_64-app", then "linux-x86_64").
inline constexpr std::string_view kOsWord = "linux";
#if defined(__aarch64__)
inline constexpr std::string_view kArchWord = "aarch64";
#else
inline constexpr std::string_view kArchWord = "x86_64";
#endif
inline constexpr std::string_view kBundleKind = "app";
inline constexpr std::string_view kUserAgent = "corvane-plugin-updater/2.10.1";

// The updater's settings from the configuration record.
struct UpdaterSettings {
    std::vector<std::string> endpoints;  // serialised URLs, all https
    // The release keys the program trusts, each base64 of a minisign public key file: one, or
    // during a key rotation several (the setting "pubkey" is then an array).
    std::vector<std::string> pubkeys;
};

// Reads and checks the settings: every endpoint must parse as a URL (`UrlSyntax`) whose scheme
// is exactly "https" (`InsecureEndpoint`). The updater service refuses to start otherwise.
std::expected<UpdaterSettings, UpdateError> read_settings(const nlohmann::json* settings);

struct ReleaseChecker {
    std::vector<std::string> endpoints;
    std::vector<std::string> public_keys;
    formats::Version running_version;
    std::string os_word{kOsWord};
    std::string arch_word{kArchWord};
    std::string bundle_kind{kBundleKind};
    std::vector<runtime::HttpHeader> extra_headers;
    // A page's check may name the one platform key to look up, and limit each request.
    std::optional<std::string> target;
    std::optional<std::chrono::milliseconds> timeout;
    std::filesystem::path program_path;
    std::filesystem::path bundle_path;
    std::string bundle_identifier;  // this program's; an update must carry the same
};

struct AvailableUpdate {
    std::string running_version;  // canonical text
    std::string new_version;      // canonical text
    std::optional<formats::Timestamp> published_at;
    std::optional<std::string> release_notes;
    std::string package_url;
    std::string signature_text;
    nlohmann::json raw_manifest;
    std::vector<runtime::HttpHeader> extra_headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::vector<std::string> public_keys;
    std::filesystem::path bundle_path;
    std::string bundle_identifier;
};

// The program path the checker works from: the running executable as the system reports it
// (read once per process by the application core), refused when it or an ancestor is a
// symbolic link, made canonical.
std::expected<std::filesystem::path, UpdateError> checked_program_path(const std::filesystem::path& reported);

// The bundle directory that holds `executable` as <bundle>/Contents/MacOS/<name>, with
// <bundle>/Contents/Info.plist beside it. Anything else is `NoBundlePath`: an executable
// outside such a bundle must never make its own folder (say /usr/bin) the thing replaced.
std::expected<std::filesystem::path, UpdateError> resolve_bundle_path(
    const std::filesystem::path& executable);

// Builds the checker from the configuration record and checked_program_path()'s result.
std::expected<ReleaseChecker, UpdateError> build_checker(
    const config::Config& config, const std::expected<std::filesystem::path, UpdateError>& executable);

// The running version for URLs: canonical text with controls, "+" and non-ASCII bytes as %XX.
std::string encode_version(const formats::Version& version);
// The endpoint with its {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}
// variables (percent-encoded forms first) replaced.
std::string substitute_variables(std::string_view endpoint, const ReleaseChecker& checker);
// The platform keys in lookup order: "<os>-<arch>-<kind>", "<os>-<arch>"; only the target when
// one is set.
std::vector<std::string> platform_keys(const ReleaseChecker& checker);

// The most of a manifest that is read: it is a few hundred bytes by design.
inline constexpr std::size_t kMaxManifestSize = std::size_t{1} << 20;

// Asks the endpoints in order; no update is an empty optional. A manifest body larger than
// kMaxManifestSize ends the check (`Http`); a newer release whose package URL is not https is
// `InsecureEndpoint`.
asio::awaitable<std::expected<std::optional<AvailableUpdate>, UpdateError>> check_release(
    const ReleaseChecker& checker, runtime::HttpClient& client);

// `headers` plus Accept (unless one is there) and the updater's User-Agent.
std::vector<runtime::HttpHeader> request_headers(const std::vector<runtime::HttpHeader>& headers,
                                                 std::string_view accept);

}  // namespace update
