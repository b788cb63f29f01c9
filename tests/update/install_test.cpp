/*
 * Tests the bundle installer on real temporary folders: archives built in memory are installed
 * over a bundle marked "old", then the result, the error text and the files on disk are compared.
 * The `install` wrapper drives the coroutine to its end, so tests use it like a plain call. Its
 * step observer lets a test look at the disk, or start a rival installation, in the middle of a
 * run. Refusals are mostly tables of inputs with exact error texts. The elevation test replaces
 * the administrator's helper with a coroutine and, when run as root, moves to a child process
 * without root's rights.
 */
#include "update/install.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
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
using Tree = std::vector<std::pair<std::string, std::string>>;

// No working directory nor lock file may be left beside the bundle.
std::vector<std::string> leftovers(const fs::path& folder) {
    // ".Tandemora.app.lock" is caught by its ending and a working directory by its prefix, while
    // "Tandemora.app" matches neither. The directory's order is unspecified, so callers compare
    // with an empty list or count.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("corvane_") || name.ends_with(".lock")) names.push_back(name);
    }
    return names;
}

// The default version equals that of release(), so the two together form an announcement and its
// matching package. The signature text is a fixed string that the elevation test looks for again
// in the helper's request.
AvailableUpdate update_of(const fs::path& bundle, const std::string& version = "0.2.0") {
    AvailableUpdate update;
    update.new_version = version;
    update.bundle_path = bundle;
    update.bundle_identifier = test::kIdentifier;
    update.signature_text = "c2lnbmF0dXJl";
    return update;
}

// The default for tests whose folder is writable: being called at all fails the test. ADD_FAILURE
// is used because the ASSERT macros contain a plain return, which a coroutine may not have.
const ElevateInstall kNoElevation = [](const ElevatedInstall&) -> asio::awaitable<ElevatedOutcome> {
    ADD_FAILURE() << "no administrator rights should be needed here";
    co_return ElevatedOutcome::Failed;
};

// Runs the installation to its end on a loop of its own.
std::expected<void, UpdateError> install(const AvailableUpdate& update, std::span<const std::uint8_t> package,
                                         const ElevateInstall& elevate = kNoElevation,
                                         const InstallStepObserver& reached = {}) {
    asio::io_context io;
    // Stays empty until the completion handler stores the outcome, which is itself either success
    // or an error.
    std::optional<std::expected<void, UpdateError>> result;
    asio::co_spawn(io, install_bundle(update, package, elevate, reached),
                   [&](std::exception_ptr error, std::expected<void, UpdateError> value) {
                       // An exception thrown in the handler leaves through io.run() and so reaches
                       // the calling test, instead of being lost with the coroutine.
                       if (error) std::rethrow_exception(error);
                       result = std::move(value);
                   });
    // Blocks until the loop has no work left. The handler has then stored the result, which is why
    // the line below may dereference it.
    io.run();
    return *result;
}

// `package` installed over a bundle marked "old", alone in a folder of its own.
struct InstallOverOld {
    // The constructor does the whole installation, so a test merely inspects the members
    // afterwards. The update announced is version 0.2.0, the default of update_of.
    explicit InstallOverOld(std::span<const std::uint8_t> package)
        : bundle(test::make_bundle(dir.path(), "Tandemora.app", "old")),
          before(test::tree(bundle)),
          installed(install(update_of(bundle), package)) {}

    // Members are initialised in the order of these declarations, whatever the initialiser list
    // says. The folder must exist before the bundle, and `before` must be taken ahead of
    // `installed`; swapping those two would record the bundle after the change.
    TempDir dir;
    fs::path bundle;
    Tree before;  // the bundle before the installation
    std::expected<void, UpdateError> installed;
};

// Builds a package whose property list carries the marker "new", which marker_of finds in the
// bundle once the installation has succeeded.
std::vector<std::uint8_t> release(const std::string& version = "0.2.0",
                                  std::vector<ArchiveEntry> extra = {}) {
    auto entries = test::release_entries("Tandemora.app", test::info_plist("new", version));
    entries.insert(entries.end(), extra.begin(), extra.end());
    return test::make_archive(entries);
}

