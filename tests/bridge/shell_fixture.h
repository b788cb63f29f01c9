#pragma once

// The shell's services built on the fake platform, with one local window "main", and calls
// through the real dispatch (the script-message transport).

#include "bridge/bridge.h"
#include "bridge/services.h"

#include "app/builder.h"
#include "config/config.h"
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridge_test {

inline constexpr const char* kKey = "0123456789abcdefghij";
inline constexpr const char* kLocal = "corvane://localhost";

struct Case {
    std::string command;  // "window|inner_size"
    std::string body;
    std::string answer;   // the JSON the page receives
    bool ok = true;
};

class ShellServices : public testing::Test {
protected:
    // The menu `menu|create_default` answers.
    virtual bridge::DefaultMenuFactory default_menu() { return {}; }

    void SetUp() override {
        static const auto record = std::make_shared<const config::Config>(*config::build_config());
        m_bridge = std::make_shared<bridge::Bridge>();
        auto services = bridge::shell_services(m_bridge, default_menu());
        services.front().setup = nullptr;
        app::Builder builder;
        auto built = builder.build(app::App::Parts{record, &m_fake, std::make_shared<runtime::Runtime>(2),
                                                   [this](const app::App& a, platform::WindowDescription& d) {
                                                       m_bridge->prepare_window(a, d);
                                                   }},
                                   std::move(services));
        ASSERT_TRUE(built.has_value());
        m_app.emplace(*built);
        m_bridge->start_with_key(*m_app, kKey);
        m_fake.set_event_handler([this](const platform::Event& event) {
            m_app->handle_platform_event(event);
            m_bridge->on_platform_event(*m_app, event);
        });
        platform::WindowDescription description;
        description.label = "main";
        description.url = std::string(kLocal) + "/";
        ASSERT_TRUE(m_app->create_window(description).has_value());
    }

    test_support::FakeWindow& window() { return *m_fake.window("main"); }

    void run_until(std::function<void()> start, std::function<bool()> done) {
        test_support::run_until(m_fake, std::move(start), std::move(done));
    }

    // Sends "plugin:<service>|<command>" from `origin` through the script-message transport and
    // returns the script that answers it.
    std::string call(const std::string& command, const std::string& body, const std::string& origin = kLocal) {
        platform::ScriptMessage message;
        message.document_url = origin + "/";
        message.body = R"({"cmd":"plugin:)" + command + R"(","callback":1,"error":2,"payload":)" + body +
                       R"(,"__CORVANE_INVOKE_KEY__":")" + kKey + "\"}";
        const auto before = window().evaluated.size();
        run_until([&] { window().description.message_handler->second(message); },
                  [&] { return window().evaluated.size() > before; });
        EXPECT_GT(window().evaluated.size(), before) << command << " was not answered";
        return window().evaluated.size() > before ? window().evaluated.back() : std::string();
    }

    void check(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            const std::string expected = bridge::script_answer(
                c.ok ? app::CommandAnswer::json(c.answer) : app::CommandAnswer{app::CommandAnswer::Kind::Error, c.answer}, 1, 2);
            EXPECT_EQ(call(c.command, c.body), expected) << c.command << " " << c.body;
        }
    }

    static std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

    test_support::FakePlatform m_fake;
    std::shared_ptr<bridge::Bridge> m_bridge;
    std::optional<app::App> m_app;
};

}  // namespace bridge_test
