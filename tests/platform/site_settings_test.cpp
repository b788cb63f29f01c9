/*
 * Checks a store of per-site decisions kept in a text file: a version line, then one line per
 * decision with origin, key and value separated by tabs. The fixture gives each test its own
 * folder and removes it afterwards. Tests write through one SiteSettings object and read back
 * through the same or a second one, and put damaged content in the file directly to see how it is
 * taken.
 */
#include "platform/site_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class SiteSettingsFile : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folder.
        m_folder =
            fs::temp_directory_path() / ("site-settings-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left. The folder is not created
        // again, so the first set() has to make both it and "data".
        fs::remove_all(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    fs::path file() const { return m_folder / "data" / "site-settings"; }

    fs::path m_folder;
};

constexpr const char* kA = "https://a.example";
constexpr const char* kB = "https://b.example:8443";

TEST_F(SiteSettingsFile, DecisionsAreKeptPerOriginAndKeyAcrossInstances) {
    platform::SiteSettings settings(file());
    EXPECT_EQ(settings.get(kA, "notifications"), std::nullopt);  // no file yet
    ASSERT_TRUE(settings.set(kA, "notifications", "allow"));
    ASSERT_TRUE(settings.set(kA, "camera", "block"));
    ASSERT_TRUE(settings.set(kB, "notifications", "block"));
    ASSERT_TRUE(settings.set(kA, "zoom", "1.25"));
    // Replaces the "allow" stored above instead of adding a record, so five calls to set() leave
    // four settings.
    ASSERT_TRUE(settings.set(kA, "notifications", "block"));

    // A second object on the same path can know these decisions only from the file.
    platform::SiteSettings again(file());
    EXPECT_EQ(again.get(kA, "notifications"), "block");
    EXPECT_EQ(again.get(kA, "camera"), "block");
    EXPECT_EQ(again.get(kB, "notifications"), "block");
    EXPECT_EQ(again.get(kB, "camera"), std::nullopt);
    EXPECT_EQ(again.get(kA, "zoom"), "1.25");
    EXPECT_EQ(again.all().size(), 4u);
    // Only the file is left in the folder: the replacement went through a temporary name.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(SiteSettingsFile, ForgettingTakesPermissionsBackAndKeepsTheZoom) {
    platform::SiteSettings settings(file());
    ASSERT_TRUE(settings.set(kA, "notifications", "allow"));
    ASSERT_TRUE(settings.set(kA, "zoom", "1.5"));
    ASSERT_TRUE(settings.set(kB, "geolocation", "block"));
    // The count covers removed settings only: the notifications entry goes, and zoom stays because
    // the predicate does not accept its key.
    EXPECT_EQ(settings.forget(kA, platform::is_permission_key), 1u);
    EXPECT_EQ(settings.get(kA, "notifications"), std::nullopt);
    EXPECT_EQ(settings.get(kA, "zoom"), "1.5");
    EXPECT_EQ(settings.get(kB, "geolocation"), "block");
    // The one setting left to remove is the geolocation entry of kB, since the call above already
    // took the permission of kA.
    EXPECT_EQ(settings.forget("", platform::is_permission_key), 1u);
    EXPECT_EQ(settings.all(), (std::vector<platform::SiteSetting>{{kA, "zoom", "1.5"}}));
}

// A damaged file means every question is asked again; the next decision writes a sound file.
TEST_F(SiteSettingsFile, ADamagedFileCountsAsEmpty) {
    const char* damaged[] = {
        "",
        "tandemora-site-settings 1\nhttps://a.example\tnotifications\n",
        "tandemora-site-settings 1\nhttps://a.example\tnotifications\tallow",  // cut short
        "tandemora-site-settings 2\nhttps://a.example\tnotifications\tallow\n",
        "\x00\x01\x02garbage",
        "tandemora-site-settings 1\nhttps://a.example\tnotifications\tal\x01low\n",
    };
    for (const char* text : damaged) {
        fs::create_directories(file().parent_path());
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the store reads it.
        std::ofstream(file(), std::ios::trunc) << text;
        platform::SiteSettings settings(file());
        EXPECT_EQ(settings.get(kA, "notifications"), std::nullopt) << text;
        EXPECT_TRUE(settings.all().empty()) << text;
    }
    platform::SiteSettings settings(file());
    // The last damaged text is still on disk, so this write starts from a file that could not be
    // read.
    ASSERT_TRUE(settings.set(kA, "notifications", "allow"));
    EXPECT_EQ(settings.get(kA, "notifications"), "allow");
    // A folder in the file's place cannot be read either: asked again, and the failure to write
    // is an error, not a crash.
    fs::remove(file());
    fs::create_directories(file());
    // The same object answered "allow" a moment ago, so get() goes by what is on disk now and not
    // by a remembered value.
    EXPECT_EQ(settings.get(kA, "notifications"), std::nullopt);
    EXPECT_FALSE(settings.set(kA, "notifications", "allow"));
}

TEST_F(SiteSettingsFile, FieldsThatWouldBreakTheFileAreRefused) {
    platform::SiteSettings settings(file());
    // A newline ends a record and a tab ends a field, so storing either would change how the file
    // is read back. All three fields are checked, one per call.
    EXPECT_FALSE(settings.set("https://a.example\nx", "notifications", "allow"));
    EXPECT_FALSE(settings.set(kA, "noti\tfications", "allow"));
    EXPECT_FALSE(settings.set(kA, "notifications", "al\nlow"));
    EXPECT_TRUE(settings.all().empty());
}

}  // namespace
