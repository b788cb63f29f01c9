/*
 * Runs whole program lifetimes against a fake platform and checks the exit status, the text on
 * standard error and the order in which services hear of events. A test starts from lifecycle_on,
 * changes the steps it cares about, queues actions with fake.then and then calls run_lifecycle,
 * which carries out those actions during its loop. Recording services write to a log that the test
 * owns, so the log must outlive the run. Builder tests check registration order without a loop,
 * and the last group checks the thread on which the configuration is built.
 */
#include "shell/lifecycle.h"
#include "app/builder.h"
#include "config/config.h"
#include "shell/config_thread.h"
#include "support/fake_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

using app::App;
using app::AppError;
using app::RunEvent;
using app::Service;
using test_support::FakePlatform;
using testing::ElementsAre;

// Standard error of one run, captured in memory.
class Captured {
  public:
    // The stream keeps the addresses of both members and updates them as it is flushed or closed,
    // so the object must stay where it was built.
    Captured() : m_file(open_memstream(&m_buffer, &m_size)) {}
    // The stream is closed before the buffer is freed, because closing may still write to the
    // buffer. Freeing a null pointer does nothing, which covers a stream that never opened.
    ~Captured() {
        if (m_file) std::fclose(m_file);
        std::free(m_buffer);
    }
    std::FILE* file() { return m_file; }
    // The flush brings the buffer pointer and the size up to date. The result is a copy, since
    // later output may move the buffer.
    std::string text() {
        std::fflush(m_file);
        return std::string(m_buffer, m_size);
    }

  private:
    // The buffer and size must stay declared before m_file: members are initialised in this order,
    // and their initialisers would otherwise wipe out what open_memstream had stored.
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

// Gives an event a short text for the logs. An exit request with code 3 becomes "ExitRequested(3)"
// and one without a code "ExitRequested(none)"; whatever matches none of the tested kinds is
// reported as "Opened".
std::string describe(const RunEvent& event) {
    if (std::holds_alternative<app::Ready>(event)) return "Ready";
    if (const auto* request = std::get_if<app::ExitRequested>(&event)) {
        return "ExitRequested(" + (request->code ? std::to_string(*request->code) : std::string("none")) +
               ")";
    }
    if (std::holds_alternative<app::Exit>(event)) return "Exit";
    return "Opened";
}

// A service that writes what happens to it into `log`, prefixed with its name.
Service recording(std::string name, std::vector<std::string>& log) {
    Service service;
    service.name = name;
    // The name is captured by value because the parameter is gone when the hook runs. The log is
    // captured by reference and must outlive the service.
    service.setup = [&log, name](App&) -> std::expected<void, AppError> {
        log.push_back(name + ":setup");
        return {};
    };
    service.on_event = [&log, name](App&, const RunEvent& event) {
        log.push_back(name + ":" + describe(event));
    };
    return service;
}

// A lifecycle on `fake` whose set-up step opens one window labelled "main".
shell::Lifecycle lifecycle_on(FakePlatform& fake) {
    shell::Lifecycle lifecycle;
    // A null configuration is enough for most tests; those that look at the record put their own
    // step here.
    lifecycle.build_config = [] { return std::shared_ptr<const config::Config>(); };
    // The fake remains a local of the test, which still reads it after the run has ended.
    lifecycle.create_platform = [&fake](const config::Config*) { return test_support::borrow(fake); };
    lifecycle.builder.setup([](App& app) -> std::expected<void, AppError> {
        platform::WindowDescription description;
        description.label = "main";
        description.url = "https://app.example/";
        // A window that cannot be opened becomes a set-up error with the platform's text, which
        // the start-up failure tests rely on.
        if (auto window = app.create_window(description); !window)
            return std::unexpected(app::AppError::setup(window.error().text));
        return {};
    });
    return lifecycle;
}

TEST(Builder, ReRegisteringMovesTheServiceToTheEndWithTheNewDefinition) {
    std::vector<std::string> log;
    app::Builder builder;
    builder.service(recording("single-instance", log))
        .service(recording("deep-link", log))
        .service(recording("opener", log));
    Service replacement = recording("single-instance", log);
    // Both definitions share a name, so the script is what shows that the new one was kept.
    replacement.page_script = "replacement";
    builder.service(replacement);

    ASSERT_EQ(builder.services().size(), 3u);
    EXPECT_EQ(builder.services()[0].name, "deep-link");
    EXPECT_EQ(builder.services()[1].name, "opener");
    EXPECT_EQ(builder.services()[2].name, "single-instance");
    EXPECT_EQ(builder.services()[2].page_script, "replacement");
}

TEST(Builder, StartsTheShellServicesFirstThenTheProgramsInOrder) {
    std::vector<std::string> log;
    FakePlatform fake;
    app::Builder builder;
    builder.service(recording("b", log)).service(recording("a", log));
    // Built directly with a null configuration and no lifecycle, so only the building step is
    // under test.
    auto app = builder.build(App::Parts{nullptr, &fake, std::make_shared<runtime::Runtime>(1)},
                             {Service{"path"}, Service{"event"}});
    ASSERT_TRUE(app.has_value());
    std::vector<std::string> names;
    for (const auto& service : app->services()) names.push_back(service.name);
    EXPECT_THAT(names, ElementsAre("path", "event", "b", "a"));
    // The two shell services have no set-up function and leave no trace in the log. The other two
    // keep their order of registration, b before a, not the order of their names.
    EXPECT_THAT(log, ElementsAre("b:setup", "a:setup"));
}

TEST(Lifecycle, ClosingTheLastWindowEndsWithZeroAfterTheHooks) {
    std::vector<std::string> log;
    FakePlatform fake;
    auto lifecycle = lifecycle_on(fake);
    lifecycle.builder.service(recording("first", log)).service(recording("second", log));
    // Queued before the run but carried out during it, when the set-up step has already opened the
    // window.
    fake.then([&] {
        ASSERT_NE(fake.window("main"), nullptr);
        fake.destroy_window("main");
    });
    Captured errors;
    EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 0);
    EXPECT_EQ(errors.text(), "");
    // Each event reaches both services before the next event is sent. The request carries no code
    // because the closing of a window caused it, and the status is then 0.
    EXPECT_THAT(log, ElementsAre("first:setup", "second:setup", "first:Ready", "second:Ready",
                                 "first:ExitRequested(none)", "second:ExitRequested(none)", "first:Exit",
                                 "second:Exit"));
}

