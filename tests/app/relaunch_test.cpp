/*
 * Checks how the program picks and starts its replacement process on a relaunch. The fixture
 * builds a throwaway macOS-style bundle under a temporary root, with shell scripts in place of
 * real programs. The selection tests write different Info.plist contents and compare the path that
 * new_copy_executable returns. The launch test has start_new_copy run a script that writes down
 * what it received, then waits for that record and reads it back. The last test covers starts that
 * must report failure.
 */
#include "app/relaunch.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Relaunch : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/relaunch-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_macos = m_root / "Tandemora.app" / "Contents" / "MacOS";
        fs::create_directories(m_macos);
        m_executable = m_macos / "tandemora-desktop";
        write(m_executable, "#!/bin/sh\nexit 0\n");
    }
    void TearDown() override { fs::remove_all(m_root); }

    static void write(const fs::path& path, const std::string& bytes) {
        // The temporary stream is flushed and closed at the end of this statement, so a script is
        // complete before anything runs it.
        std::ofstream(path, std::ios::binary) << bytes;
        // The execute bit is needed for the scripts; the property list gets it too, which changes
        // nothing for its reader.
        fs::permissions(path, fs::perms::owner_all);
    }
    void write_plist(const std::string& bytes) { write(m_macos.parent_path() / "Info.plist", bytes); }

    static std::string xml_plist(const std::string& entries) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
               "</dict></plist>\n";
    }
    // The dictionary takes ownership of each value set in it, so freeing the root frees the
    // strings as well. The serialized buffer is separate and has its own free.
    static std::string binary_plist(const char* executable_name) {
        plist_t root = plist_new_dict();
        plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string("com.tandemora.desktop"));
        plist_dict_set_item(root, "CFBundleExecutable", plist_new_string(executable_name));
        char* data = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &data, &length);
        // Binary property lists contain zero bytes, so the copy needs the explicit length.
        std::string bytes(data, length);
        std::free(data);
        plist_free(root);
        return bytes;
    }

    fs::path m_root, m_macos, m_executable;
};

