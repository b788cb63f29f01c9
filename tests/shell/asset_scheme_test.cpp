/*
 * Sends requests to the corvane scheme handler in two forms: the one an app puts on a new window,
 * and the one asset_scheme_handler returns directly. A request goes in together with a responder,
 * and the answer comes back through that responder, from a worker while the runtime is running.
 * The tests carry such answers across threads in a promise and allow ten seconds for them. Each
 * test has its own runtime, while the configuration is shared.
 */
#include "shell/asset_scheme.h"
#include "app/app.h"
#include "config/config.h"
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using test_support::FakePlatform;

// The asset scheme, answered on the runtime through the configuration's handler.
class AssetScheme : public testing::Test {
  protected:
    static std::shared_ptr<const config::Config> config() {
        // Built on the first call and then shared by later ones; the record is const, so tests
        // cannot change it for each other.
        static auto record = std::make_shared<const config::Config>(*config::build_config());
        return record;
    }

    // Makes the callback interface blocking: the responder fills a promise and the caller waits on
    // its future. A failed request arrives as an empty optional and is turned into status -1, so a
    // plain status comparison catches it.
    platform::SchemeResponse ask(const platform::SchemeHandler& handler, std::string url) {
        std::promise<platform::SchemeResponse> answer;
        auto future = answer.get_future();
        handler(platform::SchemeRequest{"GET", std::move(url), {}, {}},
                platform::SchemeResponder([&answer](std::optional<platform::SchemeResponse> response) {
                    answer.set_value(response.value_or(platform::SchemeResponse{-1, {}, {}}));
                }));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }

    // Takes the first header whose name matches exactly, including case. The marker text tells a
    // missing header from one with an empty value.
    static std::string header(const platform::SchemeResponse& response, std::string_view name) {
        for (const auto& [key, value] : response.headers) {
            if (key == name) return value;
        }
        return "<absent>";
    }

    // A new fixture object is made for each test, so shutting this runtime down in one test leaves
    // the others unaffected.
    std::shared_ptr<runtime::Runtime> m_runtime = std::make_shared<runtime::Runtime>(2);
};

TEST_F(AssetScheme, EveryWindowGetsItOnceWithItsOwnOrigin) {
    FakePlatform fake;
    app::App app(app::App::Parts{config(), &fake, m_runtime, shell::add_asset_scheme, {}, {}, {}}, {});
    platform::WindowDescription description;
    description.label = "main";
    // The path is there to be dropped: the allowed origin below keeps just the scheme and host.
    description.url = "https://app.tandemora.com/some/page";
    ASSERT_TRUE(app.create_window(description).has_value());
    const auto& schemes = fake.window("main")->description.schemes;
    ASSERT_EQ(schemes.size(), 1u);
    EXPECT_EQ(schemes[0].first, "corvane");

    auto response = ask(schemes[0].second, "corvane://localhost/");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Content-Type"), "text/html");
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "https://app.tandemora.com");
    EXPECT_NE(response.body.find("<title>Tandemora</title>"), std::string::npos);

    // A window that brings its own handler keeps it.
    platform::WindowDescription own;
    own.label = "own";
    own.url = "corvane://localhost/";
    // Status 204 marks this handler, since the standard one answers the same URL with 200.
    own.schemes.emplace_back("corvane", [](platform::SchemeRequest, platform::SchemeResponder responder) {
        responder.respond({204, {}, {}});
    });
    ASSERT_TRUE(app.create_window(own).has_value());
    ASSERT_EQ(fake.window("own")->description.schemes.size(), 1u);
    EXPECT_EQ(ask(fake.window("own")->description.schemes[0].second, "corvane://localhost/").status, 204);
}

TEST_F(AssetScheme, AnswersOnAWorkerNotOnTheCallingThread) {
    auto handler = shell::asset_scheme_handler(config(), m_runtime, "corvane://localhost");
    std::promise<std::thread::id> answered_on;
    // The asset scheme never asks for the body.
    bool body_read = false;
    platform::BodyReader reader = [&](std::size_t, platform::BodyDone) { body_read = true; };
    // The method, query and fragment do not matter here: a POST to /settings/profile?x#y still
    // gets 200.
    handler(platform::SchemeRequest{"POST", "corvane://localhost/settings/profile?x#y", {}, reader},
            platform::SchemeResponder([&](std::optional<platform::SchemeResponse> response) {
                EXPECT_TRUE(response.has_value());
                EXPECT_EQ(response->status, 200);
                answered_on.set_value(std::this_thread::get_id());
            }));
    // Taking the future after the call is fine, because the promise keeps a value that was set
    // earlier.
    auto future = answered_on.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    EXPECT_FALSE(body_read);
}

TEST_F(AssetScheme, AStoppedRuntimeFailsTheRequestInsteadOfLeavingItOpen) {
    auto handler = shell::asset_scheme_handler(config(), m_runtime, "corvane://localhost");
    m_runtime->shutdown();
    bool unanswered = false;
    handler(platform::SchemeRequest{"GET", "corvane://localhost/", {}, {}},
            platform::SchemeResponder(
                [&](std::optional<platform::SchemeResponse> response) { unanswered = !response; }));
    // Checked without waiting, so with the runtime stopped the handler must give its empty answer
    // before it returns.
    EXPECT_TRUE(unanswered);
}

}  // namespace
