/*
 * Checks how the bridge turns raw input into a message for its two transports: a scheme request,
 * whose head and body are parsed by separate calls, and a JSON envelope that carries everything at
 * once. The head cases start from headers that parse and spoil mostly one at a time, so an
 * expected text belongs to one parsing step. Parsing the head yields a body kind, and body parsing
 * takes that kind to choose between JSON and raw bytes. Each test asserts which side of a result
 * is filled before reading it.
 */
#include "bridge/request.h"

#include <gtest/gtest.h>

namespace {

using bridge::BodyKind;
using bridge::SchemeFailure;

// The failure cases are built from this list, so it has to keep parsing as a whole: a bad value
// here would fail first and hide the step under test. The callback and error ids differ so that a
// mix-up would show.
platform::Headers good_headers() {
    return {{"Content-Type", "application/json"},
            {"Corvane-Invoke-Key", "key"},
            {"Origin", "https://app.tandemora.com"},
            {"Corvane-Callback", "1"},
            {"Corvane-Error", "2"}};
}

// Replaces or, given nullopt, removes a header. The list is taken by value, so the caller's copy
// stays as it was, and calls can be nested to change several headers.
platform::Headers with(platform::Headers headers, std::string name, std::optional<std::string> value) {
    // Drops each header with exactly this name, case included, so no second value is left behind.
    // A replaced header moves to the end of the list.
    std::erase_if(headers, [&](const auto& header) { return header.first == name; });
    if (value) headers.emplace_back(name, *value);
    return headers;
}

// Each step of reading a request, the first failing one deciding the answer.
TEST(SchemeHead, EachStepFailsWithItsText) {
    struct Case {
        const char* name;
        platform::Headers headers;
        std::string text;
    };
    // Id headers fail in two stages. A control byte such as "\x01" is reported as not being a
    // string, while "7 " is readable and fails later as not numeric. 4294967296 is 2^32, one more
    // than a 32-bit unsigned id can hold, and gives the same numeric text as a value with wrong
    // characters.
    const Case cases[] = {
        {"unknown content type", with(good_headers(), "Content-Type", "json"), "unknown content type"},
        {"text/plain", with(good_headers(), "Content-Type", "text/plain"),
         "content type text/plain is not implemented"},
        {"json with a charset", with(good_headers(), "Content-Type", "application/json; charset=utf-8"),
         "content type application/json; charset=utf-8 is not implemented"},
        {"no key", with(good_headers(), "Corvane-Invoke-Key", std::nullopt),
         "missing Corvane-Invoke-Key header"},
        {"key with a newline", with(good_headers(), "Corvane-Invoke-Key", "a\nb"),
         "Corvane invoke key header value must be a string"},
        {"no origin", with(good_headers(), "Origin", std::nullopt), "missing Origin header"},
        {"origin with a byte above 0x7E", with(good_headers(), "Origin", "https://\xc3\xa9.example"),
         "Origin header value must be a string"},
        {"origin null", with(good_headers(), "Origin", "null"), "Origin header is not a valid URL"},
        {"no callback", with(good_headers(), "Corvane-Callback", std::nullopt),
         "missing Corvane-Callback header"},
        {"callback -7", with(good_headers(), "Corvane-Callback", "-7"),
         "Corvane callback header value must be a numeric string"},
        {"callback with a space", with(good_headers(), "Corvane-Callback", "7 "),
         "Corvane callback header value must be a numeric string"},
        {"empty callback", with(good_headers(), "Corvane-Callback", ""),
         "Corvane callback header value must be a numeric string"},
        {"callback too large", with(good_headers(), "Corvane-Callback", "4294967296"),
         "Corvane callback header value must be a numeric string"},
        {"callback control byte", with(good_headers(), "Corvane-Callback", "\x01"),
         "Corvane callback header value must be a string"},
        {"no error id", with(good_headers(), "Corvane-Error", std::nullopt), "missing Corvane-Error header"},
        {"error id ++1", with(good_headers(), "Corvane-Error", "++1"),
         "Corvane error header value must be a numeric string"},
        {"error id bad byte", with(good_headers(), "Corvane-Error", "\x7f"),
         "Corvane error header value must be a string"},
        // The content type is read first: its failure wins over a missing key.
        {"first failing step decides",
         with(with(good_headers(), "Content-Type", "x"), "Corvane-Invoke-Key", std::nullopt),
         "unknown content type"},
    };
    for (const auto& c : cases) {
        auto head =
            bridge::parse_scheme_head(platform::SchemeRequest{"POST", "ipc://localhost/cmd", c.headers, {}});
        // Asserted rather than expected, because error() may only be read when the parse failed.
        ASSERT_FALSE(head.has_value()) << c.name;
        EXPECT_EQ(head.error(), (SchemeFailure{500, c.text})) << c.name;
    }
}

TEST(SchemeHead, ReadsTheCommandIdsAndBodyKind) {
    // One leading plus is accepted, though "++1" is not, and 4294967295 is the largest id that
    // fits.
    auto headers = with(with(good_headers(), "Corvane-Callback", "+7"), "Corvane-Error", "4294967295");
    // The command is the path without its leading slash, percent-decoded: %3A becomes ":" and %7C
    // becomes "|". %FF is not valid UTF-8 by itself, so it turns into U+FFFD, the bytes EF BF BD.
    auto head = bridge::parse_scheme_head(
        platform::SchemeRequest{"POST", "ipc://localhost/plugin%3Adeep-link%7Cget_current%FF", headers, {}});
    ASSERT_TRUE(head.has_value()) << head.error().text;
    EXPECT_EQ(head->message.command, "plugin:deep-link|get_current\xEF\xBF\xBD");
    EXPECT_EQ(head->message.callback, 7u);
    EXPECT_EQ(head->message.error, 4294967295u);
    EXPECT_EQ(head->message.origin, "https://app.tandemora.com");
    EXPECT_EQ(head->body_kind, BodyKind::Json);

    // No Content-Type, or one with bytes outside the printable range, means raw bytes.
    for (auto type : {std::optional<std::string>(), std::optional<std::string>("application/json\x80")}) {
        // A readable but unknown type such as "json" is an error, while an absent or unreadable
        // one falls back to bytes.
        auto raw = bridge::parse_scheme_head(platform::SchemeRequest{
            "POST", "ipc://localhost/x", with(good_headers(), "Content-Type", type), {}});
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->body_kind, BodyKind::Bytes);
    }
}

