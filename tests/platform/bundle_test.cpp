/*
 * Checks which program relaunch_executable chooses for a program inside an application bundle.
 * Each case writes its own Info.plist, as XML, binary or garbage, into one temporary bundle and
 * compares the path that comes back. Neither executable is ever created, so the expected answers
 * rest on the paths and the property list alone.
 */
#include "platform/bundle.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Info.plist texts: XML written out, binary made by libplist.
std::string xml_plist(std::string_view inner) {
    // The inner text goes in unescaped, so it has to be whole key and value elements.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + std::string(inner) +
           "</dict>\n</plist>\n";
}

// A null executable leaves the key out, which is a different case from an empty name.
std::string binary_plist(const char* executable) {
    plist_t dict = plist_new_dict();
    // The dictionary takes over the nodes set in it, so freeing it at the end frees the strings
    // too.
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.tandemora.desktop"));
    if (executable) plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string(executable));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    // A binary property list holds zero bytes, so the copy needs the explicit length. The buffer
    // is libplist's and is freed with its own function.
    std::string result(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(dict);
    return result;
}

TEST(RelaunchExecutable, FollowsCFBundleExecutableWhenItIsAPlainName) {
    std::string name = (fs::temp_directory_path() / "tandemora-bundle-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so the path is taken from the string
    // only afterwards.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const fs::path dir = name;
    const fs::path program = dir / "Tandemora.app/Contents/MacOS/tandemora-desktop";
    const fs::path other = dir / "Tandemora.app/Contents/MacOS/renamed";
    fs::create_directories(program.parent_path());

    struct Case {
        std::string name;
        std::optional<std::string> plist;  // none: no Info.plist
        fs::path expected;
    };
    // Only a plain file name is followed. From Contents/MacOS, "../../../evil" would lead to a
    // file beside Tandemora.app; it falls back to the running program, as do "bin/tool", ".." and
    // the empty name.
    const Case cases[] = {
        {"XML naming another executable", xml_plist("<key>CFBundleExecutable</key><string>renamed</string>\n"), other},
        {"binary naming another executable", binary_plist("renamed"), other},
        {"binary without the key", binary_plist(nullptr), program},
        {"key holding a number", xml_plist("<key>CFBundleExecutable</key><integer>3</integer>\n"), program},
        {"a path leaving the bundle", xml_plist("<key>CFBundleExecutable</key><string>../../../evil</string>\n"), program},
        {"a path with a folder", xml_plist("<key>CFBundleExecutable</key><string>bin/tool</string>\n"), program},
        {"dot-dot", binary_plist(".."), program},
        {"empty name", binary_plist(""), program},
        {"not a property list", std::string("garbage"), program},
        {"an array at the top", std::string("<plist version=\"1.0\"><array/></plist>"), program},
        {"no Info.plist", std::nullopt, program},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's file has to go, or the case without an Info.plist would read it. In
        // the first round there is nothing to remove, which is no error.
        fs::remove(dir / "Tandemora.app/Contents/Info.plist");
        if (c.plist) std::ofstream(dir / "Tandemora.app/Contents/Info.plist", std::ios::binary) << *c.plist;
        EXPECT_EQ(relaunch_executable(program), c.expected);
    }
    // Outside a bundle layout the program itself is started again.
    EXPECT_EQ(relaunch_executable("/usr/bin/tandemora-desktop"), "/usr/bin/tandemora-desktop");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