TEST_F(Relaunch, TheBundlesNamedExecutableOrElseTheRunningOne) {
    struct Case {
        const char* name;
        std::string plist;  // empty: no Info.plist at all
        std::string expected;
    };
    const Case cases[] = {
        {"XML names another executable", xml_plist("<key>CFBundleExecutable</key><string>next</string>"),
         "next"},
        {"binary names another executable", binary_plist("next-bin"), "next-bin"},
        {"no property list", "", "tandemora-desktop"},
        {"no CFBundleExecutable", xml_plist("<key>CFBundleName</key><string>Tandemora</string>"),
         "tandemora-desktop"},
        {"not a string", xml_plist("<key>CFBundleExecutable</key><integer>7</integer>"), "tandemora-desktop"},
        {"not a property list", "this is not a property list", "tandemora-desktop"},
        {"a path out of the bundle", xml_plist("<key>CFBundleExecutable</key><string>../../evil</string>"),
         "tandemora-desktop"},
        {"a sub-path", xml_plist("<key>CFBundleExecutable</key><string>bin/next</string>"),
         "tandemora-desktop"},
        {"dot-dot", xml_plist("<key>CFBundleExecutable</key><string>..</string>"), "tandemora-desktop"},
        {"empty", xml_plist("<key>CFBundleExecutable</key><string></string>"), "tandemora-desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the previous case's list. Otherwise "no property list" would
        // still find the binary one and give "next-bin".
        fs::remove(m_macos.parent_path() / "Info.plist");
        if (!c.plist.empty()) write_plist(c.plist);
        // Neither "next" nor "next-bin" is created here, so a match also shows that the name is
        // taken without the file having to exist.
        EXPECT_EQ(app::new_copy_executable(m_executable), m_macos / c.expected);
    }
}

TEST_F(Relaunch, OutsideABundleLayoutTheExecutableItselfStarts) {
    write_plist(xml_plist("<key>CFBundleExecutable</key><string>next</string>"));
    // "MacOS" whose parent is not "Contents", and a plain folder.
    fs::create_directories(m_root / "Other" / "MacOS");
    // Neither path may pick up the list written above, which names "next" but belongs to the
    // bundle's own Contents folder.
    for (const auto& executable : {m_root / "Other" / "MacOS" / "tool", m_root / "tool"}) {
        EXPECT_EQ(app::new_copy_executable(executable), executable);
    }
}

// The new process gets the original arguments less the program path, the working directory,
// the environment and the standard streams, and none of our other descriptors.
TEST_F(Relaunch, TheNewCopyGetsTheArgumentsAndNoOtherDescriptor) {
    const fs::path record = m_root / "record";
    write_plist(binary_plist("next"));
    // The script writes to a .tmp name and renames it at the end, so once the record exists it is
    // complete. Its lines are the arguments, the folder, the marker and the open descriptors, in
    // the order they are read below.
    write(m_macos / "next",
          "#!/bin/sh\n"
          "{ printf '%s\\n' \"$@\"; echo \"cwd=$(pwd)\"; echo \"marker=$RELAUNCH_MARKER\";"
          "  ls /proc/$$/fd | sort -n | tr '\\n' ' '; echo; } > '" +
              record.string() +
              ".tmp'\n"
              "mv '" +
              record.string() + ".tmp' '" + record.string() + "'\n");
    // Opened without close-on-exec on purpose: the new copy must not inherit it. It sits on a
    // high descriptor, as the shell's own pipes (`ls | sort`) take the lowest free ones.
    const int opened = open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 3);
    // F_DUPFD gives the lowest free descriptor from 200 up and leaves close-on-exec clear on the
    // duplicate.
    const int leaked = fcntl(opened, F_DUPFD, 200);
    close(opened);
    ASSERT_GE(leaked, 200);
    setenv("RELAUNCH_MARKER", "inherited", 1);
    const fs::path previous = fs::current_path();
    // The new process must have taken over the folder and the marker by the time start_new_copy
    // returns, as both are put back right after it.
    fs::current_path(m_root);
    const bool started =
        app::start_new_copy(m_executable, {m_executable.string(), "tandemora://open?x=1", "two words"});
    fs::current_path(previous);
    unsetenv("RELAUNCH_MARKER");
    close(leaked);
    // Asserted only after the cleanup, so a failed start does not leave the folder or the marker
    // changed for later tests.
    ASSERT_TRUE(started);

    // Waits at most 3000 times 10 ms, about 30 seconds, and stops as soon as the record appears.
    for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream file(record);
    std::stringstream text;
    text << file.rdbuf();
    std::istringstream lines(text.str());
    std::string first, second, cwd, marker, fds;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, cwd);
    std::getline(lines, marker);
    std::getline(lines, fds);
    EXPECT_EQ(first, "tandemora://open?x=1");
    EXPECT_EQ(second, "two words");
    EXPECT_EQ(cwd, "cwd=" + m_root.string());
    EXPECT_EQ(marker, "marker=inherited");
    // The shell itself may hold its script open on a high descriptor; ours is not there.
    EXPECT_EQ(fds.find(" " + std::to_string(leaked) + " "), std::string::npos) << fds;
    // rfind with position 0 matches only at the start, so the list must begin with the three
    // standard streams.
    EXPECT_EQ(fds.rfind("0 1 2 ", 0), 0u) << fds;
}

TEST(RelaunchStart, AMissingExecutableIsReportedAndAnEmptyPathStartsNothing) {
    // The failure has to reach the caller as the return value, although the executable is only
    // found missing when it is started.
    EXPECT_FALSE(app::start_process("/nonexistent/tandemora-desktop", {}));
    EXPECT_FALSE(app::start_new_copy("", {"x"}));
}

}  // namespace
