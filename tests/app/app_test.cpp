/*
 * Tests the application object and its parts against a FakePlatform: posted tasks, restarts,
 * windows, services, responders and the resource table. The tests mostly let callbacks write to a
 * local log or list, then compare its order or size. Where several threads take part, they are
 * joined before the results are read. Inner blocks end objects' lives early, so that what their
 * destructors do is part of what is checked.
 */
#include "app/app.h"
#include "app/builder.h"
#include "support/fake_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

using app::App;
using app::CommandAnswer;
using app::Responder;
using test_support::FakePlatform;

// Sets the platform and runtime and keeps the other parts the caller filled in. The platform is
// passed as a plain pointer, so each test declares its fake before the app and thereby destroys it
// after.
App make_app(FakePlatform& fake, App::Parts extra = {}) {
    extra.platform = &fake;
    extra.runtime = std::make_shared<runtime::Runtime>(2);
    return App(std::move(extra), {});
}

// A posted task either runs or its owner hears that it was dropped: before the loop, while
// it runs, and after it has stopped.
TEST(Post, EveryTaskRunsOrIsReportedDropped) {
    FakePlatform fake;
    App app = make_app(fake);
    std::vector<std::string> log;
    auto post = [&](std::string name) {
        // Just one of the two callbacks should write, so the log shows both the fate and the order
        // of each task. `name` is copied because the callbacks can run after this lambda has
        // returned.
        return app.post([&log, name](App&) { log.push_back(name + " ran"); },
                        [&log, name] { log.push_back(name + " dropped"); });
    };
    EXPECT_TRUE(post("before the loop"));
    fake.then([&] {
        EXPECT_TRUE(app.post([&](App&) {
            log.push_back("inside the loop ran");
            fake.request_exit(0);
            // Queued behind the exit: the loop ends first and discards it.
            EXPECT_TRUE(post("behind the exit"));
        }));
    });
    fake.run([] {});
    // A refused post has already reported its drop, which is why the fourth entry is there without
    // another loop run. "behind the exit" was accepted with true and dropped later, so true does
    // not promise that a task will run.
    EXPECT_FALSE(post("after the loop"));
    EXPECT_THAT(log, testing::ElementsAre("before the loop ran", "inside the loop ran",
                                          "behind the exit dropped", "after the loop dropped"));
}

TEST(Post, ADetachedPlatformDropsLaterPostsAndExitRequests) {
    FakePlatform fake;
    App app = make_app(fake);
    app.detach_platform();
    bool dropped = false;
    // The flag is read straight after the call and no loop runs, so the drop callback has to run
    // before post returns.
    EXPECT_FALSE(app.post([](App&) {}, [&] { dropped = true; }));
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(app.request_exit(3));
}

// When the exit request of a restart cannot be posted, the new copy starts at once.
TEST(Restart, FallsBackToStartingTheNewCopyAtOnce) {
    struct Case {
        const char* name;
        bool detached;
        std::function<void(const App&)> act;
    };
    // The first two cases have no platform left to take an exit request. The third keeps its
    // platform but calls from the main thread, and the same direct start is expected.
    const Case cases[] = {
        {"restart, loop gone", true, [](const App& app) { app.restart(); }},
        {"relaunch from a worker, loop gone", true,
         [](const App& app) { std::thread([app] { app.relaunch(); }).join(); }},
        {"relaunch on the main thread", false, [](const App& app) { app.relaunch(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        FakePlatform fake;
        App::Parts parts;
        // These replacements record the calls, so the test process neither starts a copy nor ends
        // itself.
        parts.start_new_copy = [&](const App&) { log.push_back("new copy"); };
        parts.end_process = [&](int status) { log.push_back("end " + std::to_string(status)); };
        App app = make_app(fake, std::move(parts));
        if (c.detached) app.detach_platform();
        c.act(app);
        // The order counts: a process that ended first could no longer start its successor.
        EXPECT_THAT(log, testing::ElementsAre("new copy", "end 0"));
    }
}

TEST(Windows, ALabelInUseIsAnErrorAndTheFirstWindowStays) {
    FakePlatform fake;
    App app = make_app(fake);
    platform::WindowDescription description;
    description.label = "main";
    description.url = "https://first.example/";
    ASSERT_TRUE(app.create_window(description).has_value());
    // Only the URL changes, so the refusal can come only from the label, and the URL read back
    // below tells which window was kept.
    description.url = "https://second.example/";
    auto second = app.create_window(description);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text, "a window labelled `main` already exists");
    EXPECT_EQ(app.window("main")->url(), "https://first.example/");
    EXPECT_EQ(fake.created.size(), 1u);
}

TEST(Builder, ServicesAreFixedWhenTheApplicationIsBuilt) {
    app::Builder builder;
    std::vector<std::string> seen;
    builder.service(app::Service{"first", [&](App& app) -> std::expected<void, app::AppError> {
                                     // Every service is known while the first one starts, and the list cannot
                                     // grow.
                                     for (const auto& service : app.services()) seen.push_back(service.name);
                                     return {};
                                 }});
    app::CommandTable commands;
    commands.emplace("ping", app::Command{app::Execution::Sync, [](const App&, app::Invocation invocation) {
                                              invocation.resolve(CommandAnswer::json("\"pong\""));
                                          }});
    // The empty braces leave the members between the name and the commands at their defaults, the
    // set-up included.
    builder.service(app::Service{"second", {}, {}, {}, std::move(commands)});
    FakePlatform fake;
    auto built = builder.build(App::Parts{nullptr, &fake, std::make_shared<runtime::Runtime>(1)},
                               {app::Service{"shell-own"}});
    ASSERT_TRUE(built.has_value());
    // The list was recorded during the set-up of "first" and already holds "second". Services
    // handed to build come before those added to the builder.
    EXPECT_THAT(seen, testing::ElementsAre("shell-own", "first", "second"));
    const app::Service* second = built->service("second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->commands.count("ping"), 1u);
    EXPECT_EQ(built->service("third"), nullptr);
}

// A responder answers once, from whichever thread gets there first; dropped unanswered, it
// answers with an error, so the page is never left waiting.
TEST(Responder, AnswersExactlyOnceFromAnyThreadAndAnErrorWhenDropped) {
    std::mutex mutex;
    std::vector<CommandAnswer> answers;
    auto collect = [&](CommandAnswer answer) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
    };
    {
        // Each thread holds a share of one responder. The block ends before the count, so an extra
        // answer from the destructor would be noticed as well.
        auto responder = std::make_shared<Responder>(collect);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back(
                [responder, i] { responder->respond(CommandAnswer::json(std::to_string(i))); });
        }
        for (auto& thread : threads) thread.join();
    }
    ASSERT_EQ(answers.size(), 1u);
    // Any of the eight threads may win, so the test checks the kind of answer and not its number.
    EXPECT_EQ(answers[0].kind, CommandAnswer::Kind::Json);

    answers.clear();
    {
        Responder dropped(collect);
        // Two objects are destroyed at the end of the block, but only `moved` still owes an
        // answer, so one error is expected.
        Responder moved = std::move(dropped);  // the moved-from one answers nothing
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], CommandAnswer::error_message("the command ended without an answer"));
    // The data is JSON text, so the message carries its own quotation marks.
    EXPECT_EQ(answers[0].data, "\"the command ended without an answer\"");

    answers.clear();
    {
        Responder first(collect);
        Responder second(collect);
        // The explicit length is needed because the leading zero byte would otherwise end the
        // string at once.
        second.respond(CommandAnswer::bytes(std::string("\0\1", 2)));
        // `second` has already answered, so what moves into `first` adds nothing when the block
        // ends: two answers in all, the bytes first and then the error.
        first = std::move(second);  // the replaced, unanswered one answers its error
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].kind, CommandAnswer::Kind::Bytes);
    EXPECT_EQ(answers[1].kind, CommandAnswer::Kind::Error);
}

