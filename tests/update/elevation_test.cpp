/*
 * Runs the update helper in-process against real folders and checks its exit status, its line on
 * stderr and what is left on disk. A case builds its bundle below one root-owned folder, returns
 * the executable path the helper is to take for its own, and supplies package bytes through an
 * in-memory file. One key signs the packages, and its public half goes into the configuration
 * passed to the helper. The cases run one after another through the same loop, so they differ in
 * their inputs and expected refusal alone.
 */
#include "update/elevation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/system.h"
#include "config/config.h"
#include "update_fixtures.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// Whether every folder from `folder` up to "/" belongs to root and no one else may write to it.
bool root_alone(fs::path folder) {
    // For /a/b this checks /a/b, /a and then /. The parent of "/" is "/" itself, so the comparison
    // with root_path is what ends the loop. A relative path shrinks to an empty one, on which
    // lstat fails, and gives false.
    for (;;) {
        struct stat info {};
        // lstat does not follow links, so a link to a good folder still fails S_ISDIR. The mask
        // covers group and other write: 0755 & 022 is 0 and passes, while 1777 & 022 is 022 and
        // fails in spite of the sticky bit.
        if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
            (info.st_mode & 022) != 0)
            return false;
        if (folder == folder.root_path()) return true;
        folder = folder.parent_path();
    }
}

