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
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(std::nullopt);
    }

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
    EXPECT_NE(scripts[1].find("const invokeKey = \"0123456789abcdefghij\""), std::string::npos);
    EXPECT_NE(scripts[1].find("const osName = \"linux\""), std::string::npos);
    EXPECT_NE(scripts[2].find("currentWindow: { label: \"main\" }"), std::string::npos);
    EXPECT_NE(scripts[3].find("__internal_unstable_listeners_function_id__"), std::string::npos);
    // The services' scripts follow, each in its own function: path, event, window, webview.
    EXPECT_EQ(scripts[4].rfind("(function () { window.__CORVANE_INTERNALS__.plugins.path", 0), 0u);
    EXPECT_NE(scripts[5].find("__CORVANE_EVENT_PLUGIN_INTERNALS__"), std::string::npos);
    int with_key = 0;
    for (const auto& script : scripts) with_key += script.find(kInvokeKey) != std::string::npos;
    EXPECT_EQ(with_key, 1);
}

TEST_F(Dispatch, SchemeAnswersBeforeDispatch) {
    platform::SchemeRequest options{"OPTIONS", "ipc://localhost/x", {}, {}};
    auto preflight = ask(options);
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 200);
    EXPECT_EQ(preflight->body, "");
    EXPECT_EQ(header(*preflight, "Access-Control-Allow-Headers"), "*");
    EXPECT_EQ(header(*preflight, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header(*preflight, "Access-Control-Expose-Headers"), "Corvane-Response");

    auto get = ask(platform::SchemeRequest{"GET", "ipc://localhost/x", {}, {}});
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(get->body, "only POST and OPTIONS are allowed");
    EXPECT_EQ(header(*get, "Content-Type"), "text/plain");
    EXPECT_EQ(header(*get, "Access-Control-Allow-Origin"), "*");

    auto bad_body = ask(post("plugin%3Aevent%7Clisten", "{"));
    ASSERT_TRUE(bad_body);
    EXPECT_EQ(bad_body->status, 500);
    EXPECT_EQ(header(*bad_body, "Corvane-Response"), "<absent>");

    auto too_large = post("plugin%3Aevent%7Clisten", "{}");
    too_large.read_body = [](std::size_t limit, platform::BodyDone done) {
        EXPECT_EQ(limit, bridge::kMaxRequestBody);
        done(std::unexpected(std::string("the request body is larger than 67108864 bytes")));
    };
    auto refused = ask(std::move(too_large));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(refused->body, "the request body is larger than 67108864 bytes");

    // A header failure answers before the body is read.
    auto no_key = post("x", "{}");
    no_key.headers.erase(no_key.headers.begin() + 1);
    no_key.read_body = [](std::size_t, platform::BodyDone) { ADD_FAILURE() << "the body was read"; };
    auto missing = ask(std::move(no_key));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->body, "missing Corvane-Invoke-Key header");

    // The window goes while its page's request is on its way.
    auto handler = ipc();
    m_test.fake.destroy_window("main");
    std::optional<platform::SchemeResponse> gone;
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
    wrong.read_body = [](std::size_t, platform::BodyDone) { ADD_FAILURE() << "the body was read"; };
    EXPECT_EQ(ask(std::move(wrong)), std::nullopt);
    auto message =
        test_support::script_message("plugin:event|listen", "{}", "https://app.tandemora.com/", "wrong");
    run_until([&] { window().description.message_handler->second(message); }, [] { return false; }, 300ms);
    // Nor does another frame's message, which never carries a body.
    message.sender = platform::ScriptMessage::Sender::OtherFrame;
    message.document_url = "https://evil.example";
    message.body.clear();
    run_until([&] { window().description.message_handler->second(message); }, [] { return false; }, 300ms);
    EXPECT_TRUE(window().evaluated.empty());
}

