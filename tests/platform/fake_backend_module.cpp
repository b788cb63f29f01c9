// Stand-ins for the toolkit module, one per FAKE_BACKEND value: a module of this build whose
// platform cannot be made, one of another build, and one without the entry point.

#include "platform/backend_module.h"

namespace {

std::expected<std::unique_ptr<platform::Platform>, platform::PlatformError> no_platform(
    platform::PlatformOptions options) {
    return std::unexpected(platform::PlatformError{platform::PlatformErrorKind::NoDisplay,
                                                   "fake backend for " + options.application_name});
}

}  // namespace

#if FAKE_BACKEND == 1
extern "C" __attribute__((visibility("default"))) const platform::BackendEntry* tandemora_platform_backend() {
    static const platform::BackendEntry entry{platform::backend_build(), &no_platform};
    return &entry;
}
#elif FAKE_BACKEND == 2
extern "C" __attribute__((visibility("default"))) const platform::BackendEntry* tandemora_platform_backend() {
    static const platform::BackendEntry entry{"0.0.1+elsewhere", &no_platform};
    return &entry;
}
#else
extern "C" __attribute__((visibility("default"))) const platform::BackendEntry* another_entry() {
    static const platform::BackendEntry entry{platform::backend_build(), &no_platform};
    return &entry;
}
#endif