TEST(InstallBundle, ReplacesTheBundleWithTheArchiveContentsInOrderedSteps) {
    TempDir dir;
    auto bundle = test::make_bundle(dir.path(), "Tandemora.app", "old");
    // A file that the package lacks: its absence from the final tree shows that the bundle is
    // replaced as a whole and not merged.
    test::write_file(bundle / "Contents/Resources/old.txt", "only in the old bundle");
    // With such an old time on the bundle, the check on st_mtim near the end can pass only if the
    // installed folder has a fresh one.
    timespec old_times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, bundle.c_str(), old_times, 0), 0);

    const std::string plist = test::info_plist("new", "0.2.0");
    // The entries differ on purpose from what must end up on disk. The top folder has another name
    // than the installed bundle, several modes are too wide, and notes.txt comes twice, once
    // spelled with "./", so that the later entry has to win.
    auto package = test::make_archive({
        {"Renamed.app/", EntryType::Directory, "", 0777},
        {"Renamed.app/Contents/", EntryType::Directory, "", 0755},
        {"Renamed.app/Contents/Info.plist", EntryType::File, plist, 0666},
        {"Renamed.app/Contents/MacOS/tandemora-desktop", EntryType::File, "#!/bin/sh\n# new\n", 04777},
        {"Renamed.app/Contents/Resources/current", EntryType::Symlink, "", 0777, "../Info.plist"},
        {"Renamed.app/Contents/Resources/empty/", EntryType::Directory, "", 0700},
        {"Renamed.app/./Contents/Resources/notes.txt", EntryType::File, "first", 0600},
        {"Renamed.app/Contents/Resources/notes.txt", EntryType::File, "second", 0640},
    });
    // The file time is compared in whole seconds, rounded down. A folder written at 100.95 reads
    // as 100, which would lie before a start at 100.9; with five seconds of slack the comparison
    // is 100 against 95.9.
    auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    std::vector<std::string> steps;
    auto installed = install(update_of(bundle), package, kNoElevation, [&](std::string_view step) {
        steps.emplace_back(step);
        // The old bundle stays in place until the new one is on disk, and is gone only after
        // the exchange is.
        if (step == "synced") {
            EXPECT_EQ(test::marker_of(bundle), "old");
        }
        if (step == "parent synced") {
            const auto left = leftovers(dir.path());
            // leftovers also lists lock files, so the working directories are counted by prefix.
            // The one still here must be gone after the "old removed" step, as the empty list at
            // the end of the test confirms.
            EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                    [](const auto& n) { return n.starts_with("corvane_"); }),
                      1);
        }
    });
    ASSERT_TRUE(installed.has_value()) << installed.error().text;
    // The order is part of the contract. The new files are synced before the swap, so that a crash
    // right after it does not leave a bundle whose contents never reached the disk, and the old
    // bundle goes last, once the exchange itself is synced.
    EXPECT_EQ(steps, (std::vector<std::string>{"working directories", "unpacked", "checked", "synced",
                                               "swapped", "parent synced", "old removed"}));

    // In a tree, a directory is shown as "/", a link as "-> " with its target, and a file by its
    // contents. Paths are relative to the bundle, so the archive's own top folder name does not
    // appear.
    EXPECT_EQ(test::tree(bundle), (Tree{
                                      {"Contents", "/"},
                                      {"Contents/Info.plist", plist},
                                      {"Contents/MacOS", "/"},
                                      {"Contents/MacOS/tandemora-desktop", "#!/bin/sh\n# new\n"},
                                      {"Contents/Resources", "/"},
                                      {"Contents/Resources/current", "-> ../Info.plist"},
                                      {"Contents/Resources/empty", "/"},
                                      {"Contents/Resources/notes.txt", "second"},
                                  }));
    // Nobody but the owner may write, and set-uid does not survive.
    const std::pair<const char*, unsigned> modes[] = {{"", 0755},
                                                      {"Contents/Info.plist", 0644},
                                                      {"Contents/MacOS/tandemora-desktop", 0755},
                                                      {"Contents/Resources/empty", 0700}};
    // Group and other write bits are dropped, as is set-uid: 0777 becomes 0755, 0666 becomes 0644,
    // 04777 becomes 0755, and 0700 stays as it was. The empty path stands for the bundle folder
    // itself.
    for (const auto& [path, mode] : modes) {
        struct stat info {};
        ASSERT_EQ(stat((bundle / path).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode) << path;
    }
    struct stat info {};
    ASSERT_EQ(stat(bundle.c_str(), &info), 0);
    EXPECT_GT(std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec), before);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    // The archive's top folder name must not turn up beside the bundle either.
    EXPECT_FALSE(fs::exists(dir / "Renamed.app"));
}

