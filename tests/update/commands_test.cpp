/*
 * Drives the updater commands as a page does: a package is built and signed, served by the
 * loopback server and asked for over the `ipc` scheme. SetUp() joins the server, signing key,
 * bundle and command pieces into one application. publish() writes the release that the next check
 * reads, call() sends a command, and channel_messages() collects the events from the scripts run
 * in the window. The order matters: check returns the rid that download and install need, and
 * install needs a finished download. A second fixture repeats the set-up without the extra grants,
 * and the last two tests call the service maker and the header decoder directly.
 */
#include "update/commands.h"

#include "bridge/bridge.h"
#include "bridge/services.h"
#include "config/config.h"
#include "support/ipc.h"
#include "support/test_app.h"
#include "update/service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "server_fixture.h"
#include "support/program.h"
#include "update_fixtures.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPage = "https://app.tandemora.com";

// The shipped set plus the four updater grants for the web application, as a test build adds
// them.
std::shared_ptr<const config::Config> granting_record() {
    // Made once and shared between tests; the record is const, so one test cannot change it for
    // the next.
    static const auto record = [] {
        auto config = *config::build_config();
        // The grant is for window "main" and remote pages, with `local` false. Without it the
        // commands would be refused by the permission check, as the shipped record shows further
        // down.
        constexpr std::string_view extra =
            R"([{"identifier": "updater-test", "windows": ["main"], "local": false,
            "remote": ["$remote"], "permissions": ["updater:allow-check", "updater:allow-download",
            "updater:allow-install", "updater:allow-download-and-install"]}])";
        auto permissions = config::compiled_permissions(config::remote_pattern(kPage), extra);
        EXPECT_TRUE(permissions.has_value());
        // The compiled set replaces the old permissions whole; nothing is appended to them.
        config.permissions = std::move(*permissions);
        return std::make_shared<const config::Config>(std::move(config));
    }();
    return record;
}

// What one command answered: "answer <json>" or "error <json>".
struct Answer {
    bool ok = false;
    // A body that is not JSON leaves a discarded value here instead of throwing.
    nlohmann::json value;
};

class UpdaterCommands : public test::ServerTest {
  protected:
    // Called from SetUp(), when the object is fully constructed, so a derived fixture can supply
    // another record by overriding it.
    virtual std::shared_ptr<const config::Config> record() { return granting_record(); }

    // The steps depend on one another: the checker reads the server, key and bundle, and the HTTP
    // client needs the runtime. The commands share `pieces`, so a test can still replace a member
    // after this has run, as the timeout test does with build_checker.
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(key.valid());
        bundle = test::make_bundle(dir.path(), "Tandemora.app", "old");
        runtime = std::make_shared<runtime::Runtime>(2);
        pieces->http = std::make_shared<runtime::HttpClient>(*runtime, client_options());
        pieces->build_checker = [this]() -> std::expected<ReleaseChecker, UpdateError> {
            ReleaseChecker checker;
            checker.endpoints = {server->url("/files/latest.json")};
            checker.public_keys = {key.public_key_base64()};
            // The version that releases are compared with: a published 0.2.0 is offered, a
            // published 0.1.0 is not.
            checker.running_version = *formats::parse_version("0.1.0");
            checker.bundle_path = bundle;
            checker.bundle_identifier = test::kIdentifier;
            return checker;
        };
        // No privileges are raised in these tests; a request for them ends as Failed at once.
        pieces->elevate = [](const ElevatedInstall&) -> asio::awaitable<ElevatedOutcome> {
            co_return ElevatedOutcome::Failed;
        };
        pieces->pages = m_test.bridge;

