/*
 * Drives the bridge as a page would, through the ipc scheme and through script messages, against a
 * fake window. The fixture starts a test app with the shell's services, and its helpers run the
 * loop until an answer arrives. A request is judged by its key, page and command before its body
 * is read, and only then reaches a service. Scheme requests get a response, while script messages
 * are answered by scripts evaluated in the window. The last tests check the answer scripts and the
 * invoke key on their own.
 */
#include "bridge/answer.h"
#include "bridge/bridge.h"
#include "bridge/services.h"

#include "support/ipc.h"
#include "support/test_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using test_support::kInvokeKey;

// Names are compared exactly, and the first match wins. A missing header gives "<absent>", so it
// cannot be mistaken for one with an empty value.
std::string header(const platform::SchemeResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return "<absent>";
}

class Dispatch : public testing::Test {
  protected:
    void SetUp() override {
        auto started = m_test.start(bridge::shell_services(m_test.bridge));
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against an app
        // that did not start.
        ASSERT_TRUE(started.has_value()) << started.error();
    }

    test_support::FakeWindow& window() { return m_test.window(); }
    const platform::SchemeHandler& ipc() { return m_test.ipc(); }

    // Runs the loop: `start` first, on the loop, then until `done` holds (or `limit` passes).
    void run_until(std::function<void()> start, std::function<bool()> done,
                   std::chrono::milliseconds limit = 10s) {
        m_test.run_until(std::move(start), std::move(done), limit);
    }

    // Sends one scheme request from the loop and waits for its answer; nullopt when the
    // request was failed without an answer.
    std::optional<platform::SchemeResponse> ask(platform::SchemeRequest request) {
        auto answer = m_test.ask(std::move(request));
        // Two levels of optional: the outer one is empty when nothing came back in time, which
        // fails the test here, and the inner one when the request was failed without an answer.
        // The next line folds both into nullopt.
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(std::nullopt);
    }

    // The defaults are the web app's origin and the right key, so a test names only what it wants
    // to vary. The command is passed percent-encoded, as it stands in the request.
    static platform::SchemeRequest post(std::string command, std::string body,
                                        std::string origin = "https://app.tandemora.com",
                                        std::string key = std::string(kInvokeKey)) {
        return test_support::ipc_request(std::move(command), std::move(body), std::move(origin),
                                         std::move(key));
    }

    test_support::TestApp m_test;
};

TEST_F(Dispatch, EveryWebViewGetsTheScriptsInOrderWithTheKeyOnlyInTheTransport) {
    const auto& scripts = window().description.init_scripts;
    ASSERT_GE(scripts.size(), 4u);
    EXPECT_NE(scripts[0].find("isCorvane"), std::string::npos);
    // The key and the platform name are filled into the script as JavaScript constants, so this
    // also shows that their placeholders were replaced.
    EXPECT_NE(scripts[1].find("const invokeKey = \"0123456789abcdefghij\""), std::string::npos);
    EXPECT_NE(scripts[1].find("const osName = \"linux\""), std::string::npos);
    EXPECT_NE(scripts[2].find("currentWindow: { label: \"main\" }"), std::string::npos);
    EXPECT_NE(scripts[3].find("__internal_unstable_listeners_function_id__"), std::string::npos);
    // The services' scripts follow, each in its own function: path, event, window, webview.
    EXPECT_EQ(scripts[4].rfind("(function () { window.__CORVANE_INTERNALS__.plugins.path", 0), 0u);
    EXPECT_NE(scripts[5].find("__CORVANE_EVENT_PLUGIN_INTERNALS__"), std::string::npos);
    int with_key = 0;
    // The comparison is evaluated before the addition, so each script holding the key adds 1.
    // Together with the check on scripts[1], a count of 1 means that no other script reveals it.
    for (const auto& script : scripts) with_key += script.find(kInvokeKey) != std::string::npos;
    EXPECT_EQ(with_key, 1);
}

