#include "platform/elevate.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/elevate.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class ElevatedReplace : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "tandemora-elevate-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
        // Stand-ins for pkexec: one that runs the command as the current user, one whose
        // prompt is dismissed.
        write(dir / "pkexec-run", "#!/bin/sh\nexec \"$@\"\n", 0755);
        write(dir / "pkexec-dismissed", "#!/bin/sh\nexit 126\n", 0755);
        write(dir / "pkexec-refused", "#!/bin/sh\nexit 127\n", 0755);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    static void write(const fs::path& path, std::string_view text, unsigned mode = 0644) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms(mode));
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Everything in `dir` but the stand-ins.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(dir)) {
            auto name = entry.path().filename().string();
            if (!name.starts_with("pkexec-")) result.push_back(name);
        }
        std::sort(result.begin(), result.end());
        return result;
    }
    fs::path dir;
};

TEST_F(ElevatedReplace, MovesTheNewBundleInWhateverThePathHolds) {
    // Quotes, spaces and shell syntax in the paths must reach the script as plain words.
    for (std::string name : {"Tandemora.app", "Tan'dem \"ora\" $(touch pwned) `touch pwned2`;.app"}) {
        SCOPED_TRACE(name);
        fs::path bundle = dir / name;
        fs::path staging = dir / ("new " + name);
        write(bundle / "Contents/Info.plist", "old");
        write(staging / "Contents/Info.plist", "new");
        EXPECT_EQ(replace_directory_elevated(bundle, staging, dir / "pkexec-run"), ElevatedResult::Replaced);
        EXPECT_EQ(read(bundle / "Contents/Info.plist"), "new");
        EXPECT_EQ(names(), std::vector<std::string>{name});
        EXPECT_FALSE(fs::exists("pwned"));
        EXPECT_FALSE(fs::exists("pwned2"));
        fs::remove_all(bundle);
    }
}

TEST_F(ElevatedReplace, ADismissedOrFailingReplacementKeepsTheOldBundle) {
    fs::path bundle = dir / "Tandemora.app";
    fs::path staging = dir / "staging";
    write(bundle / "Contents/Info.plist", "old");
    write(staging / "Contents/Info.plist", "new");
    for (auto stand_in : {"pkexec-dismissed", "pkexec-refused", "pkexec-missing"}) {
        SCOPED_TRACE(stand_in);
        EXPECT_EQ(replace_directory_elevated(bundle, staging, dir / stand_in), ElevatedResult::Failed);
        EXPECT_EQ(read(bundle / "Contents/Info.plist"), "old");
    }
    // The new bundle cannot be moved in once the old one is aside (the "staging" folder went
    // with it): the old one is put back.
    EXPECT_EQ(replace_directory_elevated(bundle, bundle / "Contents", dir / "pkexec-run"),
              ElevatedResult::Failed);
    EXPECT_EQ(read(bundle / "Contents/Info.plist"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"Tandemora.app", "staging"}));
}

}  // namespace
}  // namespace platform
