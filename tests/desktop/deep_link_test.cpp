/*
 * Checks how deep links are picked out of a command line. The schemes come from the
 * configuration's service settings; links_in then compares each argument after the program path
 * with them and returns the matches as serialised URLs in their original order.
 */
#include "desktop/deep_link.h"

#include "config/config.h"

#include <gtest/gtest.h>

namespace {

// Ties the configured "deep-link" settings to the scheme list that the next test passes in by
// hand.
TEST(DeepLinks, SchemesComeFromTheServiceSettings) {
    auto config = config::build_config();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(desktop::desktop_schemes(*config), std::vector<std::string>{"tandemora"});
}

TEST(DeepLinks, ArgumentsThatAreLinks) {
    using Links = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // No value means that no argument had the scheme. An empty list means that at least one
        // had it but none parsed, so callers can tell the two apart.
        Links links;
    };
    const Case cases[] = {
        {"no arguments", {"/app"}, std::nullopt},
        {"none is a link",
         {"/app", "--flag", "https://x.test/", "tandemora", "tandemorax:y", "x tandemora:y"},
         std::nullopt},
        {"the program path is not one", {"tandemora://self"}, std::nullopt},
        {"one link", {"/app", "tandemora://invite/abc"}, Links{{"tandemora://invite/abc"}}},
        {"two in order, others ignored",
         {"/app", "tandemora://b", "-v", "tandemora:a"},
         Links{{"tandemora://b", "tandemora:a"}}},
        {"scheme in any ASCII case, serialised",
         {"/app", "TandeMora://Invite/a b?c#d"},
         Links{{"tandemora://Invite/a%20b?c#d"}}},
        {"dot segments and spaces as the URL parser has them",
         {"/app", "tandemora://h/a/../b "},
         Links{{"tandemora://h/b"}}},
        {"a link that does not parse gives an empty batch",
         {"/app", "tandemora://[bad"},
         Links{std::vector<std::string>{}}},
        {"bad one dropped, good one kept",
         {"/app", "tandemora://[bad", "tandemora://ok"},
         Links{{"tandemora://ok"}}},
    };
    const std::vector<std::string> schemes{"tandemora"};
    for (const auto& c : cases) EXPECT_EQ(desktop::links_in(c.arguments, schemes), c.links) << c.name;
}

}  // namespace