// What pages hold by resource id is released on the main thread after the Exit hooks, while
// the platform is still there.
TEST(Lifecycle, ReleasesThePagesResourcesAfterTheExitHooks) {
    // A resource that reports its own destruction. It remembers the thread that created it, here
    // the one running the Ready hook, and compares that with the thread running its destructor.
    struct Held : app::Resource {
        explicit Held(std::vector<std::string>& lines) : log(lines) {}
        ~Held() override {
            log.push_back(std::this_thread::get_id() == main ? "released on main" : "released elsewhere");
        }
        std::vector<std::string>& log;
        std::thread::id main = std::this_thread::get_id();
    };
    std::vector<std::string> log;
    FakePlatform fake;
    auto lifecycle = lifecycle_on(fake);
    Service holder = recording("holder", log);
    // Only the event hook is replaced; the set-up function from recording stays and writes the
    // first log line.
    holder.on_event = [&log](App& app, const RunEvent& event) {
        // The test keeps no pointer of its own, so the destructor runs when the application's
        // resources let go of the object.
        if (std::holds_alternative<app::Ready>(event)) app.resources().add(std::make_shared<Held>(log));
        if (std::holds_alternative<app::Exit>(event)) log.push_back("holder:Exit");
    };
    lifecycle.builder.service(holder);
    fake.then([&] { fake.destroy_window("main"); });
    Captured errors;
    EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 0);
    EXPECT_THAT(log, ElementsAre("holder:setup", "holder:Exit", "released on main"));
}

