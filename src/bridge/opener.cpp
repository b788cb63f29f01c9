/*
 * Lets a page open URLs and paths with a default or named application, and reveal files in the
 * file manager. An open request gathers the scope entries its grants carry, resolves a path to the
 * file it names, and goes to a launcher only if opener_scope_allows agrees. With a named
 * application, the answer waits until the launcher process ends; the default route answers at
 * once. Revealing takes a separate way: paths are resolved first, then the main loop makes the
 * call and its callback answers. Each invocation is moved along with the work, so whichever step
 * finishes last can answer it.
 */
#include "bridge/opener.h"
#include "base/system.h"
#include "base/try.h"

#include "app/args.h"
#include "bridge/resources/opener_init_js.h"
#include "config/config.h"
#include "platform/launcher.h"

#include <asio/posix/stream_descriptor.hpp>

#include <fnmatch.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace bridge {
namespace {

// Opener errors, as the page sees them.
constexpr std::string_view kNotSupported = "API not supported on the current platform";
constexpr std::string_view kConversionFailed = "Failed to convert path to file:// url";
// A named application that means "no application": open as if none was named.
constexpr std::string_view kInAppBrowser = "inAppBrowser";

// The caller passes the target as the page wrote it, so the message does not show the resolved
// path.
std::string refusal(OpenerScopeEntry::Kind kind, std::string_view target,
                    const std::optional<std::string>& with) {
    std::string text =
        std::string("Not allowed to open ") + (kind == OpenerScopeEntry::Kind::Url ? "url " : "path ");
    text += target;
    if (with) text += " with " + *with;
    return text;
}

std::string launcher_failure(std::string_view command, int status) {
    return "Launcher " + std::string(command) + " failed with " + platform::describe_wait_status(status);
}

app::Args args_of(const app::Invocation& invocation) {
    return app::Args(app::split_command(invocation.command).command, invocation.body);
}

// The scopes this call was given: its grants' command scopes and the service's global scope,
// allow lists together and deny lists together. The gate decodes each scope once.
std::expected<OpenerScope, Error> scope_of(const Bridge& bridge, const app::Invocation& invocation) {
    auto scopes = TRY(bridge.gate().scopes<decode_opener_scope_entry>(invocation.allowed_by, "opener"));
    // The command's own lists are moved and the global ones copied in behind them. Their order
    // does not affect the verdict, because opener_scope_allows goes through the deny list before
    // it looks at the allow list.
    OpenerScope scope{std::move(scopes.command.allow), std::move(scopes.command.deny)};
    scope.allow.insert(scope.allow.end(), scopes.global.allow.begin(), scopes.global.allow.end());
    scope.deny.insert(scope.deny.end(), scopes.global.deny.begin(), scopes.global.deny.end());
    return scope;
}

// Only an absolute path is accepted from the environment; an unset, empty or relative value gives
// the fallback.
std::string environment_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value == '/' ? std::string(value) : fallback;
}

// A leading "$NAME" of a path pattern, replaced by that base directory; nothing for a name we
// do not know, so such an entry matches no path.
std::optional<std::string> expand_base_directory(std::string_view pattern, const std::string& identifier) {
    if (!pattern.starts_with('$')) return std::string(pattern);
    const auto end = pattern.find('/');
    const std::string_view name =
        pattern.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    const std::string rest(end == std::string_view::npos ? std::string_view() : pattern.substr(end));
    const std::string home = environment_or("HOME", "");
    // The other directories default to places under the home directory, so without one no "$"
    // pattern is expanded, not even "$TEMP".
    if (home.empty()) return std::nullopt;
    const std::string data = environment_or("XDG_DATA_HOME", home + "/.local/share");
    const std::string config = environment_or("XDG_CONFIG_HOME", home + "/.config");
    const std::string cache = environment_or("XDG_CACHE_HOME", home + "/.cache");
    std::error_code error;
    const std::string temp = std::filesystem::temp_directory_path(error).string();
    const std::pair<std::string_view, std::string> table[] = {
        {"HOME", home},
        {"DATA", data},
        {"LOCALDATA", data},
        {"CONFIG", config},
        {"CACHE", cache},
        {"TEMP", error ? std::string() : temp},
        {"APPDATA", data + "/" + identifier},
        {"APPLOCALDATA", data + "/" + identifier},
        {"APPCONFIG", config + "/" + identifier},
        {"APPCACHE", cache + "/" + identifier},
    };
    for (const auto& [known, directory] : table) {
        // An empty directory must count as unknown: otherwise "$TEMP/x" would turn into "/x", a
        // pattern at the file system root. Names must match in full and in upper case.
        if (known == name && !directory.empty()) return directory + rest;
    }
    return std::nullopt;
}

