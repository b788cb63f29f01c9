/*
 * Checks how guarded turns an exception leaving its body into one line on standard error, built
 * from the given label, and into a return value: the fallback for a body with a result, false for
 * a void one. Standard error is captured around the calls, so a body that completes must also
 * print nothing.
 */
#include "platform/guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using platform::guarded;

TEST(Guarded, WhatEscapesBecomesOneLineAndTheFallback) {
    struct Case {
        std::string name;
        std::function<int()> body;
        int result;
        std::string line;
    };
    const Case cases[] = {
        {"returns", [] { return 7; }, 7, ""},
        {"std::exception", []() -> int { throw std::runtime_error("no page"); }, -1,
         "[tandemora-desktop] drag drop: no page\n"},
        {"anything else", []() -> int { throw 3; }, -1, "[tandemora-desktop] drag drop: unknown exception\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(guarded("drag drop", -1, c.body), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST(Guarded, VoidBodyTellsWhetherItCompleted) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(guarded("signal", [] {}));
    // Only this call throws, so the captured text holds a single line.
    EXPECT_FALSE(guarded("signal", [] { throw std::logic_error("x"); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tandemora-desktop] signal: x\n");
}

}  // namespace
