/*
 * Tests how the program enters itself into a Linux desktop and removes itself again. The text
 * functions for the Exec line and for mimeapps.list are checked first, on strings alone, with GLib
 * as the judge of the quoting. The install tests then work on a made-up bundle and home folder
 * below the temporary directory: each calls install and compares the files, and most go on to
 * uninstall and require the folders to be as they were. What counts as "as they were" is a
 * snapshot taken before the install.
 */
#include "desktop/integration.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;
using desktop::desktop_exec_value;

// Follows symbolic links, so reading a link gives its target's content. A file that cannot be
// opened reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders and replaces the content of an existing file.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// How GLib's launcher reads an Exec value: the string value unescaped, field codes expanded
// (%% and %u), then split as a shell would.
std::vector<std::string> launched_with(const std::string& exec, const std::string& url) {
    g_autoptr(GKeyFile) file = g_key_file_new();
    const std::string entry = "[Desktop Entry]\nExec=" + exec + "\n";
    EXPECT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    // Removes the first of two layers of escaping: in the string value a double backslash stands
    // for one. What remains is still quoted for the shell.
    g_autofree char* value = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    std::string expanded;
    // Both characters of a field code are consumed, the second by the additional increment, so
    // "%%u" gives the text "%u" and not the URL. Looking at c[1] is fine on the last character,
    // where it is the terminating zero.
    for (const char* c = value; *c; ++c) {
        if (c[0] == '%' && c[1] == '%') {
            expanded += '%';
            ++c;
        } else if (c[0] == '%' && c[1] == 'u') {
            // Quoting keeps the URL a single argument even when it contains a space, as the one
            // used below does.
            g_autofree char* quoted = g_shell_quote(url.c_str());
            expanded += quoted;
            ++c;
        } else {
            expanded += *c;
        }
    }
    int argc = 0;
    char** argv = nullptr;
    EXPECT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) << expanded;
    // The strings are copied before g_strfreev releases the array.
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    return arguments;
}