TEST_F(Dispatch, SchemeAnswersBeforeDispatch) {
    // The request has no headers at all, so the 405 shows that the method is checked before the
    // key or the origin.
    auto get = ask(platform::SchemeRequest{"GET", "ipc://localhost/x", {}, {}});
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(get->body, "only POST and OPTIONS are allowed");
    EXPECT_EQ(header(*get, "Content-Type"), "text/plain");
    EXPECT_EQ(header(*get, "Access-Control-Allow-Origin"), "*");

    // "{" is cut-off JSON. The missing Corvane-Response header sets a failure of the request
    // itself apart from a command's own error, which comes with status 200 and that header.
    auto bad_body = ask(post("plugin%3Aevent%7Clisten", "{"));
    ASSERT_TRUE(bad_body);
    EXPECT_EQ(bad_body->status, 500);
    EXPECT_EQ(header(*bad_body, "Corvane-Response"), "<absent>");

    // A header failure answers before the body is read.
    auto no_key = post("x", "{}");
    // Removes the second header, so this depends on ipc_request putting the invoke key there.
    no_key.headers.erase(no_key.headers.begin() + 1);
    // Never calls its completion; being called at all is already the failure.
    no_key.read_body = [](std::size_t, platform::BodyDone) { ADD_FAILURE() << "the body was read"; };
    auto missing = ask(std::move(no_key));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->body, "missing Corvane-Invoke-Key header");

    // The window goes while its page's request is on its way.
    auto handler = ipc();
    // The handler is copied before the window is destroyed, so it can still be called afterwards,
    // like a request that was already under way.
    m_test.fake.destroy_window("main");
    std::optional<platform::SchemeResponse> gone;
    // Called directly and not through the loop, so the refusal has to arrive before the handler
    // returns.
    handler(post("plugin%3Aevent%7Clisten", "{}"),
            platform::SchemeResponder(
                [&](std::optional<platform::SchemeResponse> response) { gone = std::move(response); }));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 500);
    EXPECT_EQ(gone->body, "failed to acquire webview reference");
}

// Commands that reach dispatch: the gate, routing and argument texts, as JSON strings.
TEST_F(Dispatch, GateRoutingAndArgumentTexts) {
    const std::string local = "corvane://localhost";
    struct Case {
        const char* name;
        std::string command;  // percent-encoded as the page sends it
        std::string body;
        std::string origin;
        std::string response;  // Corvane-Response
        std::string answer;
    };
    // All cases run in order against one app. The listens that fail use up no event ID, so the
    // first successful one answers 0, and the unlisten after it removes that same ID. The gate
    // comes before routing: without a grant an unknown service gives the ACL text, and only a
    // granted command learns that its service is missing. "Plugin:" with a capital is not the
    // plugin prefix, so it is looked up as an app command. The channel fetch passes the gate from
    // a foreign origin and fails on its missing header.
    const Case cases[] = {
        {"refused", "plugin%3Aevent%7Cemit", "{}", "https://app.tandemora.com", "error",
         R"("Command plugin:event|emit not allowed by ACL")"},
        {"unknown service, no grant", "plugin%3Anosuch%7Ccmd", "{}", local, "error",
         R"("Command plugin:nosuch|cmd not allowed by ACL")"},
        {"granted, service missing", "plugin%3Atray%7Cnew", "{}", local, "error",
         R"("plugin tray not found")"},
        {"granted, routed to its service", "plugin%3Aimage%7Cnew", "{}", local, "error",
         R"("command new missing required key rgba")"},
        {"app version", "plugin%3Aapp%7Cversion", "{}", local, "ok", R"("0.1.0")"},
        {"app version from the web app", "plugin%3Aapp%7Cversion", "{}", "https://app.tandemora.com", "error",
         R"("Command plugin:app|version not allowed by ACL")"},
        {"app identifier", "plugin%3Aapp%7Cidentifier", "{}", local, "ok", R"("com.tandemora.desktop")"},
        {"own command, local", "Plugin%3Aevent%7Clisten", "{}", local, "error",
         R"("Command Plugin:event|listen not found")"},
        {"missing key", "plugin%3Aevent%7Clisten", "{}", "https://app.tandemora.com", "error",
         R"("command listen missing required key event")"},
        {"bad event name", "plugin%3Aevent%7Clisten",
         R"({"event":"a b","target":{"kind":"Any"},"handler":1})", "https://app.tandemora.com", "error",
         R"("invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")"},
        {"event not a string", "plugin%3Aevent%7Clisten", R"({"event":7})", "https://app.tandemora.com",
         "error",
         R"("invalid args `event` for command `listen`: invalid type: integer `7`, expected a string")"},
        {"target without label", "plugin%3Aevent%7Clisten",
         R"({"event":"e","target":{"kind":"Window"},"handler":1})", "https://app.tandemora.com", "error",
         R"("invalid args `target` for command `listen`: missing field `label`")"},
        {"listen", "plugin%3Aevent%7Clisten", R"({"event":"e","target":{"kind":"Any"},"handler":1})",
         "https://app.tandemora.com", "ok", "0"},
        {"unlisten", "plugin%3Aevent%7Cunlisten", R"({"event":"e","eventId":0})", "https://app.tandemora.com",
         "ok", "null"},
        {"channel fetch of nothing", "plugin%3A__CORVANE_CHANNEL__%7Cfetch", "null", "https://evil.example",
         "error", R"("missing channel id header")"},
    };
    for (const auto& c : cases) {
        auto response = ask(post(c.command, c.body, c.origin));
        ASSERT_TRUE(response) << c.name;
        // Refused and failed commands answer 200 as well; the Corvane-Response header tells
        // success from error.
        EXPECT_EQ(response->status, 200) << c.name;
        EXPECT_EQ(header(*response, "Corvane-Response"), c.response) << c.name;
        EXPECT_EQ(header(*response, "Content-Type"), "application/json") << c.name;
        EXPECT_EQ(response->body, c.answer) << c.name;
    }
}