TEST(Lifecycle, ClosingOneOfTwoWindowsKeepsRunning) {
    FakePlatform fake;
    auto lifecycle = lifecycle_on(fake);
    // Empty until the service below copies the application handle during its set-up; the queued
    // steps run later and can then use it.
    std::optional<App> app;
    lifecycle.builder.service(Service{"grab",
                                      [&](App& a) -> std::expected<void, AppError> {
                                          app = a;
                                          return {};
                                      },
                                      {},
                                      {}});
    // Starts as false, so the test also fails if the second step never runs.
    bool still_running = false;
    fake.then([&] {
        platform::WindowDescription second;
        second.label = "second";
        ASSERT_TRUE(app->create_window(second).has_value());
        fake.destroy_window("second");
    });
    // A separate step, so that the closing of the second window has taken effect before the state
    // is examined. Had that closing ended the program, exiting() would be true here.
    fake.then([&] {
        still_running = !app->exiting();
        EXPECT_EQ(app->window("second"), nullptr);
        EXPECT_NE(app->window("main"), nullptr);
        fake.destroy_window("main");
    });
    Captured errors;
    EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 0);
    EXPECT_TRUE(still_running);
}

TEST(Lifecycle, TheStepBeforeThePlatformCanEndTheRunBeforeAnyDisplay) {
    // Zero ends the run at once with that status, while an empty optional lets it go on to the
    // platform.
    for (std::optional<int> status : {std::optional<int>(0), std::optional<int>()}) {
        SCOPED_TRACE(status ? "hands over" : "goes on");
        std::vector<std::string> log;
        FakePlatform fake;
        auto lifecycle = lifecycle_on(fake);
        // A real record is needed here, because before_platform receives the configuration by
        // reference and lifecycle_on supplies a null pointer.
        auto record = std::make_shared<const config::Config>();
        lifecycle.build_config = [record] { return record; };
        bool platform_created = false;
        // Replaces the step from lifecycle_on with one that also notes that it was called.
        lifecycle.create_platform = [&](const config::Config*) {
            platform_created = true;
            return test_support::borrow(fake);
        };
        const config::Config* seen = nullptr;
        lifecycle.before_platform = [&](const config::Config& config) {
            seen = &config;
            log.push_back("before platform");
            return status;
        };
        lifecycle.builder.service(recording("hooked", log));
        fake.then([&] { fake.destroy_window("main"); });
        Captured errors;
        // Both rounds end with 0, for different reasons: in the first it is the status returned by
        // the step, in the second it follows from closing the last window.
        EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 0);
        // Compares addresses, so the step must be given the very record that build_config returned
        // and not a copy.
        EXPECT_EQ(seen, record.get());
        EXPECT_EQ(errors.text(), "");
        if (status) {
            // Nothing built, nothing shown, no hook run.
            EXPECT_FALSE(platform_created);
            EXPECT_THAT(log, ElementsAre("before platform"));
            EXPECT_TRUE(fake.created.empty());
        } else {
            EXPECT_TRUE(platform_created);
            // Only the two ends of the log are checked: the step comes before the service's
            // set-up, and the Exit hook comes last.
            EXPECT_EQ(log.front(), "before platform");
            EXPECT_EQ(log.back(), "hooked:Exit");
        }
    }
}

TEST(Lifecycle, ExitRequestFromAWorkerCarriesItsCode) {
    std::vector<std::string> log;
    FakePlatform fake;
    auto lifecycle = lifecycle_on(fake);
    lifecycle.builder.service(recording("hooked", log));
    lifecycle.builder.service(Service{"exiter", {}, {}, [](App& app, const RunEvent& event) {
                                          if (!std::holds_alternative<app::Ready>(event)) return;
                                          // The task takes its own copy of the application handle,
                                          // since it may run after the hook has returned. No
                                          // window is closed in this test, so the request alone
                                          // ends the run.
                                          app.runtime().spawn([app] { app.request_exit(3); });
                                      }});
    Captured errors;
    EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 3);
    // The same 3 appears in the event and as the exit status.
    EXPECT_THAT(log, ElementsAre("hooked:setup", "hooked:Ready", "hooked:ExitRequested(3)", "hooked:Exit"));
}

