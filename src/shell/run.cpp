#include "shell/run.h"

#include "config/build_values.h"
#include "config/config.h"
#include "shell/asset_scheme.h"
#include "shell/config_thread.h"
#include "shell/default_menu.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/restart.h"

#include <cstdio>
#include <cstdlib>
#include <span>

namespace resources {
extern const std::span<const unsigned char> welcome_notice_js;
}

namespace shell {
namespace {

std::expected<std::shared_ptr<const config::Config>, ShellError> build_config_record() {
    std::shared_ptr<const config::Config> record;
    auto built = run_on_config_thread([&] {
        auto config = config::build_config();
        if (!config) return false;
        record = std::make_shared<const config::Config>(std::move(*config));
        return true;
    });
    if (!built) return std::unexpected(built.error());
    return record;
}

Lifecycle product_lifecycle(const RunOptions& options) {
    Lifecycle lifecycle;
    lifecycle.build_config = build_config_record;
    lifecycle.create_platform = [options](const config::Config* config) {
        const auto& identifier = config->identity.identifier;
        platform::PlatformOptions platform_options;
        platform_options.application_name = config->package.name;
        const auto& icon = config->default_window_icon;
        if (!icon.rgba.empty()) {
            platform_options.icon = platform::Icon{icon.rgba, static_cast<int>(icon.width), static_cast<int>(icon.height)};
        }
        platform_options.data_directory = platform::user_data_directory() / identifier;
        platform_options.cache_directory = platform::user_cache_directory() / identifier;
        platform_options.trusted_certificate = options.trusted_certificate;
        return platform::create_platform(std::move(platform_options));
    };
    // The program's own services register here, in their fixed order, as they are built.
    lifecycle.builder.setup([](App& app) {
        const auto& script = resources::welcome_notice_js;
        return setup_main_window(app, config::build_values::app_url(), std::string(script.begin(), script.end()));
    });
    lifecycle.menu = [](const App& app) {
        const auto& config = app.config();
        return default_menu(config.package.name, config.package.version.to_string(), config.bundle.copyright,
                            config.bundle.publisher);
    };
    lifecycle.prepare_window = add_asset_scheme;
    lifecycle.executable = current_executable();
    lifecycle.relaunch = relaunch;
    lifecycle.observe_platform_events = options.observe_platform_events;
    return lifecycle;
}

}  // namespace

void run(const RunOptions& options) {
    int status = run_lifecycle(product_lifecycle(options), stderr);
    std::fflush(nullptr);
    std::exit(status);
}

}  // namespace shell
