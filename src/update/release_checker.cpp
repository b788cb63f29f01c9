/*
 * Turns the updater's settings and the executable's path into a ReleaseChecker, then uses it to
 * ask the configured endpoints for a release manifest. build_checker joins read_settings and
 * resolve_bundle_path, and takes the result of checked_program_path as its input. check_release
 * walks the endpoints in order, and the first manifest that can be read decides the outcome. Only
 * then are the platform entry, the version and the package URL checked, in that order. Failures
 * travel as UpdateError values.
 */
#include "update/release_checker.h"
#include "base/ascii.h"
#include "base/system.h"
#include "base/try.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <system_error>

#include "formats/url/url.h"
#include "update/manifest.h"

namespace update {

namespace fs = std::filesystem;

namespace {

using base::ascii_iequal;
using base::replace_all;

// Formats the looked-up platform keys for an error text: two keys give ["a", "b"], and an empty
// list gives [].
std::string quoted_list(const std::vector<std::string>& keys) {
    std::string text = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) text += ", ";
        text += "\"" + keys[i] + "\"";
    }
    return text + "]";
}

}  // namespace

std::expected<UpdaterSettings, UpdateError> read_settings(const nlohmann::json* settings) {
    UpdaterSettings result;
    // Missing settings are no error at this point, so the service's set-up accepts them;
    // build_checker is what later turns the empty endpoint list into no_endpoints.
    if (!settings || !settings->is_object()) return result;
    if (auto endpoints = settings->find("endpoints"); endpoints != settings->end() && endpoints->is_array()) {
        for (const auto& endpoint : *endpoints) {
            if (!endpoint.is_string())
                return std::unexpected(UpdateError::url_syntax("an endpoint is not a string"));
            auto url = formats::url::parse(endpoint.get_ref<const std::string&>());
            if (!url) return std::unexpected(UpdateError::url_syntax(url.error().text));
            if (url->scheme() != "https") return std::unexpected(UpdateError::insecure_endpoint());
            // The serialised URL is kept, not the configured text, so the braces of a variable may
            // be percent-encoded from here on.
            result.endpoints.push_back(url->href());
        }
    }
    // A string gives one key, an array gives its strings in order, and values of other types are
    // passed over.
    if (auto pubkey = settings->find("pubkey"); pubkey != settings->end()) {
        if (pubkey->is_string()) result.pubkeys.push_back(pubkey->get<std::string>());
        if (pubkey->is_array()) {
            for (const auto& key : *pubkey)
                if (key.is_string()) result.pubkeys.push_back(key.get<std::string>());
        }
    }
    return result;
}

std::expected<fs::path, UpdateError> checked_program_path(const fs::path& reported) {
    if (reported.empty() || !reported.is_absolute())
        return std::unexpected(UpdateError::io("The executable path is not known: " + reported.string()));
    fs::path prefix;
    // For /opt/app/run the prefixes are /, /opt, /opt/app and /opt/app/run. Each is examined
    // itself rather than through a link, so a link at any level is found.
    for (const auto& part : reported) {
        prefix /= part;
        auto info = base::lstat(prefix);
        if (!info) return std::unexpected(UpdateError::io(info.error().text()));
        if (S_ISLNK(info->st_mode))
            return std::unexpected(
                UpdateError::io("The executable path contains a symbolic link: " + reported.string()));
    }
    std::error_code error;
    // This must follow the walk above, because canonical() resolves links and would hide them.
    fs::path canonical = fs::canonical(reported, error);
    if (error) return std::unexpected(UpdateError::io(reported.string() + ": " + error.message()));
    return canonical;
}

// Climbs by name first and touches the disk afterwards: /opt/My.app/Contents/MacOS/run gives
// /opt/My.app, while /usr/bin/run fails because its folder is called bin.
std::expected<fs::path, UpdateError> resolve_bundle_path(const fs::path& executable) {
    fs::path macos = executable.parent_path();
    // The parent of a bare file name is empty and the parent of the root is the root itself;
    // neither leaves a folder to climb from.
    if (macos.empty() || macos == executable) return std::unexpected(UpdateError::no_bundle_path());
    fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return std::unexpected(UpdateError::no_bundle_path());
    std::error_code error;
    // With an error_code these tests return false instead of throwing, so a missing or unreadable
    // path also ends as no_bundle_path.
    if (!fs::is_directory(macos, error) || !fs::is_regular_file(contents / "Info.plist", error))
        return std::unexpected(UpdateError::no_bundle_path());
    fs::path bundle = contents.parent_path();
    if (bundle.empty() || bundle == contents || !fs::is_directory(bundle, error))
        return std::unexpected(UpdateError::no_bundle_path());
    return bundle;
}