TEST_F(Dispatch, ScriptMessagesAreAnsweredByScriptAndMalformedOnesLogged) {
    platform::ScriptMessage message;
    message.document_url = "https://app.tandemora.com/page";
    const std::string envelope = test_support::message_envelope("plugin:event|emit", "{}");
    // Large envelopes are parsed on a worker and dispatched on the loop all the same.
    const std::string large = test_support::message_envelope(
        "plugin:event|emit", R"({"x":")" + std::string(bridge::kParseInPlaceLimit, 'x') + R"("})", kInvokeKey,
        {.answer = 3, .error = 4});
    run_until(
        [&] {
            message.body = envelope;
            window().description.message_handler->second(message);
            message.body = R"({"cmd":1,"__CORVANE_INVOKE_KEY__":")" + std::string(kInvokeKey) + "\"}";
            window().description.message_handler->second(message);
            message.body = large;
            window().description.message_handler->second(message);
        },
        [this] { return window().evaluated.size() >= 3; });
    ASSERT_EQ(window().evaluated.size(), 3u);
    EXPECT_EQ(
        window().evaluated[0],
        R"(window.__CORVANE_INTERNALS__.runCallback(2, "Command plugin:event|emit not allowed by ACL"))");
    EXPECT_EQ(window().evaluated[1], R"(console.error("invalid type for `cmd`: expected a string"))");
    EXPECT_EQ(
        window().evaluated[2],
        R"(window.__CORVANE_INTERNALS__.runCallback(4, "Command plugin:event|emit not allowed by ACL"))");
}

// What a document leaves behind goes with it: once the web view commits a new document, a late
// answer to the old one, and events to its listeners, are not evaluated in the new one.
TEST_F(Dispatch, ANewDocumentGetsNothingOfThePreviousOne) {
    auto send = [&](std::uint64_t document, const std::string& command, const std::string& payload) {
        auto message = test_support::script_message(command, payload, "https://app.tandemora.com/");
        message.document = document;
        window().description.message_handler->second(message);
    };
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
    EXPECT_TRUE(m_test.bridge->holds_close("main"));

    window().current_document = 2;
    m_test.fake.emit(platform::DocumentCommitted{"main", 2});
    EXPECT_FALSE(m_test.bridge->holds_close("main"));
    run_until(
        [&] {
            send(1, "plugin:event|unlisten", R"({"event":"corvane://close-requested","eventId":0})");
            ASSERT_TRUE(m_test.bridge->events().emit("corvane://close-requested", nullptr));
        },
        [] { return false; }, 300ms);
    EXPECT_EQ(window().evaluated.size(), 2u);
}

TEST(ScriptAnswer, LargeObjectsAndArraysGoThroughJsonParse) {
    const std::string object = "{\"a\":\"" + std::string(10241 - 8, 'x') + "\"}";
    ASSERT_EQ(object.size(), 10241u);
    const std::string at_limit = object.substr(0, 10240 - 2) + "\"}";
    EXPECT_EQ(bridge::script_answer(app::CommandAnswer::json(object), 1, 2),
              "window.__CORVANE_INTERNALS__.runCallback(1, JSON.parse('" + object + "'))");
    EXPECT_EQ(bridge::script_answer(app::CommandAnswer::json(std::string(at_limit)), 1, 2).find("JSON.parse"),
              std::string::npos);
    const std::string string_value = "\"" + std::string(20000, 'x') + "\"";
    EXPECT_EQ(bridge::script_answer(app::CommandAnswer::json(string_value), 1, 2),
              "window.__CORVANE_INTERNALS__.runCallback(1, " + string_value + ")");
    const std::string quotes = "[\"it's \\\\ " + std::string(10240, 'y') + "\"]";
    EXPECT_NE(
        bridge::script_answer(app::CommandAnswer::json(quotes), 1, 2).find("JSON.parse('[\"it\\'s \\\\\\\\ "),
        std::string::npos);
    EXPECT_EQ(bridge::script_answer(app::CommandAnswer::bytes(std::string("\x01\xff", 2)), 1, 2),
              "window.__CORVANE_INTERNALS__.runCallback(1, [1,255])");
    EXPECT_EQ(bridge::script_answer(app::CommandAnswer::error_message("no"), 1, 2),
              "window.__CORVANE_INTERNALS__.runCallback(2, \"no\")");
}

TEST(InvokeKey, TwentyCharactersOfZ85DifferentEachTime) {
    auto first = bridge::make_invoke_key();
    auto second = bridge::make_invoke_key();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 20u);
    EXPECT_NE(*first, *second);
}

}  // namespace