// The start-up task and a page may both install: while one installation runs, another gives up
// at once and leaves the bundle to the first. Another process (another user's copy running the
// administrator's helper, say) meets the lock on the bundle's folder.
TEST(InstallBundle, OneInstallationAtATime) {
    TempDir dir;
    auto bundle = test::make_bundle(dir.path(), "Tandemora.app", "old");
    auto package = release();
    std::optional<std::expected<void, UpdateError>> second;
    std::optional<std::expected<void, UpdateError>> other_process;
    // The observer is called from within the first installation, so both rivals start and finish
    // while that one is still between unpacking and the exchange.
    auto first = install(update_of(bundle), package, kNoElevation, [&](std::string_view step) {
        if (step != "unpacked") return;
        // get() waits for the rival's thread while the first installation stands still. A rival
        // that waited for its turn instead of giving up would therefore hang here.
        second = std::async(std::launch::async, [&] { return install(update_of(bundle), package); }).get();
        // Stands for the other process: it calls replace_bundle directly, without install_bundle
        // around it, and must still be told that an installation is running.
        other_process =
            replace_bundle(bundle, package, {test::kIdentifier, *formats::parse_version("0.2.0")});
    });
    ASSERT_TRUE(first.has_value()) << first.error().text;
    // The outer optional shows that the rival ran at all, which needs the "unpacked" step to have
    // been reached. The inner expected holds its outcome, which must be an error.
    for (const auto& refused : {second, other_process}) {
        ASSERT_TRUE(refused.has_value());
        ASSERT_FALSE(refused->has_value());
        EXPECT_EQ(refused->error().text, kInstallBusy);
    }
    EXPECT_EQ(test::marker_of(bundle), "new");
    // And the next one runs.
    EXPECT_TRUE(install(update_of(bundle), package).has_value());
    // By now 0.2.0 has also been installed over 0.2.0. Unlike the helper, install_bundle compares
    // the package with the announced version and not with the installed one.
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

// The lock is a file of the installer's own beside the bundle. A lock anyone takes on the
// bundle's folder (which every user may open) stops nothing; a lock file that is a link, or
// that someone else could open, is refused and followed nowhere.
TEST(InstallBundle, TheLockIsAFileOfTheInstallersOwn) {
    struct Case {
        std::string name;
        // Runs when the bundle is in place and before the installation, to put the folder into the
        // state under test.
        std::function<void(const fs::path& folder)> prepare;
        std::string error;  // empty: installed
    };
    const std::vector<Case> cases = {
        {"the bundle's folder locked",
         [](const fs::path& folder) {
             // flock locks belong to the opened descriptor, not to the process. This lock would
             // thus stand in the installer's way even from the same process if the installer
             // locked the folder itself.
             int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             ASSERT_EQ(flock(fd, LOCK_EX), 0);  // held by this leaked descriptor till the test ends
         },
         ""},
        {"a lock file left by a killed installation",
         [](const fs::path& folder) {
             // The file's mere presence must not count as a lock, or an installation that was
             // killed would block all later ones. Mode 0600 matters here: the last case differs
             // from this one by its mode and is refused.
             test::write_file(folder / ".Tandemora.app.lock", "");
             fs::permissions(folder / ".Tandemora.app.lock", fs::perms(0600));
         },
         ""},
        {"a lock file that is a link",
         [](const fs::path& folder) {
             // The target does not exist. Opening the link with permission to create would make
             // that file, so the check for "target" at the end of the loop shows whether the link
             // was followed.
             fs::create_symlink(folder / "target", folder / ".Tandemora.app.lock");
         },
         "The update lock {}/.Tandemora.app.lock is a symbolic link"},
        {"a lock file others may open",
         [](const fs::path& folder) {
             test::write_file(folder / ".Tandemora.app.lock", "");
             // 0644 lets other users open the file for reading, and an open descriptor is enough
             // for flock, so any of them could hold up the installation.
             fs::permissions(folder / ".Tandemora.app.lock", fs::perms(0644));
         },
         "The update lock {}/.Tandemora.app.lock is not a file of this user's alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto bundle = test::make_bundle(dir.path(), "Tandemora.app", "old");
        c.prepare(dir.path());
        auto installed = install(update_of(bundle), release());
        if (c.error.empty()) {
            EXPECT_TRUE(installed.has_value()) << installed.error().text;
            EXPECT_EQ(test::marker_of(bundle), "new");
            EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
            continue;
        }
        ASSERT_FALSE(installed.has_value());
        std::string text = c.error;
        // The folder's name is known only now, so it is filled in here. An expected error text
        // must contain "{}", since replace throws when find comes back with npos.
        text.replace(text.find("{}"), 2, dir.path().string());
        EXPECT_EQ(installed.error().text, text);
        EXPECT_EQ(test::marker_of(bundle), "old");
        EXPECT_FALSE(fs::exists(dir / "target"));
    }
}

// Each archive breaks one rule of unpacking. After the refusal the bundle must be unchanged, the
// folder `outside` still empty and no working directory left.
TEST(InstallBundle, RefusesUnsafeArchivesAndKeepsTheBundle) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> package;
        std::string text;
    };
    TempDir outside;  // where a malicious entry would land
    // A real folder that the test may write to, so an entry wrongly accepted would land there and
    // be noticed, rather than fail for some other reason.
    const std::string escape = outside.path().string();
    // `T.app/../../evil` goes down one level and up two, `T.app/Contents/../../../evil` down two
    // and up three, so both end above the top folder. The link cases first plant a link to
    // `outside` and then name an entry at or below it. The error quotes the entry's path as it was
    // packed.
    const std::vector<Case> cases = {
        {"parent component", test::make_archive({{"T.app/../../evil", EntryType::File, "x"}}),
         "The update package entry `T.app/../../evil` leaves the bundle directory"},
        {"parent component deeper",
         test::make_archive({{"T.app/Contents/../../../evil", EntryType::File, "x"}}),
         "The update package entry `T.app/Contents/../../../evil` leaves the bundle directory"},
        {"absolute path", test::make_archive({{escape + "/evil", EntryType::File, "x"}}),
         "The update package entry `" + escape + "/evil` has an absolute path"},
        {"write through a link",
         test::make_archive({{"T.app/Contents/", EntryType::Directory},
                             {"T.app/Contents/link", EntryType::Symlink, "", 0777, escape},
                             {"T.app/Contents/link/evil", EntryType::File, "x"}}),
         "The update package entry `T.app/Contents/link/evil` would be written through a symbolic link"},
        {"directory through a link",
         test::make_archive(
             {{"T.app/link", EntryType::Symlink, "", 0777, escape}, {"T.app/link/", EntryType::Directory}}),
         "The update package entry `T.app/link/` would be written through a symbolic link"},
        {"hard link",
         test::make_archive(
             {{"T.app/a", EntryType::File, "x"}, {"T.app/b", EntryType::Hardlink, "", 0644, "T.app/a"}}),
         "The update package entry `T.app/b` is a hard link"},
        {"fifo", test::make_archive({{"T.app/fifo", EntryType::Fifo}}),
         "The update package entry `T.app/fifo` is a device, FIFO or socket"},
        {"device", test::make_archive({{"T.app/null", EntryType::CharDevice}}),
         "The update package entry `T.app/null` is a device, FIFO or socket"},
        {"file at the top", test::make_archive({{"evil", EntryType::File, "x"}}),
         "The update package entry `evil` is not inside the bundle directory"},
        {"plain tar",
         test::make_archive({{"T.app/Contents/Info.plist", EntryType::File, "x"}}, test::Compression::None),
         "The update package is not a gzip-compressed tar archive"},
        {"not an archive", {'n', 'o', 'p', 'e'}, "Unrecognized archive format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a bundle and folder of its own, so nothing a case leaves behind can
        // affect the next.
        const InstallOverOld attempt(c.package);
        ASSERT_FALSE(attempt.installed.has_value());
        // An archive that cannot be unpacked counts as Io, whereas one that unpacks well but holds
        // the wrong release gives UnexpectedBundle, as a later test checks.
        EXPECT_EQ(attempt.installed.error().kind, UpdateErrorKind::Io);
        EXPECT_EQ(attempt.installed.error().text, c.text);
        EXPECT_EQ(test::tree(attempt.bundle), attempt.before);
        EXPECT_EQ(test::tree(outside.path()), Tree{});
        // The tree of the folder lists the bundle directory itself and then its contents, while
        // the bundle's own tree leaves itself out, hence the one extra. A stray file of any name
        // would raise the count.
        EXPECT_EQ(test::tree(attempt.dir.path()).size(), attempt.before.size() + 1)
            << "only the bundle remains";
        EXPECT_EQ(leftovers(attempt.dir.path()), std::vector<std::string>{});
    }
}

TEST(UnpackPackage, StopsPastItsSizeLimit) {
    // The limit is 16 times the package size, kept between 64 MiB and 4 GiB. For 1000 bytes the
    // floor applies, 100 MiB gives 1600 MiB, and 1 GiB is held at 4 GiB instead of 16. The 64-bit
    // type is needed because 4 << 30 does not fit in 32 bits.
    const std::pair<std::size_t, std::uint64_t> limits[] = {{1000, std::uint64_t{64} << 20},
                                                            {100u << 20, std::uint64_t{1600} << 20},
                                                            {std::size_t{1} << 30, std::uint64_t{4} << 30}};
    for (const auto& [package_size, limit] : limits)
        EXPECT_EQ(unpacked_size_limit(package_size), limit) << package_size;

    // The contents add up to 1200 bytes. A limit of 1200 is accepted and 1199 is not, so the limit
    // is inclusive and counts file contents without the tar headers.
    auto package = test::make_archive({{"T.app/a", EntryType::File, std::string(600, 'a')},
                                       {"T.app/b", EntryType::File, std::string(600, 'b')}});
    TempDir fits;
    EXPECT_TRUE(unpack_package(package, fits.path(), 1200).has_value());
    TempDir over;
    auto refused = unpack_package(package, over.path(), 1199);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "The update package unpacks to more than 1199 bytes");
    // The first file brings the total to 600 and is written; the second would bring it to 1200.
    // The path is "a" and not "T.app/a", since the top folder is taken off. Files already unpacked
    // stay after a refusal, so cleaning up falls to the caller.
    EXPECT_EQ(test::tree(over.path()), (Tree{{"a", std::string(600, 'a')}}))
        << "the second file is never written";
}

