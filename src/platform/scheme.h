#pragma once

// Custom URL schemes answered by the program. A handler receives each request of its scheme on
// the main thread together with a responder; it may answer at once or later, from any thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Reads a request's body only when asked: at most `limit` bytes, without blocking the loop.
// `done` runs once, on the main thread, with the bytes or the text of the failure (a read
// error, or a body longer than the limit); never with a truncated body.
using BodyDone = std::function<void(std::expected<std::string, std::string> body)>;
using BodyReader = std::function<void(std::size_t limit, BodyDone done)>;

struct SchemeRequest {
    std::string method;
    std::string url;
    Headers headers;
    // Reads the body (empty when there is none); may be empty when the request cannot have one.
    BodyReader read_body;
    // The generation of the requesting web view's main-frame document when the request
    // arrived (Window::document()).
    std::uint64_t document = 0;
    // That document's URL as it committed; empty before the first.
    std::string document_url = {};
};

struct SchemeResponse {
    int status = 200;
    Headers headers;   // Content-Type belongs here, where page scripts can read it
    std::string body;  // bytes
};

// Answers one request exactly once. Move-only; may be moved to and used from any thread.
// A responder dropped without an answer fails the request, so the page never waits forever.
class SchemeResponder {
  public:
    // Called once: with the answer, or with nothing when the responder was dropped unanswered.
    using Finish = std::function<void(std::optional<SchemeResponse>)>;

    explicit SchemeResponder(Finish finish);
    SchemeResponder(SchemeResponder&& other) noexcept;
    SchemeResponder& operator=(SchemeResponder&& other) noexcept;
    SchemeResponder(const SchemeResponder&) = delete;
    SchemeResponder& operator=(const SchemeResponder&) = delete;
    ~SchemeResponder();

    // Sends the answer; later calls do nothing.
    void respond(SchemeResponse response);

  private:
    Finish m_finish;
};

using SchemeHandler = std::function<void(SchemeRequest request, SchemeResponder responder)>;

}  // namespace platform
