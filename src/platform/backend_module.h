#pragma once

// The toolkit backend (GTK 3 + WebKitGTK) is a module of its own, `tandemora-gtk.so`, in the
// executable's folder. The executable links no toolkit library: it loads the module only when
// it is about to open a window, so a launch that hands over to the copy already running never
// maps GTK or WebKit.

#include "platform/error.h"
#include "platform/platform.h"

#include <expected>
#include <filesystem>
#include <memory>

namespace platform {

inline constexpr const char* kBackendModuleFile = "tandemora-gtk.so";
// The module's one exported symbol: `extern "C" const BackendEntry* tandemora_platform_backend()`.
inline constexpr const char* kBackendEntrySymbol = "tandemora_platform_backend";

// What the module's entry point answers. The executable and its module come from one build;
// `build` names it (the version and a digest of the platform interface headers), and a module
// of another build is refused before anything of it is called.
struct BackendEntry {
    const char* build;
    std::expected<std::unique_ptr<Platform>, PlatformError> (*create_platform)(PlatformOptions options);
};

// This build's name, which the module must answer.
const char* backend_build();

// Loads the module at `module` (RTLD_NOW, RTLD_LOCAL; it stays loaded for the process's life)
// and returns its entry. Every failure is a Backend error naming the file and the reason.
std::expected<const BackendEntry*, PlatformError> load_backend(const std::filesystem::path& module);

// The module's path: `kBackendModuleFile` in the folder of the running executable, as the
// kernel names it (/proc/self/exe). Neither the environment nor the working folder changes it.
std::expected<std::filesystem::path, PlatformError> backend_module_path();

}  // namespace platform
