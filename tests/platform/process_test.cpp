#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// What a child sees of the engine-only variable and of any other: "<engine>|<other>".
constexpr const char* kReport =
    "printf '%s|%s' \"$WEBKIT_DISABLE_DMABUF_RENDERER\" \"$TANDEMORA_TEST_OTHER\" > \"$1\"";

std::string read_when_written(const std::filesystem::path& file) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        if (!text.str().empty()) return text.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// The engine-only variable that this process set for itself stays ours; every other variable
// reaches the child, whichever way it is started.
TEST(Spawn, TheEngineOnlyVariableWeSetIsNotPassedOnAndTheRestIs) {
    if (std::getenv(platform::kEngineOnlyVariable))
        GTEST_SKIP() << "the variable came with the test's environment";
    ::setenv(platform::kEngineOnlyVariable, "1", 1);
    ::setenv("TANDEMORA_TEST_OTHER", "kept", 1);
    const auto folder =
        std::filesystem::temp_directory_path() / ("tandemora-spawn-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    auto child = platform::spawn_process("/bin/sh", {"-c", kReport, "sh", (folder / "waited").string()},
                                         platform::Streams::Null);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(read_when_written(folder / "waited"), "|kept");

    auto detached =
        platform::spawn_detached("/bin/sh", {"-c", kReport, "sh", (folder / "detached").string()});
    ASSERT_TRUE(detached.has_value()) << detached.error();
    EXPECT_EQ(read_when_written(folder / "detached"), "|kept");

    ::unsetenv(platform::kEngineOnlyVariable);
    std::filesystem::remove_all(folder);
}

}  // namespace
