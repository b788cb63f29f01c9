/*
 * Runs a callable on a new POSIX thread with a chosen stack size and blocks until it ends. The
 * ThreadWork record lives on the caller's stack; the thread writes the result and the caller reads
 * it only after the join, so no lock is needed.
 */
#include "shell/config_thread.h"

#include <pthread.h>

#include <string>

namespace shell {
namespace {

struct ThreadWork {
    std::function<bool()> build;
    bool succeeded = false;
};

void* config_thread_main(void* data) {
    auto* work = static_cast<ThreadWork*>(data);
    const std::string name(kConfigThreadSystemName);
    pthread_setname_np(pthread_self(), name.c_str());
    try {
        work->succeeded = work->build();
    } catch (...) {
        // An exception leaving the thread's start function would end the whole process.
        work->succeeded = false;
    }
    return nullptr;
}

}  // namespace

std::expected<void, app::AppError> run_on_config_thread(std::function<bool()> build, std::size_t stack_size) {
    ThreadWork work{std::move(build)};
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) {
        return std::unexpected(app::AppError::thread_creation(error));
    }
    // A refused size skips the creation but still reaches the destroy call.
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attributes, config_thread_main, &work);
    pthread_attr_destroy(&attributes);
    if (error != 0) return std::unexpected(app::AppError::thread_creation(error));
    pthread_join(thread, nullptr);
    if (!work.succeeded) return std::unexpected(app::AppError::config_panicked());
    return {};
}

}  // namespace shell