// Invocations travel into tasks; a task that is dropped answers its page.
TEST(Responder, ATaskDroppedWithItsInvocationAnswersTheError) {
    std::promise<CommandAnswer> answered;
    {
        runtime::Runtime rt(1);
        app::Invocation invocation;
        invocation.command = "plugin:deep-link|get_current";
        // A promise takes one value and throws on a second, so a double answer could not pass
        // unnoticed.
        invocation.responder =
            Responder([&](CommandAnswer answer) { answered.set_value(std::move(answer)); });
        // The end of the block releases the last share of the invocation, and its responder then
        // answers. The future is therefore read only after the block.
        auto shared = std::make_shared<app::Invocation>(std::move(invocation));
        // Shutting down first makes spawn refuse the task, so the "null" answer inside it is never
        // given.
        rt.shutdown();
        EXPECT_FALSE(rt.spawn([shared] { shared->resolve(CommandAnswer::json("null")); }));
    }
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(future.get().kind, CommandAnswer::Kind::Error);
}

}  // namespace

namespace {

// Counts its living instances in a counter owned by the test; the counter is atomic because
// several threads create instances at once.
struct Tracked : app::Resource {
    explicit Tracked(std::atomic<int>& counter) : alive(counter) { ++alive; }
    ~Tracked() override { --alive; }
    std::atomic<int>& alive;
};
// A second, empty kind, used to look up an id under the wrong type.
struct Other : app::Resource {};

// Ids are unique across threads and never reused; a lookup checks the kind; a closed id is gone.
TEST(Resources, IdsAreUniqueAndClosedOnesAreGone) {
    app::ResourceTable table;
    std::atomic<int> alive = 0;
    // Each thread fills its own list, so only the table is shared between them.
    std::vector<std::vector<app::ResourceId>> ids(4);
    std::vector<std::thread> threads;
    for (auto& mine : ids)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) mine.push_back(table.add(std::make_shared<Tracked>(alive)));
        });
    for (auto& thread : threads) thread.join();
    std::set<app::ResourceId> all;
    for (auto& mine : ids) all.insert(mine.begin(), mine.end());
    // Four threads add 100 resources each; a set drops duplicates, so a size of 400 proves every
    // id different.
    EXPECT_EQ(all.size(), 400u);
    EXPECT_EQ(*all.begin(), 1u);

    app::ResourceId first = ids[0][0];
    EXPECT_NE(table.get<Tracked>(first), nullptr);
    EXPECT_EQ(table.get<Other>(first), nullptr);
    EXPECT_TRUE(table.close(first));
    EXPECT_FALSE(table.close(first));
    EXPECT_EQ(table.get<Tracked>(first), nullptr);
    // 400 less the closed one. The pointers returned by the lookups above were temporaries and
    // keep nothing alive.
    EXPECT_EQ(alive.load(), 399);
    // The closed id is free, yet the next one is 401 and not the old number, so a stale id cannot
    // reach a new resource.
    EXPECT_EQ(table.add(std::make_shared<Other>()), 401u);

    // This is a second owner beside the table, so clear() destroys the other 398 Tracked objects
    // and leaves this one.
    auto held = table.get<Tracked>(ids[1][0]);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(alive.load(), 1) << "a resource still in use lives on with its user";
}

}  // namespace
