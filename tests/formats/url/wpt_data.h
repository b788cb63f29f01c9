#pragma once

// Loads web-platform-tests JSON files where they lie (TANDEMORA_TESTDATA_DIR/wpt) and names
// their cases for GoogleTest.

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace formats::url::test {

// The objects of a WPT array; plain strings in it are comments.
inline std::vector<nlohmann::json> load_wpt_cases(const std::string& file) {
    std::ifstream in(std::string(TANDEMORA_TESTDATA_DIR) + "/wpt/" + file);
    if (!in) return {};
    auto data = nlohmann::json::parse(in, nullptr, false);
    std::vector<nlohmann::json> cases;
    if (!data.is_array()) return cases;
    for (auto& item : data) {
        if (item.is_object()) cases.push_back(std::move(item));
    }
    return cases;
}

// One case of a WPT file with its place in the file, which keeps test names unique.
struct WptCase {
    std::size_t index;
    nlohmann::json data;
};

inline void PrintTo(const WptCase& c, std::ostream* os) {
    *os << c.data.dump();
}

inline std::vector<WptCase> load_indexed_wpt_cases(const std::string& file) {
    std::vector<WptCase> cases;
    for (auto& data : load_wpt_cases(file)) cases.push_back({cases.size(), std::move(data)});
    return cases;
}

// "<index>_<input as letters, digits and underscores>": unique through the index, readable
// through the rest.
inline std::string case_name(std::size_t index, const std::string& input) {
    std::string name = std::to_string(index) + "_";
    for (unsigned char c : input) {
        if (name.size() >= 48) break;
        name += std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '_';
    }
    return name;
}

}  // namespace formats::url::test
