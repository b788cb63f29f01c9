/*
 * Runs the process service's exit and restart commands in an app on a fake platform and compares
 * one log of everything that happens. While the loop runs, a command answers, asks for an exit,
 * and the loop returns the code. Once the platform is detached, the command ends the process
 * through the hooks given to the app. The order in the log is the point: the page has its answer
 * before anything shuts down.
 */
#include "bridge/process.h"

#include "app/app.h"
#include "support/fake_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using test_support::FakePlatform;

// The app is declared last and so destroyed first, while the platform and the log that it refers
// to are still there.
struct ProcessRun {
    FakePlatform fake;
    std::vector<std::string> log;
    std::optional<app::App> application;

    ProcessRun() {
        app::App::Parts parts;
        parts.platform = &fake;
        parts.runtime = std::make_shared<runtime::Runtime>(1);
        parts.start_new_copy = [this](const app::App&) { log.push_back("new copy"); };
        parts.end_process = [this](int status) { log.push_back("end " + std::to_string(status)); };
        app::Service hooks{"hooks"};
        // A service of its own, used only to hear the app's events and note the code of an exit
        // request in the shared log.
        hooks.on_event = [this](app::App&, const app::RunEvent& event) {
            if (const auto* request = std::get_if<app::ExitRequested>(&event)) {
                log.push_back("exit requested " + std::to_string(request->code.value_or(0)));
            }
        };
        application.emplace(std::move(parts),
                            std::vector<app::Service>{std::move(hooks), bridge::process_service()});
    }

    // Runs `command` of the process service as the page would, recording its answer.
    void call(const std::string& command, nlohmann::json body) {
        app::Invocation invocation;
        invocation.command = "plugin:process|" + command;
        invocation.body = std::move(body);
        invocation.responder = app::Responder([this](app::CommandAnswer answer) {
            log.push_back((answer.kind == app::CommandAnswer::Kind::Error ? "error " : "answer ") +
                          answer.data);
        });
        const auto& commands = application->service("process")->commands;
        const auto& found = commands.at(command);
        // A synchronous command is run here by a direct call, so its answer is in the log when
        // call() returns.
        EXPECT_EQ(found.execution, app::Execution::Sync);
        found.handler(*application, std::move(invocation));
    }
};

TEST(Process, ExitAnswersThenEndsTheLoopWithItsCode) {
    ProcessRun run;
    // The step is queued for the loop that run() starts below, so the command finds it running.
    run.fake.then([&] { run.call("exit", {{"code", 3}}); });
    EXPECT_EQ(run.fake.run([] {}), 3);
    EXPECT_THAT(run.log, testing::ElementsAre("answer null", "exit requested 3"));
}

TEST(Process, ExitEndsTheProcessItselfWhenTheLoopIsGone) {
    ProcessRun run;
    // Without a platform there is no loop to stop, so no exit request is logged and the status
    // goes straight to `end_process`, negative values included.
    run.application->detach_platform();
    run.call("exit", {{"code", -2}});
    EXPECT_THAT(run.log, testing::ElementsAre("answer null", "end -2"));
}

TEST(Process, ExitWantsA32BitCode) {
    ProcessRun run;
    run.application->detach_platform();
    run.call("exit", {{"code", "3"}});
    // One more than the largest 32-bit signed value, 2147483647.
    run.call("exit", {{"code", 2147483648LL}});
    run.call("exit", nlohmann::json::object());
    EXPECT_THAT(
        run.log,
        testing::ElementsAre(
            "error \"invalid args `code` for command `exit`: invalid type: string \\\"3\\\", expected i32\"",
            "error \"invalid args `code` for command `exit`: invalid value: integer `2147483648`, expected "
            "i32\"",
            "error \"command exit missing required key code\""));
}

TEST(Process, RestartAnswersThenRestartsThroughTheLoop) {
    ProcessRun run;
    run.fake.then([&] { run.call("restart", nlohmann::json::object()); });
    // A restart leaves the loop with a reserved code, logged below as 2147483647, and the flag on
    // the app records that a restart was asked for.
    EXPECT_EQ(run.fake.run([] {}), app::kRestartExitCode);
    EXPECT_TRUE(run.application->restart_requested());
    EXPECT_THAT(run.log, testing::ElementsAre("answer null", "exit requested 2147483647"));
}

TEST(Process, RestartStartsTheNewCopyAtOnceWhenTheLoopIsGone) {
    ProcessRun run;
    run.application->detach_platform();
    run.call("restart", nlohmann::json::object());
    // The new copy is started before this process ends, and the old one ends with status 0 rather
    // than the restart code.
    EXPECT_THAT(run.log, testing::ElementsAre("answer null", "new copy", "end 0"));
}

}  // namespace
