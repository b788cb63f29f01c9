// The web-platform-tests URL Pattern data (urlpatterntestdata.json), one test per case, checked
// the way the upstream harness (urlpattern/resources/urlpattern-test.js) checks them.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "formats/url/url.h"
#include "formats/url/wpt_data.h"
#include "formats/urlpattern/urlpattern.h"

namespace formats::urlpattern {
namespace {

using nlohmann::json;

// The data holds lone surrogates (\uD83D followed by a space), which JSON parsers refuse.
// JavaScript turns them into U+FFFD when it converts the string to a USVString; so do we,
// before parsing.
std::string replace_lone_surrogate_escapes(std::string text) {
    auto surrogate_at = [&](std::size_t i, char low_or_high) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
        char d = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 3])));
        if (c != 'D') return false;
        return low_or_high == 'H' ? (d >= '8' && d <= 'B') : (d >= 'C' && d <= 'F');
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (surrogate_at(i, 'H') && surrogate_at(i + 6, 'L')) {
            out += text.substr(i, 12);
            i += 11;
        } else if (surrogate_at(i, 'H') || surrogate_at(i, 'L')) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out += text.substr(i, 2);
            i += 1;
        }
    }
    return out;
}

// The cases, or none when the file is missing or broken (the IsLoaded test reports that).
const json& test_data() {
    static const json data = [] {
        std::ifstream in(std::string(TANDEMORA_TESTDATA_DIR) + "/wpt/urlpatterntestdata.json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        json parsed = json::parse(replace_lone_surrogate_escapes(std::move(text)), nullptr, false);
        return parsed.is_array() ? parsed : json::array();
    }();
    return data;
}

TEST(URLPatternTestDataFile, IsLoaded) {
    EXPECT_GT(test_data().size(), 300u);
}

// Cases this implementation does not support, with the reason (index into the data file).
const std::map<std::size_t, std::string_view>& skipped_cases() {
    static const std::map<std::size_t, std::string_view> skips = {};
    return skips;
}

URLPatternInit init_from_json(const json& object) {
    URLPatternInit init;
    for (Component c : kComponents) {
        auto it = object.find(std::string(component_name(c)));
        if (it != object.end() && it->is_string()) init[c] = it->get<std::string>();
    }
    if (auto it = object.find("baseURL"); it != object.end() && it->is_string())
        init.base_url = it->get<std::string>();
    return init;
}

URLPatternInput input_from_json(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return init_from_json(value);
}

// The arguments of `new URLPattern(...args)` and `test(...args)`: an input (default {}), then
// a base URL string and, for the constructor, an options dictionary. A dictionary where the
// base URL belongs is converted to a string, as WebIDL does, and is not a URL.
struct Arguments {
    URLPatternInput input = URLPatternInit{};
    std::optional<std::string> base_url;
    URLPatternOptions options;
};

Arguments arguments_from_json(const json& args) {
    Arguments out;
    if (!args.empty()) out.input = input_from_json(args[0]);
    if (args.size() >= 2) {
        const json* options = nullptr;
        if (args[1].is_string()) {
            out.base_url = args[1].get<std::string>();
            if (args.size() >= 3) options = &args[2];
        } else if (args.size() >= 3) {
            out.base_url = "[object Object]";
        } else {
            options = &args[1];
        }
        if (options && options->is_object()) out.options.ignore_case = options->value("ignoreCase", false);
    }
    return out;
}

bool contains(const json& entry, std::string_view key, std::string_view value) {
    auto it = entry.find(std::string(key));
    if (it == entry.end()) return false;
    for (const json& v : *it) {
        if (v == value) return true;
    }
    return false;
}

// The harness's expectation for a component the case does not list in expected_obj.
std::string default_expected_pattern(const json& entry, Component component) {
    const json& pattern = entry["pattern"];
    std::optional<url::URL> base;
    if (!pattern.empty() && pattern[0].is_object() && pattern[0].contains("baseURL")) {
        if (auto parsed = url::parse(pattern[0]["baseURL"].get<std::string>())) base = *parsed;
    } else if (pattern.size() > 1 && pattern[1].is_string()) {
        if (auto parsed = url::parse(pattern[1].get<std::string>())) base = *parsed;
    }
    static const std::map<Component, std::vector<std::string>> earlier = {
        {Component::Protocol, {}},
        {Component::Hostname, {"protocol"}},
        {Component::Port, {"protocol", "hostname"}},
        {Component::Username, {}},
        {Component::Password, {}},
        {Component::Pathname, {"protocol", "hostname", "port"}},
        {Component::Search, {"protocol", "hostname", "port", "pathname"}},
        {Component::Hash, {"protocol", "hostname", "port", "pathname", "search"}},
    };
    const std::string name(component_name(component));
    if (contains(entry, "exactly_empty_components", name)) return "";
    if (!pattern.empty() && pattern[0].is_object()) {
        if (pattern[0].contains(name) && !pattern[0][name].get<std::string>().empty()) {
            return pattern[0][name].get<std::string>();
        }
        for (const std::string& e : earlier.at(component)) {
            if (pattern[0].contains(e)) return "*";
        }
    }
    if (base && component != Component::Username && component != Component::Password) {
        switch (component) {
            case Component::Protocol:
                return std::string(base->scheme());
            case Component::Hostname:
                return base->hostname();
            case Component::Port:
                return base->port_text();
            case Component::Pathname:
                return base->pathname();
            case Component::Search:
                return base->search().empty() ? "" : base->search().substr(1);
            case Component::Hash:
                return base->hash().empty() ? "" : base->hash().substr(1);
            default:
                break;
        }
    }
    return "*";
}

using Groups = std::map<std::string, std::optional<std::string>>;

class URLPatternTestData : public testing::TestWithParam<std::size_t> {};

TEST_P(URLPatternTestData, Matches) {
    const std::size_t index = GetParam();
    const json& entry = test_data()[index];
    SCOPED_TRACE(entry.dump());
    if (auto skip = skipped_cases().find(index); skip != skipped_cases().end()) GTEST_SKIP() << skip->second;

    const Arguments pattern_args = arguments_from_json(entry["pattern"]);
    auto pattern = URLPattern::create(pattern_args.input, pattern_args.base_url, pattern_args.options);
    if (entry.value("expected_obj", json()) == "error") {
        EXPECT_FALSE(pattern.has_value()) << "constructor should fail";
        return;
    }
    ASSERT_TRUE(pattern.has_value()) << pattern.error().text;

    const json expected_obj = entry.value("expected_obj", json::object());
    for (Component c : kComponents) {
        const std::string name(component_name(c));
        std::string expected = expected_obj.contains(name) ? expected_obj[name].get<std::string>()
                                                           : default_expected_pattern(entry, c);
        EXPECT_EQ(pattern->pattern_string(c), expected) << "compiled pattern property '" << name << "'";
    }

    const json inputs = entry.value("inputs", json::array());
    const Arguments match_args = arguments_from_json(inputs);
    auto tested = pattern->test(match_args.input, match_args.base_url);
    auto executed = pattern->exec(match_args.input, match_args.base_url);
    const json expected_match = entry.value("expected_match", json());
    if (expected_match == "error") {
        EXPECT_FALSE(tested.has_value()) << "test() should fail";
        EXPECT_FALSE(executed.has_value()) << "exec() should fail";
        return;
    }
    ASSERT_TRUE(tested.has_value()) << tested.error().text;
    ASSERT_TRUE(executed.has_value()) << executed.error().text;
    EXPECT_EQ(*tested, expected_match.is_object()) << "test() result";
    if (!expected_match.is_object()) {
        EXPECT_FALSE(executed->has_value()) << "exec() should not match";
        return;
    }
    ASSERT_TRUE(executed->has_value()) << "exec() should match";
    const URLPatternResult& result = **executed;

    const json expected_inputs = expected_match.value("inputs", inputs);
    ASSERT_EQ(result.inputs.size(), expected_inputs.size()) << "exec() result.inputs.length";
    for (std::size_t i = 0; i < expected_inputs.size(); ++i) {
        if (auto* text = std::get_if<std::string>(&result.inputs[i])) {
            EXPECT_EQ(json(*text), expected_inputs[i]) << "exec() result.inputs[" << i << "]";
            continue;
        }
        const URLPatternInit& init = std::get<URLPatternInit>(result.inputs[i]);
        for (Component c : kComponents) {
            const std::string name(component_name(c));
            std::optional<std::string> expected;
            if (expected_inputs[i].contains(name)) expected = expected_inputs[i][name].get<std::string>();
            EXPECT_EQ(init[c], expected) << "exec() result.inputs[" << i << "][" << name << "]";
        }
    }

    for (Component c : kComponents) {
        const std::string name(component_name(c));
        std::string expected_input;
        Groups expected_groups;
        if (expected_match.contains(name)) {
            const json& component = expected_match[name];
            expected_input = component["input"].get<std::string>();
            for (const auto& [key, value] : component["groups"].items()) {
                expected_groups[key] =
                    value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
            }
        } else if (!contains(entry, "exactly_empty_components", name)) {
            expected_groups["0"] = "";
        }
        const ComponentResult& actual = result[c];
        EXPECT_EQ(actual.input, expected_input) << "exec() result for " << name << ": input";
        Groups actual_groups(actual.groups.begin(), actual.groups.end());
        EXPECT_EQ(actual_groups, expected_groups) << "exec() result for " << name << ": groups";
    }
}

std::vector<std::size_t> case_indexes() {
    std::vector<std::size_t> indexes(test_data().size());
    for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
    return indexes;
}

INSTANTIATE_TEST_SUITE_P(Wpt, URLPatternTestData, testing::ValuesIn(case_indexes()),
                         [](const testing::TestParamInfo<std::size_t>& param) {
                             return url::test::case_name(param.param,
                                                         test_data()[param.param]["pattern"].dump());
                         });

}  // namespace
}  // namespace formats::urlpattern
