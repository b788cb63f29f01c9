#pragma once

// An HTTP client on libcurl's multi interface, driven by the runtime's io_context: sockets are
// watched through Asio, so a request in flight never blocks a worker. Every request verifies
// the server against the system CA store and follows redirects only to https.
//
// Two limits end a transfer with an error, neither of them an overall time limit: a body
// larger than `max_body_bytes` (1 GiB), and `stall_limit` (60 s) without a single byte from
// the server, whether while connecting, waiting for the answer or reading the body.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"

namespace runtime {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string url;  // GET only
    std::vector<HttpHeader> headers;
    // A limit on the whole transfer, when the caller sets one (a page's update check may).
    std::optional<std::chrono::milliseconds> timeout = {};
};

struct HttpResponseHead {
    long status = 0;
    std::vector<HttpHeader> headers;  // of the final response, values as sent (trimmed)

    // The first header of that name (compared without regard to ASCII case).
    std::optional<std::string_view> header(std::string_view name) const;
};

enum class HttpErrorKind {
    Setup,    // the request could not be made at all (a malformed header, no client)
    Request,  // no response: connection, TLS, redirect refused, no byte in time
    Body,     // the response came but reading its body failed
};

struct HttpError {
    HttpErrorKind kind;
    std::string text;

    static HttpError setup_failed() { return {HttpErrorKind::Setup, "the HTTP client could not be set up"}; }
    static HttpError setup_failed_for(std::string_view url) {
        return {HttpErrorKind::Setup, "the HTTP client could not be set up for " + std::string(url)};
    }
    static HttpError invalid_header(std::string_view name) {
        return {HttpErrorKind::Setup, "invalid request header " + std::string(name)};
    }
    static HttpError start_failed() {
        return {HttpErrorKind::Setup, "the HTTP client could not start a request"};
    }
    static HttpError client_closed() { return {HttpErrorKind::Request, "the HTTP client was closed"}; }
    // The transfer failed: `kind` is Body once the response's head had come, else Request.
    static HttpError send_failed(HttpErrorKind kind, std::string_view url, std::string_view detail) {
        return {kind, "error sending request for url (" + std::string(url) + "): " + std::string(detail)};
    }
    static HttpError too_large(HttpErrorKind kind, std::string_view url, std::uint64_t limit_bytes);
    static HttpError stalled(HttpErrorKind kind, std::string_view url, std::chrono::milliseconds limit);
    static HttpError read_failed(HttpErrorKind kind, std::string_view url, std::string_view detail) {
        return {kind, "reading the response from " + std::string(url) + " failed: " + std::string(detail)};
    }
};

enum class BodyAction { Read, Skip };

// Called one at a time, on the client's strand. `on_head` decides whether the body is read;
// `on_chunk` gets each piece of it. An exception from either ends the transfer as an error.
struct HttpHandlers {
    std::move_only_function<BodyAction(const HttpResponseHead&)> on_head;
    std::move_only_function<void(std::span<const std::uint8_t>)> on_chunk;
};

struct HttpClientOptions {
    std::uint64_t max_body_bytes = std::uint64_t{1} << 30;
    std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
    // A PEM file of the CA to trust instead of the system store. Only test builds set it, to
    // a throwaway CA whose path is compiled into the test.
    std::optional<std::string> test_ca_file;
};

class HttpClient {
  public:
    explicit HttpClient(Runtime& runtime, HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends a GET and completes when the transfer ends: with the final response's head once
    // the body was read (or skipped), or with an error. Requests still running when the
    // client goes away end with an error.
    asio::awaitable<std::expected<HttpResponseHead, HttpError>> send(HttpRequest request,
                                                                     HttpHandlers handlers);

    // Callback form of send(); `done` is called once, on the client's strand.
    using Completion = std::move_only_function<void(std::expected<HttpResponseHead, HttpError>)>;
    void start(HttpRequest request, HttpHandlers handlers, Completion done);

    struct Impl;

  private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace runtime
