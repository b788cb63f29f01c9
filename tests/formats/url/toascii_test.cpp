// Every case of the web-platform-tests' toascii.json, run as WPT runs it: as the host of a
// URL, and through the host and hostname setters.

#include "formats/url/url.h"
#include "formats/url/wpt_data.h"

#include <gtest/gtest.h>

namespace formats::url {
namespace {

using nlohmann::json;

using AsciiCase = test::WptCase;

std::vector<AsciiCase> ascii_cases() {
    return test::load_indexed_wpt_cases("toascii.json");
}

class ToAscii : public ::testing::TestWithParam<AsciiCase> {};

// An empty list would create no parameterised cases and so no failures; requiring more than 80
// entries makes a missing or cut-short data file visible.
TEST(ToAsciiFile, IsLoaded) {
    EXPECT_GT(ascii_cases().size(), 80u);
}

TEST_P(ToAscii, AsUrlHostAndThroughSetters) {
    const json& t = GetParam().data;
    const std::string input = t.at("input").get<std::string>();
    // A null output in the data means that the host must be refused.
    const std::optional<std::string> output =
        t.at("output").is_null() ? std::nullopt : std::optional(t.at("output").get<std::string>());

    auto url = parse("https://" + input + "/x");
    if (output) {
        ASSERT_TRUE(url.has_value()) << url.error().text;
        EXPECT_EQ(url->host_text(), *output);
        EXPECT_EQ(url->hostname(), *output);
        EXPECT_EQ(url->pathname(), "/x");
        EXPECT_EQ(url->href(), "https://" + *output + "/x");
    } else {
        EXPECT_FALSE(url.has_value()) << "parsed as " << (url ? url->href() : "");
    }

    // The setters start from a URL whose host is "x". A refused input must leave that host in
    // place, which is why a missing output is compared with "x".
    URL by_host = *parse("https://x/x");
    by_host.set_host(input);
    EXPECT_EQ(by_host.host_text(), output.value_or("x"));

    URL by_hostname = *parse("https://x/x");
    by_hostname.set_hostname(input);
    EXPECT_EQ(by_hostname.hostname(), output.value_or("x"));
}

// GoogleTest needs a distinct name for each case, so the name is built from the case's index as
// well as its input.
INSTANTIATE_TEST_SUITE_P(Wpt, ToAscii, ::testing::ValuesIn(ascii_cases()),
                         [](const ::testing::TestParamInfo<AsciiCase>& case_info) {
                             return test::case_name(case_info.param.index,
                                                    case_info.param.data.at("input").get<std::string>());
                         });

}  // namespace
}  // namespace formats::url