        auto services = bridge::shell_services(m_test.bridge);
        app::Service updater{"updater"};
        updater.commands = updater_commands(pieces);
        services.push_back(std::move(updater));
        // The application gets the same runtime as the HTTP client, in place of the one start()
        // would make.
        auto started = m_test.start(
            std::move(services), {.url = std::string(kPage) + "/", .record = record(), .runtime = runtime});
        ASSERT_TRUE(started.has_value()) << started.error();
    }

    // The application goes first, while its runtime still works. The runtime is null when SetUp()
    // stopped at the key assertion, since googletest runs TearDown() after a failed SetUp() too.
    void TearDown() override {
        m_test.app.reset();
        if (runtime) runtime->shutdown();
    }

    // A package made by tar from a new bundle, signed by the minisign tool (or a signature of
    // other bytes), offered as `version`.
    std::vector<std::uint8_t> publish(std::string_view version, bool sign_other_bytes = false) {
        test::TempDir source;
        // Leading `v`s are dropped for the bundle alone: "v0.2.0" makes a bundle of version 0.2.0,
        // while the manifest keeps "v0.2.0" so that the check has to normalise it.
        std::string canonical(version);
        while (canonical.starts_with('v')) canonical.erase(0, 1);
        test::make_bundle(source.path(), "Tandemora.app", "new", canonical);
        // The archive can lie in the folder it is made from because tar is told to pack just the
        // bundle, by name.
        fs::path archive = source / "package.tar.gz";
        EXPECT_EQ(test_support::run_program(
                      {"tar", "-czf", archive.string(), "-C", source.path().string(), "Tandemora.app"})
                      .status,
                  0);
        std::string bytes = test::read_file(archive);
        std::vector<std::uint8_t> package(bytes.begin(), bytes.end());
        test::write_file(server->document_root() / "package.tar.gz", bytes);
        // The date uses a lower-case `t` and `z` and trailing zeros on purpose, to be normalised
        // by the check. `custom-target` points to a package the server does not have, which gives
        // the 404 case.
        nlohmann::json manifest = {
            {"version", version},
            {"notes", "Faster start"},
            {"pub_date", "2026-12-01t10:00:00.500z"},
            {"platforms",
             {{"linux-x86_64-app",
               {{"url", server->url("/files/package.tar.gz")},
                {"signature", key.sign_base64(sign_other_bytes ? std::vector<std::uint8_t>{'x'} : package)}}},
              {"custom-target", {{"url", server->url("/files/missing.tar.gz")}, {"signature", "c2ln"}}}}}};
        test::write_file(server->document_root() / "latest.json", manifest.dump());
        return package;
    }

    // Sends the command from the web application's page over the `ipc` scheme and waits for its
    // answer.
    Answer call(const std::string& command, const nlohmann::json& body, const std::string& origin = kPage) {
        // The name is percent-encoded for the URL: "check" becomes "plugin%3Aupdater%7Ccheck",
        // which stands for "plugin:updater|check".
        auto answer =
            m_test.ask(test_support::ipc_request("plugin%3Aupdater%7C" + command, body.dump(), origin), 60s);
        if (!answer) {
            ADD_FAILURE() << command << " got no answer";
            return {};
        }
        // A request failed without a response becomes status 0 with the body "no answer". It has
        // no headers, so `ok` stays false, and the body does not parse, so the value is discarded.
        const auto response = answer->value_or(platform::SchemeResponse{0, {}, "no answer"});
        bool ok = false;
        for (const auto& [name, value] : response.headers)
            ok = ok || (name == "Corvane-Response" && value == "ok");
        return {ok, nlohmann::json::parse(response.body, nullptr, false)};
    }

    // The messages channel `callback` delivered to the page, up to and with its end message.
    std::vector<nlohmann::json> channel_messages(std::uint32_t callback) {
        // The first group is greedy, so a message that itself contains ", index: " is still cut at
        // the last one. For callback 77, "{ message: {"event":"Finished"}, index: 2 }" gives the
        // JSON object and 2.
        const std::regex message("^window\\.__CORVANE_INTERNALS__\\.runCallback\\(" +
                                 std::to_string(callback) + ", \\{ message: (.*), index: (\\d+) \\}\\)$");
        const std::regex end("^window\\.__CORVANE_INTERNALS__\\.runCallback\\(" + std::to_string(callback) +
                             ", \\{ end: true, index: (\\d+) \\}\\)$");
        std::vector<nlohmann::json> messages;
        bool ended = false;
        // The scripts are posted to the loop before the answer; let it run them.
        m_test.run_until([] {},
                         [&] {
                             // The condition runs again and again and reads the scripts from the
                             // first one each time, so the earlier finds must go or they would be
                             // counted twice.
                             messages.clear();
                             for (const auto& script : m_test.window().evaluated) {
                                 std::smatch match;
                                 if (std::regex_match(script, match, message)) {
                                     // Indexes count from 0 without gaps, so a lost or reordered
                                     // message fails here. The end message takes the next number:
                                     // after messages 0, 1 and 2 it has index 3.
                                     EXPECT_EQ(std::stoul(match[2].str()), messages.size());
                                     messages.push_back(nlohmann::json::parse(match[1].str()));
                                 } else if (std::regex_match(script, match, end)) {
                                     EXPECT_EQ(std::stoul(match[1].str()), messages.size());
                                     ended = true;
                                 }
                             }
                             return ended;
                         });
        // run_until() stops waiting after its default of ten seconds; the messages found by then
        // are still returned.
        EXPECT_TRUE(ended) << "the channel did not end";
        return messages;
    }

    test::SigningKey key;
    test::TempDir dir;
    fs::path bundle;
    std::shared_ptr<runtime::Runtime> runtime;
    std::shared_ptr<CommandPieces> pieces = std::make_shared<CommandPieces>();
    // Declared last so that it is destroyed first, while the pieces, the runtime and the bundle's
    // folder still exist.
    test_support::TestApp m_test;
};

