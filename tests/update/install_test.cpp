#include "update/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include "update_fixtures.h"

namespace update {
namespace {

using test::ArchiveEntry;
using test::EntryType;
using test::TempDir;
namespace fs = std::filesystem;

// No working directory may be left beside the bundle.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("corvane_")) names.push_back(name);
    }
    return names;
}

const ElevatedReplace kNoElevation = [](const fs::path&, const fs::path&) {
    ADD_FAILURE() << "no administrator rights should be needed here";
    return false;
};

TEST(InstallBundle, ReplacesTheBundleWithTheArchiveContents) {
    TempDir dir;
    auto bundle = test::make_bundle(dir.path(), "Tandemora.app", "old");
    test::write_file(bundle / "Contents/Resources/old.txt", "only in the old bundle");
    timespec old_times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, bundle.c_str(), old_times, 0), 0);

    auto package = test::make_archive({
        {"Renamed.app/", EntryType::Directory, "", 0755},
        {"Renamed.app/Contents/", EntryType::Directory, "", 0755},
        {"Renamed.app/Contents/Info.plist", EntryType::File, "<plist>new</plist>\n", 0644},
        {"Renamed.app/Contents/MacOS/tandemora-desktop", EntryType::File, "#!/bin/sh\n# new\n", 04755},
        {"Renamed.app/Contents/Resources/current", EntryType::Symlink, "", 0777, "../Info.plist"},
        {"Renamed.app/Contents/Resources/empty/", EntryType::Directory, "", 0700},
        {"Renamed.app/./Contents/Resources/notes.txt", EntryType::File, "first", 0600},
        {"Renamed.app/Contents/Resources/notes.txt", EntryType::File, "second", 0640},
    });
    auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    auto installed = install_bundle(bundle, package, kNoElevation);
    ASSERT_TRUE(installed.has_value()) << installed.error().text;

    using Tree = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(test::tree(bundle), (Tree{
                                      {"Contents", "/"},
                                      {"Contents/Info.plist", "<plist>new</plist>\n"},
                                      {"Contents/MacOS", "/"},
                                      {"Contents/MacOS/tandemora-desktop", "#!/bin/sh\n# new\n"},
                                      {"Contents/Resources", "/"},
                                      {"Contents/Resources/current", "-> ../Info.plist"},
                                      {"Contents/Resources/empty", "/"},
                                      {"Contents/Resources/notes.txt", "second"},
                                  }));
    struct stat info {};
    ASSERT_EQ(stat((bundle / "Contents/MacOS/tandemora-desktop").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "set-uid must not survive";
    ASSERT_EQ(stat((bundle / "Contents/Resources/empty").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(bundle.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_GT(std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec), before);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "Renamed.app"));
}

// The start-up task and a page may both install: while one installation runs, another gives up
// at once and leaves the bundle to the first.
TEST(InstallBundle, OneInstallationAtATime) {
    TempDir dir;
    auto bundle = test::make_bundle(dir.path(), "Tandemora.app", "old");
    auto package = test::make_archive({
        {"Tandemora.app/", EntryType::Directory, "", 0755},
        {"Tandemora.app/Contents/", EntryType::Directory, "", 0755},
        {"Tandemora.app/Contents/Info.plist", EntryType::File, "<plist>new</plist>\n", 0644},
    });
    std::optional<std::expected<void, UpdateError>> second;
    auto first = install_bundle(bundle, package, kNoElevation, [&](std::string_view step) {
        if (step != "unpacked") return;
        second = std::async(std::launch::async, [&] { return install_bundle(bundle, package, kNoElevation); }).get();
    });
    ASSERT_TRUE(first.has_value()) << first.error().text;
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(second->has_value());
    EXPECT_EQ(second->error().text, kInstallBusy);
    EXPECT_EQ(test::read_file(bundle / "Contents/Info.plist"), "<plist>new</plist>\n");
    // And the next one runs.
    EXPECT_TRUE(install_bundle(bundle, package, kNoElevation).has_value());
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

TEST(InstallBundle, RefusesUnsafeArchivesAndKeepsTheBundle) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> package;
        std::string text;
    };
    TempDir outside;  // where a malicious entry would land
    const std::string escape = outside.path().string();
    const std::vector<Case> cases = {
        {"parent component", test::make_archive({{"T.app/../../evil", EntryType::File, "x"}}),
         "The update package entry `T.app/../../evil` leaves the bundle directory"},
        {"parent component deeper", test::make_archive({{"T.app/Contents/../../../evil", EntryType::File, "x"}}),
         "The update package entry `T.app/Contents/../../../evil` leaves the bundle directory"},
        {"absolute path", test::make_archive({{escape + "/evil", EntryType::File, "x"}}),
         "The update package entry `" + escape + "/evil` has an absolute path"},
        {"write through a link",
         test::make_archive({{"T.app/Contents/", EntryType::Directory},
                             {"T.app/Contents/link", EntryType::Symlink, "", 0777, escape},
                             {"T.app/Contents/link/evil", EntryType::File, "x"}}),
         "The update package entry `T.app/Contents/link/evil` would be written through a symbolic link"},
        {"directory through a link",
         test::make_archive({{"T.app/link", EntryType::Symlink, "", 0777, escape},
                             {"T.app/link/", EntryType::Directory}}),
         "The update package entry `T.app/link/` would be written through a symbolic link"},
        {"hard link", test::make_archive({{"T.app/a", EntryType::File, "x"}, {"T.app/b", EntryType::Hardlink, "", 0644, "T.app/a"}}),
         "The update package entry `T.app/b` is a hard link"},
        {"fifo", test::make_archive({{"T.app/fifo", EntryType::Fifo}}),
         "The update package entry `T.app/fifo` is a device, FIFO or socket"},
        {"device", test::make_archive({{"T.app/null", EntryType::CharDevice}}),
         "The update package entry `T.app/null` is a device, FIFO or socket"},
        {"file at the top", test::make_archive({{"evil", EntryType::File, "x"}}),
         "The update package entry `evil` is not inside the bundle directory"},
        {"plain tar", test::make_archive({{"T.app/Contents/Info.plist", EntryType::File, "x"}}, false),
         "The update package is not a gzip-compressed tar archive"},
        {"not an archive", {'n', 'o', 'p', 'e'}, "Unrecognized archive format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto bundle = test::make_bundle(dir.path(), "Tandemora.app", "old");
        auto before = test::tree(bundle);
        auto installed = install_bundle(bundle, c.package, kNoElevation);
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error().kind, UpdateErrorKind::Io);
        EXPECT_EQ(installed.error().text, c.text);
        EXPECT_EQ(test::tree(bundle), before);
        EXPECT_EQ(test::tree(outside.path()), (std::vector<std::pair<std::string, std::string>>{}));
        EXPECT_EQ(test::tree(dir.path()).size(), before.size() + 1) << "only the bundle remains";
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    }
}