// Waits for the application launcher without holding a worker: the wait ends when the
// launcher does, or is dropped with the runtime at shut-down.
void answer_when_ended(runtime::Runtime& runtime, platform::ApplicationLaunch launch,
                       app::Invocation invocation) {
    // The stream descriptor closes the descriptor it is given, while the launch keeps its own.
    // Duplicating gives each one to close.
    const int fd = ::dup(launch.child.descriptor());
    if (fd < 0) return invocation.reject(base::os_error_text(errno));
    auto descriptor = std::make_shared<asio::posix::stream_descriptor>(runtime.executor(), fd);
    struct Pending {
        platform::ApplicationLaunch launch;
        app::Invocation invocation;
    };
    auto pending = std::make_shared<Pending>(Pending{std::move(launch), std::move(invocation)});
    // The handler holds both the descriptor and the pending launch, which keeps them alive until
    // it runs or is discarded. Waiting for readability reads nothing; the exit status comes from
    // reap.
    descriptor->async_wait(
        asio::posix::stream_descriptor::wait_read, [descriptor, pending](const asio::error_code& error) {
            if (error) return pending->invocation.reject(error.message());
            auto status = pending->launch.child.reap();
            if (!status)
                return pending->invocation.reject("the launcher " + pending->launch.command +
                                                  " could not be waited for");
            // The page's call succeeds only on a zero wait status; another value is turned into
            // text by launcher_failure.
            if (*status != 0)
                return pending->invocation.reject(launcher_failure(pending->launch.command, *status));
            pending->invocation.resolve(app::CommandAnswer::value(nullptr));
        });
}

// open_url and open_path: the scope check, then the launcher.
app::Command open_command(std::weak_ptr<Bridge> weak, OpenerScopeEntry::Kind kind) {
    return app::Command{app::Execution::Async,
                        [weak = std::move(weak), kind](const app::App& app, app::Invocation invocation) {
                            auto bridge = weak.lock();
                            // The command holds the bridge weakly, so a call can arrive after it
                            // has gone and still needs an answer.
                            if (!bridge) return invocation.reject(app::kPagesEnded);
                            const app::Args args = args_of(invocation);
                            auto target = args.get<std::string>(
                                kind == OpenerScopeEntry::Kind::Url ? "url" : "path", app::decode_string);
                            if (!target) return invocation.reject(target.error());
                            auto with = args.get_optional<std::string>("with", app::decode_string);
                            if (!with) return invocation.reject(with.error());
                            auto scope = scope_of(*bridge, invocation);
                            if (!scope) return invocation.reject(scope.error().text);

                            // A path is matched, and opened, as the file it names: "..", "." and symbolic
                            // links are resolved, so no pattern can be escaped by them.
                            std::string subject = *target;
                            if (kind == OpenerScopeEntry::Kind::Path) {
                                std::error_code error;
                                auto absolute = std::filesystem::absolute(*target, error);
                                if (error) return invocation.reject(base::os_error_text(error.value()));
                                // Unlike canonical, this accepts a path whose last parts do not
                                // exist, so a missing file gets past this step and is matched by
                                // its would-be location.
                                auto resolved = std::filesystem::weakly_canonical(absolute, error);
                                if (error) return invocation.reject(base::os_error_text(error.value()));
                                subject = resolved.string();
                            }
                            const std::string identifier = app.config().identity.identifier;
                            // Captures the identifier by reference, which is enough because the
                            // scope check runs before this call returns.
                            auto expand = [&identifier](std::string_view pattern) {
                                return expand_base_directory(pattern, identifier);
                            };
                            if (!opener_scope_allows(*scope, kind, subject, *with, expand)) {
                                return invocation.reject(refusal(kind, *target, *with));
                            }

                            // The scope check above has already seen the name as given.
                            // "inAppBrowser" therefore needs an entry whose app is true or that
                            // very name, even though it then opens like a call naming none.
                            const bool named = with->has_value() && **with != kInAppBrowser;
                            if (!named) {
                                auto opened = platform::open_with_default_application(subject);
                                if (!opened) return invocation.reject(opened.error());
                                return invocation.resolve(app::CommandAnswer::value(nullptr));
                            }
                            auto launch = platform::open_with_application(**with, subject);
                            if (!launch) return invocation.reject(launch.error());
                            // Ownership of the invocation passes on here, so nothing after this
                            // may answer it.
                            answer_when_ended(app.runtime(), std::move(*launch), std::move(invocation));
                        }};
}

// Resolves the whole list before showing anything, so one bad path rejects the call and no item is
// revealed.
app::Command reveal_command() {
    return app::Command{
        app::Execution::Async, [](const app::App& app, app::Invocation invocation) {
            auto paths = args_of(invocation).get<std::vector<std::string>>("paths", app::decode_strings);
            if (!paths) return invocation.reject(paths.error());
            std::vector<std::filesystem::path> items;
            for (const auto& path : *paths) {
                std::error_code error;
                // canonical requires the path to exist, which suits an item that is to be shown in
                // its folder.
                auto canonical = std::filesystem::canonical(path, error);
                if (error) return invocation.reject(base::os_error_text(error.value()));
                // The root directory has no containing folder in which it could be shown.
                if (canonical == canonical.root_path())
                    return invocation.reject("Path doesn't have a parent: " + canonical.string());
                items.push_back(std::move(canonical));
            }
            // An empty list counts as success and skips the bus call.
            if (items.empty()) return invocation.resolve(app::CommandAnswer::value(nullptr));
            // The bus call belongs to the main loop. A task the loop drops takes the invocation
            // with it, whose responder then answers.
            auto shared = std::make_shared<app::Invocation>(std::move(invocation));
            // Both this task and the callback inside it need the invocation, and the callback may
            // outlive the task, so they share it.
            app.post([shared, items = std::move(items)](app::App&) {
                platform::show_items_in_file_manager(
                    items, [shared](std::expected<void, platform::RevealError> shown) {
                        if (shown) return shared->resolve(app::CommandAnswer::value(nullptr));
                        switch (shown.error().kind) {
                            case platform::RevealErrorKind::NotSupported:
                                return shared->reject(kNotSupported);
                            case platform::RevealErrorKind::Conversion:
                                return shared->reject(kConversionFailed);
                            case platform::RevealErrorKind::System:
                                return shared->reject(shown.error().text);
                        }
                    });
            });
        }};
}

}  // namespace

