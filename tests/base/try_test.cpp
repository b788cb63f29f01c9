/*
 * Checks TRY and TRY_VOID through small functions returning std::expected: a value is unwrapped in
 * place, and an error leaves the enclosing function at once.
 */
#include "base/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::expected<int, std::string> parse_digit(char c) {
    if (c < '0' || c > '9') return std::unexpected(std::string("not a digit: ") + c);
    return c - '0';
}

std::expected<int, std::string> sum_of_two(const char* text) {
    // For "x4" the function returns here, so the second character is never parsed.
    const int first = TRY(parse_digit(text[0]));
    return first + TRY(parse_digit(text[1]));
}

std::expected<void, std::string> check(const char* text) {
    // The int is dropped; only an error is carried over into the void result.
    TRY_VOID(sum_of_two(text));
    return {};
}

std::expected<std::unique_ptr<int>, std::string> boxed(int value) {
    return std::make_unique<int>(value);
}

std::expected<int, std::string> unboxed(int value) {
    std::unique_ptr<int> box = TRY(boxed(value));  // a move-only value is moved out
    // With 4, box holds 4, the second box holds 5, and it is read before that temporary is
    // destroyed.
    return *TRY(boxed(*box + 1));
}

TEST(Try, PassesTheFirstErrorOnAndOtherwiseGivesTheValue) {
    EXPECT_EQ(sum_of_two("34"), 7);
    EXPECT_EQ(sum_of_two("x4"), std::unexpected("not a digit: x"));
    EXPECT_EQ(sum_of_two("3y"), std::unexpected("not a digit: y"));
    EXPECT_TRUE(check("12"));
    EXPECT_EQ(check("1z").error(), "not a digit: z");
    EXPECT_EQ(unboxed(4), 5);
}

}  // namespace
