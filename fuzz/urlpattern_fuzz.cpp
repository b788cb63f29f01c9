// libFuzzer target: builds a URL pattern from the first part of the input and matches the
// rest against it. Layout: one flag byte, then up to four fields separated by '\n':
// pattern, pattern base URL, input, input base URL. Flags: 1 ignore case, 2 pattern as an
// init dictionary (components separated by '\t'), 4 pattern base URL given, 8 input as an init
// dictionary, 16 input base URL given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/urlpattern/urlpattern.h"

namespace {

using namespace formats::urlpattern;

std::vector<std::string_view> split(std::string_view text, char separator, std::size_t max_fields) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < max_fields) {
        auto at = text.find(separator);
        if (at == std::string_view::npos) break;
        fields.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    fields.push_back(text);
    return fields;
}

URLPatternInit init_from(std::string_view text) {
    URLPatternInit init;
    auto fields = split(text, '\t', 9);
    for (std::size_t i = 0; i < fields.size() && i < kComponents.size(); ++i) {
        if (!fields[i].empty()) init[kComponents[i]] = std::string(fields[i]);
    }
    if (fields.size() == 9) init.base_url = std::string(fields[8]);
    return init;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto fields = split(text, '\n', 4);
    fields.resize(4);

    URLPatternInput pattern_input = std::string(fields[0]);
    if (flags & 2) pattern_input = init_from(fields[0]);
    std::optional<std::string_view> pattern_base;
    if (flags & 4) pattern_base = fields[1];
    auto pattern =
        URLPattern::create(pattern_input, pattern_base, URLPatternOptions{.ignore_case = (flags & 1) != 0});

    if (auto remote = compile_remote_pattern(fields[0])) (void)remote->matches(fields[2]);
    if (!pattern) return 0;

    URLPatternInput input = std::string(fields[2]);
    if (flags & 8) input = init_from(fields[2]);
    std::optional<std::string_view> input_base;
    if (flags & 16) input_base = fields[3];
    auto tested = pattern->test(input, input_base);
    auto executed = pattern->exec(input, input_base);
    // test() is exec() without the result: they must agree.
    if (tested.has_value() != executed.has_value()) __builtin_trap();
    if (tested && *tested != executed->has_value()) __builtin_trap();
    if (executed && *executed) {
        for (Component c : kComponents) {
            for (const auto& [name, value] : (**executed)[c].groups) {
                if (value && value->size() > (**executed)[c].input.size()) __builtin_trap();
            }
        }
    }
    return 0;
}
