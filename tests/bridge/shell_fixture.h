#pragma once

// The shell's services built on the fake platform, with one local window "main", and calls
// through the real dispatch (the script-message transport).

#include "bridge/answer.h"
#include "bridge/bridge.h"
#include "bridge/services.h"

#include "support/ipc.h"
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridge_test {

inline constexpr const char* kLocal = "corvane://localhost";

struct Case {
    std::string command;  // "window|inner_size"
    std::string body;
    std::string answer;  // the JSON the page receives
    bool ok = true;
};

class ShellServices : public testing::Test {
  protected:
    // The menu `menu|create_default` answers.
    virtual bridge::DefaultMenuFactory default_menu() { return {}; }

    void SetUp() override {
        auto started = m_test.start(bridge::shell_services(m_test.bridge, default_menu()),
                                    {.url = std::string(kLocal) + "/"});
        ASSERT_TRUE(started.has_value()) << started.error();
    }

    test_support::FakeWindow& window() { return m_test.window(); }

    void run_until(std::function<void()> start, std::function<bool()> done) {
        m_test.run_until(std::move(start), std::move(done));
    }

    // Sends "plugin:<service>|<command>" from `origin` through the script-message transport and
    // returns the script that answers it.
    std::string call(const std::string& command, const std::string& body,
                     const std::string& origin = kLocal) {
        const auto message = test_support::script_message("plugin:" + command, body, origin + "/");
        const auto before = window().evaluated.size();
        run_until([&] { window().description.message_handler->second(message); },
                  [&] { return window().evaluated.size() > before; });
        EXPECT_GT(window().evaluated.size(), before) << command << " was not answered";
        return window().evaluated.size() > before ? window().evaluated.back() : std::string();
    }

    void check(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            const std::string expected =
                bridge::script_answer(c.ok ? app::CommandAnswer::json(c.answer)
                                           : app::CommandAnswer{app::CommandAnswer::Kind::Error, c.answer},
                                      1, 2);
            EXPECT_EQ(call(c.command, c.body), expected) << c.command << " " << c.body;
        }
    }

    static std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

    test_support::TestApp m_test;
};

}  // namespace bridge_test
