// The functional-test build of the program: the same shell with the test build values (a
// loopback web-app address and a throwaway release key) and one extra trusted certificate, the
// leaf certificate that the test server presents; its update check trusts the test CA, and it
// asks a stand-in in the build tree (which the tests write) instead of pkexec for
// administrator rights. The certificate's path is fixed at build time; the tests write a fresh
// throwaway certificate there before they start the program. Platform events are printed to
// standard error, one line each, for the tests that check what the host saw:
//   [event] file-drag <enter|over|drop|leave> <x> <y> <path>...   (paths separated by tabs)
//   [event] quit-requested
// With TANDEMORA_FUNCTIONAL_PAUSE_AT=<step>, an update's installation stops for good at that
// step (the tests end the program with SIGKILL there) after printing
//   [update] paused at <step>
// Pages of tests/functional/pages are also served under the asset scheme, as
// corvane://localhost/functional/<name>, so a test can run a page of the application's own
// (local) origin; every other asset-scheme request goes to the shell's handler.

#include "config/assets.h"
#include "shell/asset_scheme.h"
#include "shell/run.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <unistd.h>

namespace {

void print_event(const platform::Event& event) {
    std::string line;
    if (const auto* drag = std::get_if<platform::FileDrag>(&event)) {
        static constexpr const char* phases[] = {"enter", "over", "drop", "leave"};
        line = "[event] file-drag " + std::string(phases[static_cast<int>(drag->phase)]) + " " +
               std::to_string(drag->x) + " " + std::to_string(drag->y);
        for (const auto& path : drag->paths) line += "\t" + path;
    } else if (std::holds_alternative<platform::QuitRequested>(event)) {
        line = "[event] quit-requested";
    } else {
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void pause_at(std::string_view step) {
    const char* wanted = std::getenv("TANDEMORA_FUNCTIONAL_PAUSE_AT");
    if (!wanted || step != wanted) return;
    std::fprintf(stderr, "[update] paused at %s\n", wanted);
    std::fflush(stderr);
    for (;;) pause();
}

constexpr std::string_view kLocalPages = "corvane://localhost/functional/";

std::optional<std::string> local_page(std::string_view url) {
    if (!url.starts_with(kLocalPages)) return std::nullopt;
    std::string name(url.substr(kLocalPages.size()));
    name = name.substr(0, name.find_first_of("?#"));
    const bool plain = !name.empty() && name.front() != '.' && std::ranges::all_of(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
    if (!plain) return std::nullopt;
    std::ifstream file(std::string(TANDEMORA_FUNCTIONAL_PAGES) + "/" + name, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void add_local_pages(const app::App& app, platform::WindowDescription& description) {
    auto assets = shell::asset_scheme_handler(app.config_ptr(), app.runtime_ptr(), config::window_origin(description.url));
    description.schemes.emplace_back(
        std::string(config::kAssetScheme), [assets](platform::SchemeRequest request, platform::SchemeResponder responder) {
            if (auto page = local_page(request.url)) {
                responder.respond(platform::SchemeResponse{200, {{"Content-Type", "text/html"}}, std::move(*page)});
                return;
            }
            assets(std::move(request), std::move(responder));
        });
}

}  // namespace

int main(int argc, char** argv) {
    shell::RunOptions options;
    options.trusted_certificate = platform::TrustedCertificate{TANDEMORA_FUNCTIONAL_CERTIFICATE,
                                                               TANDEMORA_FUNCTIONAL_HOST};
    options.update_test_ca_file = TANDEMORA_FUNCTIONAL_CA;
    options.update_install_step = pause_at;
    options.update_elevation_program = TANDEMORA_FUNCTIONAL_PKEXEC;
    options.observe_platform_events = print_event;
    options.prepare_window = add_local_pages;
    shell::run(std::vector<std::string>(argv, argv + argc), options);
}