TEST_F(Dispatch, AWrongKeyGetsNoAnswerOnEitherTransport) {
    // The scheme request is failed without an answer, and without a byte of its body read; the
    // page then tries the script message, which gets nothing at all.
    auto wrong = post("plugin%3Aevent%7Clisten", "{}", "https://app.tandemora.com", "wrong-key-xxxxxxxxxx");
    // The wrong key is 20 characters long, like the real one, so the refusal rests on its content
    // and not its length.
    wrong.read_body = [](std::size_t, platform::BodyDone) { ADD_FAILURE() << "the body was read"; };
    EXPECT_EQ(ask(std::move(wrong)), std::nullopt);
    auto message =
        test_support::script_message("plugin:event|listen", "{}", "https://app.tandemora.com/", "wrong");
    // The condition never holds, so the loop runs for the full 300 ms and gives an unwanted answer
    // time to show up.
    run_until([&] { window().description.message_handler->second(message); }, [] { return false; }, 300ms);
    // Nor does another frame's message, which never carries a body.
    message.sender = platform::ScriptMessage::Sender::OtherFrame;
    message.document_url = "https://evil.example";
    message.body.clear();
    run_until([&] { window().description.message_handler->second(message); }, [] { return false; }, 300ms);
    // Not even a console error may appear, unlike the malformed message with the right key in the
    // next test.
    EXPECT_TRUE(window().evaluated.empty());
}

TEST_F(Dispatch, ScriptMessagesAreAnsweredByScriptAndMalformedOnesLogged) {
    platform::ScriptMessage message;
    message.document_url = "https://app.tandemora.com/page";
    const std::string envelope = test_support::message_envelope("plugin:event|emit", "{}");
    // Large envelopes are parsed on a worker and dispatched on the loop all the same.
    const std::string large = test_support::message_envelope(
        "plugin:image|new", R"({"x":")" + std::string(bridge::kParseInPlaceLimit, 'x') + R"("})", kInvokeKey,
        {.answer = 3, .error = 4});
    // All three messages are handed over in one turn of the loop. The large one is expected last,
    // as it has to come back from the worker first.
    run_until(
        [&] {
            message.body = envelope;
            window().description.message_handler->second(message);
            // The key is right but the command is a number, and there are no callback IDs to
            // answer to, so the fault can only go to the console.
            message.body = R"({"cmd":1,"__CORVANE_INVOKE_KEY__":")" + std::string(kInvokeKey) + "\"}";
            window().description.message_handler->second(message);
            message.body = large;
            // The local page is granted plugin:image|new, so the answer is about the missing
            // argument and not a refusal.
            message.document_url = "corvane://localhost/index.html";
            window().description.message_handler->second(message);
        },
        [this] { return window().evaluated.size() >= 3; });
    ASSERT_EQ(window().evaluated.size(), 3u);
    EXPECT_EQ(
        window().evaluated[0],
        R"(window.__CORVANE_INTERNALS__.runCallback(2, "Command plugin:event|emit not allowed by ACL"))");
    EXPECT_EQ(window().evaluated[1], R"(console.error("invalid type for `cmd`: expected a string"))");
    // Callback 4 is the error ID given to the large envelope, which shows that each answer keeps
    // its own message's IDs.
    EXPECT_EQ(window().evaluated[2],
              R"(window.__CORVANE_INTERNALS__.runCallback(4, "command new missing required key rgba"))");
}

