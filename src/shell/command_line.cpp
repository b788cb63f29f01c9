/*
 * Handles the command-line options that print or change something and then end the program. The
 * first argument is looked up in a table; on a match the configuration is built and the option's
 * function runs with the remaining arguments and the two output streams. Its return value becomes
 * the exit status: 0 for success, 1 for a failed operation, 2 for wrong usage. With no match the
 * caller gets no status and carries on with its normal start.
 */
#include "shell/command_line.h"

#include "app/relaunch.h"
#include "config/config.h"
#include "desktop/integration.h"
#include "platform/platform.h"
#include "platform/site_settings.h"

#include <string_view>

namespace shell {
namespace {

struct Output {
    std::FILE* out;
    std::FILE* err;
};

// One option: its name, how it is used, what it does, and the code that does it (given the
// arguments after the option and the configuration record).
struct Option {
    std::string_view name;
    std::string_view usage;
    // Help indents the first line by six spaces; further lines must carry their own six after each
    // line break.
    std::string_view summary;
    int (*run)(std::span<const std::string> rest, const config::Config& config, Output output);
};

// Declared ahead because the table names help() and help() walks the table.
int help(std::span<const std::string>, const config::Config&, Output);

// Arguments after the option are ignored, as in help().
int version(std::span<const std::string>, const config::Config& config, Output output) {
    std::fprintf(output.out, "%s %s\n", config.package.name.c_str(),
                 config.package.version.to_string().c_str());
    return 0;
}

// The option is printed with an explicit length because a string_view need not end in a null
// character.
int usage_error(Output output, std::string_view option, const std::string& text) {
    std::fprintf(output.err, "tandemora-desktop %.*s: %s (see tandemora-desktop --help)\n",
                 static_cast<int>(option.size()), option.data(), text.c_str());
    return 2;
}

// The place of an install: this user's, or every user's below --prefix DIR.
std::optional<desktop::InstallPlace> install_place(std::string_view option, std::span<const std::string> rest,
                                                   Output output, int& status) {
    // `status` is written only on the paths that return no place, so callers read it only then.
    if (rest.empty()) {
        auto place = desktop::InstallPlace::for_user();
        if (!place) {
            std::fprintf(output.err, "tandemora-desktop %.*s: %s\n", static_cast<int>(option.size()),
                         option.data(), place.error().c_str());
            status = 1;
            return std::nullopt;
        }
        return *place;
    }
    // The path is normalised as text, without looking at the disk: `--prefix /opt/../usr` gives
    // /usr. A relative folder, a missing one or an extra argument falls through to the usage
    // error.
    if (rest.size() == 2 && rest[0] == "--prefix" && std::filesystem::path(rest[1]).is_absolute())
        return desktop::InstallPlace::for_all_users(std::filesystem::path(rest[1]).lexically_normal());
    status = usage_error(output, option, "takes nothing, or --prefix and an absolute folder");
    return std::nullopt;
}

// Shared ending of install and uninstall: the error goes to the error stream with status 1, or the
// result's lines go to the output stream with status 0.
int report(std::string_view option, const std::expected<desktop::IntegrationResult, std::string>& result,
           Output output) {
    if (!result) {
        std::fprintf(output.err, "tandemora-desktop %.*s: %s\n", static_cast<int>(option.size()),
                     option.data(), result.error().c_str());
        return 1;
    }
    for (const auto& line : result->lines) std::fprintf(output.out, "%s\n", line.c_str());
    return 0;
}

int install(std::span<const std::string> rest, const config::Config& config, Output output) {
    int status = 0;
    auto place = install_place("--install", rest, output, status);
    if (!place) return status;
    // The bundle to install is the one this process runs from, so a bare executable outside a
    // bundle is refused before anything is installed.
    auto bundle = desktop::bundle_of(app::current_executable());
    if (!bundle) {
        std::fprintf(output.err,
                     "tandemora-desktop --install: %s is not inside an application bundle "
                     "(…/Tandemora.app/Contents/MacOS/); "
                     "run the one in the unpacked release\n",
                     app::current_executable().c_str());
        return 1;
    }
    return report("--install", desktop::install(*bundle, config.identity.identifier, *place), output);
}

int uninstall(std::span<const std::string> rest, const config::Config& config, Output output) {
    int status = 0;
    auto place = install_place("--uninstall", rest, output, status);
    if (!place) return status;
    return report("--uninstall", desktop::uninstall(config.identity.identifier, *place), output);
}

// Listing and forgetting both open the store through here, so they work on the same file, in a
// folder named after the application's identifier.
platform::SiteSettings site_settings(const config::Config& config) {
    return platform::SiteSettings(platform::user_data_directory() / config.identity.identifier /
                                  platform::SiteSettings::kFileName);
}

int site_permissions(std::span<const std::string> rest, const config::Config& config, Output output) {
    if (!rest.empty()) return usage_error(output, "--site-permissions", "takes nothing");
    std::size_t shown = 0;
    for (const auto& setting : site_settings(config).all()) {
        // The store can hold settings that are not permissions; they are neither printed nor
        // counted, so a store with only those still gives the "No site" line.
        if (!platform::is_permission_key(setting.key)) continue;
        // Tab-separated origin, key and value; the origin printed here is the form
        // --forget-site-permissions expects.
        std::fprintf(output.out, "%s\t%s\t%s\n", setting.origin.c_str(), setting.key.c_str(),
                     setting.value.c_str());
        ++shown;
    }
    if (shown == 0) std::fprintf(output.out, "No site has been allowed or blocked anything.\n");
    return 0;
}

int forget_site_permissions(std::span<const std::string> rest, const config::Config& config, Output output) {
    if (rest.size() > 1) return usage_error(output, "--forget-site-permissions", "takes at most one origin");
    const std::string origin = rest.empty() ? "" : rest[0];
    // The same key test as in the listing limits the removal to permission decisions, leaving
    // other settings of the site in place.
    auto forgotten = site_settings(config).forget(origin, platform::is_permission_key);
    if (!forgotten) {
        std::fprintf(output.err, "tandemora-desktop --forget-site-permissions: %s\n",
                     forgotten.error().c_str());
        return 1;
    }
    // The plural follows the count: 1 gives "1 decision", 0 gives "0 decisions". Finding nothing
    // to forget still counts as success.
    std::fprintf(output.out, "Forgot %zu decision%s; the site asks again next time.\n", *forgotten,
                 *forgotten == 1 ? "" : "s");
    return 0;
}

// The order here is the order in the help text. Names are matched whole, so a new option needs
// only an entry and its function.
constexpr Option kOptions[] = {
    {"--help", "--help", "show this text", help},
    {"--version", "--version", "show the version", version},
    {"--install", "--install [--prefix DIR]",
     "add this bundle to the desktop: the applications menu entry, its icons, the handler\n"
     "      of tandemora: links and the command tandemora-desktop; for this user, or with\n"
     "      --prefix for every user below DIR (DIR/share, DIR/bin)",
     install},
    {"--uninstall", "--uninstall [--prefix DIR]",
     "remove what --install wrote (the bundle itself and website data stay)", uninstall},
    {"--site-permissions", "--site-permissions",
     "list what sites were allowed or blocked (notifications, camera, microphone, screen,\n"
     "      location, clipboard)",
     site_permissions},
    {"--forget-site-permissions", "--forget-site-permissions [ORIGIN]",
     "take back those decisions, for ORIGIN (as listed) or for every site: the site asks\n"
     "      again, also in a window already open",
     forget_site_permissions},
};

int help(std::span<const std::string>, const config::Config& config, Output output) {
    const std::string& id = config.identity.identifier;
    std::fprintf(output.out,
                 "Usage: tandemora-desktop [tandemora:LINK...]\n"
                 "%s %s: the Tandemora web application in a desktop window.\n"
                 "One copy runs per user: a later launch hands its links to it and ends.\n\n"
                 "Options:\n",
                 config.package.name.c_str(), config.package.version.to_string().c_str());
    for (const auto& option : kOptions) {
        std::fprintf(output.out, "  %.*s\n      %.*s\n", static_cast<int>(option.usage.size()),
                     option.usage.data(), static_cast<int>(option.summary.size()), option.summary.data());
    }
    // The paths are temporaries, but they live until the end of this full expression, so the
    // c_str() pointers stay valid throughout the call.
    std::fprintf(output.out,
                 "\nWebsite data (cookies, storage): %s\n"
                 "Cache: %s\n"
                 "TANDEMORA_DESKTOP_URL=<address> shows another address for one launch.\n"
                 "The program updates itself in place at start when a newer signed release exists.\n",
                 (platform::user_data_directory() / id).c_str(),
                 (platform::user_cache_directory() / id).c_str());
    return 0;
}

}  // namespace

std::optional<int> run_command_line_option(std::span<const std::string> arguments, std::FILE* out,
                                           std::FILE* err) {
    // The first element is the program's own name, so an option can only be the second.
    // `--version` there returns 0, while a tandemora: link or an unknown option matches no entry
    // and returns nothing.
    if (arguments.size() < 2) return std::nullopt;
    for (const auto& option : kOptions) {
        if (arguments[1] != option.name) continue;
        // Built only after a match, so an ordinary launch does not pay for it here, nor can it
        // fail at this point.
        auto config = config::build_config();
        if (!config) {
            std::fprintf(err, "tandemora-desktop: the configuration record: %s\n",
                         config.error().text.c_str());
            // Differs from the 0, 1 and 2 the options return, so a broken configuration can be
            // told apart.
            return 101;
        }
        // Drops the program name and the option; with exactly two arguments the rest is an empty
        // span, which is valid.
        const int status = option.run(arguments.subspan(2), *config, Output{out, err});
        // Pushes buffered output out before returning, however the caller then ends the process.
        std::fflush(out);
        return status;
    }
    return std::nullopt;
}

}  // namespace shell
