/*
 * Runs the HTTP client against a local HTTPS server shared by the suite and checks what reaches
 * the caller: the response head, the body chunks, and the kind and text of an error. Most tests go
 * through fetch(), which spawns a coroutine on the runtime, awaits client.send and passes the
 * collected result to the test thread through a promise; the others call client.start with a
 * completion callback. The error kind tells the stage: Setup for a request that cannot be built,
 * Request for a failure before the body, Body for one while it is read.
 */
#include "runtime/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <asio/co_spawn.hpp>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/https_server.h"

using namespace std::chrono_literals;

namespace runtime {
namespace {

// What one request gave. If head holds an error, body and chunks still tell what had arrived
// before it, which lets tests check partly received bodies.
struct Fetched {
    std::expected<HttpResponseHead, HttpError> head;
    std::string body;
    std::size_t chunks = 0;
};

class HttpClientTest : public ::testing::Test {
  protected:
    // The server is started once, before the first test of the suite, and its address and
    // certificate authority serve all of them.
    static void SetUpTestSuite() { server = new test_support::HttpsServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // Checked before each test, so a server that did not start shows up as this message and not as
    // a row of connection errors.
    void SetUp() override { ASSERT_TRUE(server->running()) << "the test HTTPS server did not start"; }

    // Adds the certificate authority of the test server. With default options the same server is
    // refused, as RefusesServersOutsideTheTrustStore checks.
    HttpClientOptions trusting_options() {
        HttpClientOptions options;
        options.test_ca_file = server->ca_file();
        return options;
    }

    // Runs one request to its end on `rt` and waits for it, at most a minute.
    Fetched fetch(HttpClient& client, HttpRequest request, BodyAction action = BodyAction::Read) {
        std::promise<Fetched> promise;
        auto future = promise.get_future();
        // The coroutine reaches its captures through this closure, so the closure and the locals
        // it refers to must live until the result is set. The wait below sees to that.
        auto task = [&]() -> asio::awaitable<void> {
            // Shared with the chunk handler, which is moved into the client and so must not depend
            // on this coroutine's frame. The head starts as an error and is replaced once send()
            // ends.
            auto fetched = std::make_shared<Fetched>(Fetched{std::unexpected(HttpError{}), {}, 0});
            HttpHandlers handlers{
                [action](const HttpResponseHead&) { return action; },
                [fetched](std::span<const std::uint8_t> chunk) {
                    fetched->body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                    ++fetched->chunks;
                },
            };
            fetched->head = co_await client.send(std::move(request), std::move(handlers));
            promise.set_value(std::move(*fetched));
        };
        EXPECT_TRUE(rt.spawn(task()));
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the request did not end";
            // Returning would destroy the promise under the task that still uses it, so a request
            // that hangs ends the whole test program.
            std::abort();  // the promise is still referenced by the running task
        }
        return future.get();
    }

