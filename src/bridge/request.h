#pragma once

// Reading a page command off either transport: the headers of an `ipc` scheme request, and the
// envelope of a script message. Each failure carries the exact text the page (or the console)
// is given.

#include "app/invocation.h"
#include "bridge/error.h"
#include "platform/scheme.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

inline constexpr std::string_view kCallbackHeader = "Corvane-Callback";
inline constexpr std::string_view kErrorHeader = "Corvane-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Corvane-Invoke-Key";
inline constexpr std::string_view kResponseHeader = "Corvane-Response";
inline constexpr std::string_view kChannelIdHeader = "Corvane-Channel-Id";

// What a page sent, with its transport's details taken off.
struct Message {
    std::string command;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    std::string origin;          // the sending page's URL (the Origin header, or the document URL)
    std::uint64_t document = 0;  // the web view's document it is counted for
    std::string invoke_key;
    app::Body body = nlohmann::json::object();
    platform::Headers headers;
};

// How the body of a scheme request is to be read, decided from its Content-Type.
enum class BodyKind { Json, Bytes };

// A scheme request whose headers passed; its body is read only after this.
struct SchemeHead {
    Message message;  // without its body yet
    BodyKind body_kind = BodyKind::Json;
};

// A scheme request answered before dispatch: status and plain-text body.
struct SchemeFailure {
    int status = 500;
    std::string text;
    bool operator==(const SchemeFailure&) const = default;
};

// The first value of a header, by case-insensitive name.
std::optional<std::string_view> find_header(const platform::Headers& headers, std::string_view name);

// A decimal 32-bit number: digits with at most one leading "+"; nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Steps 1–6 of reading an `ipc` request (command name, content type, invoke key, origin,
// callback and error ids), the first failing step deciding the answer. The message's headers
// are left to the caller, which may move the request's own into it.
std::expected<SchemeHead, SchemeFailure> parse_scheme_head(const platform::SchemeRequest& request);

// Step 7: the body by its kind. An empty JSON body is an empty object.
std::expected<app::Body, SchemeFailure> parse_scheme_body(BodyKind kind, std::string bytes);

// The JSON envelope of a script message; the error is the parser's message for the console.
std::expected<Message, Error> parse_envelope(std::string_view text);

}  // namespace bridge
