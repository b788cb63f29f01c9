#pragma once

// Custom URL schemes answered by the program. A handler receives each request of its scheme on
// the main thread together with a responder; it may answer at once or later, from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
    std::string method;
    std::string url;
    Headers headers;
    std::string body;  // bytes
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