// Settings are judged before the path, so a configuration without endpoints reports no_endpoints
// even when `executable` holds an error too.
std::expected<ReleaseChecker, UpdateError> build_checker(
    const config::Config& config, const std::expected<fs::path, UpdateError>& executable) {
    auto settings = TRY(read_settings(config.service_settings("updater")));
    if (settings.endpoints.empty()) return std::unexpected(UpdateError::no_endpoints());
    const fs::path& program = TRY(executable);
    auto bundle = TRY(resolve_bundle_path(program));
    // The platform words keep their defaults, while target, timeout and extra headers stay empty
    // for a caller to fill in.
    ReleaseChecker checker;
    checker.endpoints = std::move(settings.endpoints);
    checker.public_keys = std::move(settings.pubkeys);
    checker.running_version = config.package.version;
    checker.program_path = program;
    checker.bundle_path = std::move(bundle);
    checker.bundle_identifier = config.identity.identifier;
    return checker;
}

std::string encode_version(const formats::Version& version) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // The unsigned type keeps bytes from 0x80 up positive, which the range test and the kHex index
    // need. For "+" (0x2b) the digits are 2 and 11, so 1.2.0+b5 becomes 1.2.0%2Bb5.
    for (unsigned char c : version.to_string()) {
        if (c < 0x20 || c == 0x7f || c == '+' || c >= 0x80) {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xf];
        } else {
            encoded += static_cast<char>(c);
        }
    }
    return encoded;
}

std::string substitute_variables(std::string_view endpoint, const ReleaseChecker& checker) {
    std::string text(endpoint);
    std::string version = encode_version(checker.running_version);
    // The views point into `version` and `checker`, which both outlive the loop. Both spellings
    // are listed because the endpoint was serialised as a URL.
    const std::pair<std::string_view, std::string_view> variables[] = {
        {"%7B%7Bcurrent_version%7D%7D", version}, {"%7B%7Btarget%7D%7D", checker.os_word},
        {"%7B%7Barch%7D%7D", checker.arch_word},  {"%7B%7Bbundle_type%7D%7D", checker.bundle_kind},
        {"{{current_version}}", version},         {"{{target}}", checker.os_word},
        {"{{arch}}", checker.arch_word},          {"{{bundle_type}}", checker.bundle_kind},
    };
    for (const auto& [from, to] : variables) replace_all(text, from, to);
    return text;
}

// check_release hands this list to entry_for and quotes the same list in the error when no entry
// is found.
std::vector<std::string> platform_keys(const ReleaseChecker& checker) {
    if (checker.target) return {*checker.target};
    std::string base = checker.os_word + "-" + checker.arch_word;
    return {base + "-" + checker.bundle_kind, base};
}

std::vector<runtime::HttpHeader> request_headers(const std::vector<runtime::HttpHeader>& headers,
                                                 std::string_view accept) {
    std::vector<runtime::HttpHeader> result = headers;
    bool has_accept = false;
    // Header names compare without regard to case, so a caller's "accept" also suppresses the
    // default.
    for (const auto& header : headers) has_accept = has_accept || ascii_iequal(header.name, "Accept");
    if (!has_accept) result.push_back({"Accept", std::string(accept)});
    result.push_back({"User-Agent", std::string(kUserAgent)});
    return result;
}

