/*
 * Checks that a SchemeResponder calls its finish callback once, with the response or, when it is
 * destroyed unanswered, with an empty optional. Outcomes records these calls in order, and the
 * inner scopes destroy the responders before the record is compared.
 */
#include "platform/scheme.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::SchemeResponder;
using platform::SchemeResponse;

// What each responder's finish saw: a status, or -1 for "dropped unanswered".
struct Outcomes {
    std::vector<int> seen;
    // The callback keeps a pointer to this object, so Outcomes must outlive the responders made
    // from it.
    SchemeResponder::Finish finish() {
        return [this](std::optional<SchemeResponse> response) {
            seen.push_back(response ? response->status : -1);
        };
    }
};

TEST(SchemeResponder, AnswersExactlyOnce) {
    Outcomes outcomes;
    {
        SchemeResponder responder(outcomes.finish());
        responder.respond({200, {}, "a"});
        responder.respond({500, {}, "b"});
    }
    EXPECT_EQ(outcomes.seen, std::vector<int>{200});
}

TEST(SchemeResponder, DroppingItUnansweredFailsTheRequest) {
    Outcomes outcomes;
    { SchemeResponder responder(outcomes.finish()); }
    EXPECT_EQ(outcomes.seen, std::vector<int>{-1});
}

TEST(SchemeResponder, MovesCarryTheDutyToAnswer) {
    Outcomes outcomes;
    {
        SchemeResponder first(outcomes.finish());
        SchemeResponder second(std::move(first));
        SchemeResponder third(outcomes.finish());
        third = std::move(second);  // the request `third` held is dropped unanswered
        // The join orders the worker's write to the record before the comparison below.
        std::thread([moved = std::move(third)]() mutable { moved.respond({201, {}, {}}); }).join();
    }
    EXPECT_EQ(outcomes.seen, (std::vector<int>{-1, 201}));
}

}  // namespace