// The first bytes of an ELF file: identification, e_type, e_machine.
std::string elf_head(unsigned char elf_class, unsigned char data, std::uint16_t machine) {
    // The characters are listed one by one because in a string literal the hex escape would
    // swallow the E that follows it, E being a hex digit too.
    std::string head = {'\x7f', 'E', 'L', 'F', static_cast<char>(elf_class), static_cast<char>(data), 1};
    head.resize(EI_NIDENT, '\0');
    // e_type is 3, a shared object, written in the byte order that `data` declares. The brace
    // lists keep the zero byte, at which a plain literal would end.
    head += data == ELFDATA2LSB ? std::string{'\3', '\0'} : std::string{'\0', '\3'};
    // EM_X86_64 is 62, or 0x3e, so it becomes the bytes 3e 00 in little-endian order and 00 3e in
    // big-endian.
    head += data == ELFDATA2LSB
                ? std::string{static_cast<char>(machine & 0xff), static_cast<char>(machine >> 8)}
                : std::string{static_cast<char>(machine >> 8), static_cast<char>(machine & 0xff)};
    // The zeros bring the file to 84 bytes, well past the 20 that carry information. It can be
    // inspected as ELF but not run.
    return head + std::string(64, '\0');
}

// A validly packed release that is not the announced one, or cannot run here, never replaces
// the bundle.
TEST(InstallBundle, InstallsOnlyTheAnnouncedReleaseForThisMachine) {
    using test::info_plist;
    const std::string executable = "Tandemora.app/Contents/MacOS/tandemora-desktop";
    // Builds a release in which each given entry takes the place of the one with the same path, or
    // is added if there is none. The old entry is erased first, so the archive does not hold the
    // path twice.
    auto with = [](std::string plist, std::vector<ArchiveEntry> replaced) {
        auto entries = test::release_entries("Tandemora.app", plist);
        for (auto& entry : replaced) {
            std::erase_if(entries, [&](const ArchiveEntry& e) { return e.path == entry.path; });
            entries.push_back(std::move(entry));
        }
        return test::make_archive(entries);
    };
    const std::string plain = info_plist("new", "0.2.0");
    // The table takes this machine to be 64-bit little-endian x86-64, which the expected texts
    // spell out as well. On another architecture both would have to change.
    const std::string ours = elf_head(ELFCLASS64, ELFDATA2LSB, EM_X86_64);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> package;
        std::string text;  // empty: installed
    };
    // An executable that is a script needs no companion, but an ELF launcher needs a "-core" file
    // beside it that is executable and ELF itself. The modules show that files beside the
    // executable are checked for their machine even without an executable bit, while a data file
    // such as `notes` passes.
    const std::vector<Case> cases = {
        {"an older release", with(info_plist("new", "0.0.1"), {}),
         "The update's Info.plist says version `0.0.1`, not the announced 0.2.0"},
        {"a version that does not parse", with(info_plist("new", "two"), {}),
         "The update's Info.plist says version `two`, not the announced 0.2.0"},
        {"no version", with(info_plist("new", ""), {}),
         "The update's Info.plist has no CFBundleShortVersionString"},
        {"another program", with(info_plist("new", "0.2.0", "com.example.other"), {}),
         "The update is the bundle `com.example.other`, not com.tandemora.desktop"},
        {"no identifier", with(info_plist("new", "0.2.0", ""), {}),
         "The update's Info.plist has no CFBundleIdentifier"},
        {"not a property list", with("<plist>new</plist>\n", {}),
         "The update's Contents/Info.plist is not a property list"},
        {"no executable named", with(info_plist("new", "0.2.0", test::kIdentifier, ""), {}),
         "The update's Info.plist has no CFBundleExecutable"},
        {"an executable outside MacOS",
         with(info_plist("new", "0.2.0", test::kIdentifier, "../Info.plist"), {}),
         "The update's executable `../Info.plist` is not a file name in Contents/MacOS"},
        {"a missing executable", with(info_plist("new", "0.2.0", test::kIdentifier, "gone"), {}),
         "The update's executable Contents/MacOS/gone is missing"},
        {"an executable that is a link", with(plain, {{executable, EntryType::Symlink, "", 0777, "/bin/sh"}}),
         "The update's executable Contents/MacOS/tandemora-desktop is not a regular file"},
        {"an executable without its bit", with(plain, {{executable, EntryType::File, "#!/bin/sh\n", 0644}}),
         "The update's executable Contents/MacOS/tandemora-desktop is not executable"},
        {"an executable that is text", with(plain, {{executable, EntryType::File, "echo hi\n", 0755}}),
         "The update's executable Contents/MacOS/tandemora-desktop is neither an ELF file nor a script"},
        {"an AArch64 executable",
         with(plain, {{executable, EntryType::File, elf_head(ELFCLASS64, ELFDATA2LSB, EM_AARCH64), 0755}}),
         "The update's Contents/MacOS/tandemora-desktop is built for 64-bit little-endian AArch64, not for "
         "this "
         "machine's 64-bit little-endian x86-64"},
        {"a 32-bit module beside it",
         with(plain, {{"Tandemora.app/Contents/MacOS/tandemora-gtk.so", EntryType::File,
                       elf_head(ELFCLASS32, ELFDATA2LSB, EM_386), 0644}}),
         "The update's Contents/MacOS/tandemora-gtk.so is built for 32-bit little-endian i386, not for this "
         "machine's "
         "64-bit little-endian x86-64"},
        {"a script, a module of this machine and a data file",
         with(plain, {{"Tandemora.app/Contents/MacOS/tandemora-gtk.so", EntryType::File, ours, 0644},
                      {"Tandemora.app/Contents/MacOS/notes", EntryType::File, "x", 0644}}),
         ""},
        {"a launcher without its application", with(plain, {{executable, EntryType::File, ours, 0755}}),
         "The update's executable Contents/MacOS/tandemora-desktop-core is missing"},
        {"an application without its bit",
         with(plain, {{executable, EntryType::File, ours, 0755},
                      {executable + "-core", EntryType::File, ours, 0644}}),
         "The update's executable Contents/MacOS/tandemora-desktop-core is not executable"},
        {"an application that is a script",
         with(plain, {{executable, EntryType::File, ours, 0755},
                      {executable + "-core", EntryType::File, "#!/bin/sh\n", 0755}}),
         "The update's executable Contents/MacOS/tandemora-desktop-core is not an ELF file"},
        {"an AArch64 application",
         with(plain,
              {{executable, EntryType::File, ours, 0755},
               {executable + "-core", EntryType::File, elf_head(ELFCLASS64, ELFDATA2LSB, EM_AARCH64), 0755}}),
         "The update's Contents/MacOS/tandemora-desktop-core is built for 64-bit little-endian AArch64, not "
         "for "
         "this machine's 64-bit little-endian x86-64"},
        {"a launcher and its application of this machine",
         with(plain, {{executable, EntryType::File, ours, 0755},
                      {executable + "-core", EntryType::File, ours, 0755}}),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InstallOverOld attempt(c.package);
        // Checked ahead of the branch, so that it covers installed and refused packages alike.
        EXPECT_EQ(leftovers(attempt.dir.path()), std::vector<std::string>{});
        if (c.text.empty()) {
            EXPECT_TRUE(attempt.installed.has_value()) << attempt.installed.error().text;
            EXPECT_EQ(test::marker_of(attempt.bundle), "new");
            continue;
        }
        ASSERT_FALSE(attempt.installed.has_value());
        // These packages unpack without trouble; what refuses them is the check of their contents,
        // made before the exchange.
        EXPECT_EQ(attempt.installed.error().kind, UpdateErrorKind::UnexpectedBundle);
        EXPECT_EQ(attempt.installed.error().text, c.text);
        EXPECT_EQ(test::tree(attempt.bundle), attempt.before);
    }
}

