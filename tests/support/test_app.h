#pragma once

// The application as a test builds it: the given services on the fake platform, the page
// bridge started with a known invoke key, the platform's events delivered to both, and one
// window "main".

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "bridge/bridge.h"
#include "config/config.h"
#include "platform/scheme.h"
#include "runtime/runtime.h"
#include "support/fake_platform.h"
#include "support/ipc.h"

namespace test_support {

// The service whose set-up starts the bridge with a fresh key (bridge::shell_services makes it);
// the test application starts the bridge with its own key instead.
inline constexpr std::string_view kBridgeStarter = "path";

class TestApp {
  public:
    struct Options {
        // The URL window "main" opens.
        std::string url = "https://app.tandemora.com/";
        std::string invoke_key = std::string(kInvokeKey);
        // The shipped configuration when empty.
        std::shared_ptr<const config::Config> record = {};
        // A runtime of two workers when empty.
        std::shared_ptr<runtime::Runtime> runtime = {};
    };

    // Builds the application of `services` (made with `bridge`), starts the bridge and opens
    // "main"; the text of the first step that failed.
    std::expected<void, std::string> start(std::vector<app::Service> services, Options options);
    std::expected<void, std::string> start(std::vector<app::Service> services) {
        return start(std::move(services), {});
    }

    FakeWindow& window() { return *fake.window("main"); }
    // The `ipc` scheme handler of window "main".
    const platform::SchemeHandler& ipc();

    void run_until(std::function<void()> start, std::function<bool()> done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        test_support::run_until(fake, std::move(start), std::move(done), limit);
    }

    // Sends one scheme request to "main" from the loop and waits for its answer: nullopt when
    // none came within `limit`, an empty answer when the request was failed without one.
    std::optional<std::optional<platform::SchemeResponse>> ask(
        platform::SchemeRequest request, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Declared in destruction order: the application, then the bridge, then the platform.
    FakePlatform fake;
    std::shared_ptr<bridge::Bridge> bridge = std::make_shared<bridge::Bridge>();
    std::optional<app::App> app;
};

}  // namespace test_support
