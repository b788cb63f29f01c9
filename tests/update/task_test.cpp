/*
 * Runs the whole update task: check, download, signature check, replacing the bundle and relaunch.
 * The fixture makes an old bundle in a temporary folder, publishes a signed package and manifest
 * on the loopback server, and hands the task its collaborators as `TaskPieces` that record what
 * they are asked to do. Tests then compare the diagnostic lines, the recorded relaunches and the
 * bundle on disk. Lines arrive from runtime threads, so `mutex` guards them, and they add up over
 * several runs in one test until cleared.
 */
#include "update/task.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "server_fixture.h"
#include "support/program.h"
#include "update_fixtures.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::EntryType;

// The two lines as the diagnostic writer gets them (it adds "[tandemora-desktop] " and the
// line feed), spelt out byte by byte: the dash is U+2014, UTF-8 E2 80 94.
std::string updating(std::string_view from, std::string_view to) {
    return "updating " + std::string(from) + " -> " + std::string(to);
}
// A hex escape takes in as many hex digits as follow it, so the space after `\x94` is what ends
// the last byte.
std::string staged(std::string_view text) {
    return "OTA staged \xE2\x80\x94 update check no-op: " + std::string(text);
}

class UpdateTaskTest : public test::ServerTest {
  protected:
    // The snapshot is taken before a task runs; failure tests compare the bundle with it to show
    // that nothing was changed.
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(key.valid());
        bundle = test::make_bundle(dir.path(), "Tandemora.app", "old");
        old_tree = test::tree(bundle);
    }

    // A package made by tar from a bundle folder, signed by the minisign tool, served with a
    // manifest offering `version`.
    void publish(std::string_view version, const std::vector<std::uint8_t>& package,
                 bool sign_other_bytes = false) {
        // With `sign_other_bytes` the signature is made with the right key but over the single
        // byte `x`, so only its match with the package fails.
        auto signature = key.sign_base64(sign_other_bytes ? std::vector<std::uint8_t>{'x'} : package);
        test::write_file(server->document_root() / "package.tar.gz",
                         std::string(package.begin(), package.end()));
        nlohmann::json manifest = {
            {"version", version},
            {"platforms",
             {{"linux-x86_64-app",
               {{"url", server->url("/files/package.tar.gz")}, {"signature", signature}}}}}};
        test::write_file(server->document_root() / "latest.json", manifest.dump());
    }
    std::vector<std::uint8_t> tar_of_new_bundle(const std::string& version = "0.2.0") {
        test::TempDir source;
        test::make_bundle(source.path(), "Tandemora.app", "new", version);
        // A file added on top of the generated bundle, so a test can see that the package's
        // contents really arrived.
        test::write_file(source / "Tandemora.app/Contents/Resources/added.txt", "added");
        fs::path archive = source / "package.tar.gz";
        // `EXPECT` rather than `ASSERT`, because `ASSERT` returns without a value and cannot be
        // used in a function that returns one. With `-C` the entries start at the bundle folder
        // instead of carrying the temporary path.
        EXPECT_EQ(test_support::run_program(
                      {"tar", "-czf", archive.string(), "-C", source.path().string(), "Tandemora.app"})
                      .status,
                  0);
        std::string bytes = test::read_file(archive);
        return {bytes.begin(), bytes.end()};
    }

    // The callbacks capture the fixture by `this`, so a task made from them must not outlive it.
    // `endpoints` is copied because the checker is built later, when the task runs.
    TaskPieces pieces(std::vector<std::string> endpoints) {
        TaskPieces p;
        p.build_checker = [this, endpoints]() -> std::expected<ReleaseChecker, UpdateError> {
            ReleaseChecker checker;
            checker.endpoints = endpoints;
            checker.public_keys = {key.public_key_base64()};
            checker.running_version = *formats::parse_version("0.1.0");
            checker.bundle_path = bundle;
            checker.bundle_identifier = test::kIdentifier;
            return checker;
        };
        p.http = &client;
        // Reports failure and counts the call; the install test expects the count to stay zero, as
        // the temporary folder can be written without raised rights.
        p.elevate = [this](const ElevatedInstall&) -> asio::awaitable<ElevatedOutcome> {
            ++elevations;
            co_return ElevatedOutcome::Failed;
        };
        p.relaunch = [this](const std::string& version) { relaunched_as.push_back(version); };
        p.diagnostic = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
        return p;
    }

    // Waits for the task to end and returns a copy of the lines. It does not clear `lines` first,
    // so a test that runs several tasks must do so between them.
    std::vector<std::string> run_task(TaskPieces p) {
        UpdateTask task(std::move(p));
        await(task.run());
        std::lock_guard lock(mutex);
        return lines;
    }

    test::SigningKey key;
    test::TempDir dir;
    fs::path bundle;
    std::vector<std::pair<std::string, std::string>> old_tree;
    std::mutex mutex;  // guards `lines`
    std::vector<std::string> lines;
    std::vector<std::string> relaunched_as;
    int elevations = 0;
};

