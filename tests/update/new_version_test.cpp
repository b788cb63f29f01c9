#include "update/new_version.h"

#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using test_support::FakePlatform;
using update::NewVersionStart;

// After the bundle is replaced: no input in the window → the restart's exit request at once;
// input → the bar and no exit until its button, which then asks for the restart.
TEST(NewVersion, RelaunchesAtOnceOnlyWhileTheWindowIsUnused) {
    struct Case {
        const char* name;
        bool used;
        bool press_button;
        NewVersionStart start;
        std::optional<int> exit_code;  // the loop's end; nullopt: it went on until the test ended it
    };
    const Case cases[] = {
        {"no input", false, false, NewVersionStart::Now, app::kRestartExitCode},
        {"input, the bar stays", true, false, NewVersionStart::OnRestart, std::nullopt},
        {"input, then Restart", true, true, NewVersionStart::OnRestart, app::kRestartExitCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fake;
        app::App::Parts parts;
        parts.platform = &fake;
        parts.runtime = std::make_shared<runtime::Runtime>(1);
        app::App application(std::move(parts), {});
        platform::WindowDescription description;
        description.label = "main";
        ASSERT_TRUE(application.create_window(description).has_value());
        auto& window = *fake.window("main");
        window.user_input = c.used;

        std::optional<NewVersionStart> started;
        bool restart_before_button = false;
        fake.then([&] { started = update::start_new_version(application, "0.2.0"); }).then([&] {
            restart_before_button = application.restart_requested();
            if (c.press_button && window.update_bar) window.update_bar->on_button();
            // Ends a loop that nothing else would end.
            if (!c.press_button && !restart_before_button) fake.request_exit(0);
        });
        const int code = fake.run([] {});

        EXPECT_EQ(started, c.start);
        EXPECT_EQ(code, c.exit_code.value_or(0));
        EXPECT_EQ(application.restart_requested(), c.exit_code.has_value());
        if (c.used) {
            EXPECT_FALSE(restart_before_button);
            ASSERT_TRUE(window.update_bar.has_value());
            EXPECT_EQ(window.update_bar->text, "Tandemora 0.2.0 is ready. Restart now?");
            EXPECT_EQ(window.update_bar->button, "Restart");
        } else {
            EXPECT_FALSE(window.update_bar.has_value());
        }
    }
}

}  // namespace
