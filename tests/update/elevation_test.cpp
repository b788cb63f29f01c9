#include "update/elevation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/config.h"
#include "update_fixtures.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using test::EntryType;

// The administrator's helper as pkexec would run it, with a configuration holding a throwaway
// key: it installs only what it verified itself, and only into this program's bundle.
TEST(UpdateHelper, InstallsOnlyAVerifiedReleaseIntoThisProgramsBundle) {
    test::SigningKey key;
    ASSERT_TRUE(key.valid());
    auto config = config::build_config();
    ASSERT_TRUE(config.has_value());
    config->plugins["updater"]["pubkey"] = key.public_key_base64();

    test::TempDir dir;
    const fs::path bundle = test::make_bundle(dir.path(), "Tandemora.app", "old");
    const fs::path other = test::make_bundle(dir.path(), "Other.app", "other");
    test::write_file(other / "Contents/Info.plist", test::info_plist("other", "0.1.0", "com.example.other"));
    const fs::path not_app = test::make_bundle(dir.path(), "Tandemora", "old");
    fs::create_directory_symlink(bundle, dir / "Link.app");

    auto package =
        test::make_archive(test::release_entries("Tandemora.app", test::info_plist("new", "0.2.0")));
    const fs::path package_file = dir / "package.tar.gz";
    test::write_file(package_file, std::string(package.begin(), package.end()));
    const std::string signature = key.sign_base64(package);
    const std::string other_signature = key.sign_base64({'x'});

    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        int status;
    };
    const std::string p = package_file.string();
    const std::string b = bundle.string();
    const std::vector<Case> cases = {
        {"too few arguments", {p, signature, "0.2.0"}, 1},
        {"a relative package path", {"package.tar.gz", signature, "0.2.0", b}, 1},
        {"a package path with ..", {(dir / "x/../package.tar.gz").string(), signature, "0.2.0", b}, 1},
        {"a relative bundle path", {p, signature, "0.2.0", "Tandemora.app"}, 1},
        {"a bundle path through a link", {p, signature, "0.2.0", (dir / "Link.app").string()}, 1},
        {"a bundle path with a trailing slash", {p, signature, "0.2.0", b + "/"}, 1},
        {"a folder not named .app", {p, signature, "0.2.0", not_app.string()}, 1},
        {"another program's bundle", {p, signature, "0.2.0", other.string()}, 1},
        {"a signature of other bytes", {p, other_signature, "0.2.0", b}, 1},
        {"another version than the package's", {p, signature, "0.3.0", b}, 1},
        {"a version that does not parse", {p, signature, "latest", b}, 1},
        {"the announced release", {p, signature, "0.2.0", b}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_update_helper(c.arguments, *config), c.status);
        EXPECT_EQ(test::marker_of(bundle), c.status == 0 ? "new" : "old");
        EXPECT_EQ(test::marker_of(other), "other");
        EXPECT_EQ(test::marker_of(not_app), "old");
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Link.app", "Other.app", "Tandemora", "Tandemora.app",
                                               "package.tar.gz"}));
}

}  // namespace
}  // namespace update
