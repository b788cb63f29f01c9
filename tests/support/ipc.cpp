/*
 * Builds the two forms of a page's call for bridge tests: a POST request on the ipc scheme, and a
 * JSON envelope carried by a script message. script_message wraps message_envelope with the
 * default callback ids, while ipc_request puts the key and callback ids into headers.
 */
#include "support/ipc.h"

#include <expected>
#include <utility>

namespace test_support {

platform::SchemeRequest ipc_request(std::string command, std::string body, std::string origin,
                                    std::string key) {
    platform::SchemeRequest request;
    request.method = "POST";
    request.url = "ipc://localhost/" + command;
    request.headers = {{"Content-Type", "application/json"},
                       {"Corvane-Invoke-Key", std::move(key)},
                       {"Origin", origin},
                       {"Corvane-Callback", "11"},
                       {"Corvane-Error", "22"}};
    // The origin must come without a trailing slash, as one is added here.
    request.document_url = origin + "/";
    // The closure owns the body, so it can be read after this function returns, and more than
    // once. Ten bytes pass a limit of 10 and fail a limit of 9.
    request.read_body = [body = std::move(body)](std::size_t limit, platform::BodyDone done) {
        if (body.size() > limit)
            done(std::unexpected("the request body is larger than " + std::to_string(limit) + " bytes"));
        else
            done(body);
    };
    return request;
}

std::string message_envelope(std::string_view command, std::string_view payload, std::string_view key,
                             Callbacks callbacks) {
    // The parts are joined without escaping, so command and key must hold no quotes or
    // backslashes, and the payload must already be valid JSON.
    std::string envelope = R"({"cmd":")";
    envelope.append(command);
    envelope += R"(","callback":)" + std::to_string(callbacks.answer) + R"(,"error":)" +
                std::to_string(callbacks.error) + R"(,"payload":)";
    envelope.append(payload);
    envelope += R"(,"__CORVANE_INVOKE_KEY__":")";
    envelope.append(key);
    return envelope + "\"}";
}

platform::ScriptMessage script_message(std::string_view command, std::string_view payload,
                                       std::string document_url, std::string_view key) {
    platform::ScriptMessage message;
    message.document_url = std::move(document_url);
    message.body = message_envelope(command, payload, key);
    return message;
}

}  // namespace test_support