// Runs `scenario` as an unprivileged user: root may write to any folder, so as root the test
// hands `folder` to the user "nobody" (65534) and runs the scenario in a child process with
// that user's rights. Returns the scenario's result (0 = all checks held).
int as_unprivileged_user(const fs::path& folder, const std::function<int()>& scenario) {
    // Without root the permissions already bind this process, so the scenario runs here and
    // neither a change of owner nor a child is needed.
    if (geteuid() != 0) return scenario();
    // lchown changes a link itself and not its target. The iterator does not list `folder`, which
    // is why it gets a call of its own below. Codes from 100 up mean that the preparation failed
    // and stay apart from the small numbers a scenario returns.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (lchown(entry.path().c_str(), 65534, 65534) != 0) return 100;
    if (lchown(folder.c_str(), 65534, 65534) != 0) return 101;
    // Giving up root with setuid cannot be undone, so it happens in a child and the test process
    // keeps its rights.
    pid_t child = fork();
    if (child == 0) {
        // The group has to change first, because after setuid the process may no longer change it.
        // _exit leaves out the exit handlers and buffered output inherited from the parent.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(102);
        _exit(scenario());
    }
    int status = 0;
    // A failed fork is caught first, since waitpid with -1 would wait for any child. A child ended
    // by a signal has no exit status and also gives 103.
    if (child < 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status)) return 103;
    return WEXITSTATUS(status);
}