// Both parameters are references used across suspensions, so the caller must keep them alive until
// the coroutine ends.
asio::awaitable<std::expected<std::optional<AvailableUpdate>, UpdateError>> check_release(
    const ReleaseChecker& checker, runtime::HttpClient& client) {
    // Holds the latest failure that let the loop move on. If the first endpoint is unreachable and
    // the second answers 404, the first one's error is reported; if all answer 404, nothing is
    // remembered and the result is no_valid_release.
    std::optional<UpdateError> remembered;
    std::optional<ReleaseManifest> manifest;
    nlohmann::json raw_manifest;

    for (const auto& endpoint : checker.endpoints) {
        std::string text = substitute_variables(endpoint, checker);
        auto url = formats::url::parse(text);
        // The text is parsed again because substitution changed it; a failure here ends the check
        // without trying later endpoints.
        if (!url) co_return std::unexpected(UpdateError::url_syntax(url.error().text));

        // Shared with the body handler, which is moved into the client, and made anew for each
        // endpoint so that answers do not mix.
        auto body = std::make_shared<std::string>();
        runtime::HttpHandlers handlers{
            [](const runtime::HttpResponseHead& head) {
                bool wanted = head.status >= 200 && head.status <= 299 && head.status != 204;
                return wanted ? runtime::BodyAction::Read : runtime::BodyAction::Skip;
            },
            [body](std::span<const std::uint8_t> chunk) {
                // Comparing with the room left avoids an overflowing sum, and the held size never
                // exceeds the limit, so the subtraction cannot wrap. With 1048000 bytes held, 576
                // more fit and 577 throw.
                if (chunk.size() > kMaxManifestSize - body->size())
                    throw std::length_error("the release manifest is larger than 1 MiB");
                body->append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            },
        };
        // A named request: GCC 12 mishandles temporaries with non-trivial destructors inside
        // a co_await expression.
        runtime::HttpRequest request{url->href(), request_headers(checker.extra_headers, "application/json"),
                                     checker.timeout};
        auto head = co_await client.send(std::move(request), std::move(handlers));
        if (!head) {
            // A request that cannot be made, or a body that cannot be read, ends the check;
            // an endpoint that does not answer lets the next one try.
            if (head.error().kind != runtime::HttpErrorKind::Request)
                co_return std::unexpected(UpdateError::http(head.error().text));
            remembered = UpdateError::http(head.error().text);
            continue;
        }
        if (head->status < 200 || head->status > 299) continue;
        // A 204 speaks for the whole check: later endpoints are not asked, and an earlier failure
        // is not reported.
        if (head->status == 204) co_return std::nullopt;

        nlohmann::json json;
        try {
            // Text that is not JSON, an empty body included, ends the check, whereas JSON that
            // read_manifest rejects only moves on to the next endpoint.
            json = nlohmann::json::parse(*body);
        } catch (const nlohmann::json::exception& e) {
            co_return std::unexpected(
                UpdateError::http(std::string("error decoding response body: ") + e.what()));
        }
        auto read = read_manifest(json);
        if (!read) {
            remembered = read.error();
            continue;
        }
        // Without this reset, an earlier endpoint's failure would still be returned after the loop
        // despite the good manifest.
        remembered.reset();
        manifest = std::move(*read);
        raw_manifest = std::move(json);
        break;
    }
    if (remembered) co_return std::unexpected(*remembered);
    if (!manifest) co_return std::unexpected(UpdateError::no_valid_release());

    auto keys = platform_keys(checker);
    auto entry = entry_for(*manifest, keys);
    // The platform lookup precedes the version comparison, so a manifest without this platform is
    // an error even when its version is not newer.
    if (!entry) co_return std::unexpected(UpdateError::platforms_missing(quoted_list(keys)));
    // Strictly greater: with 0.2.0 running, a published 0.2.0 or 0.1.9 means no update.
    if (!(manifest->version > checker.running_version)) co_return std::nullopt;
    if (auto secure = check_package_url(*entry); !secure) co_return std::unexpected(secure.error());

    // Carries the keys, headers, timeout and bundle details along, so the download and
    // installation work without the checker.
    AvailableUpdate update;
    update.running_version = checker.running_version.to_string();
    update.new_version = manifest->version.to_string();
    update.published_at = manifest->pub_date;
    update.release_notes = manifest->notes;
    update.package_url = std::move(entry->url);
    update.signature_text = std::move(entry->signature);
    update.raw_manifest = std::move(raw_manifest);
    update.extra_headers = checker.extra_headers;
    update.timeout = checker.timeout;
    update.public_keys = checker.public_keys;
    update.bundle_path = checker.bundle_path;
    update.bundle_identifier = checker.bundle_identifier;
    co_return update;
}

}  // namespace update
