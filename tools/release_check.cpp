// Checks a release the way the installed program will meet it, with the program's own code and
// the public key compiled into this build: the manifest reads, names this build's version and
// has an entry under both platform keys with an https package URL; the package those entries
// name verifies against its signature; it unpacks under the update's rules into the bundle an
// update would accept: this program's identifier, the manifest's version, an executable that
// is there and runs on this machine (update/bundle_check.h), and what `--install` puts on the
// desktop. scripts/release runs it on what it made before it finishes.
// Usage: tandemora-release-check <latest.json> <package file>
// Prints one line and ends with 0 when everything holds; otherwise the failure, and 1.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include "config/config.h"
#include "desktop/integration.h"
#include "update/bundle_check.h"
#include "update/download.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/release_checker.h"

namespace {

namespace fs = std::filesystem;

int fail(const std::string& text) {
    std::fprintf(stderr, "release check failed: %s\n", text.c_str());
    return 1;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: tandemora-release-check <latest.json> <package file>");
    auto config = config::build_config();
    if (!config) return fail("the configuration record: " + config.error().text);
    auto settings = update::read_settings(config->service_settings("updater"));
    if (!settings) return fail(settings.error().text);

    std::ifstream manifest_file(argv[1]);
    auto json = nlohmann::json::parse(manifest_file, nullptr, false);
    if (json.is_discarded()) return fail(std::string(argv[1]) + " is not JSON");
    auto manifest = update::read_manifest(json);
    if (!manifest) return fail(manifest.error().text);
    if (manifest->version != config->package.version)
        return fail("the manifest's version " + manifest->version.to_string() + " is not this build's " +
                    config->package.version.to_string());

    update::ReleaseChecker checker;
    auto keys = update::platform_keys(checker);
    auto package = read_bytes(argv[2]);
    for (const auto& key : keys) {
        auto entry = update::entry_for(*manifest, {key});
        if (!entry) return fail("no entry for " + key);
        if (auto secure = update::check_package_url(*entry); !secure) return fail(secure.error().text);
        if (fs::path(entry->url).filename() != fs::path(argv[2]).filename())
            return fail("the entry for " + key + " names " + entry->url + ", not " +
                        fs::path(argv[2]).filename().string());
        auto verified = update::verify_package_signature(package, entry->signature, settings->pubkeys);
        if (!verified) return fail(key + ": " + verified.error().text);
    }

    std::string work_template = (fs::temp_directory_path() / "tandemora-release-check-XXXXXX").string();
    if (!::mkdtemp(work_template.data())) return fail("no temporary folder");
    fs::path bundle = fs::path(work_template) / "Tandemora.app";
    fs::create_directory(bundle);
    auto unpacked = update::unpack_package(package, bundle);
    int status = 0;
    if (!unpacked) {
        status = fail(unpacked.error().text);
    } else if (auto checked = update::check_bundle(bundle, {config->identity.identifier, manifest->version});
               !checked) {
        status = fail(checked.error().text);
    } else if (auto missing = desktop::missing_install_files(bundle, config->identity.identifier);
               !missing.empty()) {
        std::string list;
        for (const auto& file : missing) list += (list.empty() ? "" : ", ") + file;
        status = fail("the bundle lacks what tandemora-desktop --install needs: " + list);
    }
    std::error_code ignored;
    fs::remove_all(work_template, ignored);
    if (status == 0)
        std::printf("release %s verifies with this build's key for %s and %s\n",
                    manifest->version.to_string().c_str(), keys[0].c_str(), keys[1].c_str());
    return status;
}