// A folder of root's alone for the helper's bundles, beside the tests (the build tree), removed
// at the end.
class RootFolder {
  public:
    // Leaves the path empty when not run as root, when the working folder is unsuitable or when
    // mkdtemp fails; the test takes an empty path as its cue to skip. mkdtemp creates the folder
    // with mode 0700, so the new folder meets the same rule as its parents.
    RootFolder() {
        const fs::path base = fs::current_path();
        if (geteuid() != 0 || !root_alone(base)) return;
        std::string pattern = (base / "helper-XXXXXX").string();
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    ~RootFolder() {
        // With an error code, a failed removal is not thrown out of the destructor, which would
        // end the process.
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

// The administrator's helper as pkexec would run it (here in-process, with the executable it
// would have found for itself), with a configuration holding a throwaway key. Whatever it is
// told, it installs only a verified, newer release into the bundle around its own executable,
// and only when nobody but root can change any folder on the way there.
TEST(UpdateHelper, TakesNothingFromItsCaller) {
    RootFolder root;
    if (root.path().empty())
        GTEST_SKIP() << "needs root and a working folder whose folders up to / are root's alone";
    test::SigningKey key;
    ASSERT_TRUE(key.valid());
    auto config = config::build_config();
    ASSERT_TRUE(config.has_value());
    // The helper verifies against this configuration, so signatures made with `key` count as
    // genuine in this test.
    config->plugins["updater"]["pubkey"] = key.public_key_base64();

    const fs::path top = root.path();
    auto executable_of = [](const fs::path& bundle) {
        return bundle / "Contents/MacOS/tandemora-desktop-core";
    };
    // Packages carry the marker "new" and installed bundles "old", so marker_of tells which of the
    // two is in place.
    auto package_of = [](const std::string& version) {
        return test::make_archive(test::release_entries("Tandemora.app", test::info_plist("new", version)));
    };
    // The installed version is 0.1.0: 0.2.0 is above it, 0.0.1 below, and the equal one must be
    // refused too. The last two get valid signatures of their own below, so that the version is
    // what refuses them.
    const auto newer = package_of("0.2.0");
    const auto older = package_of("0.0.1");
    const auto same = package_of("0.1.0");
    const std::string signature = key.sign_base64(newer);

    struct Case {
        std::string name;
        // Called in the loop just before the helper runs, so a change of owner, mode or link is
        // made when its case is reached.
        std::function<fs::path()> prepare;  // the helper's executable
        std::vector<std::uint8_t> package;
        std::vector<std::string> arguments;
        std::string refusal;  // the end of the helper's line; empty: installed
    };
    auto bundle_in = [&](const std::string& folder, const std::string& version = "0.1.0") {
        return test::make_bundle(top / folder, "Tandemora.app", "old", version);
    };
    const std::vector<Case> cases = {
        {"a bundle path named after the signature",
         [&] { return executable_of(bundle_in("named")); },
         newer,
         {signature, (top / "victim/Tandemora.app").string()},
         "nothing else is taken"},
        {"no signature",
         [&] { return executable_of(bundle_in("unsigned")); },
         newer,
         {},
         "nothing else is taken"},
        {"an executable outside a bundle",
         [&] { return top / "loose/tandemora-desktop-core"; },
         newer,
         {signature},
         "does not lie in the Contents/MacOS folder of a bundle named *.app"},
        {"a folder others may write to",
         [&] {
             auto bundle = bundle_in("shared");
             fs::permissions(top / "shared", fs::perms(01777));
             return executable_of(bundle);
         },
         newer,
         {signature},
         "shared may be changed by others than root (owner 0, mode 1777)"},
        {"a folder of another user",
         [&] {
             auto bundle = bundle_in("users");
             // The mode stays 0755, so the owner alone causes the refusal. A lambda that returns a
             // value cannot use ASSERT_EQ, hence EXPECT_EQ.
             EXPECT_EQ(lchown((top / "users").c_str(), 65534, 65534), 0);
             return executable_of(bundle);
         },
         newer,
         {signature},
         "users may be changed by others than root (owner 65534, mode 0755)"},
        {"a folder on the way that is a link",
         [&] {
             auto bundle = bundle_in("real");
             // The link leads to a folder prepared like that of the granted case, so being a link
             // is the one thing wrong with it.
             fs::create_directory_symlink(top / "real", top / "link");
             return top / "link/Tandemora.app/Contents/MacOS/tandemora-desktop-core";
         },
         newer,
         {signature},
         "link is not a folder but a link or a file"},
        {"an older signed release",
         [&] { return executable_of(bundle_in("older")); },
         older,
         {key.sign_base64(older)},
         "The update's Info.plist says version `0.0.1`, not newer than the installed 0.1.0"},
        {"the installed release again",
         [&] { return executable_of(bundle_in("same")); },
         same,
         {key.sign_base64(same)},
         "The update's Info.plist says version `0.1.0`, not newer than the installed 0.1.0"},
        {"another program's bundle",
         [&] {
             auto bundle = bundle_in("other");
             test::write_file(bundle / "Contents/Info.plist",
                              test::info_plist("old", "0.1.0", "com.example.other"));
             return executable_of(bundle);
         },
         newer,
         {signature},
         "/other/Tandemora.app is not the bundle of com.tandemora.desktop"},
        {"a signature of other bytes",
         [&] { return executable_of(bundle_in("forged")); },
         newer,
         {key.sign_base64({'x'})},
         "The signature verification failed"},
        {"a newer release", [&] { return executable_of(bundle_in("granted")); }, newer, {signature}, ""},
    };
    // The first case names this bundle in its extra argument. It must exist before the loop, so
    // that the check after the loop can show it untouched.
    const fs::path victim = bundle_in("victim");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path executable = c.prepare();
        auto input = base::memfd("package");
        ASSERT_TRUE(input.has_value());
        ASSERT_TRUE(base::pwrite_all(
            input->get(), std::string_view(reinterpret_cast<const char*>(c.package.data()), c.package.size()),
            0));
        testing::internal::CaptureStderr();
        const int status = run_update_helper(executable, input->get(), c.arguments, *config);
        const std::string line = testing::internal::GetCapturedStderr();
        // Takes off the file name, MacOS and Contents. For the loose executable this climbs to the
        // folder above `top`, which is no bundle, so the checks below first look at what is there.
        const fs::path bundle = executable.parent_path().parent_path().parent_path();
        if (c.refusal.empty()) {
            EXPECT_EQ(status, 0) << line;
            EXPECT_EQ(test::marker_of(bundle), "new");
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(line.starts_with("[tandemora-desktop] update helper: ")) << line;
            // The line's middle can hold the random folder name, so its start and end are compared
            // instead of the whole.
            EXPECT_TRUE(line.ends_with(c.refusal + "\n")) << line;
            if (fs::exists(bundle / "Contents/Info.plist")) {
                EXPECT_EQ(test::marker_of(bundle), "old");
            }
        }
        // Only the bundle itself beside the bundle: no working folder, no lock file.
        if (bundle.filename() == "Tandemora.app" && fs::exists(bundle)) {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(bundle.parent_path()))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"Tandemora.app"});
        }
    }
    EXPECT_EQ(test::marker_of(victim), "old");
}

}  // namespace
}  // namespace update
