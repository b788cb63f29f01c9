#include "update/service.h"

#include "app/app.h"
#include "app/relaunch.h"
#include "base/diagnostic.h"
#include "config/config.h"
#include "runtime/http_client.h"
#include "update/commands.h"
#include "update/elevation.h"
#include "update/new_version.h"
#include "update/release_checker.h"
#include "update/task.h"

#include <memory>

namespace update {
namespace {

// Lives as long as the application; the task, the commands' pieces and the HTTP client they
// share are made once, by the set-up.
struct State {
    std::shared_ptr<runtime::HttpClient> http;
    std::unique_ptr<UpdateTask> task;
    std::shared_ptr<CommandPieces> commands = std::make_shared<CommandPieces>();
};

}  // namespace

app::Service updater_service(std::weak_ptr<app::PageLink> pages, UpdaterOptions options) {
    auto state = std::make_shared<State>();
    state->commands->pages = std::move(pages);
    app::Service service;
    service.name = "updater";
    service.commands = updater_commands(state->commands);
    service.setup = [state,
                     options = std::move(options)](app::App& app) -> std::expected<void, app::AppError> {
        // Endpoints that do not parse, or are not https, stop start-up.
        if (auto settings = read_settings(app.config().service_settings("updater")); !settings) {
            return std::unexpected(app::AppError::service(settings.error().text));
        }
        runtime::HttpClientOptions http_options;
        http_options.test_ca_file = options.test_ca_file;
        state->http = std::make_shared<runtime::HttpClient>(app.runtime(), std::move(http_options));
        TaskPieces pieces;
        pieces.build_checker = [config = app.config_ptr()] {
            return build_checker(*config, checked_program_path(app::current_executable()));
        };
        pieces.http = state->http.get();
        pieces.install_step = options.install_step;
        pieces.elevate = elevate_with_helper(options.elevation_program, app::current_executable());
        // The application owns this service: the task keeps only a weak reference to it.
        pieces.relaunch = [weak = app.weak()](const std::string& new_version) {
            if (auto application = weak.lock()) start_new_version_from_worker(*application, new_version);
        };
        pieces.diagnostic = [](std::string_view text) { base::diagnostic(text); };
        CommandPieces& commands = *state->commands;
        commands.build_checker = pieces.build_checker;
        commands.http = state->http;
        commands.elevate = pieces.elevate;
        commands.install_step = pieces.install_step;
        state->task = std::make_unique<UpdateTask>(std::move(pieces));
        return {};
    };
    // Ready follows the set-up step, which has just opened the main window.
    service.on_event = [state](app::App& app, const app::RunEvent& event) {
        if (std::holds_alternative<app::Ready>(event) && state->task) state->task->start(app.runtime());
    };
    return service;
}

}  // namespace update