// Without the right to change the bundle's folder the release is checked here first, then the
// administrator's helper gets the verified package file and what it needs to check it again.
TEST(InstallBundle, AsksTheAdministratorsHelperWhenTheFolderIsNotWritable) {
    TempDir dir;
    auto bundle = test::make_bundle(dir / "locked", "Tandemora.app", "old");
    auto package = release();
    auto older = release("0.0.1");
    // As root this runs in a child, whose gtest failures would not reach the parent's report. The
    // scenario therefore returns a number of its own for each failed check.
    int result = as_unprivileged_user(dir.path(), [&] {
        // Exchanging the bundle needs write permission on the folder that holds it. 0555 takes
        // that from the owner too, and would not stop root.
        fs::permissions(dir / "locked", fs::perms(0555));
        int asked = 0;
        std::optional<ElevatedInstall> request;
        bool package_as_downloaded = false;
        // The coroutine reads this through its reference, so setting it between installations
        // changes what the next request is answered.
        ElevatedOutcome answer = ElevatedOutcome::Failed;
        ElevateInstall elevate = [&](const ElevatedInstall& r) -> asio::awaitable<ElevatedOutcome> {
            ++asked;
            request = r;
            // The package is what the helper reads from its standard input, from the start.
            std::vector<std::uint8_t> bytes(package.size() + 1);
            // The buffer has one byte to spare, so a file longer than the package gives a
            // different size and fails the comparison. pread does not move the file offset, which
            // lets lseek report the position at which the descriptor was handed over.
            const ssize_t got = pread(r.package, bytes.data(), bytes.size(), 0);
            // A failed read gives -1 and is turned into an empty buffer, which cannot equal the
            // package.
            bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
            package_as_downloaded = bytes == package && lseek(r.package, 0, SEEK_CUR) == 0;
            co_return answer;
        };
        auto refused = install(update_of(bundle), package, elevate);  // the prompt was dismissed
        if (refused.has_value() || refused.error().text != "Failed to move the new app into place") return 1;
        if (asked != 1 || !package_as_downloaded) return 2;
        if (request->signature_text != "c2lnbmF0dXJl") return 3;
        answer = ElevatedOutcome::Busy;
        auto busy = install(update_of(bundle), package, elevate);
        if (busy.has_value() || busy.error().text != kInstallBusy) return 5;
        // A wrong release is refused before anyone is asked.
        auto wrong = install(update_of(bundle), older, elevate);
        // `asked` went to 1 with the dismissed prompt and to 2 with the busy answer. It must still
        // be 2 here, as the wrong release is to be refused before a request goes out.
        if (wrong.has_value() || wrong.error().kind != UpdateErrorKind::UnexpectedBundle || asked != 2)
            return 6;
        answer = ElevatedOutcome::Installed;
        // The helper's word is taken for success: the installation reports a value although the
        // bundle, as the next check shows, is still the old one.
        if (!install(update_of(bundle), package, elevate).has_value()) return 7;
        if (test::marker_of(bundle) != "old") return 8;  // (the stand-in changed nothing)
        // Deleting the bundle needs write permission on its folder, so this lets the temporary
        // folder be cleared when the test does not run as root.
        fs::permissions(dir / "locked", fs::perms(0755));
        return 0;
    });
    // A value from 1 to 8 names the check in the scenario that failed, and one from 100 to 103 a
    // step of as_unprivileged_user.
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace update
