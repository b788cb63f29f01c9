/*
 * Exercises the claim on a per-identifier local socket that lets one copy of a program run while
 * later launches hand it their arguments. The fixture starts a copy whose service runs on a
 * runtime, then plays later launches and raw clients from the same process. A handover goes from
 * claim() through the socket to the service and its reaction, which stores it under a mutex for
 * the test thread to wait on. Log lines are captured under a second mutex. Tests outside the
 * fixture check where the lock file goes and how a handover treats the window and the links.
 */
#include "desktop/single_instance.h"

#include "app/builder.h"
#include "config/config.h"
#include "platform/local_socket.h"
#include "runtime/log.h"
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using desktop::SingleInstance;

// What the reaction of the running copy received.
struct Received {
    std::mutex mutex;  // guards the rest
    std::condition_variable changed;
    std::vector<desktop::Handover> handovers;

    // The count is the total since the fixture was set up, so a test that launches several times
    // passes a growing number. A handover that came before the call is seen at once, because the
    // predicate is checked before sleeping. Returns false when the limit passes first.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return handovers.size() >= count; });
    }
};

// The running copy: a claimed guard serving on a two-worker runtime.
class SingleInstanceTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time off each other's socket.
        m_identifier = "tandemora-test." + std::to_string(::getpid());
        m_path = desktop::socket_path(m_identifier);
        std::filesystem::remove(m_path);
        // The sink captures this fixture, so the one it replaces is kept and put back in TearDown,
        // before the members it writes to are destroyed.
        m_previous_sink = runtime::set_log_sink([this](runtime::LogLevel, std::string_view text) {
            std::lock_guard lock(m_log_mutex);
            m_log.emplace_back(text);
        });
    }
    void TearDown() override {
        // Both members are empty in tests that start no running copy. A test that has already
        // delivered Exit delivers it a second time here, so the hook has to bear being run twice.
        if (m_app) m_app->deliver(app::Exit{});
        if (m_runtime) m_runtime->shutdown();
        runtime::set_log_sink(std::move(m_previous_sink));
        std::filesystem::remove(m_path);
        // remove_all rather than remove, since one test puts a directory at the lock path.
        std::filesystem::remove_all(desktop::claim_lock_path(m_path));
    }

    // Claims the path (or takes the claim a launcher passed on, as the program does) and starts
    // serving it.
    std::shared_ptr<SingleInstance> start_running_copy(bool claimed_by_launcher = false) {
        // Built on the first call and shared by later tests in this process.
        static const auto record = std::make_shared<const config::Config>(*config::build_config());
        auto guard =
            std::make_shared<SingleInstance>([this](const app::App&, const desktop::Handover& handover) {
                std::lock_guard lock(m_received.mutex);
                // Stores a copy under the mutex, as the test thread reads the same list.
                m_received.handovers.push_back(handover);
                m_received.changed.notify_all();
            });
        if (claimed_by_launcher) {
            auto passed = pass_claim_on();
            EXPECT_TRUE(passed.has_value());
            if (passed) guard->adopt(std::move(*passed));
        } else {
            // nullopt means this copy goes on running; a launch that hands over gets 0 instead.
            EXPECT_EQ(guard->claim(m_identifier, std::vector<std::string>{"/first"}), std::nullopt);
        }
        // Either way of claiming must end in this state before the service is built from the
        // guard.
        EXPECT_EQ(guard->state(), SingleInstance::State::Guarding);
        m_runtime = std::make_shared<runtime::Runtime>(2);
        app::Builder builder;
        builder.service(guard->service());
        auto built = builder.build(app::App::Parts{record, &m_fake, m_runtime});
        EXPECT_TRUE(built.has_value());
        m_app.emplace(*built);
        return guard;
    }

    // What the launcher does before it starts the application (the descriptor left open across
    // exec, the variable set), then what the application does first.
    std::optional<desktop::Claim> pass_claim_on() {
        desktop::Claim claim = desktop::claim_socket(m_identifier, std::vector<std::string>{"/first"},
                                                     [](desktop::ClaimRecord, std::string_view) {});
        EXPECT_EQ(claim.outcome, desktop::Claim::Outcome::Guarding);
        // Cleared as a launcher would have to, which also gives the later check of FD_CLOEXEC its
        // meaning: the flag can only be set again by the take-over.
        platform::set_close_on_exec(claim.bound.get(), false);
        ::setenv(desktop::kClaimVariable, desktop::claim_variable_value(claim).c_str(), 1);
        // Gives up ownership without closing, because the claim taken from the variable owns the
        // same descriptor number from here on. The variable's value is made before this, while the
        // claim still holds the number.
        m_launcher_socket = claim.bound.release();
        return desktop::take_passed_claim(m_identifier);
    }

    // A later launch in this process.
    std::optional<int> launch(std::vector<std::string> arguments) {
        // The reaction is empty because no service is built from this copy. It is destroyed on
        // return, so a launch that wins the path does not go on holding it as a running copy.
        SingleInstance later([](const app::App&, const desktop::Handover&) {});
        return later.claim(m_identifier, arguments);
    }

    // A raw client that sends `bytes` and closes (or keeps the connection when `keep_open`).
    base::UniqueFd send_raw(std::string_view bytes, bool keep_open = false) {
        // Connects directly instead of through claim(), so that a test can send bytes no proper
        // launch would.
        auto fd = platform::connect_local(m_path, 2s);
        EXPECT_TRUE(fd.has_value());
        if (!fd) return {};
        EXPECT_TRUE(platform::write_all(fd->get(), bytes).has_value());
        // Without keep_open the descriptor closes on return, and that close is what marks the end
        // of the message for the listener.
        if (keep_open) return std::move(*fd);
        return {};
    }

    bool logged(std::string_view fragment) {
        // The running copy may log from a worker thread while the test searches.
        std::lock_guard lock(m_log_mutex);
        for (const auto& line : m_log) {
            if (line.find(fragment) != std::string::npos) return true;
        }
        return false;
    }

    std::string m_identifier;
    std::filesystem::path m_path;
    // Only the number, for inspecting flags; the claim that was taken over owns the descriptor.
    // Stays -1 when no launcher is played.
    int m_launcher_socket = -1;
    // Declared before m_app, which holds a pointer to it, so that it is destroyed after it.
    test_support::FakePlatform m_fake;
    std::shared_ptr<runtime::Runtime> m_runtime;
    std::optional<app::App> m_app;
    Received m_received;
    // The sink that was active before the test.
    runtime::LogSink m_previous_sink;
    std::mutex m_log_mutex;  // guards m_log
    std::vector<std::string> m_log;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsAndDirectoryOver) {
    auto guard = start_running_copy();
    struct stat info {};
    // lstat does not follow links, so the entry at the path must itself be a socket.
    ASSERT_EQ(::lstat(m_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    // The empty last argument checks that it is neither dropped nor merged with its neighbour on
    // the way.
    EXPECT_EQ(launch({"/usr/bin/second", "tandemora://invite/abc", ""}), 0);
    ASSERT_TRUE(m_received.wait_for(1));
    EXPECT_EQ(m_received.handovers[0].arguments,
              (std::vector<std::string>{"/usr/bin/second", "tandemora://invite/abc", ""}));
    EXPECT_EQ(m_received.handovers[0].working_directory, std::filesystem::current_path().string());

    // The Exit hook removes the socket; the path is free for the next copy.
    m_app->deliver(app::Exit{});
    // Checked right after deliver() with no waiting, so the hook has to finish its work before
    // deliver() returns. symlink_status makes even a dangling link count as present.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_path)));
    EXPECT_EQ(launch({"/usr/bin/third"}), std::nullopt);
}

TEST_F(SingleInstanceTest, TheLaunchersClaimIsTakenOverAndServed) {
    auto guard = start_running_copy(/*claimed_by_launcher=*/true);
    // Gone from the environment, and closed again on exec: the application's children (the
    // web process, a relaunch) inherit neither.
    EXPECT_EQ(std::getenv(desktop::kClaimVariable), nullptr);
    // The number is still open here, since the running copy now owns it.
    EXPECT_EQ(::fcntl(m_launcher_socket, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    EXPECT_EQ(launch({"/usr/bin/second", "tandemora://x"}), 0);
    ASSERT_TRUE(m_received.wait_for(1));
    EXPECT_EQ(m_received.handovers[0].arguments,
              (std::vector<std::string>{"/usr/bin/second", "tandemora://x"}));
    m_app->deliver(app::Exit{});
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_path)));
}

// The desktop's activation id reaches the running copy, the Wayland token first; a launch
// without one sends the plain message.
TEST_F(SingleInstanceTest, ALaterLaunchPassesItsActivationIdOn) {
    auto guard = start_running_copy();
    // A null pointer leaves the variable unset, while "" sets it to an empty value. The third row
    // shows that an empty token counts as absent, so the startup id is used.
    struct Case {
        const char* token;
        const char* startup_id;
        std::string received;
    };
    const Case cases[] = {
        {"wayland-token", "x11-id_TIME42", "wayland-token"},
        {nullptr, "x11-id_TIME42", "x11-id_TIME42"},
        {"", "x11-id_TIME42", "x11-id_TIME42"},
        {nullptr, nullptr, ""},
    };
    // One running copy serves all rows, so the number of handovers to wait for grows by one per
    // row.
    std::size_t count = 0;
    for (const auto& c : cases) {
        // Both variables are set or cleared for each row, so nothing carries over from the row
        // before or from the environment the tests were started in.
        for (auto [name, value] :
             {std::pair{"XDG_ACTIVATION_TOKEN", c.token}, {"DESKTOP_STARTUP_ID", c.startup_id}}) {
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
        EXPECT_EQ(launch({"/usr/bin/second", "tandemora://x"}), 0);
        ASSERT_TRUE(m_received.wait_for(++count));
        std::lock_guard lock(m_received.mutex);
        // Compares directory, arguments and activation id together, so an id that leaked into the
        // arguments would fail as well.
        EXPECT_EQ(m_received.handovers.back(), (desktop::Handover{std::filesystem::current_path().string(),
                                                                  {"/usr/bin/second", "tandemora://x"},
                                                                  c.received}))
            << (c.token ? c.token : "-") << " " << (c.startup_id ? c.startup_id : "-");
    }
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
}

// The variable is outside input: only a listening socket at this identifier's path, with the
// file the launcher bound still there, is taken over.
TEST_F(SingleInstanceTest, APassedClaimIsCheckedBeforeItIsTakenOver) {
    // Held until the end of the test, so the descriptor and the file in the rows below are real,
    // and each refusal comes from the one thing that its row changes.
    desktop::Claim claim = desktop::claim_socket(m_identifier, std::vector<std::string>{"/first"},
                                                 [](desktop::ClaimRecord, std::string_view) {});
    ASSERT_EQ(claim.outcome, desktop::Claim::Outcome::Guarding);
    const std::string fd = std::to_string(claim.bound.get());
    const std::string file =
        std::to_string(claim.socket_file->device) + " " + std::to_string(claim.socket_file->inode);
    // An open descriptor that is not a socket.
    base::UniqueFd regular(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // A socket of the right family and type that was never bound and does not listen.
    base::UniqueFd unbound(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const std::string other_identifier = m_identifier + "-other";
    struct Case {
        std::string name, value, identifier;
    };
    // The well-formed value is the word, the descriptor, the device and the inode. With descriptor
    // 7, device 40 and inode 900 that is "guarding 7 40 900"; the row for another file then says
    // 901, and the last row keeps the value but asks for a different path.
    const Case refused[] = {
        {"empty", "", m_identifier},
        {"unknown word", "claimed " + fd + " " + file, m_identifier},
        {"no numbers", "guarding", m_identifier},
        {"not a number", "guarding x " + file, m_identifier},
        {"extra text", "guarding " + fd + " " + file + " 1", m_identifier},
        {"negative", "guarding -1 " + file, m_identifier},
        {"a file, not a socket", "guarding " + std::to_string(regular.get()) + " " + file, m_identifier},
        {"a socket that does not listen", "guarding " + std::to_string(unbound.get()) + " " + file,
         m_identifier},
        {"another file at the path",
         "guarding " + fd + " " + std::to_string(claim.socket_file->device) + " " +
             std::to_string(claim.socket_file->inode + 1),
         m_identifier},
        {"another identifier's path", "guarding " + fd + " " + file, other_identifier},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ::setenv(desktop::kClaimVariable, c.value.c_str(), 1);
        EXPECT_FALSE(desktop::take_passed_claim(c.identifier).has_value());
        // The variable is removed on refusal too, so neither a second call nor a child process
        // sees it.
        EXPECT_EQ(std::getenv(desktop::kClaimVariable), nullptr);
    }
    EXPECT_FALSE(desktop::take_passed_claim(m_identifier).has_value()) << "no variable, no claim";

    ::setenv(desktop::kClaimVariable, "unguarded", 1);
    // This word comes without a descriptor: the launcher's result is taken as it is, and the copy
    // runs without a guard.
    auto unguarded = desktop::take_passed_claim(m_identifier);
    ASSERT_TRUE(unguarded.has_value());
    EXPECT_EQ(unguarded->outcome, desktop::Claim::Outcome::Unguarded);
    SingleInstance copy([](const app::App&, const desktop::Handover&) {});
    copy.adopt(std::move(*unguarded));
    EXPECT_EQ(copy.state(), SingleInstance::State::Unguarded);
    // The path is known even though no socket is held.
    EXPECT_EQ(copy.path(), m_path);
}

TEST_F(SingleInstanceTest, BadClientsDoNotStopLaterHandovers) {
    auto guard = start_running_copy();
    // A client that never closes holds the listener up to the read limit, then is dropped.
    auto idle = send_raw("/w", /*keep_open=*/true);
    // The s suffix keeps the zero bytes; a plain literal would end at the first one.
    send_raw("/w\0\0/app\0\xff\xfe"s);                      // not UTF-8
    // One byte over the limit.
    send_raw(std::string(desktop::kMaxHandover + 1, 'x'));  // too large
    send_raw("no separator at all");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(launch({"/later", "x"}), 0);
    // Two handovers, because the text without a separator counts as one. The limit is longer than
    // the default since the listener first has to wait out the idle client.
    ASSERT_TRUE(m_received.wait_for(2, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    // Text without a separator is not dropped: it arrives with an empty directory and a single
    // empty argument.
    EXPECT_EQ(m_received.handovers[0], (desktop::Handover{"", {""}, ""}));
    EXPECT_EQ(m_received.handovers[1].arguments, (std::vector<std::string>{"/later", "x"}));
    EXPECT_TRUE(logged("did not end within 2 seconds"));
    EXPECT_TRUE(logged("not UTF-8"));
    EXPECT_TRUE(logged("larger than 1 MiB"));
}

TEST_F(SingleInstanceTest, StaleFilesAtThePathAreReplaced) {
    for (bool socket_file : {true, false}) {
        SCOPED_TRACE(socket_file ? "stale socket" : "stale regular file");
        // Clears what the previous pass left, so each pass meets only its own kind of file.
        std::filesystem::remove(m_path);
        if (socket_file) {
            // Bound, then closed without removing: what a crashed copy leaves.
            auto stale = platform::listen_local(m_path);
            ASSERT_TRUE(stale.has_value());
        } else {
            // The temporary stream is flushed and closed at the end of this statement, so the file
            // is complete before the claim.
            std::ofstream(m_path) << "left over";
        }
        SingleInstance copy([](const app::App&, const desktop::Handover&) {});
        EXPECT_EQ(copy.claim(m_identifier, std::vector<std::string>{"/app"}), std::nullopt);
        EXPECT_EQ(copy.state(), SingleInstance::State::Guarding);
        struct stat info {};
        ASSERT_EQ(::lstat(m_path.c_str(), &info), 0);
        // For the regular file this proves that the entry was replaced, not merely tolerated.
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
    }
}

TEST_F(SingleInstanceTest, ALockFileThatCannotBeUsedStillLeavesAGuard) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const auto lock = desktop::claim_lock_path(m_path);
    struct Case {
        const char* name;
        std::function<void()> place;
    };
    const Case cases[] = {
        {"a symbolic link", [&] { std::filesystem::create_symlink("/nonexistent-target", lock); }},
        {"a directory", [&] { std::filesystem::create_directory(lock); }},
        {"another user's file",
         [&] {
             std::ofstream(lock) << "";
             // An ASSERT in a lambda leaves only the lambda, so after a failure here the test
             // still goes on with this case.
             ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_path);
        // Handles a directory as well as a file, and removes a symbolic link itself, not its
        // target.
        std::filesystem::remove_all(lock);
        c.place();
        // Stays alive until the end of the pass, so that the launch below finds a bound socket to
        // send to.
        SingleInstance first([](const app::App&, const desktop::Handover&) {});
        EXPECT_EQ(first.claim(m_identifier, std::vector<std::string>{"/app"}), std::nullopt);
        EXPECT_EQ(first.state(), SingleInstance::State::Guarding);
        // The next launch finds it.
        EXPECT_EQ(launch({"/later"}), 0);
        EXPECT_TRUE(logged("claiming the socket without the lock " + lock.string()));
        // The unusable entry is left in place. A plain exists() would follow the dangling link and
        // report it missing.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(lock)));
    }
}

TEST(ClaimLockPath, InThePrivateRuntimeDirectoryElseBesideTheSocketWithTheUserId) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    // Only the name matters; no socket is created here.
    const std::filesystem::path socket = "/tmp/x_si.sock";
    // The test runs as root, so this is "/tmp/x_si.sock.0.lock".
    const std::filesystem::path fallback = "/tmp/x_si.sock." + std::to_string(::geteuid()) + ".lock";
    auto runtime_directory =
        std::filesystem::temp_directory_path() / ("tandemora-runtime." + std::to_string(::getpid()));
    std::filesystem::create_directory(runtime_directory);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", runtime_directory.c_str(), 1);

    struct Case {
        const char* name;
        std::filesystem::perms mode;
        // nullopt stands for the current user.
        std::optional<uid_t> owner;
        bool inside;
    };
    // The directory is used only when it belongs to the user and others have no access. Each of
    // the two refused rows breaks just one of these conditions.
    const Case cases[] = {
        {"private", std::filesystem::perms::owner_all, std::nullopt, true},
        {"readable by others", std::filesystem::perms::owner_all | std::filesystem::perms::others_read,
         std::nullopt, false},
        {"another user's", std::filesystem::perms::owner_all, 65534, false},
    };
    for (const auto& c : cases) {
        std::filesystem::permissions(runtime_directory, c.mode);
        // A group of -1 leaves the group unchanged.
        ASSERT_EQ(::chown(runtime_directory.c_str(), c.owner.value_or(::geteuid()), static_cast<gid_t>(-1)),
                  0);
        // Inside the private directory the name carries no user id: "x_si.sock.lock".
        EXPECT_EQ(desktop::claim_lock_path(socket),
                  c.inside ? runtime_directory / "x_si.sock.lock" : fallback)
            << c.name;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(desktop::claim_lock_path(socket), fallback);

    if (previous) ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
    std::filesystem::remove(runtime_directory);
}

TEST_F(SingleInstanceTest, SimultaneousLaunchesGiveOneRunningCopy) {
    // Repeated because a race between claimers may show up in only a few rounds.
    constexpr int kRounds = 50;
    constexpr int kLaunches = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove(m_path);
        // Keeps all copies until the round is counted, so the winner's socket stays open while the
        // others connect.
        std::vector<std::shared_ptr<SingleInstance>> copies;
        for (int i = 0; i < kLaunches; ++i) {
            copies.push_back(
                std::make_shared<SingleInstance>([](const app::App&, const desktop::Handover&) {}));
        }
        // The claimers do not serve; a later one that connects sends into the queue of the
        // bound socket and counts as handed over.
        std::vector<std::optional<int>> results(kLaunches);
        // Releases the threads together once the last one has arrived, so that their claims
        // overlap.
        std::latch start(kLaunches);
        std::vector<std::thread> threads;
        for (int i = 0; i < kLaunches; ++i) {
            // The index is captured by value, as the loop changes it while the threads run. Each
            // thread writes only its own result, so no lock is needed.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = copies[i]->claim(m_identifier, std::vector<std::string>{"/app"});
            });
        }
        for (auto& thread : threads) thread.join();
        int guarding = 0, handed_over = 0;
        for (int i = 0; i < kLaunches; ++i) {
            if (copies[i]->state() == SingleInstance::State::Guarding) ++guarding;
            if (results[i] == 0) ++handed_over;
        }
        // One guard and five handovers account for all six launches, so none ran unguarded.
        ASSERT_EQ(guarding, 1);
        ASSERT_EQ(handed_over, kLaunches - 1);
    }
}

TEST_F(SingleInstanceTest, AnOverlongPathRunsUnguarded) {
    SingleInstance copy([](const app::App&, const desktop::Handover&) {});
    // A Unix socket address on Linux has room for 108 bytes of path, so an identifier of 120
    // characters cannot fit. The claim still returns nullopt: the program starts, only without a
    // guard.
    EXPECT_EQ(copy.claim(std::string(120, 'a'), std::vector<std::string>{"/app"}), std::nullopt);
    EXPECT_EQ(copy.state(), SingleInstance::State::Unguarded);
}

TEST(HandoverReaction, FocusesOnlyAShownWindowAndOpensTheLinks) {
    static const auto record = std::make_shared<const config::Config>(*config::build_config());
    struct Case {
        const char* name;
        bool visible;
        bool minimized;
        // Focus requests expected for each handover; two are made per case.
        int presented;
    };
    const Case cases[] = {
        {"shown", true, false, 1},
        {"minimised", true, true, 0},
        {"hidden", false, false, 0},
    };
    for (const auto& c : cases) {
        // A new platform for each case, so its counters start from zero.
        test_support::FakePlatform fake;
        std::vector<app::Opened> opened;
        app::Service observer;
        observer.name = "observer";
        observer.on_event = [&](app::App&, const app::RunEvent& event) {
            if (auto* o = std::get_if<app::Opened>(&event)) opened.push_back(*o);
        };
        app::Builder builder;
        builder.service(observer);
        auto built = builder.build(app::App::Parts{record, &fake, std::make_shared<runtime::Runtime>(1)});
        ASSERT_TRUE(built.has_value());
        app::App application = *built;
        fake.then([&] {
            platform::WindowDescription description;
            description.label = "main";
            ASSERT_TRUE(application.create_window(description).has_value());
            // The state is set before the reaction runs, because it decides between focusing the
            // window and ending the launch.
            fake.window("main")->window_state.visible = c.visible;
            fake.window("main")->window_state.minimized = c.minimized;
            // The first handover has a link in capitals among other arguments and an activation
            // id; the second has neither link nor id.
            desktop::bring_to_front_and_open_links(application,
                                                   {"/w", {"/app", "TANDEMORA://a", "--x"}, "token"});
            desktop::bring_to_front_and_open_links(application, {"/w", {"/app"}, ""});
            // After the reaction's tasks.
            fake.post([&] { fake.request_exit(0); });
        });
        // Returns after the exit requested above, so the checks below see the finished result.
        fake.run([] {});
        EXPECT_EQ(fake.window("main")->presented, c.presented * 2) << c.name;
        // The launch's id goes with the focus request, or ends the launch when nothing is shown.
        const std::vector<std::string> ids{"token", ""};
        EXPECT_EQ(fake.window("main")->launches_presented, c.presented ? ids : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(fake.window("main")->launches_completed, c.presented ? std::vector<std::string>{} : ids)
            << c.name;
        // One batch for the launch with a link, none for the one without.
        ASSERT_EQ(opened.size(), 1u) << c.name;
        // The scheme arrives in lower case, and "/app" and "--x" are not taken for links. This
        // holds for the hidden and minimised windows too.
        EXPECT_EQ(opened[0].urls, std::vector<std::string>{"tandemora://a"});
        application.runtime().shutdown();
    }
}

}  // namespace
