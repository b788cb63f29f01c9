// Every case of the web-platform-tests' urltestdata.json: parsing against the optional base,
// every component the case gives, and failures (also as a base and through the href setter).

#include "formats/url/url.h"
#include "formats/url/wpt_data.h"

#include <gtest/gtest.h>

namespace formats::url {
namespace {

using nlohmann::json;

using UrlCase = test::WptCase;

std::vector<UrlCase> url_cases() {
    return test::load_indexed_wpt_cases("urltestdata.json");
}

class UrlTestData : public ::testing::TestWithParam<UrlCase> {};

TEST(UrlTestDataFile, IsLoaded) {
    EXPECT_GT(url_cases().size(), 800u);
}

TEST_P(UrlTestData, Parses) {
    const json& t = GetParam().data;
    const std::string input = t.at("input").get<std::string>();

    std::optional<URL> base;
    if (t.contains("base") && !t.at("base").is_null()) {
        auto parsed_base = parse(t.at("base").get<std::string>());
        ASSERT_TRUE(parsed_base.has_value()) << "base fails to parse: " << parsed_base.error().text;
        base = *parsed_base;
    }
    auto url = parse(input, base ? &*base : nullptr);

    if (t.value("failure", false)) {
        ASSERT_FALSE(url.has_value()) << "parsed as " << url->href();
        EXPECT_FALSE(url.error().text.empty());
        if (!base) {
            // A URL that fails on its own also fails through the href setter, which leaves
            // the URL alone, and as the base of another URL.
            URL blank = *parse("about:blank");
            EXPECT_FALSE(blank.set_href(input).has_value());
            EXPECT_EQ(blank.href(), "about:blank");
            if (!t.contains("relativeTo")) {
                // Nor does it parse against a document's URL.
                URL document = *parse("https://example.org/url/failure.html");
                EXPECT_FALSE(parse(input, &document).has_value());
            }
        }
        return;
    }
    ASSERT_TRUE(url.has_value()) << "fails with " << url.error().text;
    EXPECT_EQ(url->href(), t.at("href").get<std::string>());
    if (t.contains("origin")) {
        EXPECT_EQ(serialize_origin(url->origin()), t.at("origin").get<std::string>());
    }
    EXPECT_EQ(url->protocol(), t.at("protocol").get<std::string>());
    EXPECT_EQ(url->username(), t.at("username").get<std::string>());
    EXPECT_EQ(url->password(), t.at("password").get<std::string>());
    EXPECT_EQ(url->host_text(), t.at("host").get<std::string>());
    EXPECT_EQ(url->hostname(), t.at("hostname").get<std::string>());
    EXPECT_EQ(url->port_text(), t.at("port").get<std::string>());
    EXPECT_EQ(url->pathname(), t.at("pathname").get<std::string>());
    EXPECT_EQ(url->search(), t.at("search").get<std::string>());
    EXPECT_EQ(url->hash(), t.at("hash").get<std::string>());
    if (t.contains("searchParams")) {
        EXPECT_EQ(serialize_urlencoded(parse_urlencoded(url->query().value_or(""))),
                  t.at("searchParams").get<std::string>());
    }

    // The serialisation is a fixed point of the parser, and the fragment-less one drops
    // exactly the fragment.
    auto reparsed = parse(url->href());
    ASSERT_TRUE(reparsed.has_value()) << reparsed.error().text;
    EXPECT_EQ(reparsed->href(), url->href());
    EXPECT_TRUE(*reparsed == *url) << "components out of place in " << url->href();
    const std::string hash = url->fragment() ? "#" + std::string(*url->fragment()) : "";
    EXPECT_EQ(url->serialize(ExcludeFragment::Yes) + hash, url->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(url_cases()),
                         [](const ::testing::TestParamInfo<UrlCase>& case_info) {
                             return test::case_name(case_info.param.index,
                                                    case_info.param.data.at("input").get<std::string>());
                         });

}  // namespace
}  // namespace formats::url
