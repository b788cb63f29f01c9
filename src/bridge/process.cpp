/*
 * Builds the service whose two synchronous commands end or restart the program. Exit decodes its
 * code from the invocation before anything else, so a bad one is rejected and the program keeps
 * running; restart reads no arguments.
 */
#include "bridge/process.h"

#include "app/app.h"
#include "app/args.h"
#include "bridge/gate.h"

namespace bridge {

app::Service process_service() {
    app::Service service;
    service.name = "process";
    service.commands.emplace(
        "exit", app::Command{app::Execution::Sync, [](const app::App& app, app::Invocation invocation) {
                                 auto code = app::Args(app::split_command(invocation.command).command,
                                                       invocation.body)
                                                 .get<std::int32_t>("code", app::decode_i32);
                                 if (!code) return invocation.reject(code.error());
                                 // Answering has to come before the exit is asked for, because the
                                 // process may be gone soon after.
                                 invocation.resolve(app::CommandAnswer::value(nullptr));
                                 // When the loop no longer takes the request, nothing else will end the
                                 // process.
                                 if (!app.request_exit(*code)) app.end_process(*code);
                             }});
    service.commands.emplace(
        "restart", app::Command{app::Execution::Sync, [](const app::App& app, app::Invocation invocation) {
                                    // The same order holds here: after the restart call there may
                                    // be no process left to answer from.
                                    invocation.resolve(app::CommandAnswer::value(nullptr));
                                    app.restart();
                                }});
    return service;
}

}  // namespace bridge
