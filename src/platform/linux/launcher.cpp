/*
 * Hands a target to a desktop helper program. The default application is started detached, so the
 * caller learns only whether the helper could be started; for a named application the caller
 * receives the child process and the text of its command.
 */
#include "platform/launcher.h"
#include "base/try.h"

namespace platform {
namespace {

constexpr std::string_view kDefaultLauncher = "/usr/bin/xdg-open";
constexpr std::string_view kApplicationLauncher = "/usr/bin/gtk-launch";

}  // namespace

std::expected<void, std::string> open_with_default_application(std::string_view target) {
    // Refused here because no "--" is passed to xdg-open.
    if (target.starts_with('-')) {
        return std::unexpected("xdg-open cannot open \"" + std::string(target) +
                               "\": it would be read as an option");
    }
    return spawn_detached(kDefaultLauncher, {std::string(target)});
}

std::expected<ApplicationLaunch, std::string> open_with_application(std::string_view application,
                                                                    std::string_view target) {
    // "--" ends gtk-launch's options, so neither value can be read as one.
    std::vector<std::string> arguments{"--", std::string(application), std::string(target)};
    auto child = TRY(spawn_process(kApplicationLauncher, arguments, Streams::Null));
    std::string command = std::filesystem::path(kApplicationLauncher).filename().string();
    // Joined without quoting, so an argument with spaces looks like several.
    for (const auto& argument : arguments) command += " " + argument;
    return ApplicationLaunch{std::move(child), std::move(command)};
}

}  // namespace platform