TEST(Lifecycle, QuitFromTheMenuEndsWithZero) {
    std::vector<std::string> log;
    FakePlatform fake;
    auto lifecycle = lifecycle_on(fake);
    lifecycle.builder.service(recording("hooked", log));
    // The window stays open, so the quit event itself must end the loop. It carries no code and
    // leaves the same trace as closing the last window.
    fake.then([&] { fake.emit(platform::QuitRequested{}); });
    Captured errors;
    EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 0);
    EXPECT_THAT(log,
                ElementsAre("hooked:setup", "hooked:Ready", "hooked:ExitRequested(none)", "hooked:Exit"));
}

// Both ways a restart is asked for end the same way: the exit request carries the restart
// code, the hooks run, then the new copy starts and the process ends with 0.
TEST(Lifecycle, RestartStartsTheNewCopyAfterTheExitHooksAndEndsWithZero) {
    for (bool from_worker : {false, true}) {
        SCOPED_TRACE(from_worker ? "relaunch from a worker" : "restart from the main thread");
        std::vector<std::string> log;
        FakePlatform fake;
        auto lifecycle = lifecycle_on(fake);
        lifecycle.arguments = {"/opt/tandemora/tandemora-desktop", "tandemora://a"};
        lifecycle.start_new_copy = [&](const App& app) {
            log.push_back("new copy with " + std::to_string(app.arguments().size()) + " arguments");
        };
        // Would add an "end" line to the log. The expected log has none, so run_lifecycle must
        // hand back its status without calling this step.
        lifecycle.end_process = [&](int status) { log.push_back("end " + std::to_string(status)); };
        lifecycle.builder.service(recording("hooked", log));
        lifecycle.builder.service(
            Service{"updater-like", {}, {}, [from_worker](App& app, const RunEvent& event) {
                        if (!std::holds_alternative<app::Ready>(event)) return;
                        // relaunch() parks its worker for good; shut-down must not wait for it.
                        if (from_worker)
                            app.runtime().spawn([app] { app.relaunch(); });
                        else
                            app.restart();
                    }});
        Captured errors;
        // The request carries 2147483647, the largest 32-bit signed integer, yet the status is 0:
        // the restart code must not leak out as the exit status.
        EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 0);
        EXPECT_THAT(log, ElementsAre("hooked:setup", "hooked:Ready", "hooked:ExitRequested(2147483647)",
                                     "hooked:Exit", "new copy with 2 arguments"));
    }
}

TEST(Lifecycle, ShutdownDoesNotWaitForAWorkerThatNeverReturns) {
    FakePlatform fake;
    auto lifecycle = lifecycle_on(fake);
    // Shared between the test and the service, so the promise exists for as long as either may use
    // it.
    auto release = std::make_shared<std::promise<void>>();
    lifecycle.builder.service(Service{"blocking", {}, {}, [release](App& app, const RunEvent& event) {
                                          if (!std::holds_alternative<app::Ready>(event)) return;
                                          // A launcher wait or an elevated install that never comes back.
                                          app.runtime().spawn(
                                              [future = release->get_future().share()] { future.wait(); });
                                          // Asks for the exit right after the spawn, while the
                                          // task is blocked or has yet to start.
                                          app.request_exit();
                                      }});
    Captured errors;
    // The run gets its own thread so that the test can time it and fail after ten seconds instead
    // of hanging.
    auto finished = std::async(std::launch::async,
                               [&] { return shell::run_lifecycle(std::move(lifecycle), errors.file()); });
    // The outcome is stored and the worker released before the assertion. A failed ASSERT returns
    // early, and the destructor of a future from std::async waits for its thread, so asserting
    // first could block for good.
    const bool ended = finished.wait_for(10s) == std::future_status::ready;
    release->set_value();  // lets the worker go, so the test process ends cleanly either way
    ASSERT_TRUE(ended);
    EXPECT_EQ(finished.get(), 0);
}

TEST(Lifecycle, NoNewCopyWithoutARestartRequest) {
    FakePlatform fake;
    auto lifecycle = lifecycle_on(fake);
    bool relaunched = false;
    // Set up exactly as a restart would need it, so that the flag stays false only because no
    // restart was requested.
    lifecycle.start_new_copy = [&](const App&) { relaunched = true; };
    fake.then([&] { fake.destroy_window("main"); });
    Captured errors;
    EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 0);
    EXPECT_FALSE(relaunched);
}

