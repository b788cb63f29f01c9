#include "platform/backend_module.h"
#include "base/try.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace platform {
namespace {

PlatformError backend_error(std::string text) {
    return PlatformError{PlatformErrorKind::Backend, std::move(text)};
}

std::string cannot_load(const std::filesystem::path& module) {
    return "cannot load the toolkit module " + module.string() + ": ";
}

}  // namespace

const char* backend_build() {
    return TANDEMORA_BACKEND_BUILD;
}

std::expected<const BackendEntry*, PlatformError> load_backend(const std::filesystem::path& module) {
    // A name without a slash would be searched for along the library path; this one is
    // always the file itself.
    const auto path = module.is_absolute() ? module : std::filesystem::absolute(module);
    // The toolkit registers types and threads of its own and cannot be unloaded: the module
    // stays for the process's life (RTLD_NODELETE), whoever holds the handle.
    // Lazy binding, as for any program linked to the toolkit: binding every function of WebKit,
    // GTK and the libraries below them at once costs start-up time for functions the window
    // never calls. The module itself is linked to bind its own imports at load (-z now), so a
    // toolkit that lacks one of them is still refused here, with the loader's reason.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        // The loader's text names the file and why: missing, unreadable, not a library, or a
        // library it needs that is not installed.
        const char* reason = dlerror();
        return std::unexpected(backend_error(std::string("cannot load the toolkit module: ") +
                                             (reason ? reason : path.string() + ": unknown error")));
    }
    dlerror();
    void* symbol = dlsym(handle, kBackendEntrySymbol);
    if (!symbol) {
        return std::unexpected(
            backend_error(cannot_load(path) + "it has no entry point " + kBackendEntrySymbol));
    }
    using EntryPoint = const BackendEntry* (*)();
    const BackendEntry* entry = reinterpret_cast<EntryPoint>(symbol)();
    // Only the build name is read before the module is known to be ours.
    if (!entry || !entry->build || std::strcmp(entry->build, backend_build()) != 0 ||
        !entry->create_platform) {
        std::string theirs = entry && entry->build ? entry->build : "unnamed";
        return std::unexpected(backend_error(cannot_load(path) + "it belongs to another build (" + theirs +
                                             "; this program is " + backend_build() + ")"));
    }
    return entry;
}

std::expected<std::filesystem::path, PlatformError> backend_module_path() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(backend_error(
            "cannot find the toolkit module: the program's own file is unknown (" + error.message() + ")"));
    }
    return executable.parent_path() / kBackendModuleFile;
}

std::expected<std::unique_ptr<Platform>, PlatformError> create_platform(PlatformOptions options) {
    auto module = TRY(backend_module_path());
    auto entry = TRY(load_backend(module));
    return entry->create_platform(std::move(options));
}

}  // namespace platform