// What the page sends is weighed on its head: the command and the origin decide before a byte
// of the body is read, and the body may be only as long as the command takes.
TEST_F(Dispatch, TheHeadDecidesBeforeTheBodyIsRead) {
    const std::string app = "https://app.tandemora.com";
    const std::string local = "corvane://localhost";
    const std::string refused_listen = R"("Command plugin:event|listen not allowed by ACL")";
    struct Case {
        const char* name;
        std::string command;
        std::string origin;
        std::string page;                       // the origin of the document the window shows
        std::optional<std::size_t> read_up_to;  // nothing: the body must stay unread
        int status;
        std::string answer;
    };
    // The 403 cases are those where the request's origin differs from that of the document shown.
    // When both are the same foreign origin, the request gets the ordinary ACL refusal with status
    // 200. The granted commands get different read limits: the general one for listen and 64 MiB
    // for a picture.
    const Case cases[] = {
        {"another origin",
         "plugin%3Aevent%7Clisten",
         "https://evil.example",
         "https://evil.example",
         {},
         200,
         refused_listen},
        {"an unknown command",
         "plugin%3Anosuch%7Ccmd",
         app,
         app,
         {},
         200,
         R"("Command plugin:nosuch|cmd not allowed by ACL")"},
        {"a granted command of no service",
         "plugin%3Atray%7Cnew",
         local,
         local,
         {},
         200,
         R"("plugin tray not found")"},
        {"the channel fetch",
         "plugin%3A__CORVANE_CHANNEL__%7Cfetch",
         "https://evil.example",
         "https://evil.example",
         {},
         200,
         R"("missing channel id header")"},
        {"a frame of another origin",
         "plugin%3Aevent%7Clisten",
         "https://evil.example",
         app,
         {},
         403,
         std::string(bridge::kOtherDocumentText)},
        {"a replaced document's late request",
         "plugin%3Aevent%7Clisten",
         app,
         "https://login.example",
         {},
         403,
         std::string(bridge::kOtherDocumentText)},
        {"a granted command", "plugin%3Aevent%7Clisten", app, app, app::kCommandMessageLimit, 200,
         R"("command listen missing required key event")"},
        {"a picture", "plugin%3Aimage%7Cfrom_bytes", local, local, std::size_t(64) * 1024 * 1024, 200,
         R"("command from_bytes missing required key bytes")"},
    };
    for (const auto& c : cases) {
        auto request = post(c.command, "{}", c.origin);
        request.document_url = c.page + "/index.html";
        std::optional<std::size_t> read_up_to;
        // Stands in for the platform's body reader: it notes the limit it was given and delivers
        // "{}" at once. The granted commands therefore go on to fail on a missing argument, which
        // proves that they reached their service. If it is never called, read_up_to stays empty.
        request.read_body = [&read_up_to](std::size_t limit, platform::BodyDone done) {
            read_up_to = limit;
            done(std::string("{}"));
        };
        auto response = ask(std::move(request));
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(read_up_to, c.read_up_to) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_EQ(response->body, c.answer) << c.name;
    }

    // A body longer than its command takes is refused with the reader's text.
    auto long_listen = ask(post("plugin%3Aevent%7Clisten", std::string(app::kCommandMessageLimit + 1, ' ')));
    // The body is 65537 spaces, one byte over the limit, and is refused for its size before its
    // content matters.
    ASSERT_TRUE(long_listen);
    EXPECT_EQ(long_listen->status, 500);
    EXPECT_EQ(long_listen->body, "the request body is larger than 65536 bytes");

    // The pre-flight is answered only for pages that may call something.
    for (const auto& [origin, allowed] : std::vector<std::pair<std::string, bool>>{
             {app, true}, {local, true}, {"https://evil.example", false}, {"", false}}) {
        // A pre-flight carries no key, so the Origin header alone decides. One without an Origin
        // is refused like one from a foreign page.
        platform::SchemeRequest options{"OPTIONS", "ipc://localhost/x", {}, {}};
        if (!origin.empty()) options.headers.emplace_back("Origin", origin);
        auto preflight = ask(std::move(options));
        ASSERT_TRUE(preflight) << origin;
        EXPECT_EQ(preflight->status, allowed ? 200 : 403) << origin;
        EXPECT_EQ(preflight->body, "") << origin;
        // A refusal leaves out the access headers as well as giving 403, so the browser does not
        // go on to send the real request.
        EXPECT_EQ(header(*preflight, "Access-Control-Allow-Origin"), allowed ? "*" : "<absent>") << origin;
        EXPECT_EQ(header(*preflight, "Access-Control-Allow-Headers"), allowed ? "*" : "<absent>") << origin;
        EXPECT_EQ(header(*preflight, "Access-Control-Expose-Headers"),
                  allowed ? "Corvane-Response" : "<absent>")
            << origin;
    }
}