// The page's whole road: check, download with its events, install; nothing relaunches.
TEST_F(UpdaterCommands, CheckDownloadInstall) {
    const auto package = publish("v0.2.0");
    Answer checked = call("check", nlohmann::json::object());
    ASSERT_TRUE(checked.ok) << checked.value;
    const nlohmann::json manifest =
        nlohmann::json::parse(test::read_file(server->document_root() / "latest.json"));
    // `version` and `date` come back normalised: "v0.2.0" as "0.2.0", and ".500z" as ".5Z".
    // `rawJson` repeats the manifest as it was served.
    EXPECT_EQ(checked.value, (nlohmann::json{{"rid", 1},
                                             {"currentVersion", "0.1.0"},
                                             {"version", "0.2.0"},
                                             {"date", "2026-12-01T10:00:00.5Z"},
                                             {"body", "Faster start"},
                                             {"rawJson", manifest}}));

    // The rid is valid here, but nothing has been downloaded for it yet.
    Answer early = call("install", {{"rid", 1}});
    EXPECT_FALSE(early.ok);
    EXPECT_EQ(early.value, std::string(kNotDownloaded));

    Answer downloaded = call("download", {{"rid", 1}, {"onEvent", "__CHANNEL__:77"}});
    ASSERT_TRUE(downloaded.ok) << downloaded.value;
    EXPECT_EQ(downloaded.value, nullptr);
    auto events = channel_messages(77);
    // At least Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(),
              (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
    EXPECT_EQ(events.back(), (nlohmann::json{{"event", "Finished"}}));
    std::uint64_t progress = 0;
    // Skips the first and last events. How the body splits into chunks depends on the transfer, so
    // the sum of the lengths is compared, not their number.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        progress += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(progress, package.size());
    // Nothing touches the bundle before the install.
    EXPECT_EQ(test::marker_of(bundle), "old");

    Answer installed = call("install", {{"rid", 1}});
    ASSERT_TRUE(installed.ok) << installed.value;
    EXPECT_EQ(installed.value, nullptr);
    EXPECT_EQ(test::marker_of(bundle), "new");
    // The installed package is let go.
    EXPECT_EQ(call("install", {{"rid", 1}}).value, std::string(kNotDownloaded));
    // Installing drops the package but keeps the pending update under its rid, so the refusal
    // above is about the missing download and not an unknown rid.
    EXPECT_TRUE(m_test.app->resources().get<PendingUpdate>(1));
}

// The combined command must send the same closing event as a plain download and replace the bundle
// without a separate install call.
TEST_F(UpdaterCommands, DownloadAndInstallInOneCommand) {
    publish("0.3.0");
    ASSERT_EQ(call("check", nlohmann::json::object()).value["rid"], 1);
    Answer done = call("download_and_install", {{"rid", 1}, {"onEvent", "__CHANNEL__:5"}});
    ASSERT_TRUE(done.ok) << done.value;
    EXPECT_EQ(channel_messages(5).back(), (nlohmann::json{{"event", "Finished"}}));
    EXPECT_EQ(test::marker_of(bundle), "new");
}

// A package whose signature does not hold is not kept, and its events still end.
TEST_F(UpdaterCommands, ABadSignatureKeepsNothing) {
    publish("0.2.0", /*sign_other_bytes=*/true);
    ASSERT_EQ(call("check", nlohmann::json::object()).value["rid"], 1);
    // A channel number of its own for each command: the window keeps the earlier scripts, and
    // channel_messages() would match those of the first command again if the number were reused.
    std::uint32_t channel = 9;
    for (const char* command : {"download", "download_and_install"}) {
        Answer refused = call(command, {{"rid", 1}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}});
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, "The signature verification failed") << command;
        EXPECT_EQ(channel_messages(channel++).back(), (nlohmann::json{{"event", "Finished"}}));
    }
    EXPECT_EQ(call("install", {{"rid", 1}}).value, std::string(kNotDownloaded));
    EXPECT_EQ(test::marker_of(bundle), "old");
}

