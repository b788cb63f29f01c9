#pragma once

// One loopback HTTPS server for each test suite, and a way to run a coroutine to its end.

#include <gtest/gtest.h>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include "runtime/http_client.h"
#include "runtime/runtime.h"
#include "support/https_server.h"

namespace update::test {

class ServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!server) server = new test_support::HttpsServer();
    }
    // Stops the server and removes its certificates and files.
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->running()) << "the test HTTPS server did not start"; }

    static runtime::HttpClientOptions client_options() {
        runtime::HttpClientOptions options;
        options.test_ca_file = server->ca_file();
        return options;
    }

    // Runs `task` on the runtime and waits for its result, at most two minutes.
    template <typename T>
    T await(asio::awaitable<T> task) {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        rt.spawn([](asio::awaitable<T> inner, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                p->set_value();
            } else {
                p->set_value(co_await std::move(inner));
            }
        }(std::move(task), promise));
        if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            ADD_FAILURE() << "the task did not end";
            std::abort();
        }
        return future.get();
    }

    static inline test_support::HttpsServer* server = nullptr;
    runtime::Runtime rt{2};
    runtime::HttpClient client{rt, client_options()};
};

}  // namespace update::test
