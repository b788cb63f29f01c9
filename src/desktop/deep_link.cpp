/*
 * Delivers links in the program's URL schemes to the pages as an event, and keeps the latest batch
 * for a page that asks later. Set-up reads the schemes from the configuration; at Ready the
 * launch's arguments are filtered by them and posted back to the application as an Opened event.
 * Opened, from whichever launch, is then emitted and stored, and get_current answers from that
 * store. The hooks and get_current share one State through a shared_ptr, so set-up has to run
 * before Ready for the schemes to be there.
 */
#include "desktop/deep_link.h"
#include "base/ascii.h"

#include "app/args.h"
#include "app/page_link.h"
#include "config/config.h"
#include "formats/url/url.h"
#include "runtime/log.h"

#include <algorithm>
#include <mutex>

namespace desktop {
namespace {

constexpr std::string_view kUnsupported = "unsupported platform";

using base::ascii_lower;

// Folds the argument's characters but not the scheme's, so `scheme` must already be lower-case, as
// desktop_schemes returns it. The size test keeps the index of the colon in range: for "abc",
// "ABC:x" and "abc:" match, while "abc" and "abcd:x" do not.
bool starts_with_scheme(std::string_view argument, std::string_view scheme) {
    if (argument.size() <= scheme.size() || argument[scheme.size()] != ':') return false;
    return std::equal(scheme.begin(), scheme.end(), argument.begin(),
                      [](char s, char a) { return s == ascii_lower(a); });
}

// The service's state, shared by its commands (on runtime workers) and its hook (main thread).
struct State {
    // Weak, so the service does not keep the bridge alive. Once it is gone on_opened skips the
    // emit but still stores the batch.
    std::weak_ptr<app::PageLink> pages;
    // Filled by set-up and read at Ready, outside the mutex; lower-case, as starts_with_scheme
    // needs.
    std::vector<std::string> schemes;
    // Guards `current`; taken alone, only to copy or replace it.
    std::mutex mutex;
    // Unset until the first Opened event, which get_current reports as null; after that an array,
    // possibly an empty one.
    std::optional<std::vector<std::string>> current;
};

void on_opened(State& state, const app::Opened& opened) {
    nlohmann::json payload = opened.urls;
    if (auto pages = state.pages.lock()) {
        if (auto sent = pages->emit(kNewUrlEvent, payload); !sent) {
            runtime::log(runtime::LogLevel::Debug, "deep-link: emitting the links failed: " + sent.error());
        }
    }
    // Locked after the emit, so the bridge's code does not run under the mutex. The batch replaces
    // the earlier one; links do not pile up.
    std::lock_guard lock(state.mutex);
    state.current = opened.urls;
}

app::Command get_current(std::shared_ptr<State> state) {
    return app::Command{app::Execution::Async, [state](const app::App&, app::Invocation invocation) {
                            nlohmann::json answer = nullptr;
                            {
                                // The inner block ends the lock before the answer is resolved.
                                std::lock_guard lock(state->mutex);
                                if (state->current) answer = *state->current;
                            }
                            invocation.resolve(app::CommandAnswer::value(answer));
                        }};
}

// Registering a scheme at run time is the desktop entry's business on this system.
app::Command unsupported() {
    return app::Command{app::Execution::Async, [](const app::App&, app::Invocation invocation) {
                            app::Args args(app::split_command(invocation.command).command, invocation.body);
                            // The argument is checked first, so a call without a readable
                            // `protocol` is rejected with that error and not with the platform's.
                            if (auto protocol = args.get<std::string>("protocol", app::decode_string);
                                !protocol) {
                                invocation.reject(protocol.error());
                                return;
                            }
                            invocation.reject(kUnsupported);
                        }};
}

}  // namespace

// Settings that are missing or of another type at any level give an empty list, not an error:
// ["Foo", 3, ""] yields just "foo".
std::vector<std::string> desktop_schemes(const config::Config& config) {
    std::vector<std::string> schemes;
    const nlohmann::json* settings = config.service_settings("deep-link");
    if (!settings || !settings->is_object()) return schemes;
    auto desktop = settings->find("desktop");
    if (desktop == settings->end() || !desktop->is_object()) return schemes;
    auto list = desktop->find("schemes");
    if (list == desktop->end() || !list->is_array()) return schemes;
    for (const auto& scheme : *list) {
        if (!scheme.is_string()) continue;
        std::string name = scheme.get<std::string>();
        std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
        // An empty scheme would match every argument that begins with ":".
        if (!name.empty()) schemes.push_back(std::move(name));
    }
    return schemes;
}

std::optional<std::vector<std::string>> links_in(std::span<const std::string> arguments,
                                                 std::span<const std::string> schemes) {
    std::optional<std::vector<std::string>> links;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        bool is_link = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& scheme) {
            return starts_with_scheme(argument, scheme);
        });
        if (!is_link) continue;
        // Set before parsing, so a link that fails to parse still gives an empty batch, which the
        // Ready hook delivers, and not "no links".
        if (!links) links.emplace();
        if (auto url = formats::url::parse(argument)) links->push_back(url->href());
    }
    return links;
}

app::Service deep_link_service(std::weak_ptr<app::PageLink> pages) {
    auto state = std::make_shared<State>();
    state->pages = std::move(pages);
    app::Service service;
    service.name = "deep-link";
    service.setup = [state](app::App& app) -> std::expected<void, app::AppError> {
        state->schemes = desktop_schemes(app.config());
        return {};
    };
    service.on_event = [state](app::App& app, const app::RunEvent& event) {
        if (const auto* opened = std::get_if<app::Opened>(&event)) {
            on_opened(*state, *opened);
        } else if (std::holds_alternative<app::Ready>(event)) {
            // The set-up step has just opened the main window; the launch's own links follow
            // as their own event, after Ready has reached every service.
            auto links = links_in(app.arguments(), state->schemes);
            if (!links) return;
            app.post([links = std::move(*links)](
                         app::App& application) { application.deliver(app::Opened{links}); },
                     [] {
                         runtime::log(runtime::LogLevel::Debug,
                                      "deep-link: the launch's links came after the end");
                     });
        }
    };
    service.commands.emplace("get_current", get_current(state));
    service.commands.emplace("register", unsupported());
    service.commands.emplace("unregister", unsupported());
    service.commands.emplace("is_registered", unsupported());
    return service;
}

}  // namespace desktop