    static test_support::HttpsServer* server;
    // As a fixture member it outlives the clients, which are locals of the test bodies and are
    // built on it.
    Runtime rt{2};
};

test_support::HttpsServer* HttpClientTest::server = nullptr;

TEST_F(HttpClientTest, SendsHeadersAndReadsTheAnswer) {
    HttpClient client(rt, trusting_options());
    auto fetched = fetch(
        client, {server->url("/headers"), {{"X-Tandemora", "probe 1"}, {"Accept", "application/json"}}});
    ASSERT_TRUE(fetched.head.has_value()) << fetched.head.error().text;
    EXPECT_EQ(fetched.head->status, 200);
    // The lookup ignores case: both spellings find the same header, and a header that was not sent
    // gives an empty optional.
    EXPECT_EQ(fetched.head->header("content-type"), "application/json");
    EXPECT_EQ(fetched.head->header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(fetched.head->header("x-missing"), std::nullopt);
    // The server answers with the request headers it received, as JSON with names in lower case,
    // so this shows what was really sent.
    EXPECT_NE(fetched.body.find(R"("x-tandemora": "probe 1")"), std::string::npos) << fetched.body;
    EXPECT_NE(fetched.body.find(R"("accept": "application/json")"), std::string::npos) << fetched.body;
}

TEST_F(HttpClientTest, StreamsLargeBodiesInChunks) {
    HttpClient client(rt, trusting_options());
    // The second path asks for the same body in chunked encoding. Both must arrive whole and in
    // more than one call of the handler, so the body is not gathered before it is handed on.
    for (std::string path : {"/bytes?n=3000000", "/bytes?n=3000000&chunked"}) {
        SCOPED_TRACE(path);
        auto fetched = fetch(client, {server->url(path), {}});
        ASSERT_TRUE(fetched.head.has_value()) << fetched.head.error().text;
        EXPECT_EQ(fetched.body, std::string(3000000, 'x'));
        EXPECT_GT(fetched.chunks, 1u);
    }
}

TEST_F(HttpClientTest, LeavesTheBodyUnreadWhenAsked) {
    HttpClient client(rt, trusting_options());
    struct Case {
        std::string path;
        long status;
    };
    const Case cases[] = {
        {"/status/404", 404}, {"/status/500", 500}, {"/status/204", 204}, {"/bytes?n=100000", 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // With Skip the request still ends in success and the chunk handler is not called. The 404
        // and 500 cases also show that an error status is an answer, not an HttpError.
        auto fetched = fetch(client, {server->url(c.path), {}}, BodyAction::Skip);
        ASSERT_TRUE(fetched.head.has_value()) << fetched.head.error().text;
        EXPECT_EQ(fetched.head->status, c.status);
        EXPECT_EQ(fetched.chunks, 0u);
    }
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyToHttps) {
    HttpClient client(rt, trusting_options());
    auto to_https = fetch(client, {server->url("/redirect?to=" + server->url("/status/201")), {}});
    ASSERT_TRUE(to_https.head.has_value()) << to_https.head.error().text;
    // The status and body are those of the redirect's target; the redirect answer itself is not
    // handed to the caller.
    EXPECT_EQ(to_https.head->status, 201);
    EXPECT_EQ(to_https.body, "status body");

    std::string plain = "http://127.0.0.1:" + std::to_string(server->port()) + "/status/201";
    std::string url = server->url("/redirect?to=" + plain);
    auto to_http = fetch(client, {url, {}});
    ASSERT_FALSE(to_http.head.has_value());
    EXPECT_EQ(to_http.head.error().kind, HttpErrorKind::Request);
    // The message names the address that was first asked for, which here contains the refused
    // target as its query.
    EXPECT_EQ(to_http.head.error().text, "error sending request for url (" + url +
                                             "): Protocol \"http\" not supported or disabled in libcurl");
    EXPECT_EQ(to_http.chunks, 0u);
}

TEST_F(HttpClientTest, RefusesServersOutsideTheTrustStore) {
    HttpClient client(rt);  // the system store, which does not know the test CA
    auto fetched = fetch(client, {server->url("/status/200"), {}});
    ASSERT_FALSE(fetched.head.has_value());
    EXPECT_EQ(fetched.head.error().kind, HttpErrorKind::Request);
    EXPECT_TRUE(fetched.head.error().text.starts_with(
        "error sending request for url (" + server->url("/status/200") + "): SSL certificate problem"))
        << fetched.head.error().text;
}

TEST_F(HttpClientTest, RefusesBodiesAboveTheLimit) {
    auto options = trusting_options();
    options.max_body_bytes = 100000;
    HttpClient client(rt, options);
    struct Case {
        std::string path;
        HttpErrorKind kind;  // an announced length is refused before the body starts
    };
    // The first case is one byte over the limit and is refused by its announced length. The
    // chunked one announces none, so it is refused only once the bytes received pass the limit,
    // which makes it a Body error.
    const Case cases[] = {{"/bytes?n=100001", HttpErrorKind::Request},
                          {"/bytes?n=300000&chunked", HttpErrorKind::Body}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto fetched = fetch(client, {server->url(c.path), {}});
        ASSERT_FALSE(fetched.head.has_value());
        EXPECT_EQ(fetched.head.error().kind, c.kind);
        EXPECT_EQ(fetched.head.error().text,
                  "the response from " + server->url(c.path) + " is larger than the limit of 100000 bytes");
        // Bytes beyond the limit must not reach the handler, even in the case that fails midway.
        EXPECT_LE(fetched.body.size(), 100000u);
    }
    // The limit is inclusive: exactly 100000 bytes pass, while 100001 were refused above.
    auto at_limit = fetch(client, {server->url("/bytes?n=100000&chunked"), {}});
    ASSERT_TRUE(at_limit.head.has_value()) << at_limit.head.error().text;
    EXPECT_EQ(at_limit.body.size(), 100000u);
}

TEST_F(HttpClientTest, EndsTransfersThatStopSendingBytes) {
    auto options = trusting_options();
    // Short so that the test ends soon; the limit also appears in the expected message as "1
    // second".
    options.stall_limit = 1s;
    HttpClient client(rt, options);
    struct Case {
        std::string path;
        HttpErrorKind kind;
        std::size_t body;
    };
    // A server that never answers fails the request before there is a body. In the other case ten
    // bytes arrive first and are delivered, and the silence after them is a Body error.
    const Case cases[] = {{"/silent", HttpErrorKind::Request, 0},
                          {"/stall?after=10", HttpErrorKind::Body, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto fetched = fetch(client, {server->url(c.path), {}});
        ASSERT_FALSE(fetched.head.has_value());
        EXPECT_EQ(fetched.head.error().kind, c.kind);
        EXPECT_EQ(fetched.head.error().text,
                  "no data received from " + server->url(c.path) + " for 1 second");
        EXPECT_EQ(fetched.body.size(), c.body);
    }
}

TEST_F(HttpClientTest, ReportsConnectionFailuresAndBadRequests) {
    HttpClient client(rt, trusting_options());
    // A port that was free a moment ago.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one; getsockname reads it
    // back, and after close() nothing listens there.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    std::string closed = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    auto refused = fetch(client, {closed, {}});
    ASSERT_FALSE(refused.head.has_value());
    EXPECT_EQ(refused.head.error().kind, HttpErrorKind::Request);
    EXPECT_TRUE(refused.head.error().text.starts_with("error sending request for url (" + closed +
                                                      "): Failed to connect"))
        << refused.head.error().text;

    // The line break in the value would start a second header, X-B, on the wire. The request is
    // refused instead, and the error names the header without repeating its value.
    auto injected = fetch(client, {server->url("/headers"), {{"X-A", "1\r\nX-B: 2"}}});
    ASSERT_FALSE(injected.head.has_value());
    EXPECT_EQ(injected.head.error().kind, HttpErrorKind::Setup);
    EXPECT_EQ(injected.head.error().text, "invalid request header X-A");

    auto ftp = fetch(client, {"ftp://127.0.0.1/", {}});
    ASSERT_FALSE(ftp.head.has_value());
    EXPECT_EQ(ftp.head.error().kind, HttpErrorKind::Request);
}

TEST_F(HttpClientTest, AThrowingHandlerEndsOnlyItsTransfer) {
    HttpClient client(rt, trusting_options());
    std::promise<std::expected<HttpResponseHead, HttpError>> promise;
    auto future = promise.get_future();
    // No head callback is given, and the body is read all the same: the chunk handler runs and
    // throws. The exception ends up as the error of this transfer, with its text at the end of the
    // message.
    client.start(
        {server->url("/bytes?n=1000"), {}},
        {nullptr, [](std::span<const std::uint8_t>) { throw std::runtime_error("disk full"); }},
        [&](std::expected<HttpResponseHead, HttpError> result) { promise.set_value(std::move(result)); });
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::Body);
    EXPECT_EQ(result.error().text,
              "reading the response from " + server->url("/bytes?n=1000") + " failed: disk full");
    // The client goes on serving.
    auto fetched = fetch(client, {server->url("/status/200"), {}});
    EXPECT_TRUE(fetched.head.has_value());
}

TEST_F(HttpClientTest, NetworkWaitsDoNotHoldTheWorker) {
    // One worker: a request waiting on a silent server must not keep others from finishing.
    Runtime single(1);
    auto options = trusting_options();
    // The silent request ends by this limit, and the test waits for it at the end, so this also
    // sets roughly how long the test takes.
    options.stall_limit = 4s;
    HttpClient client(single, options);
    std::promise<void> silent_done;
    client.start({server->url("/silent"), {}}, {}, [&](auto) { silent_done.set_value(); });
    constexpr int kRequests = 6;
    std::atomic<int> finished{0};
    std::promise<void> all_done;
    for (int i = 0; i < kRequests; ++i) {
        client.start({server->url("/bytes?n=200000"), {}}, {},
                     [&](std::expected<HttpResponseHead, HttpError> r) {
                         EXPECT_TRUE(r.has_value());
                         // The increment returns a different number to each callback, so exactly
                         // one of them sees 6 and the promise is set once.
                         if (++finished == kRequests) all_done.set_value();
                     });
    }
    EXPECT_EQ(all_done.get_future().wait_for(15s), std::future_status::ready);
    // The silent one ends by the stall limit, so nothing is left running at shutdown.
    EXPECT_EQ(silent_done.get_future().wait_for(60s), std::future_status::ready);
}

TEST_F(HttpClientTest, RequestsInFlightEndWhenTheClientGoesAway) {
    // Declared outside the block because the callback uses it while the client is being destroyed
    // or later.
    std::promise<std::expected<HttpResponseHead, HttpError>> promise;
    auto future = promise.get_future();
    {
        HttpClient client(rt, trusting_options());
        client.start(
            {server->url("/silent"), {}}, {},
            [&](std::expected<HttpResponseHead, HttpError> result) { promise.set_value(std::move(result)); });
        std::this_thread::sleep_for(200ms);  // connected and waiting for the answer
    }
    // Destroying the client must still call the callback, with an error; if it were dropped, this
    // future would not become ready.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "the HTTP client was closed");
}

}  // namespace
}  // namespace runtime
