/*
 * Builds an answer either as JavaScript that passes it to runCallback, or as a SchemeResponse with
 * status, headers and body. Each function works from its arguments alone. The responses share
 * add_cors, except scheme_closed, which leaves it out.
 */
#include "bridge/answer.h"

#include "bridge/channel.h"
#include "bridge/request.h"

namespace bridge {

namespace {

void add_cors(platform::Headers& headers) {
    headers.emplace_back("Access-Control-Allow-Origin", "*");
    // A script of another origin can read kResponseHeader only because it is exposed here.
    headers.emplace_back("Access-Control-Expose-Headers", std::string(kResponseHeader));
}

}  // namespace

std::string script_answer(const app::CommandAnswer& answer, std::uint32_t callback, std::uint32_t error) {
    std::string expression;
    std::uint32_t id = callback;
    switch (answer.kind) {
        case app::CommandAnswer::Kind::Json:
            expression = answer.data;
            break;
        case app::CommandAnswer::Kind::Bytes:
            expression = byte_array_text(answer.data);
            break;
        case app::CommandAnswer::Kind::Error:
            expression = answer.data;
            id = error;
            break;
    }
    // 10240 characters stay a literal, 10241 are wrapped. The size test comes first because
    // front() needs a non-empty string.
    if (expression.size() > kScriptAnswerParseThreshold &&
        (expression.front() == '{' || expression.front() == '[')) {
        std::string quoted;
        quoted.reserve(expression.size() + 16);
        for (char c : expression) {
            // Undone by the JavaScript string literal: JSON's \n is sent as \\n, so JSON.parse
            // sees \n again and not a raw line break, which it would reject.
            if (c == '\\' || c == '\'') quoted.push_back('\\');
            quoted.push_back(c);
        }
        expression = "JSON.parse('" + quoted + "')";
    }
    return "window.__CORVANE_INTERNALS__.runCallback(" + std::to_string(id) + ", " + expression + ")";
}

platform::SchemeResponse scheme_answer(const app::CommandAnswer& answer) {
    platform::SchemeResponse response;
    // A command's error also travels as 200; kResponseHeader tells the two apart.
    response.status = 200;
    const bool bytes = answer.kind == app::CommandAnswer::Kind::Bytes;
    response.headers.emplace_back("Content-Type", bytes ? "application/octet-stream" : "application/json");
    response.headers.emplace_back(std::string(kResponseHeader),
                                  answer.kind == app::CommandAnswer::Kind::Error ? "error" : "ok");
    add_cors(response.headers);
    response.body = answer.data;
    return response;
}

platform::SchemeResponse scheme_failure(int status, std::string text) {
    platform::SchemeResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    add_cors(response.headers);
    response.body = std::move(text);
    return response;
}

platform::SchemeResponse scheme_preflight() {
    platform::SchemeResponse preflight;
    preflight.status = 200;
    add_cors(preflight.headers);
    // POST needs no Access-Control-Allow-Methods, being a method CORS admits by itself.
    preflight.headers.emplace_back("Access-Control-Allow-Headers", "*");
    return preflight;
}

platform::SchemeResponse scheme_closed() {
    platform::SchemeResponse closed;
    closed.status = 403;
    closed.headers.emplace_back("Content-Type", "text/plain");
    return closed;
}

}  // namespace bridge