TEST(DesktopExecValue, QuotesReservedCharactersThenEscapesTheStringValueAndDoublesPercent) {
    struct Case {
        std::string path;
        std::string exec;
    };
    // The layers are applied from the inside out. For /p/a$b, quoting gives "/p/a\$b" and escaping
    // the string value doubles the backslash. A backslash in the path goes through both steps and
    // ends as four. A percent sign is doubled but does not call for quotes, while a space, an
    // apostrophe or parentheses need the quotes and no backslash.
    const Case cases[] = {
        {"/opt/Tandemora.app/Contents/MacOS/tandemora-desktop",
         "/opt/Tandemora.app/Contents/MacOS/tandemora-desktop %u"},
        {"/home/a b/x", R"("/home/a b/x" %u)"},
        {"/p/50%/x", "/p/50%%/x %u"},
        {"/p/a$b", R"("/p/a\\$b" %u)"},
        {"/p/a`b", R"("/p/a\\`b" %u)"},
        {"/p/a\"b", R"("/p/a\\"b" %u)"},
        {"/p/a\\b", R"("/p/a\\\\b" %u)"},
        {"/p/it's (1)", "\"/p/it's (1)\" %u"},
        {"/tmp/My $pace `x` \"q\" \\ 100%/T.app/Contents/MacOS/tandemora-desktop",
         R"("/tmp/My \\$pace \\`x\\` \\"q\\" \\\\ 100%%/T.app/Contents/MacOS/tandemora-desktop" %u)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
        // Runs the expected text, not the function's result, through GLib's rules. This proves the
        // table itself: each line must launch the original path with the URL as its only argument.
        EXPECT_EQ(launched_with(c.exec, "tandemora://a b"),
                  (std::vector<std::string>{c.path, "tandemora://a b"}))
            << c.path;
    }
}

TEST(Mimeapps, TheDefaultIsSetAndRemovedLeavingOtherHandlers) {
    const std::string type = "x-scheme-handler/tandemora";
    const std::string id = "com.tandemora.desktop.desktop";
    // Here without is the result of removing the handler from with, not from before. An earlier
    // handler that was overwritten is therefore not brought back by this function.
    struct Case {
        const char* name;
        std::string before;
        std::string with;
        std::string without;
    };
    // An existing key is replaced where it stands, and a missing group is added at the end after a
    // blank line. The same key under Added Associations belongs to another group and has to stay
    // in both directions. Removing the last key leaves the group header in place.
    const Case cases[] = {
        {"no file", "", "[Default Applications]\nx-scheme-handler/tandemora=com.tandemora.desktop.desktop;\n",
         "[Default Applications]\n"},
        {"other groups and an earlier handler",
         "[Added Associations]\ntext/plain=edit.desktop;\n\n[Default "
         "Applications]\nx-scheme-handler/tandemora=old.desktop;\n"
         "x-scheme-handler/https=browser.desktop;\n",
         "[Added Associations]\ntext/plain=edit.desktop;\n\n[Default "
         "Applications]\nx-scheme-handler/tandemora=com.tandemora."
         "desktop.desktop;\nx-scheme-handler/https=browser.desktop;\n",
         "[Added Associations]\ntext/plain=edit.desktop;\n\n[Default "
         "Applications]\nx-scheme-handler/https=browser.desktop;\n"},
        {"no default group",
         "[Added Associations]\nx-scheme-handler/tandemora=com.tandemora.desktop.desktop;\n",
         "[Added Associations]\nx-scheme-handler/tandemora=com.tandemora.desktop.desktop;\n\n[Default "
         "Applications]\n"
         "x-scheme-handler/tandemora=com.tandemora.desktop.desktop;\n",
         "[Added Associations]\nx-scheme-handler/tandemora=com.tandemora.desktop.desktop;\n\n[Default "
         "Applications]\n"},
    };
    for (const auto& c : cases) {
        const auto with = desktop::with_default_handler(c.before, type, id);
        EXPECT_EQ(with, c.with) << c.name;
        EXPECT_EQ(desktop::without_default_handler(with, type, id), c.without) << c.name;
    }
    // Another handler listed beside ours stays.
    EXPECT_EQ(desktop::without_default_handler(
                  "[Default Applications]\n" + type + "=other.desktop;" + id + ";\n", type, id),
              "[Default Applications]\n" + type + "=other.desktop;\n");
    // Comments, blank lines and group headers do not count as handlers; a single key does.
    EXPECT_TRUE(desktop::names_no_handler("# made by hand\n[Default Applications]\n\n"));
    EXPECT_FALSE(desktop::names_no_handler("[Default Applications]\ntext/plain=a.desktop;\n"));
}

// A bundle with what an install needs, in a folder with reserved characters, and a user's
// XDG folders, some of which exist with files of their own.
class InstallTest : public testing::Test {
  protected:
    // Runs before each test, so every test starts from fresh folders and an m_place it may change.
    // The process id keeps simultaneous runs apart, and clearing the folder first removes what an
    // aborted run with the same id may have left.
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("tandemora-install-test." + std::to_string(::getpid()));
        fs::remove_all(m_root);
        // The folder name contains a space and the characters that need escaping in an Exec line,
        // so an install that forgets to quote or escape the path fails here.
        m_bundle = m_root / "opt $x `y` \"z\" \\ 5%" / "Tandemora.app";
        write(m_bundle / "Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
              "<string>tandemora-desktop</string></dict></plist>");
        write(m_bundle / "Contents/MacOS/tandemora-desktop", "#!/bin/sh\n");
        fs::permissions(m_bundle / "Contents/MacOS/tandemora-desktop", fs::perms(0755));
        const fs::path resources = m_bundle / "Contents/Resources";
        write(resources / "com.tandemora.desktop.desktop",
              "[Desktop Entry]\nType=Application\nName=Tandemora\nExec=tandemora-desktop %u\n"
              "MimeType=x-scheme-handler/tandemora;\n");
        write(resources / "com.tandemora.desktop.metainfo.xml", "<component/>\n");
        // Each icon contains its own size as text, so a test can tell which one a link leads to.
        for (const char* size : {"32x32", "128x128", "256x256"})
            write(resources / "icons/hicolor" / size / "apps/com.tandemora.desktop.png", size);
        // The placeholder is filled with the executable's path when the policy is installed, which
        // happens only in the test of an install for all users.
        write(resources / "helper.policy", "<policyconfig>@EXECUTABLE@</policyconfig>\n");

        m_home = m_root / "home";
        // Files of other programs, a handler for another type and the program's own data are put
        // in place first. Since the snapshots include them, an uninstall that removes or alters
        // one of them fails.
        write(m_home / "share/applications/other.desktop", "[Desktop Entry]\n");
        write(m_home / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/https=browser.desktop;\n");
        write(m_home / "share/com.tandemora.desktop/website-data", "kept");
        m_place = desktop::InstallPlace{m_home / "share", m_home / "bin", m_home / "config/mimeapps.list",
                                        std::nullopt, false};
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Every path below the home folder with its content (symbolic links as their target).
    std::map<std::string, std::string> snapshot() {
        // Keys are paths relative to the home folder, and the map sorts them, so two snapshots
        // compare equal whatever order the directories are read in.
        std::map<std::string, std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(m_home)) {
            // The link test must come first: is_directory and read both follow links and would
            // describe the target instead. Folders get the entry "/", so an empty folder left
            // behind also shows up as a difference.
            std::string content = entry.is_symlink()     ? "-> " + fs::read_symlink(entry).string()
                                  : entry.is_directory() ? "/"
                                                         : read(entry.path());
            tree[entry.path().lexically_relative(m_home).string()] = content;
        }
        return tree;
    }

    fs::path m_root, m_bundle, m_home;
    desktop::InstallPlace m_place;
};

TEST_F(InstallTest, InstallWritesTheDesktopFilesAndUninstallLeavesTheFoldersAsTheyWere) {
    // The state uninstall has to restore, compared near the end of the test after two installs and
    // one uninstall.
    const auto before = snapshot();
    auto installed = desktop::install(m_bundle, "com.tandemora.desktop", m_place);
    ASSERT_TRUE(installed.has_value()) << installed.error();

    const fs::path executable = m_bundle / "Contents/MacOS/tandemora-desktop";
    const std::string entry = read(m_home / "share/applications/com.tandemora.desktop.desktop");
    // The bundle's path needs quoting and the command's link does not: Exec names the link.
    EXPECT_NE(entry.find("\nExec=" + (m_home / "bin/tandemora-desktop").string() + " %u\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/tandemora;\n"), std::string::npos);
    // The metainfo and the icons are links into the bundle: what an update puts there shows.
    const fs::path metainfo = m_home / "share/metainfo/com.tandemora.desktop.metainfo.xml";
    const fs::path icon = m_home / "share/icons/hicolor/256x256/apps/com.tandemora.desktop.png";
    EXPECT_EQ(fs::read_symlink(metainfo), m_bundle / "Contents/Resources/com.tandemora.desktop.metainfo.xml");
    EXPECT_EQ(read(metainfo), "<component/>\n");
    EXPECT_EQ(read(icon), "256x256");
    // Stands in for an update that changes a file in the bundle; the installed path must show the
    // new text without another install.
    write(m_bundle / "Contents/Resources/com.tandemora.desktop.metainfo.xml", "<component version=\"2\"/>\n");
    EXPECT_EQ(read(metainfo), "<component version=\"2\"/>\n");
    EXPECT_TRUE(fs::is_symlink(icon));
    EXPECT_EQ(fs::read_symlink(m_home / "bin/tandemora-desktop"), executable);
    // The new key goes to the top of the existing group, and the browser's entry stays as it was.
    EXPECT_EQ(read(m_home / "config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/tandemora=com.tandemora.desktop.desktop;\n"
              "x-scheme-handler/https=browser.desktop;\n");
    // A user's install places no polkit policy.
    EXPECT_FALSE(fs::exists(m_home / "share/helper.policy"));

    // Installing again (from this bundle or another) replaces the earlier install.
    auto again = desktop::install(m_bundle, "com.tandemora.desktop", m_place);
    // The second install must accept the files of the first as its own and not refuse them as
    // being in the way. It must also keep what is needed to undo both, because the single
    // uninstall below returns to the state before the first.
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->lines.front(), "replaced the earlier install");

    // Working folders an interrupted update left beside the bundle go too; other folders stay.
    const fs::path opt = m_bundle.parent_path();
    // Two names have a fixed beginning and a random-looking ending; the third is the bundle's name
    // with a suffix. The folder corvane_notes, created below, shares the beginning "corvane_" and
    // must survive, so matching on that alone would remove too much.
    for (const char* name :
         {"corvane_current_appAb12Cd", "corvane_updated_appXy34Zz", "Tandemora.app.corvane_current_app"}) {
        write(opt / name / "Contents/x", "left");
        // Without write permission on the folder an ordinary user cannot delete the file inside,
        // so uninstall has to restore the permission before it removes the tree.
        fs::permissions(opt / name / "Contents", fs::perms(0555));
    }
    fs::create_directory(opt / "corvane_notes");

    auto removed = desktop::uninstall("com.tandemora.desktop", m_place);
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_EQ(snapshot(), before);
    std::vector<std::string> beside;
    for (const auto& item : fs::directory_iterator(opt)) beside.push_back(item.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(beside.begin(), beside.end());
    // The bundle itself remains: uninstall undoes the install and does not delete the program.
    EXPECT_EQ(beside, (std::vector<std::string>{"Tandemora.app", "corvane_notes"}));
    // Six fits the desktop entry, the metainfo link, three icon links and the command link. The
    // handler list, which existed before and was only edited, is not among them.
    EXPECT_EQ(removed->lines.front(), "Removed what the install wrote (6 files and links).");

    // The record lies beside the desktop entry and is gone after the first uninstall, so a second
    // one reports an error instead of succeeding without effect.
    auto nothing = desktop::uninstall("com.tandemora.desktop", m_place);
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error(), "nothing to remove: there is no install record " +
                                   (m_home / "share/applications/com.tandemora.desktop.install").string());
}

// An update replaces the bundle, and with it the entry the bundle carries; the next start of
// the installed bundle brings the menu entry up to date, and nothing else's.
TEST_F(InstallTest, TheInstalledBundleRewritesItsDesktopEntryWhenItsOwnHasChanged) {
    const auto before = snapshot();
    ASSERT_TRUE(desktop::install(m_bundle, "com.tandemora.desktop", m_place).has_value());
    const fs::path entry = m_home / "share/applications/com.tandemora.desktop.desktop";
    // False means that nothing was rewritten: directly after an install the entry already matches
    // the bundle's.
    EXPECT_EQ(desktop::refresh_desktop_entry(m_bundle, "com.tandemora.desktop", m_place), false);

    // The same entry with one more line, as a newer bundle might carry it.
    write(m_bundle / "Contents/Resources/com.tandemora.desktop.desktop",
          "[Desktop Entry]\nType=Application\nName=Tandemora\nExec=tandemora-desktop %u\n"
          "MimeType=x-scheme-handler/tandemora;\nStartupWMClass=new-class\n");
    // Another bundle's start leaves this install alone.
    EXPECT_EQ(
        desktop::refresh_desktop_entry(m_root / "other/Tandemora.app", "com.tandemora.desktop", m_place),
        false);
    // The installed entry is a file of its own and not a link like the metainfo, so it still has
    // the old text here.
    EXPECT_EQ(read(entry).find("StartupWMClass"), std::string::npos);

    EXPECT_EQ(desktop::refresh_desktop_entry(m_bundle, "com.tandemora.desktop", m_place), true);
    const std::string refreshed = read(entry);
    EXPECT_NE(refreshed.find("\nStartupWMClass=new-class\n"), std::string::npos) << refreshed;
    // The bundle's entry says only "Exec=tandemora-desktop %u". The refresh has to apply the same
    // replacement as the install, or the menu entry would lose the path of the command link.
    EXPECT_NE(refreshed.find("\nExec=" + (m_home / "bin/tandemora-desktop").string() + " %u\n"),
              std::string::npos)
        << refreshed;
    // A second refresh finds nothing to do, so repeated starts do not rewrite the file.
    EXPECT_EQ(desktop::refresh_desktop_entry(m_bundle, "com.tandemora.desktop", m_place), false);

    // Uninstall must still recognise the entry as its own although its content has changed since
    // the install.
    ASSERT_TRUE(desktop::uninstall("com.tandemora.desktop", m_place).has_value());
    EXPECT_EQ(snapshot(), before);
    // With no install there is nothing to refresh.
    EXPECT_EQ(desktop::refresh_desktop_entry(m_bundle, "com.tandemora.desktop", m_place), false);
}

TEST_F(InstallTest, IntoEmptyFoldersUninstallRemovesTheFoldersItMade) {
    // Starts without the share, bin and config folders, so the install has to create each of them.
    fs::remove_all(m_home);
    fs::create_directory(m_home);
    // The space means that the command link needs quoting too and so has no advantage over the
    // bundle's own path.
    m_place.bin = m_home / "my bin";
    ASSERT_TRUE(desktop::install(m_bundle, "com.tandemora.desktop", m_place).has_value());
    EXPECT_TRUE(fs::exists(m_home / "config/mimeapps.list"));
    // Both paths need quoting: Exec names the bundle's executable, quoted.
    const std::string exec = desktop_exec_value((m_bundle / "Contents/MacOS/tandemora-desktop").string());
    // desktop_exec_value already ends in " %u", so the line break can follow directly.
    EXPECT_NE(read(m_home / "share/applications/com.tandemora.desktop.desktop").find("\nExec=" + exec + "\n"),
              std::string::npos);
    ASSERT_TRUE(desktop::uninstall("com.tandemora.desktop", m_place).has_value());
    // The handler list and the folders came from the install, so none of them may remain; the home
    // folder, which was there before, does.
    EXPECT_TRUE(fs::is_empty(m_home));
}

TEST_F(InstallTest, AFileInTheWayOrAnIncompleteBundleStopsTheInstallBeforeItWrites) {
    // An ordinary file occupies the place of the command link. The snapshot is taken after it is
    // written, so the comparison also proves that it was neither replaced nor removed.
    write(m_home / "bin/tandemora-desktop", "someone else's");
    const auto before = snapshot();
    auto refused = desktop::install(m_bundle, "com.tandemora.desktop", m_place);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              (m_home / "bin/tandemora-desktop").string() +
                  " is in the way: it was not written by an install of this program. Move it away, "
                  "then run --install again.");
    // The conflict must be found before the first write, since an install that stops halfway would
    // leave files in the home folder.
    EXPECT_EQ(snapshot(), before);

    fs::remove(m_bundle / "Contents/Resources/icons/hicolor/128x128/apps/com.tandemora.desktop.png");
    fs::remove(m_bundle / "Contents/Resources/com.tandemora.desktop.metainfo.xml");
    // The missing files are given relative to the bundle, the metainfo before the icon.
    EXPECT_EQ(desktop::missing_install_files(m_bundle, "com.tandemora.desktop"),
              (std::vector<std::string>{
                  "Contents/Resources/com.tandemora.desktop.metainfo.xml",
                  "Contents/Resources/icons/hicolor/128x128/apps/com.tandemora.desktop.png"}));
    EXPECT_FALSE(desktop::install(m_bundle, "com.tandemora.desktop", m_place).has_value());
    EXPECT_EQ(snapshot(), before);
}

TEST_F(InstallTest, EveryUsersInstallPlacesThePolicyWherePolkitReadsIt) {
    // Lays out bin and share below the given prefix and keeps the handler list in
    // share/applications, where there is no user's config folder to use.
    auto place = desktop::InstallPlace::for_all_users(m_root / "usr/local");
    // Points the policy at a folder below the test's root, so that the test does not write to the
    // system's own.
    place.polkit_actions = m_root / "polkit/actions";
    fs::create_directories(*place.polkit_actions);
    ASSERT_TRUE(desktop::install(m_bundle, "com.tandemora.desktop", place).has_value());
    // The action names this bundle's executable, as XML text.
    std::string executable = (m_bundle / "Contents/MacOS/tandemora-desktop").string();
    std::string escaped;
    // Of the special characters in the bundle's path only the double quote needs an XML entity
    // here; the path is otherwise copied unchanged, without the quoting used for Exec.
    for (char c : executable) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
    EXPECT_EQ(read(m_root / "polkit/actions/helper.policy"),
              "<policyconfig>" + escaped + "</policyconfig>\n");
    EXPECT_TRUE(fs::is_symlink(m_root / "usr/local/bin/tandemora-desktop"));
    EXPECT_EQ(read(m_root / "usr/local/share/applications/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/tandemora=com.tandemora.desktop.desktop;\n");
    ASSERT_TRUE(desktop::uninstall("com.tandemora.desktop", place).has_value());
    // The whole usr tree was created by the install and goes with it. The policy folder was
    // created by the test beforehand, so it stays and only has to be empty.
    EXPECT_FALSE(fs::exists(m_root / "usr"));
    EXPECT_TRUE(fs::is_empty(m_root / "polkit/actions"));
}

}  // namespace