TEST_F(UpdateTaskTest, InstallsANewerReleaseAndRelaunches) {
    // The manifest says `v0.2.0`, but the printed line and the relaunch must carry the parsed
    // form, `0.2.0`.
    publish("v0.2.0", tar_of_new_bundle());
    auto printed = run_task(pieces({server->url("/files/latest.json")}));
    EXPECT_EQ(printed, std::vector<std::string>{updating("0.1.0", "0.2.0")});
    EXPECT_EQ(relaunched_as, std::vector<std::string>{"0.2.0"});
    EXPECT_EQ(elevations, 0);
    EXPECT_EQ(test::marker_of(bundle), "new");
    EXPECT_EQ(test::read_file(bundle / "Contents/Resources/added.txt"), "added");
    // Only the bundle is left in its folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Tandemora.app"});
}

TEST_F(UpdateTaskTest, PrintsNothingWhenThereIsNoUpdate) {
    publish("0.1.0", tar_of_new_bundle());
    struct Case {
        std::string name;
        std::vector<std::string> endpoints;
    };
    const Case cases[] = {
        {"same version", {server->url("/files/latest.json")}},
        {"204", {server->url("/status/204"), server->url("/files/latest.json")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        EXPECT_EQ(run_task(pieces(c.endpoints)), std::vector<std::string>{});
    }
    EXPECT_TRUE(relaunched_as.empty());
    EXPECT_EQ(test::tree(bundle), old_tree);
}

TEST_F(UpdateTaskTest, PrintsOneStagedLineForEachFailure) {
    std::string platforms_text =
        " None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the "
        "response "
        "`platforms` object";
    test::write_file(server->document_root() / "http.json",
                     R"({"version": "0.2.0", "url": "http://127.0.0.1:1/p", "signature": "s"})");
    // The notes alone are 1 << 20 = 1,048,576 characters, exactly 1 MiB, so the JSON around them
    // pushes the manifest over the limit.
    test::write_file(server->document_root() / "large.json",
                     R"({"version": "0.2.0", "url": "https://e.com/p", "signature": "s", "notes": ")" +
                         std::string(std::size_t{1} << 20, 'x') + R"("})");
    test::write_file(
        server->document_root() / "windows.json",
        R"({"version": "0.0.1", "platforms": {"windows-x86_64": {"url": "https://e.com/p", "signature": "s"}}})");
    struct Case {
        std::string name;
        // Run just before the row's task, since rows share `latest.json` and `package.tar.gz` and
        // each must publish its own.
        std::function<void()> prepare;
        std::vector<std::string> endpoints;
        std::vector<std::string> expected;  // "" in a line: compare its start only
    };
    // Whether a row expects the "updating" line shows how far the task got. It is printed once an
    // update is accepted, before the download, so signature, download, version and archive
    // failures follow it. A refused manifest, a missing platform entry or a package URL over http
    // leaves just the staged line.
    const Case cases[] = {
        {"bad signature",
         [&] { publish("0.2.0", tar_of_new_bundle(), true); },
         {server->url("/files/latest.json")},
         {updating("0.1.0", "0.2.0"), staged("The signature verification failed")}},
        {"no entry for this platform", [] {}, {server->url("/files/windows.json")}, {staged(platforms_text)}},
        {"all endpoints fail",
         [] {},
         {server->url("/status/500")},
         {staged("Could not fetch a valid release JSON from the remote")}},
        {"package missing",
         [&] {
             // Publishes first and then deletes the package, so the manifest is good and the 404
             // comes from the download itself.
             publish("0.2.0", tar_of_new_bundle());
             fs::remove(server->document_root() / "package.tar.gz");
         },
         {server->url("/files/latest.json")},
         {updating("0.1.0", "0.2.0"), staged("`Download request failed with status: 404 Not Found`")}},
        {"a package of another version than announced",
         [&] { publish("0.2.0", tar_of_new_bundle("0.0.1")); },
         {server->url("/files/latest.json")},
         {updating("0.1.0", "0.2.0"),
          staged("The update's Info.plist says version `0.0.1`, not the announced 0.2.0")}},
        {"a package URL over http",
         [] {},
         {server->url("/files/http.json")},
         {staged("The update package URL must use a secure protocol like `https`.")}},
        {"a manifest over 1 MiB",
         [] {},
         {server->url("/files/large.json")},
         {staged("reading the response from " + server->url("/files/large.json") +
                 " failed: the release manifest is larger than 1 MiB")}},
        {"archive leaving the bundle",
         [&] {
             // The archive is properly signed, so the signature check lets it through and the
             // refusal comes from the entry's path, which climbs out of `T.app` with `..`.
             publish("1.0.0+build.7",
                     test::make_archive({ArchiveEntry("T.app/../evil", EntryType::File, "x")}));
         },
         {server->url("/files/latest.json")},
         {updating("0.1.0", "1.0.0+build.7"),
          staged("The update package entry `T.app/../evil` leaves the bundle directory")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        lines.clear();
        EXPECT_EQ(run_task(pieces(c.endpoints)), c.expected);
        EXPECT_EQ(test::tree(bundle), old_tree);
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));
    }
    // Not cleared between rows, so this covers all of them at once.
    EXPECT_TRUE(relaunched_as.empty());
}

TEST_F(UpdateTaskTest, ReportsFailuresOfItsPiecesInsteadOfThrowing) {
    auto no_checker = pieces({});
    // Fails before there is any version to compare, so a staged line is the only output expected.
    no_checker.build_checker = [] {
        return std::expected<ReleaseChecker, UpdateError>(std::unexpected(UpdateError::no_bundle_path()));
    };
    EXPECT_EQ(run_task(std::move(no_checker)),
              std::vector<std::string>{staged("Failed to determine updater package extract path.")});

    lines.clear();
    publish("0.2.0", tar_of_new_bundle());
    auto throwing = pieces({server->url("/files/latest.json")});
    // Relaunching comes after the "updating" line, so both lines are expected. The exception must
    // end up as text in the staged line; if it left the coroutine, `await` would never get its
    // value.
    throwing.relaunch = [](const std::string&) { throw std::runtime_error("no executable"); };
    EXPECT_EQ(
        run_task(std::move(throwing)),
        (std::vector<std::string>{updating("0.1.0", "0.2.0"), staged("unexpected failure: no executable")}));
}

TEST_F(UpdateTaskTest, RunsOncePerLaunchWhenStarted) {
    auto p = pieces({server->url("/status/500")});
    std::promise<void> printed;
    // Copies the original callback before it is replaced, and calls it first so the line is stored
    // when the promise wakes the test. A second `set_value` would throw, so this handler can take
    // one line only.
    p.diagnostic = [&, inner = p.diagnostic](std::string_view line) {
        inner(line);
        printed.set_value();
    };
    UpdateTask task(std::move(p));
    // The second `start` must refuse and leave the first run alone; a second run would print
    // another line.
    EXPECT_TRUE(task.start(rt));
    EXPECT_FALSE(task.start(rt));
    ASSERT_EQ(printed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // `lines` is read below without the mutex, so the runtime is shut down first.
    rt.shutdown();
    EXPECT_EQ(lines,
              std::vector<std::string>{staged("Could not fetch a valid release JSON from the remote")});
}

TEST(UpdateTaskLines, AreSpeltAsDocumented) {
    // Compares with literals, not with the helpers above, so the production functions and the
    // expected wording are checked independently.
    EXPECT_EQ(updating_text("0.1.0", "0.2.0"), "updating 0.1.0 -> 0.2.0");
    EXPECT_EQ(ota_staged_text("x"), "OTA staged \xE2\x80\x94 update check no-op: x");
}

}  // namespace
}  // namespace update