// Turns one JSON scope entry into its typed form, or answers with the reason it is refused. The
// accepted shape is checked by type, not just by key.
std::expected<OpenerScopeEntry, std::string> decode_opener_scope_entry(const nlohmann::json& value) {
    constexpr std::string_view kShape =
        "an opener scope entry is {\"url\" or \"path\": <pattern>, \"app\"?: <boolean or name>}";
    if (!value.is_object())
        return std::unexpected("invalid type: " + app::describe_json(value) + ", expected " +
                               std::string(kShape));
    OpenerScopeEntry entry;
    const auto url = value.find("url");
    const auto path = value.find("path");
    // A string "url" wins when both keys are given. A "url" of another type is passed over if
    // "path" is a string.
    if (url != value.end() && url->is_string()) {
        entry.kind = OpenerScopeEntry::Kind::Url;
        entry.pattern = url->get<std::string>();
    } else if (path != value.end() && path->is_string()) {
        entry.kind = OpenerScopeEntry::Kind::Path;
        entry.pattern = path->get<std::string>();
    } else {
        return std::unexpected(std::string(kShape));
    }
    const auto application = value.find("app");
    // Absent and null mean the same: the entry covers calls that name no application. This differs
    // from false, which application_rule_holds never accepts.
    if (application == value.end() || application->is_null()) {
        entry.application = std::monostate{};
    } else if (application->is_boolean()) {
        entry.application = application->get<bool>();
    } else if (application->is_string()) {
        entry.application = application->get<std::string>();
    } else {
        return std::unexpected("invalid type: " + app::describe_json(*application) + ", expected " +
                               std::string(kShape));
    }
    return entry;
}

bool wildcard_matches(std::string_view pattern, std::string_view text) {
    // fnmatch wants terminated strings; an embedded NUL would cut either short, so it never
    // matches.
    if (pattern.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos)
        return false;
    const std::string p(pattern), t(text);
    return ::fnmatch(p.c_str(), t.c_str(), 0) == 0;
}

// No rule needs a call without an application, true accepts a call with or without one, false
// accepts neither, and a name must be equal, case included.
bool application_rule_holds(const OpenerScopeEntry::Application& rule,
                            const std::optional<std::string>& with) {
    if (std::holds_alternative<std::monostate>(rule)) return !with;
    if (const auto* any = std::get_if<bool>(&rule)) return *any;
    return with && *with == std::get<std::string>(rule);
}

// Deny entries are tried first, so a match there outweighs every allow entry. A target matching
// nothing is refused, which makes an empty scope refuse everything.
bool opener_scope_allows(const OpenerScope& scope, OpenerScopeEntry::Kind kind, std::string_view target,
                         const std::optional<std::string>& with,
                         const std::function<std::optional<std::string>(std::string_view)>& expand) {
    auto matches = [&](const OpenerScopeEntry& entry) {
        // The application rule narrows deny entries as well: one without "app" applies to calls
        // naming no application, while "app": true covers both.
        if (entry.kind != kind || !application_rule_holds(entry.application, with)) return false;
        // URL patterns are matched as written, so "$" has no special meaning in them. An empty
        // expand function leaves path patterns unexpanded too.
        if (kind == OpenerScopeEntry::Kind::Url || !expand) return wildcard_matches(entry.pattern, target);
        auto pattern = expand(entry.pattern);
        return pattern && wildcard_matches(*pattern, target);
    };
    for (const auto& entry : scope.deny) {
        if (matches(entry)) return false;
    }
    for (const auto& entry : scope.allow) {
        if (matches(entry)) return true;
    }
    return false;
}

app::Service opener_service(const std::shared_ptr<Bridge>& bridge) {
    // The open commands keep this weak pointer, so the service does not prolong the bridge's life.
    // Revealing does not use the bridge at all.
    std::weak_ptr<Bridge> weak = bridge;
    app::Service service;
    service.name = "opener";
    service.page_script = text_of(resources::opener_init_js);
    service.commands.emplace("open_url", open_command(weak, OpenerScopeEntry::Kind::Url));
    service.commands.emplace("open_path", open_command(weak, OpenerScopeEntry::Kind::Path));
    service.commands.emplace("reveal_item_in_dir", reveal_command());
    return service;
}

}  // namespace bridge