TEST_F(UpdaterCommands, AnswersAndErrors) {
    // The same version as the running one, so nothing is newer: the check succeeds with null and
    // stores no resource.
    publish("0.1.0");
    Answer none = call("check", nlohmann::json::object());
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.value, nullptr);
    EXPECT_EQ(m_test.app->resources().size(), 0u);

    struct Case {
        const char* name;
        std::string command;
        nlohmann::json body;
        std::string error;
    };
    // Texts are compared whole, including the leading space of the target case. The header case
    // matters beyond its wording: a value with a line break would add a second header to the
    // request.
    const Case cases[] = {
        {"unknown rid", "install", {{"rid", 9}}, "No update with resource id 9"},
        {"rid missing",
         "download",
         {{"onEvent", "__CHANNEL__:1"}},
         "command download missing required key rid"},
        {"target without an entry",
         "check",
         {{"target", "windows-x86_64"}},
         " None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` "
         "object"},
        {"header that starts another header",
         "check",
         {{"headers", {{"X-A", "1\r\nX-B: 2"}}}},
         "invalid request header X-A"},
        {"headers of the wrong shape",
         "check",
         {{"headers", {{"X-A", 1}}}},
         "invalid args `headers` for command `check`: invalid type: integer `1`, expected a string"},
        {"timeout not a number",
         "check",
         {{"timeout", "1s"}},
         "invalid args `timeout` for command `check`: invalid type: string \"1s\", expected u64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = call(c.command, c.body);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
    }

    // The target names the one entry looked up; the release is newer there.
    publish("0.2.0");
    // The options refused above, now in their accepted shapes: header values as strings and the
    // timeout as a number.
    Answer targeted =
        call("check", {{"target", "custom-target"}, {"headers", {{"X-Test", "1"}}}, {"timeout", 30000}});
    ASSERT_TRUE(targeted.ok) << targeted.value;
    const auto rid = targeted.value["rid"].get<std::uint32_t>();
    // The string lacks the "__:" before the number. It must be refused before the request goes
    // out, or the answer would be the 404 that follows.
    Answer channel = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL_7"}});
    EXPECT_EQ(channel.value, "invalid args `onEvent` for command `download`: invalid channel string");
    Answer missing = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:3"}});
    EXPECT_EQ(missing.value, "`Download request failed with status: 404 Not Found`");
    // The failed status comes before the first event, yet the channel must still end:
    // channel_messages() fails the test if it does not.
    EXPECT_TRUE(channel_messages(3).empty());
}