TEST(Lifecycle, ExceptionsStopAtTheBoundaryOfEachEntry) {
    // A throwing set-up step is a set-up failure: 101 with its message.
    {
        FakePlatform fake;
        auto lifecycle = lifecycle_on(fake);
        // The text of the exception takes the place of an ordinary error's text, behind the prefix
        // used for the set-up step.
        lifecycle.builder.setup(
            [](App&) -> std::expected<void, AppError> { throw std::runtime_error("no window"); });
        Captured errors;
        EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 101);
        EXPECT_EQ(errors.text(), "Failed to setup app: error encountered during setup hook: no window\n");
    }
    // A throwing service set-up fails the build.
    {
        FakePlatform fake;
        auto lifecycle = lifecycle_on(fake);
        // A service fails while the application is being built, so the message has the general
        // prefix and not the one for the set-up hook.
        lifecycle.builder.service(Service{"broken", [](App&) -> std::expected<void, AppError> {
                                              throw std::runtime_error("socket exploded");
                                          }});
        Captured errors;
        EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 101);
        EXPECT_EQ(errors.text(), "error while running Tandemora desktop: socket exploded\n");
    }
    // A throwing hook, task or event handler is reported; the others still run and the
    // program ends normally.
    {
        std::vector<std::string> log;
        FakePlatform fake;
        auto lifecycle = lifecycle_on(fake);
        // One Ready hook causes three separate failures: a task posted to the application, a task
        // on a worker and the hook itself. The throw comes last, as the other two must be queued
        // first.
        lifecycle.builder.service(Service{"thrower", {}, {}, [](App& app, const RunEvent& event) {
                                              if (!std::holds_alternative<app::Ready>(event)) return;
                                              app.post([](App&) { throw std::runtime_error("posted"); });
                                              app.runtime().spawn(
                                                  [] { throw std::runtime_error("spawned"); });
                                              throw std::runtime_error("hook");
                                          }});
        // Registered after the throwing service, so its Ready line proves that the remaining hooks
        // are still called.
        lifecycle.builder.service(recording("after", log));
        // Throws for each platform event it is shown, including those that lead to the end of the
        // run.
        lifecycle.observe_platform_events = [](const platform::Event&) {
            throw std::logic_error("observer");
        };
        // The pause gives the worker time to run its throwing task before the window closes and
        // shut-down begins.
        fake.then([] { std::this_thread::sleep_for(50ms); });
        fake.then([&] { fake.destroy_window("main"); });
        Captured errors;
        EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 0);
        EXPECT_THAT(log,
                    ElementsAre("after:setup", "after:Ready", "after:ExitRequested(none)", "after:Exit"));
    }
}

TEST(Lifecycle, InstallsTheMenuBeforeTheLoopAndPreparesEveryWindow) {
    FakePlatform fake;
    auto lifecycle = lifecycle_on(fake);
    // The menu is made from the finished application, so this step can run only after the build.
    lifecycle.menu = [](const App&) {
        platform::Menu menu;
        menu.submenus.push_back({"File", "", {}});
        return menu;
    };
    // Gets the description by reference and can add to it before the platform sees it; the scheme
    // added here must show up on the window below.
    lifecycle.prepare_window = [](const App&, platform::WindowDescription& description) {
        description.schemes.emplace_back("corvane",
                                         [](platform::SchemeRequest, platform::SchemeResponder) {});
    };
    // Recorded inside the Ready hook, since a look at the menu after the run could not tell when
    // it was installed.
    bool menu_before_ready = false;
    lifecycle.builder.service(Service{"probe", {}, {}, [&](App&, const RunEvent& event) {
                                          if (std::holds_alternative<app::Ready>(event))
                                              menu_before_ready = fake.menu.has_value();
                                      }});
    // The script is expected inside a function of its own, as "(function () { service();\n})();",
    // and ahead of the window's own script. The service after this one has no script and must add
    // nothing, not even an empty wrapper.
    lifecycle.builder.service(Service{"scripted", {}, "service();", {}});
    lifecycle.builder.service(Service{"plain", {}, {}, {}});
    lifecycle.builder.setup([](App& app) -> std::expected<void, AppError> {
        platform::WindowDescription description;
        description.label = "main";
        // A script belonging to the window itself, which makes the order of the two kinds visible.
        description.init_scripts = {"own();"};
        if (auto window = app.create_window(description); !window)
            return std::unexpected(app::AppError::setup(window.error().text));
        return {};
    });
    fake.then([&] {
        EXPECT_EQ(fake.window("main")->description.init_scripts,
                  (std::vector<std::string>{"(function () { service();\n})();", "own();"}));
        ASSERT_EQ(fake.window("main")->description.schemes.size(), 1u);
        EXPECT_EQ(fake.window("main")->description.schemes[0].first, "corvane");
        fake.destroy_window("main");
    });
    Captured errors;
    EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 0);
    EXPECT_TRUE(menu_before_ready);
}