// Runs `scenario` as an unprivileged user: root may write to any folder, so as root the test
// hands `folder` to the user "nobody" (65534) and runs the scenario in a child process with
// that user's rights. Returns the scenario's result (0 = all checks held).
int as_unprivileged_user(const fs::path& folder, const std::function<int()>& scenario) {
    if (geteuid() != 0) return scenario();
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (lchown(entry.path().c_str(), 65534, 65534) != 0) return 100;
    if (lchown(folder.c_str(), 65534, 65534) != 0) return 101;
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(102);
        _exit(scenario());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status)) return 103;
    return WEXITSTATUS(status);
}

TEST(InstallBundle, AsksForAdministratorRightsWhenTheFolderIsNotWritable) {
    TempDir dir;
    auto bundle = test::make_bundle(dir / "locked", "Tandemora.app", "old");
    auto package = test::make_archive({{"T.app/Contents/Info.plist", EntryType::File, "new"}});
    int result = as_unprivileged_user(dir.path(), [&] {
        fs::permissions(dir / "locked", fs::perms(0555));
        int asked = 0;
        bool staged_as_expected = false;
        fs::path staged;
        auto refused = install_bundle(bundle, package, [&](const fs::path& b, const fs::path& staging) {
            ++asked;
            staged = staging;
            // Unpacked in the temporary directory, since the bundle's folder is closed to us.
            staged_as_expected = b == bundle && test::read_file(staging / "Contents/Info.plist") == "new" &&
                                 staging.parent_path() == fs::temp_directory_path();
            return false;  // the prompt was dismissed
        });
        if (refused.has_value() || refused.error().text != "Failed to move the new app into place") return 1;
        if (asked != 1 || !staged_as_expected) return 2;
        if (test::read_file(bundle / "Contents/Info.plist") != "<plist>old</plist>\n") return 3;
        if (fs::exists(staged)) return 4;  // the working directories are gone
        fs::permissions(dir / "locked", fs::perms(0755));
        return 0;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace update
