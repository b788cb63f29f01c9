#pragma once

// https://urlpattern.spec.whatwg.org/#parsing-patterns and the generation of a regular
// expression and a pattern string from a part list.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/urlpattern/error.h"

namespace formats::urlpattern {

// https://urlpattern.spec.whatwg.org/#part
enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    std::string value;
    PartModifier modifier = PartModifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

// https://urlpattern.spec.whatwg.org/#options (code points given as text: "" or one character)
struct Options {
    std::string delimiter;
    std::string prefix;
    bool ignore_case = false;
};

inline Options default_options() {
    return {};
}
inline Options hostname_options() {
    return {".", "", false};
}
inline Options pathname_options() {
    return {"/", "/", false};
}

// Canonicalises fixed text of a component; may fail (the standard's encoding callback).
using EncodingCallback = std::function<std::expected<std::string, Error>(std::string_view)>;

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
std::expected<std::vector<Part>, Error> parse_pattern_string(std::string_view input, const Options& options,
                                                             const EncodingCallback& encode);

struct RegexAndNames {
    std::string regular_expression;
    std::vector<std::string> names;
    // The capture group of each name: user-written groups may hold named groups of their own,
    // which shift the numbers of the parts after them.
    std::vector<int> group_indexes;
};

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
RegexAndNames generate_regular_expression_and_name_list(const std::vector<Part>& parts,
                                                        const Options& options);

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern_string(std::string_view input);
// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp_string(std::string_view input);

}  // namespace formats::urlpattern
