#include "formats/utf8.h"

#include <gtest/gtest.h>

namespace formats {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a b\xE2\x80\xA6", "a b\xE2\x80\xA6"},    // valid multi-byte kept
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four-byte sequence
        {"\xFF", "\xEF\xBF\xBD"},                  // never a lead byte
        {"a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                     // lone continuation
        {"\xC3", "\xEF\xBF\xBD"},  // truncated at the end
        {"\xE2\x80"
         "x",
         "\xEF\xBF\xBD"
         "x"},                                                     // one replacement for "E2 80"
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xE2\x28\xA1", "\xEF\xBF\xBD(\xEF\xBF\xBD"},
        {"nul\0in"sv, "nul\0in"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        EXPECT_EQ(utf8_lossy(c.in), c.out);
    }
}

}  // namespace
}  // namespace formats
