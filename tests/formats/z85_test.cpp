/*
 * Checks z85_encode against a known eight-byte vector, empty input, the lowest and highest
 * four-byte groups, and a length it must refuse with an error value.
 */
#include "formats/z85.h"

#include <gtest/gtest.h>

#include <array>

namespace formats {
namespace {

// The worked example of ZeroMQ RFC 32.
TEST(Z85, RfcExample) {
    constexpr std::array<std::uint8_t, 8> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
}

TEST(Z85, Extremes) {
    EXPECT_EQ(z85_encode(std::span<const std::uint8_t>{}), "");
    constexpr std::array<std::uint8_t, 4> zero = {0, 0, 0, 0};
    constexpr std::array<std::uint8_t, 4> ones = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(z85_encode(zero), "00000");
    EXPECT_EQ(z85_encode(ones), "%nSc0");  // 2^32-1 = 82*85^4 + 23*85^3 + 54*85^2 + 38*85 + 0
}

TEST(Z85, RefusesPartialGroups) {
    constexpr std::array<std::uint8_t, 5> bytes = {1, 2, 3, 4, 5};
    auto text = z85_encode(bytes);
    // Ends the test here if encoding succeeded, since error() below may only be read from a failed
    // result.
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().text, "Z85 input length 5 is not a multiple of 4");
}

}  // namespace
}  // namespace formats