// Script messages are weighed before they are parsed: a page that may call nothing is not
// heard, and a page's envelope is at most what its largest granted command takes. The relay in
// the page is told the same: the key, and each origin's limit.
TEST_F(Dispatch, ScriptMessagesAreWeighedBeforeTheyAreParsed) {
    const auto& description = window().description;
    // The key doubles as the token that the relay in the page is given.
    EXPECT_EQ(description.message_token, kInvokeKey);
    // The general limit covers origins without an entry of their own. The local page is listed
    // separately because it may send pictures of up to 64 MiB.
    EXPECT_EQ(description.message_limit, app::kCommandMessageLimit);
    EXPECT_EQ(description.message_origin_limits,
              (std::vector<std::pair<std::string, std::size_t>>{{"corvane://localhost", 64 * 1024 * 1024}}));

    struct Case {
        const char* name;
        std::string url;
        std::size_t payload;
        std::string evaluated;
    };
    const std::string listen_refused = R"(console.error("the message is larger than 65536 bytes"))";
    // Small and large messages from the foreign origin get the same text, so the grants are
    // checked before the size. The web app's payload alone reaches 65536 bytes, and the envelope
    // around it goes over. The local page may send 1048576 bytes even for listen, since the
    // command is not known before parsing and the limit is that of the origin.
    const Case cases[] = {
        {"another origin, small", "https://evil.example/", 10,
         "console.error(\"" + std::string(bridge::kNoGrantsText) + "\")"},
        {"another origin, large", "https://evil.example/", 1 << 20,
         "console.error(\"" + std::string(bridge::kNoGrantsText) + "\")"},
        {"the app, over the limit", "https://app.tandemora.com/", app::kCommandMessageLimit, listen_refused},
        {"the app, within it", "https://app.tandemora.com/", 100,
         R"(window.__CORVANE_INTERNALS__.runCallback(2, "command listen missing required key event"))"},
        {"the app's own page, up to its largest command", "corvane://localhost/index.html", 1 << 20,
         R"(window.__CORVANE_INTERNALS__.runCallback(2, "command listen missing required key event"))"},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that the single script expected below belongs to this message.
        window().evaluated.clear();
        auto message = test_support::script_message(
            "plugin:event|listen", R"({"x":")" + std::string(c.payload, 'x') + R"("})", c.url);
        run_until([&] { window().description.message_handler->second(message); },
                  [this] { return !window().evaluated.empty(); });
        ASSERT_EQ(window().evaluated.size(), 1u) << c.name;
        EXPECT_EQ(window().evaluated[0], c.evaluated) << c.name;
    }
}

