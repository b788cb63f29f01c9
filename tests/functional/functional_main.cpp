// The functional-test build of the program: the same shell with the test build values (a
// loopback web-app address and a throwaway release key) and one extra trusted certificate, the
// leaf certificate that the test server presents; its update check trusts the test CA, and it
// asks a stand-in in the build tree (which the tests write) instead of pkexec for
// administrator rights. The certificate's path is fixed at build time; the tests write a fresh
// throwaway certificate there before they start the program. Platform events are printed to
// standard error, one line each, for the tests that check what the host saw:
//   [event] file-drag <enter|over|drop|leave> <x> <y> <path>...   (paths separated by tabs)
//   [event] quit-requested
//   [event] focus <label> <in|out>
// With TANDEMORA_FUNCTIONAL_PAUSE_AT=<step>, an update's installation stops for good at that
// step (the tests end the program with SIGKILL there) after printing
//   [update] paused at <step>
// Pages of tests/functional/pages are also served under the asset scheme, as
// corvane://localhost/functional/<name>, so a test can run a page of the application's own
// (local) origin; every other asset-scheme request goes to the shell's handler.
// No command of the program streams over a channel, so a page of the asset scheme drives one
// through the request
//   corvane://localhost/functional-channel?channel=<channel id>&json=<n>,...&bytes=<n>,...
// which sends the calling page, on that channel, one JSON message for each listed size (a JSON
// string whose text is that many bytes), then one raw message for each listed size (the bytes
// 0, 1, 2, ... wrapping at 256), and drops the channel; it is answered "sent", or with status
// 400 and the reason.

#include "bridge/bridge.h"
#include "bridge/channel.h"
#include "config/assets.h"
#include "formats/url/url.h"
#include "shell/asset_scheme.h"
#include "shell/run.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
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
    } else if (const auto* focus = std::get_if<platform::WindowFocusChanged>(&event)) {
        line = "[event] focus " + focus->label + (focus->focused ? " in" : " out");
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

constexpr std::string_view kChannelRequest = "corvane://localhost/functional-channel?";

std::map<std::string, std::string> query_of(std::string_view query) {
    std::map<std::string, std::string> fields;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view field = query.substr(0, end);
        const auto equals = field.find('=');
        if (equals != std::string_view::npos) {
            fields[std::string(field.substr(0, equals))] =
                formats::url::percent_decode(field.substr(equals + 1));
        }
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    }
    return fields;
}

std::optional<std::vector<std::size_t>> sizes_of(std::string_view list) {
    std::vector<std::size_t> sizes;
    while (!list.empty()) {
        const auto end = list.find(',');
        const std::string_view item = list.substr(0, end);
        std::size_t size = 0;
        auto [rest, error] = std::from_chars(item.data(), item.data() + item.size(), size);
        if (error != std::errc() || rest != item.data() + item.size() || size < 2 || size > (1u << 20))
            return std::nullopt;
        sizes.push_back(size);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return sizes;
}

platform::SchemeResponse plain(int status, std::string text) {
    return platform::SchemeResponse{status, {{"Content-Type", "text/plain"}}, std::move(text)};
}

platform::SchemeResponse stream_on_channel(const std::shared_ptr<bridge::Bridge>& bridge,
                                           const std::string& label, std::uint64_t document,
                                           std::string_view query) {
    auto fields = query_of(query);
    auto callback = bridge::parse_channel_id(fields["channel"]);
    if (!callback) return plain(400, callback.error());
    auto json_sizes = sizes_of(fields["json"]);
    auto byte_sizes = sizes_of(fields["bytes"]);
    if (!json_sizes || !byte_sizes)
        return plain(400, "sizes are numbers from 2 to 1048576, separated by commas");
    // Asked for by the page of the asset scheme, the application's own origin.
    bridge::Channel channel(bridge->channels(), bridge->script_sink(),
                            bridge::PageOfCall{label, document, app::Origin::local()}, *callback);
    for (std::size_t size : *json_sizes) {
        if (auto sent = channel.send_json('"' + std::string(size - 2, 'x') + '"'); !sent)
            return plain(400, sent.error());
    }
    for (std::size_t size : *byte_sizes) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 256);
        if (auto sent = channel.send_bytes(bytes); !sent) return plain(400, sent.error());
    }
    return plain(200, "sent");
}

// Lives for the process: the bridge is handed over before the first window is made.
std::weak_ptr<bridge::Bridge>& page_bridge() {
    static std::weak_ptr<bridge::Bridge> bridge;
    return bridge;
}

void add_local_pages(const app::App& app, platform::WindowDescription& description) {
    auto assets = shell::asset_scheme_handler(app.config_ptr(), app.runtime_ptr(),
                                              config::window_origin(description.url));
    description.schemes.emplace_back(
        std::string(config::kAssetScheme),
        [assets, label = description.label](platform::SchemeRequest request,
                                            platform::SchemeResponder responder) {
            if (auto page = local_page(request.url)) {
                responder.respond(
                    platform::SchemeResponse{200, {{"Content-Type", "text/html"}}, std::move(*page)});
                return;
            }
            if (std::string_view(request.url).starts_with(kChannelRequest)) {
                auto bridge = page_bridge().lock();
                if (!bridge) return responder.respond(plain(500, "the page bridge has ended"));
                responder.respond(
                    stream_on_channel(bridge, label, request.document,
                                      std::string_view(request.url).substr(kChannelRequest.size())));
                return;
            }
            assets(std::move(request), std::move(responder));
        });
}

}  // namespace

int main(int argc, char** argv) {
    shell::RunOptions options;
    options.trusted_certificate =
        platform::TrustedCertificate{TANDEMORA_FUNCTIONAL_CERTIFICATE, TANDEMORA_FUNCTIONAL_HOST};
    options.update_test_ca_file = TANDEMORA_FUNCTIONAL_CA;
    options.update_install_step = pause_at;
    options.update_elevation_program = TANDEMORA_FUNCTIONAL_PKEXEC;
    options.observe_platform_events = print_event;
    options.prepare_window = add_local_pages;
    options.observe_bridge = [](const std::shared_ptr<bridge::Bridge>& bridge) { page_bridge() = bridge; };
    shell::run(std::vector<std::string>(argv, argv + argc), options);
}