// A limit on the request ends a check that a server never answers.
TEST_F(UpdaterCommands, TheTimeoutEndsAStalledCheck) {
    // Replaced after the application has started; the next check calls the new function. No public
    // key is set because the check ends before a signature matters.
    pieces->build_checker = [this]() -> std::expected<ReleaseChecker, UpdateError> {
        ReleaseChecker checker;
        checker.endpoints = {server->url("/silent")};
        checker.running_version = *formats::parse_version("0.1.0");
        checker.bundle_path = bundle;
        return checker;
    };
    const auto started = std::chrono::steady_clock::now();
    Answer answer = call("check", {{"timeout", 300}});
    EXPECT_FALSE(answer.ok);
    const std::string text = answer.value.get<std::string>();
    // rfind() from position 0 tests for a prefix. What follows the colon may vary, so the next
    // line looks just for "timed out" in it.
    EXPECT_EQ(text.rfind("error sending request for url (" + server->url("/silent") + "): ", 0), 0u) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
    // A wide margin, to show that the request's own limit ended the check without failing on a
    // slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// The shipped permission set lets no page reach the commands, whatever they would do.
class ShippedUpdaterCommands : public UpdaterCommands {
  protected:
    // The shipped configuration without the extra grants. The rest of the set-up is inherited, so
    // the refusals come from the permissions alone.
    std::shared_ptr<const config::Config> record() override {
        static const auto shipped = std::make_shared<const config::Config>(*config::build_config());
        return shipped;
    }
};

TEST_F(ShippedUpdaterCommands, AreRefusedFromEveryOrigin) {
    // A newer release is on offer, so a check that got through would leave a resource behind, and
    // the final expectations would notice it.
    publish("0.2.0");
    for (const char* origin : {kPage, "corvane://localhost"}) {
        for (const char* command : {"check", "download", "install", "download_and_install"}) {
            SCOPED_TRACE(std::string(origin) + " " + command);
            // One body serves the four commands. No update has rid 1 here, yet the expected text
            // is the permission one, so the refusal has to come before the arguments are looked
            // at.
            Answer answer = call(command, {{"rid", 1}, {"onEvent", "__CHANNEL__:1"}}, origin);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, "Command plugin:updater|" + std::string(command) + " not allowed by ACL");
        }
    }
    EXPECT_EQ(m_test.app->resources().size(), 0u);
    EXPECT_EQ(test::marker_of(bundle), "old");
}

TEST(UpdaterService, RegistersItsFourCommands) {
    auto service = updater_service({});
    std::vector<std::string> names;
    for (const auto& [name, command] : service.commands) {
        names.push_back(name);
        EXPECT_EQ(command.execution, app::Execution::Async) << name;
    }
    // The names are expected in alphabetical order, so the test also relies on the order in which
    // `commands` is iterated.
    EXPECT_EQ(names, (std::vector<std::string>{"check", "download", "download_and_install", "install"}));
}

TEST(UpdaterHeaders, ObjectsOrPairs) {
    auto as_text = [](const std::vector<runtime::HttpHeader>& headers) {
        std::vector<std::string> lines;
        for (const auto& h : headers) lines.push_back(h.name + ": " + h.value);
        return lines;
    };
    // nlohmann::json turns a braced list of pairs that start with a string into an object. The
    // next case therefore needs json::array() to stay a list of pairs, the form that can carry the
    // name "A" twice.
    EXPECT_EQ(as_text(*decode_headers({{"A", "1"}, {"B", "2"}})), (std::vector<std::string>{"A: 1", "B: 2"}));
    EXPECT_EQ(as_text(*decode_headers(nlohmann::json::array({{"A", "1"}, {"A", "2"}}))),
              (std::vector<std::string>{"A: 1", "A: 2"}));
    EXPECT_EQ(decode_headers(nlohmann::json::array({{"A"}})).error(),
              "invalid value: a sequence, expected a [name, value] pair");
    EXPECT_EQ(decode_headers("A: 1").error(), "invalid type: string \"A: 1\", expected a map or a sequence");
}

}  // namespace
}  // namespace update
