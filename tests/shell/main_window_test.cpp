/*
 * Checks which address the main window opens on, what description the window gets, and how a
 * platform failure comes back from the setup step. The first three tests pass literal values
 * straight to the functions. The SetupStep tests instead go through the process environment and a
 * FakePlatform, whose window records can be read back without a display.
 */
#include "shell/main_window.h"
#include "app/app.h"
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using test_support::FakePlatform;

// Written without a trailing slash on purpose: the parsed URL serialises an empty path as "/",
// which is why the expected values end in one.
constexpr std::string_view kDefault = "https://app.tandemora.com";

TEST(MainWindow, ResolvesTheAddressOverride) {
    struct Case {
        const char* name;
        const char* value;  // null: the variable is unset
        std::string expected;
    };
    // The first five rows hold an override that is missing or does not parse, and each must yield
    // the default instead of an error. The last three parse, so they win over the default with
    // port, path, query and fragment kept.
    const Case cases[] = {
        {"unset", nullptr, "https://app.tandemora.com/"},
        {"empty", "", "https://app.tandemora.com/"},
        {"host without scheme", "app.example.com", "https://app.tandemora.com/"},
        {"not UTF-8", "https://\xff\xfe.example/", "https://app.tandemora.com/"},
        {"bad host", "https://exa mple.com/", "https://app.tandemora.com/"},
        {"dev address with port and path", "http://localhost:5173/dev/app?x=1#top",
         "http://localhost:5173/dev/app?x=1#top"},
        {"surrounding spaces are dropped", "  https://other.example/a  ", "https://other.example/a"},
        {"any scheme", "corvane://localhost/", "corvane://localhost/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = shell::resolve_app_url(c.value, kDefault);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), c.expected);
    }
}

// With no override, the default alone decides. There is nothing further to fall back to, so the
// caller gets an error of kind Setup.
TEST(MainWindow, AnUnparseableDefaultIsASetupError) {
    auto url = shell::resolve_app_url(nullptr, "not a url");
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().kind, app::AppErrorKind::Setup);
}

TEST(MainWindow, DescribesTheOneWindowOfTheProgram) {
    auto description = shell::main_window_description("https://app.tandemora.com/", "notice();");
    EXPECT_EQ(description.label, "main");
    EXPECT_EQ(description.url, "https://app.tandemora.com/");
    EXPECT_EQ(description.title, "Tandemora");
    EXPECT_EQ(description.inner_size, (platform::Size{1200, 840}));
    EXPECT_EQ(description.min_inner_size, (platform::Size{900, 640}));
    EXPECT_TRUE(description.centred);
    // An ASSERT, because the dereferences below would be undefined on an empty optional.
    ASSERT_TRUE(description.user_agent.has_value());
    EXPECT_EQ(*description.user_agent,
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "Version/17.4 Safari/605.1.15");
    EXPECT_EQ(description.user_agent->size(), 117u);
    EXPECT_EQ(description.init_scripts, std::vector<std::string>{"notice();"});
    EXPECT_FALSE(description.message_handler.has_value());
}

// Isolates each test from the override variable of the surrounding environment: the value is saved
// and cleared before the test and put back afterwards.
class SetupStep : public testing::Test {
  protected:
    void SetUp() override {
        // The value is copied into a string before unsetenv, since the pointer from getenv may not
        // survive a change to the environment.
        if (const char* value = std::getenv(shell::kUrlOverrideVariable)) m_saved = value;
        unsetenv(shell::kUrlOverrideVariable);
    }
    void TearDown() override {
        // A variable that was unset at the start is unset again, so an override set by one test
        // cannot reach the next.
        if (m_saved)
            setenv(shell::kUrlOverrideVariable, m_saved->c_str(), 1);
        else
            unsetenv(shell::kUrlOverrideVariable);
    }
    app::App app() {
        return app::App(
            app::App::Parts{nullptr, &m_fake, std::make_shared<runtime::Runtime>(1), {}, {}, {}, {}}, {});
    }

    FakePlatform m_fake;
    std::optional<std::string> m_saved;
};

TEST_F(SetupStep, OpensTheMainWindowOnTheOverride) {
    setenv(shell::kUrlOverrideVariable, "http://127.0.0.1:8080/dev", 1);
    auto handle = app();
    ASSERT_TRUE(shell::setup_main_window(handle, kDefault, "notice();").has_value());
    ASSERT_NE(m_fake.window("main"), nullptr);
    EXPECT_EQ(m_fake.window("main")->description.url, "http://127.0.0.1:8080/dev");
    EXPECT_EQ(handle.window("main"), m_fake.window("main"));
}

TEST_F(SetupStep, WindowFailureIsTheSetupHookError) {
    // The fake returns this error from create_window before it records a window. Its message, "no
    // web view", must appear at the end of the setup error.
    m_fake.fail_windows = platform::PlatformError{platform::PlatformErrorKind::Window, "no web view"};
    auto handle = app();
    auto result = shell::setup_main_window(handle, kDefault, "");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "Failed to setup app: error encountered during setup hook: no web view");
}

}  // namespace
