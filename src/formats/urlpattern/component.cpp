/*
 * Compiles the pattern text of one component in a chain: text to parts, parts to a regular
 * expression with its group names, and that to a RegExp. The compiled protocol can then be probed
 * for special schemes.
 */
#include "formats/urlpattern/component.h"
#include "base/try.h"

namespace formats::urlpattern {

std::expected<CompiledComponent, Error> compile_component(std::string_view input,
                                                          const EncodingCallback& encode,
                                                          const Options& options) {
    const std::vector<Part> parts = TRY(parse_pattern_string(input, options, encode));
    RegexAndNames generated = generate_regular_expression_and_name_list(parts, options);
    auto regexp =
        TRY(RegExp::compile(generated.regular_expression,
                            options.ignore_case ? CaseSensitivity::Insensitive : CaseSensitivity::Sensitive));
    bool has_regexp_groups = false;
    // Records whether a part carries its own regular expression, as opposed to a plain name or
    // wildcard.
    for (const Part& part : parts) {
        if (part.type == PartType::Regexp) has_regexp_groups = true;
    }
    // The pattern string is rebuilt from the parts, so it can differ in spelling from the input.
    return CompiledComponent{generate_pattern_string(parts, options), std::move(regexp),
                             std::move(generated.names), std::move(generated.group_indexes),
                             has_regexp_groups};
}

bool matches_special_scheme(const CompiledComponent& protocol) {
    for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        auto result = protocol.regexp.exec(scheme);
        // A failed execution counts as no match, just like an ordinary mismatch.
        if (result && *result) return true;
    }
    return false;
}

}  // namespace formats::urlpattern
