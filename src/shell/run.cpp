#include "shell/run.h"

#include "app/relaunch.h"
#include "bridge/bridge.h"
#include "bridge/opener.h"
#include "bridge/process.h"
#include "bridge/services.h"
#include "config/build_values.h"
#include "config/config.h"
#include "config/identifier.h"
#include "desktop/deep_link.h"
#include "desktop/integration.h"
#include "desktop/single_instance.h"
#include "shell/asset_scheme.h"
#include "shell/command_line.h"
#include "shell/config_thread.h"
#include "shell/default_menu.h"
#include "shell/lifecycle.h"
#include "shell/main_window.h"
#include "shell/resources/welcome_notice_js.h"
#include "update/elevation.h"
#include "update/service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>

#include <unistd.h>

namespace shell {
namespace {

std::expected<std::shared_ptr<const config::Config>, app::AppError> build_config_record() {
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

[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    // Workers may still be running or parked; nothing of ours runs after this.
    _exit(status);
}

Lifecycle product_lifecycle(std::vector<std::string> arguments, const RunOptions& options,
                            std::optional<desktop::Claim> passed_claim) {
    Lifecycle lifecycle;
    lifecycle.build_config = build_config_record;
    // Lives for the rest of the process: the service and the claim share it.
    auto single_instance = std::make_shared<desktop::SingleInstance>(desktop::bring_to_front_and_open_links);
    auto passed = std::make_shared<std::optional<desktop::Claim>>(std::move(passed_claim));
    lifecycle.before_platform = [single_instance, arguments, passed](const config::Config& config) {
        // The launcher's claim, when it was made for this identifier; else this copy claims.
        if (*passed && (*passed)->path == desktop::socket_path(config.identity.identifier)) {
            single_instance->adopt(std::move(**passed));
            return std::optional<int>();
        }
        return single_instance->claim(config.identity.identifier, arguments);
    };
    lifecycle.create_platform = [options](const config::Config* config) {
        const auto& identifier = config->identity.identifier;
        platform::PlatformOptions platform_options;
        platform_options.application_name = config->package.name;
        platform_options.application_id = identifier;
        const auto& icon = config->default_window_icon;
        if (!icon.rgba.empty()) {
            platform_options.icon =
                platform::Icon{icon.rgba, static_cast<int>(icon.width), static_cast<int>(icon.height)};
        }
        platform_options.data_directory = platform::user_data_directory() / identifier;
        platform_options.cache_directory = platform::user_cache_directory() / identifier;
        platform_options.trusted_certificate = options.trusted_certificate;
        if (auto url = resolve_app_url(std::getenv(kUrlOverrideVariable), config::build_values::app_url()))
            platform_options.first_page_host = url->hostname();
        return platform::create_platform(std::move(platform_options));
    };
    auto bridge = std::make_shared<bridge::Bridge>();
    if (options.observe_bridge) options.observe_bridge(bridge);
    // The program's own services, in their fixed order.
    lifecycle.builder.service(single_instance->service());
    lifecycle.builder.service(desktop::deep_link_service(bridge));
    lifecycle.builder.service(bridge::opener_service(bridge));
    update::UpdaterOptions updater;
    updater.test_ca_file = options.update_test_ca_file;
    updater.install_step = options.update_install_step;
    if (options.update_elevation_program) updater.elevation_program = *options.update_elevation_program;
    lifecycle.builder.service(update::updater_service(bridge, std::move(updater)));
    lifecycle.builder.service(bridge::process_service());
    lifecycle.builder.setup([](app::App& app) {
        const auto& script = resources::welcome_notice_js;
        return setup_main_window(app, config::build_values::app_url(),
                                 std::string(script.begin(), script.end()));
    });
    auto menu = [](const app::App& app) {
        const auto& config = app.config();
        return default_menu(config.package.name, config.package.version.to_string(), config.bundle.copyright,
                            config.bundle.publisher);
    };
    lifecycle.menu = menu;
    // `menu|create_default` answers the same menu.
    lifecycle.shell_services = bridge::shell_services(bridge, menu);
    lifecycle.prepare_window = [bridge, before = options.prepare_window](
                                   const app::App& app, platform::WindowDescription& description) {
        if (before) before(app, description);
        add_asset_scheme(app, description);
        bridge->prepare_window(app, description);
    };
    lifecycle.on_platform_event = [bridge](const app::App& app, const platform::Event& event) {
        bridge->on_platform_event(app, event);
    };
    lifecycle.arguments = std::move(arguments);
    lifecycle.start_new_copy = [](const app::App& app) {
        app::start_new_copy(app::current_executable(), app.arguments());
    };
    lifecycle.end_process = end_process;
    lifecycle.observe_platform_events = options.observe_platform_events;
    return lifecycle;
}

// The administrator's helper of an update (update/elevation.h): no window, no services.
[[noreturn]] void run_update_helper(const std::vector<std::string>& arguments, const RunOptions& options) {
    auto config = build_config_record();
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().text.c_str());
        end_process(1);
    }
    end_process(
        update::run_update_helper(std::span(arguments).subspan(2), **config, options.update_install_step));
}

}  // namespace

void run(std::vector<std::string> arguments, const RunOptions& options) {
    // First, while this is the only thread: the variable is removed from the environment.
    auto passed_claim = desktop::take_passed_claim(config::kIdentifier);
    if (arguments.size() > 1 && arguments[1] == update::kHelperFlag) run_update_helper(arguments, options);
    // --help, --install and the like are answered here, before the guard or the display.
    if (auto status = run_command_line_option(arguments, stdout, stderr)) end_process(*status);
    // A peer that hangs up (a socket, a pipe) gives an error to the write, not the end of the
    // program.
    std::signal(SIGPIPE, SIG_IGN);
    // Read now: after an update has replaced the file, the link names the new executable.
    (void)app::current_executable();
    // The first start after an update: this user's menu entry takes the new bundle's.
    if (auto bundle = desktop::bundle_of(app::current_executable())) {
        if (auto place = desktop::InstallPlace::for_user())
            (void)desktop::refresh_desktop_entry(*bundle, config::kIdentifier, *place);
    }
    end_process(
        run_lifecycle(product_lifecycle(std::move(arguments), options, std::move(passed_claim)), stderr));
}

}  // namespace shell