// What a document leaves behind goes with it: once the web view commits a new document, a late
// answer to the old one, and events to its listeners, are not evaluated in the new one.
TEST_F(Dispatch, ANewDocumentGetsNothingOfThePreviousOne) {
    // The URL is the same for both documents, so only the document number tells their messages
    // apart.
    auto send = [&](std::uint64_t document, const std::string& command, const std::string& payload) {
        auto message = test_support::script_message(command, payload, "https://app.tandemora.com/");
        message.document = document;
        window().description.message_handler->second(message);
    };
    // The fake window's number and the committed event are set separately and have to agree, as
    // they would when a real page loads.
    window().current_document = 1;
    m_test.fake.emit(platform::DocumentCommitted{"main", 1});
    run_until(
        [&] {
            send(
                1, "plugin:event|listen",
                R"({"event":"corvane://close-requested","target":{"kind":"Window","label":"main"},"handler":9})");
        },
        [this] { return window().evaluated.size() >= 2; });
    ASSERT_EQ(window().evaluated.size(), 2u);  // the registration and the answer
    // A listener for the close request makes the bridge hold the window's close, so that the page
    // can decide.
    EXPECT_TRUE(m_test.bridge->holds_close("main"));

    window().current_document = 2;
    m_test.fake.emit(platform::DocumentCommitted{"main", 2});
    // The hold goes with the document whose listener asked for it; otherwise the new page, which
    // never registered, could not be closed.
    EXPECT_FALSE(m_test.bridge->holds_close("main"));
    run_until(
        [&] {
            // Two late arrivals are tried: a call from the old document, whose answer must be
            // dropped, and an event that its listener would have received. The loop then runs the
            // full 300 ms, and the count must still be 2.
            send(1, "plugin:event|unlisten", R"({"event":"corvane://close-requested","eventId":0})");
            ASSERT_TRUE(m_test.bridge->events().emit("corvane://close-requested", nullptr));
        },
        [] { return false; }, 300ms);
    EXPECT_EQ(window().evaluated.size(), 2u);
}

TEST(ScriptAnswer, LargeObjectsAndArraysGoThroughJsonParse) {
    // The text around the x's takes 8 characters, 6 before and 2 after, which gives 10241 in all.
    // The variant below keeps 10238 of them and closes the object again, landing exactly on 10240,
    // which is still written as a plain literal.
    const std::string object = "{\"a\":\"" + std::string(10241 - 8, 'x') + "\"}";
    ASSERT_EQ(object.size(), 10241u);
    const std::string at_limit = object.substr(0, 10240 - 2) + "\"}";
    EXPECT_EQ(bridge::script_answer(app::CommandAnswer::json(object), 1, 2),
              "window.__CORVANE_INTERNALS__.runCallback(1, JSON.parse('" + object + "'))");
    EXPECT_EQ(bridge::script_answer(app::CommandAnswer::json(std::string(at_limit)), 1, 2).find("JSON.parse"),
              std::string::npos);
    // Far over the limit, but a string and not an object or array, so it stays a literal.
    const std::string string_value = "\"" + std::string(20000, 'x') + "\"";
    EXPECT_EQ(bridge::script_answer(app::CommandAnswer::json(string_value), 1, 2),
              "window.__CORVANE_INTERNALS__.runCallback(1, " + string_value + ")");
    // The text sits inside a single-quoted JavaScript string, so the apostrophe gets a backslash
    // and each backslash of the JSON is doubled: the two in the input become four. Without this
    // JSON.parse would see different text, or the script would not parse.
    const std::string quotes = "[\"it's \\\\ " + std::string(10240, 'y') + "\"]";
    EXPECT_NE(
        bridge::script_answer(app::CommandAnswer::json(quotes), 1, 2).find("JSON.parse('[\"it\\'s \\\\\\\\ "),
        std::string::npos);
    // Bytes are written as a list of unsigned numbers, so 0xFF gives 255 and not -1.
    EXPECT_EQ(bridge::script_answer(app::CommandAnswer::bytes(std::string("\x01\xff", 2)), 1, 2),
              "window.__CORVANE_INTERNALS__.runCallback(1, [1,255])");
    // Errors run the second callback ID, while the values above run the first.
    EXPECT_EQ(bridge::script_answer(app::CommandAnswer::error_message("no"), 1, 2),
              "window.__CORVANE_INTERNALS__.runCallback(2, \"no\")");
}

TEST(InvokeKey, TwentyCharactersOfZ85DifferentEachTime) {
    auto first = bridge::make_invoke_key();
    auto second = bridge::make_invoke_key();
    // Making a key can fail, so both results are checked before they are read.
    ASSERT_TRUE(first && second);
    // Z85 writes four bytes as five characters, so 20 characters stand for 16 bytes.
    EXPECT_EQ(first->size(), 20u);
    EXPECT_NE(*first, *second);
}

}  // namespace
