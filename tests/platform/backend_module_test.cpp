// Loading the toolkit module: a module of this build is used; anything else is one Backend error
// that names the file and the reason, and nothing of a foreign module is called.

#include "platform/backend_module.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The module built for this test answers create_platform with an error made of "fake backend for "
// and the application name. Getting "fake backend for the test" back shows that the call reached
// the module and that the options arrived with it.
TEST(BackendModule, AModuleOfThisBuildMakesThePlatform) {
    auto entry = platform::load_backend(FAKE_BACKEND_THIS_BUILD);
    ASSERT_TRUE(entry) << entry.error().text;
    platform::PlatformOptions options;
    options.application_name = "the test";
    auto made = (*entry)->create_platform(std::move(options));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "fake backend for the test");
}

TEST(BackendModule, AMissingOrForeignModuleIsRefusedWithItsReason) {
    // The process id keeps test runs at the same time out of each other's folder.
    auto folder = fs::temp_directory_path() / ("tandemora-backend-test-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const auto not_a_library = folder / "tandemora-gtk.so";
    // The file is longer than an ELF header, so the loader complains about the header and not
    // about a short file. The unnamed stream closes at the end of the statement, so the bytes are
    // on disk before the load.
    std::ofstream(not_a_library) << std::string(4096, '#');
    const auto missing = folder / "missing" / "tandemora-gtk.so";
    const fs::path other_build = FAKE_BACKEND_OTHER_BUILD;
    const fs::path no_entry = FAKE_BACKEND_NO_ENTRY;

    struct Case {
        std::string name;
        fs::path module;
        std::string text;
    };
    // The first two texts end in the dynamic loader's own message, in glibc's wording; the last
    // two are refusals after the library itself could be opened.
    const Case cases[] = {
        {"missing", missing,
         "cannot load the toolkit module: " + missing.string() +
             ": cannot open shared object file: No such file or directory"},
        {"not a library", not_a_library,
         "cannot load the toolkit module: " + not_a_library.string() + ": invalid ELF header"},
        {"no entry point", no_entry,
         "cannot load the toolkit module " + no_entry.string() +
             ": it has no entry point tandemora_platform_backend"},
        {"another build", other_build,
         "cannot load the toolkit module " + other_build.string() +
             ": it belongs to another build (0.0.1+elsewhere; "
             "this program is " +
             platform::backend_build() + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entry = platform::load_backend(c.module);
        // An assertion and not an expectation, because error() may be read only when there is no
        // entry.
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error().kind, platform::PlatformErrorKind::Backend);
        EXPECT_EQ(entry.error().text, c.text);
    }
    fs::remove_all(folder);
}

}  // namespace
