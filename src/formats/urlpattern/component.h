/*
 * Holds what is kept of a component once compiled: the matcher, the data to map its captures back
 * to names, and a printable pattern. Both functions work on this struct, one building it and one
 * running its matcher.
 */
#pragma once

// https://urlpattern.spec.whatwg.org/#component: one compiled component of a pattern.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "formats/urlpattern/error.h"
#include "formats/urlpattern/pattern_parser.h"
#include "formats/urlpattern/regexp.h"

namespace formats::urlpattern {

struct CompiledComponent {
    std::string pattern_string;
    RegExp regexp;
    // Parallel to group_indexes: entry i of both describes the same group, so they must change
    // together.
    std::vector<std::string> group_names;
    std::vector<int> group_indexes;  // capture group of each name
    // True as soon as one part is a regular expression group.
    bool has_regexp_groups = false;
};

// https://urlpattern.spec.whatwg.org/#compile-a-component
std::expected<CompiledComponent, Error> compile_component(std::string_view input,
                                                          const EncodingCallback& encode,
                                                          const Options& options);

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool matches_special_scheme(const CompiledComponent& protocol);

}  // namespace formats::urlpattern