// Each start-up failure: its one line on standard error and status 101.
TEST(Lifecycle, StartupFailuresEndWith101AndTheirMessage) {
    // One way for the start to fail: arrange breaks a single step of a lifecycle that would
    // otherwise work, and message is the complete output expected, including the line break.
    struct Case {
        const char* name;
        std::function<void(shell::Lifecycle&, FakePlatform&)> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"configuration",
         [](shell::Lifecycle& l, FakePlatform&) {
             l.build_config = []() -> std::expected<std::shared_ptr<const config::Config>, AppError> {
                 return std::unexpected(app::AppError::config_panicked());
             };
         },
         "the generated Corvane `Context` panicked during creation\n"},
        {"thread",
         [](shell::Lifecycle& l, FakePlatform&) {
             l.build_config = []() -> std::expected<std::shared_ptr<const config::Config>, AppError> {
                 // On Linux EAGAIN is 11, which gives both the words and the number at the end of
                 // the expected line.
                 return std::unexpected(app::AppError::thread_creation(EAGAIN));
             };
         },
         "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)\n"},
        {"platform",
         [](shell::Lifecycle& l, FakePlatform&) {
             // The platform's text is passed on as it is, so the space after its colon is still
             // there before the line break.
             l.create_platform = [](const config::Config*)
                 -> std::expected<std::unique_ptr<platform::Platform>, platform::PlatformError> {
                 return std::unexpected(platform::PlatformError{platform::PlatformErrorKind::NoDisplay,
                                                                "cannot open display: "});
             };
         },
         "error while running Tandemora desktop: cannot open display: \n"},
        {"service",
         [](shell::Lifecycle& l, FakePlatform&) {
             l.builder.service(
                 Service{"single-instance",
                         [](App&) -> std::expected<void, AppError> {
                             return std::unexpected(AppError{app::AppErrorKind::Service, "socket in use"});
                         },
                         {},
                         {}});
         },
         "error while running Tandemora desktop: socket in use\n"},
        {"menu",
         [](shell::Lifecycle& l, FakePlatform& f) {
             // lifecycle_on sets no menu, so this case supplies one for the platform to refuse.
             l.menu = [](const App&) { return platform::Menu{}; };
             f.fail_menu = platform::PlatformError{platform::PlatformErrorKind::Window, "no menu"};
         },
         "error while running Tandemora desktop: no menu\n"},
        {"window",
         [](shell::Lifecycle&, FakePlatform& f) {
             // Makes create_window fail inside the set-up step of lifecycle_on, which is why this
             // message has the set-up prefix, unlike the menu and platform cases.
             f.fail_windows = platform::PlatformError{platform::PlatformErrorKind::Window,
                                                      "failed to create the web view"};
         },
         "Failed to setup app: error encountered during setup hook: failed to create the web view\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new fake, so that a failure set by one does not carry over to the next.
        FakePlatform fake;
        auto lifecycle = lifecycle_on(fake);
        c.arrange(lifecycle, fake);
        Captured errors;
        EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 101);
        EXPECT_EQ(errors.text(), c.message);
    }
}

