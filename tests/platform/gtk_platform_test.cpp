// The GTK backend's main loop: posting, dropping at the end, priorities, exceptions. Needs a
// display; CTest runs it on its own Xvfb screen, and run by hand without DISPLAY it skips.

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

// GDK_PRIORITY_REDRAW, the priority GTK paints at.
constexpr int kRedrawPriority = G_PRIORITY_HIGH_IDLE + 20;

class GtkLoop : public testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (CTest runs this under Xvfb)";
        auto dir = std::filesystem::temp_directory_path() / "tandemora-platform-gtk-test";
        platform::PlatformOptions options;
        options.application_name = "platform test";
        options.data_directory = dir / "data";
        options.cache_directory = dir / "cache";
        auto created = platform::create_platform(std::move(options));
        ASSERT_TRUE(created) << created.error().text;
        platform = std::move(*created);
    }

    std::unique_ptr<platform::Platform> platform;
};

// Records whether it ran and whether it was released.
struct Probe {
    bool ran = false;
    bool released = false;
    std::function<void()> task() {
        auto token = std::shared_ptr<void>(nullptr, [this](void*) { released = true; });
        return [this, token] { ran = true; };
    }
};

TEST_F(GtkLoop, TasksPostedBeforeRunRunOnceTheLoopHasStarted) {
    std::vector<std::string> order;
    ASSERT_TRUE(platform->post([&] { order.push_back("early"); }));
    int status = platform->run([&] {
        order.push_back("ready");
        platform->post([&] {
            order.push_back("late");
            platform->request_exit(3);
        });
    });
    EXPECT_EQ(status, 3);
    EXPECT_EQ(order, (std::vector<std::string>{"early", "ready", "late"}));
}

TEST_F(GtkLoop, TasksStillQueuedWhenTheLoopEndsAreReleasedUnrunAndLaterPostsRefused) {
    Probe queued, refused;
    platform->run([&] {
        platform->post(queued.task());
        platform->request_exit(0);
    });
    EXPECT_FALSE(queued.ran);
    EXPECT_TRUE(queued.released);

    EXPECT_FALSE(platform->post(refused.task()));
    EXPECT_TRUE(refused.released);
    // Nothing of ours is left on the default context to run later.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    EXPECT_FALSE(queued.ran);
    EXPECT_FALSE(refused.ran);
}

// A flood of posted work that keeps re-posting itself must leave room for painting: a source
// at redraw priority runs long before the flood is over.
TEST_F(GtkLoop, FloodOfPostedTasksDoesNotStarvePainting) {
    constexpr int kFlood = 20000;
    int flood_ran = 0;
    int flood_ran_when_painted = -1;
    std::function<void()> flood = [&] {
        if (++flood_ran < kFlood)
            platform->post(flood);
        else
            platform->request_exit(0);
    };
    platform->run([&] {
        for (int i = 0; i < 8; ++i) platform->post(flood);
        g_idle_add_full(
            kRedrawPriority,
            [](gpointer data) {
                auto* self = static_cast<std::pair<int*, int*>*>(data);
                *self->second = *self->first;
                return G_SOURCE_REMOVE;
            },
            new std::pair<int*, int*>(&flood_ran, &flood_ran_when_painted),
            [](gpointer data) { delete static_cast<std::pair<int*, int*>*>(data); });
    });
    ASSERT_GE(flood_ran_when_painted, 0) << "the redraw-priority source never ran";
    EXPECT_LT(flood_ran_when_painted, 1000);
}

TEST_F(GtkLoop, ExceptionFromATaskIsReportedAndTheLoopGoesOn) {
    bool after = false;
    testing::internal::CaptureStderr();
    int status = platform->run([&] {
        platform->post([] { throw std::runtime_error("task failed"); });
        platform->post([&] {
            after = true;
            platform->request_exit(5);
        });
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tandemora-desktop] posted task: task failed\n");
    EXPECT_EQ(status, 5);
    EXPECT_TRUE(after);
}

TEST_F(GtkLoop, ExceptionFromTheEventHandlerIsReportedAndTheEventDropped) {
    int quits = 0;
    platform->set_event_handler([&](const platform::Event& event) {
        if (!std::holds_alternative<platform::QuitRequested>(event)) return;
        if (++quits == 1) throw std::runtime_error("handler failed");
        platform->request_exit(0);
    });
    testing::internal::CaptureStderr();
    platform->run([] {
        raise(SIGTERM);
        raise(SIGINT);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tandemora-desktop] event handler: handler failed\n");
    EXPECT_EQ(quits, 2);
}

}  // namespace