TEST(SchemeBody, EmptyJsonIsAnObjectAndBadJsonFailsWithTheParsersMessage) {
    auto empty = bridge::parse_scheme_body(BodyKind::Json, "");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(std::get<nlohmann::json>(*empty), nlohmann::json::object());
    // The length is passed because the data begins with a zero byte; built from the bare literal,
    // the string would be empty.
    auto bytes = bridge::parse_scheme_body(BodyKind::Bytes, std::string("\0\1\2", 3));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::get<std::string>(*bytes), std::string("\0\1\2", 3));
    auto bad = bridge::parse_scheme_body(BodyKind::Json, "{x");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().status, 500);
    // Looks for a fragment only, as the rest of the text is the JSON library's own wording.
    EXPECT_NE(bad.error().text.find("parse error"), std::string::npos) << bad.error().text;
}

TEST(Envelope, AWellFormedMessage) {
    auto message = bridge::parse_envelope(
        R"({"cmd":"plugin:event|listen","callback":1,"error":4294967295,"payload":{"event":"x"},)"
        R"("options":{"headers":{"X-One":"1"},"customProtocolIpcBlocked":true},"__CORVANE_INVOKE_KEY__":"k"})");
    ASSERT_TRUE(message.has_value()) << message.error().text;
    EXPECT_EQ(message->command, "plugin:event|listen");
    EXPECT_EQ(message->error, 4294967295u);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(std::get<nlohmann::json>(message->body), (nlohmann::json{{"event", "x"}}));
    EXPECT_EQ(message->invoke_key, "k");
    EXPECT_EQ(message->headers, (platform::Headers{{"X-One", "1"}}));
}

TEST(Envelope, MalformedOnesNameWhatIsWrong) {
    // Added to the cases that fail for another reason, so that the missing key is not what gets
    // reported.
    const std::string key = R"("__CORVANE_INVOKE_KEY__":"k")";
    struct Case {
        std::string text;
        std::string message_start;
    };
    // A null payload counts as present: only leaving the field out gives the missing-field text.
    // In the last case the raw literal holds a JSON escape, which the parser turns into the real
    // newline that the expected text contains.
    const Case cases[] = {
        {"not json", "[json.exception.parse_error"},
        {"[]", "invalid type"},
        {R"({"callback":1,"error":2,"payload":null,)" + key + "}", "missing field `cmd`"},
        {R"({"cmd":"c","callback":-1,"error":2,"payload":null,)" + key + "}", "invalid value for `callback`"},
        {R"({"cmd":"c","callback":4294967296,"error":2,"payload":null,)" + key + "}",
         "invalid value for `callback`"},
        {R"({"cmd":"c","callback":1,"error":2,)" + key + "}", "missing field `payload`"},
        {R"({"cmd":"c","callback":1,"error":2,"payload":null})", "missing field `__CORVANE_INVOKE_KEY__`"},
        {R"({"cmd":"c","callback":1,"error":2,"payload":null,"options":{"headers":{"Bad Name":"v"}},)" + key +
             "}",
         "invalid header `Bad Name` `v`"},
        {R"({"cmd":"c","callback":1,"error":2,"payload":null,"options":{"headers":{"X":"a\nb"}},)" + key +
             "}",
         "invalid header `X` `a\nb`"},
    };
    for (const auto& c : cases) {
        auto message = bridge::parse_envelope(c.text);
        ASSERT_FALSE(message.has_value()) << c.text;
        // rfind from position 0 can match only at the start, which makes this a prefix test. The
        // parse error goes on with details that are not pinned here.
        EXPECT_EQ(message.error().text.rfind(c.message_start, 0), 0u)
            << c.text << " → " << message.error().text;
    }
}

}  // namespace