TEST(Lifecycle, FailedSetupStepSkipsReadyAndRunsTheExitHooks) {
    std::vector<std::string> log;
    FakePlatform fake;
    // The service starts normally; the failure comes only when the set-up step tries to open its
    // window.
    fake.fail_windows = platform::PlatformError{platform::PlatformErrorKind::Window, "boom"};
    auto lifecycle = lifecycle_on(fake);
    lifecycle.builder.service(recording("hooked", log));
    Captured errors;
    EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 101);
    // There is neither a Ready nor an ExitRequested line: the run goes from the failed step
    // straight to the Exit hooks, which lets services that did start clean up.
    EXPECT_THAT(log, ElementsAre("hooked:setup", "hooked:Exit"));
}

TEST(Lifecycle, LaterServicesAreNotStartedAfterAFailedOne) {
    std::vector<std::string> log;
    FakePlatform fake;
    auto lifecycle = lifecycle_on(fake);
    lifecycle.builder.service(recording("first", log));
    lifecycle.builder.service(Service{"broken",
                                      [](App&) -> std::expected<void, AppError> {
                                          return std::unexpected(AppError{app::AppErrorKind::Service, "x"});
                                      },
                                      {},
                                      {}});
    lifecycle.builder.service(recording("third", log));
    Captured errors;
    EXPECT_EQ(shell::run_lifecycle(std::move(lifecycle), errors.file()), 101);
    // The first service gets no Exit event, in contrast to a failed set-up step: here the build
    // itself failed. The third is never set up.
    EXPECT_THAT(log, ElementsAre("first:setup"));
    // The step that opens the window comes after the services, so it is not reached.
    EXPECT_TRUE(fake.created.empty());
}

TEST(ConfigThread, RunsWithExactly8MiBOfStackUnderItsName) {
    // Written on the other thread and read here after the call, which relies on
    // run_on_config_thread returning only when the function has finished.
    std::size_t stack_size = 0;
    std::string name;
    std::thread::id id;
    auto result = shell::run_on_config_thread([&] {
        pthread_attr_t attributes;
        // Reads the attributes of the running thread, so this is the stack it really has and not
        // merely the size requested. The filled attribute object must be destroyed afterwards.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        // Linux limits a thread name to 16 bytes including the closing zero, so this buffer holds
        // the longest possible one.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        id = std::this_thread::get_id();
        // The result matters: false would be reported as a failed build.
        return true;
    });
    ASSERT_TRUE(result.has_value());
    // 8 MiB is 8 * 1024 * 1024 = 8388608 bytes.
    EXPECT_EQ(stack_size, 8388608u);
    // The full name is too long for the system, so its first 15 characters are what the thread
    // carries.
    EXPECT_EQ(name, "generated corva");
    EXPECT_EQ(shell::kConfigThreadName, "generated corvane context creation");
    EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ConfigThread, AFailedOrThrowingBuildIsReportedAsAPanic) {
    // One build reports failure by its result and the other by throwing. Both must give the same
    // error, and the exception's own text is not part of the message.
    for (auto build : std::vector<std::function<bool()>>{[] { return false; },
                                                         []() -> bool { throw std::runtime_error("x"); }}) {
        auto result = shell::run_on_config_thread(build);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, app::AppErrorKind::ConfigPanicked);
        EXPECT_EQ(result.error().text, "the generated Corvane `Context` panicked during creation");
    }
}

TEST(ConfigThread, AThreadThatCannotBeCreatedReportsTheSystemError) {
    // Stays false unless the function runs, which must not happen when the thread could not be
    // created.
    bool ran = false;
    // No system gives a thread a stack this large.
    auto result = shell::run_on_config_thread([&] { return ran = true; }, std::size_t(1) << 62);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, app::AppErrorKind::ThreadCreation);
    // The text names 8MiB although a far larger stack was requested, so that part of the message
    // does not follow the argument.
    EXPECT_THAT(result.error().text, testing::StartsWith("unable to create thread with 8MiB stack: "));
    // Only the form of the ending is checked, which leaves the error number to the system.
    EXPECT_THAT(result.error().text, testing::MatchesRegex(".*\\(os error [0-9]+\\)"));
    EXPECT_FALSE(ran);
}

}  // namespace
