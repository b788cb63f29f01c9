// Hand-over figures with the real program as the later launch: this process claims the
// program's socket (it plays the running copy, with the program's own listener) and starts
// the program again and again with no display.
//
//   handover_bench <tandemora-desktop> [launches]
//
// Prints, over the launches: exec → the running copy's reaction (where the real program posts
// its focus request), and exec → the later launch's exit (its whole run; with no display it
// can only end with 0 by handing over before the toolkit starts). Then the descriptors of this
// process before and after, which must match. Takes the functional tests' lock, since they use
// the same socket path.

#include "app/builder.h"
#include "config/config.h"
#include "desktop/single_instance.h"
#include "support/fake_platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void summary(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
    };
    std::printf("%-44s median %7.2f ms   p95 %7.2f ms   min %7.2f ms   max %7.2f ms\n", what, at(0.5),
                at(0.95), values.front(), values.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <tandemora-desktop> [launches]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const int launches = argc > 2 ? std::atoi(argv[2]) : 1000;

    int lock = ::open("/tmp/tandemora-functional.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        std::perror("functional lock");
        return 1;
    }

    std::mutex mutex;  // guards `reacted`
    std::condition_variable changed;
    std::vector<Clock::time_point> reacted;
    auto guard = std::make_shared<desktop::SingleInstance>([&](const app::App&, const desktop::Handover&) {
        auto now = Clock::now();
        std::lock_guard hold(mutex);
        reacted.push_back(now);
        changed.notify_all();
    });
    auto config = config::build_config();
    if (!config) return 1;
    const std::vector<std::string> own{argv[0]};
    (void)guard->claim(config->identity.identifier, own);
    if (guard->state() != desktop::SingleInstance::State::Guarding) {
        std::fprintf(stderr, "could not claim %s (is the program running?)\n", guard->path().c_str());
        return 1;
    }
    // No display and a loop that never runs: the bench's reaction posts nothing to it.
    test_support::FakePlatform loop;
    loop.fail_windows = platform::PlatformError{platform::PlatformErrorKind::Window, "no windows here"};
    auto runtime = std::make_shared<runtime::Runtime>();
    app::Builder builder;
    builder.service(guard->service());
    auto application = builder.build(
        app::App::Parts{std::make_shared<const config::Config>(std::move(*config)), &loop, runtime});
    if (!application) return 1;

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
            environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::size_t descriptors_before = open_descriptors();
    std::vector<double> to_reaction, whole_run;
    int failures = 0;
    const auto started = Clock::now();
    for (int i = 0; i < launches; ++i) {
        std::string link = "tandemora://bench/" + std::to_string(i);
        char* args[] = {const_cast<char*>(program.c_str()), link.data(), nullptr};
        const auto exec = Clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, envp.data()) != 0) {
            std::perror("posix_spawn");
            return 1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const auto exited = Clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        std::unique_lock hold(mutex);
        if (!changed.wait_for(hold, std::chrono::seconds(5),
                              [&] { return reacted.size() == static_cast<std::size_t>(i + 1); })) {
            std::fprintf(stderr, "launch %d: no hand-over within 5 s (status %d)\n", i, status);
            return 1;
        }
        to_reaction.push_back(ms(reacted.back() - exec));
        whole_run.push_back(ms(exited - exec));
    }
    const auto total = Clock::now() - started;
    const std::size_t descriptors_after = open_descriptors();

    std::printf("%d launches of %s, no display, %d ended with another status than 0\n", launches,
                program.c_str(), failures);
    summary("exec -> running copy's reaction (focus post)", to_reaction);
    summary("exec -> later launch's exit", whole_run);
    std::printf("%d hand-overs in a row: %.1f s, %.1f per second\n", launches,
                std::chrono::duration<double>(total).count(),
                launches / std::chrono::duration<double>(total).count());
    std::printf("descriptors of the running copy: %zu before, %zu after\n", descriptors_before,
                descriptors_after);
    application->deliver(app::Exit{});
    runtime->shutdown();
    return failures == 0 && descriptors_before == descriptors_after ? 0 : 1;
}
