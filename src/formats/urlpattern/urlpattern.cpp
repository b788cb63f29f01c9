/*
 * Builds compiled patterns from a string or a dictionary and matches URLs against them component
 * by component. Creation converts the input to valid UTF-8, brings it into dictionary form, runs
 * process_init, fills the gaps with "*" and compiles each component into its slot, the protocol
 * before the pathname because the compiled protocol selects the pathname's rules. Matching reduces
 * its input to eight strings in the same component order and stops at the first one that does not
 * match. RemotePattern adds wider defaults for page URLs on top of this.
 */
#include "formats/urlpattern/urlpattern.h"
#include "base/try.h"

#include "formats/url/url.h"
#include "formats/urlpattern/canonicalize.h"
#include "formats/urlpattern/constructor_string_parser.h"
#include "formats/urlpattern/unicode.h"

namespace formats::urlpattern {

namespace {

// Strings arrive as USVStrings in the standard: invalid UTF-8 becomes U+FFFD once, here.
URLPatternInit to_usv(const URLPatternInit& init) {
    URLPatternInit out;
    for (Component c : kComponents) {
        // An absent component stays absent instead of becoming empty; create gives "*" only to
        // absent ones.
        if (init[c]) out[c] = to_usv_string(*init[c]);
    }
    if (init.base_url) out.base_url = to_usv_string(*init.base_url);
    return out;
}

URLPatternInput to_usv(const URLPatternInput& input) {
    if (auto* text = std::get_if<std::string>(&input)) return to_usv_string(*text);
    return to_usv(std::get<URLPatternInit>(input));
}

// Looks for an opening bracket as the first character, or as the second behind "{" or "\", so
// "[::1]" and "{[::1]}" both qualify. A lone "[" is too short and does not.
bool is_ipv6_hostname_pattern(std::string_view input) {
    if (input.size() < 2) return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

}  // namespace

std::expected<URLPattern, Error> URLPattern::create(const URLPatternInput& raw_input,
                                                    std::optional<std::string_view> raw_base_url,
                                                    URLPatternOptions options) {
    const URLPatternInput input = to_usv(raw_input);
    std::optional<std::string> base_url;
    if (raw_base_url) base_url = to_usv_string(*raw_base_url);

    URLPatternInit init;
    if (auto* text = std::get_if<std::string>(&input)) {
        init = TRY(parse_constructor_string(*text));
        if (!base_url && !init.protocol) {
            return std::unexpected(
                Error{ErrorKind::InvalidArguments, "a relative pattern needs a base URL: '" + *text + "'"});
        }
        // The base URL is handed to process_init inside the dictionary, so both input forms
        // continue on one path from here.
        if (base_url) init.base_url = *base_url;
    } else {
        // A dictionary has its own base_url member, so a second, separate base is refused.
        if (base_url) {
            return std::unexpected(
                Error{ErrorKind::InvalidArguments, "a base URL cannot be given with a pattern dictionary"});
        }
        init = std::get<URLPatternInit>(input);
    }

    auto processed = process_init(init, InitType::Pattern);
    if (!processed) return std::unexpected(processed.error());
    // After this loop every component holds a value, which the unchecked dereferences below depend
    // on.
    for (Component c : kComponents) {
        if (!(*processed)[c]) (*processed)[c] = "*";
    }
    // URL parsing drops a scheme's default port, so a pattern with protocol "https" and port "443"
    // must have an empty port to match such a URL. The protocol is compared as pattern text,
    // before it is compiled.
    if (url::is_special_scheme(*processed->protocol)) {
        auto port = url::default_port(*processed->protocol);
        if (port && *processed->port == std::to_string(*port)) processed->port = "";
    }

    URLPattern pattern;
    // Stores the result in the slot numbered by the enum value, the same index that exec reads. On
    // failure the slot keeps its default state and the error is returned, so each result has to be
    // checked.
    auto compile_into = [&](Component c, const EncodingCallback& encode, const Options& compile_options) {
        auto compiled = compile_component(*(*processed)[c], encode, compile_options);
        if (!compiled) return std::expected<void, Error>(std::unexpected(compiled.error()));
        pattern.m_components[static_cast<std::size_t>(c)] = std::move(*compiled);
        return std::expected<void, Error>();
    };
    // Case-insensitivity reaches the pathname, search and hash only; the other components are
    // compiled with unmodified options.
    Options compile_options = default_options();
    compile_options.ignore_case = options.ignore_case;
    Options path_options = pathname_options();
    path_options.ignore_case = options.ignore_case;
    auto port_callback = [](std::string_view value) { return canonicalize_port(value); };
    // The initializer runs all five compilations, in order, before any result is looked at; the
    // loop below then returns the first error in that order.
    std::expected<void, Error> steps[] = {
        compile_into(Component::Protocol, canonicalize_protocol, default_options()),
        compile_into(Component::Username, canonicalize_username, default_options()),
        compile_into(Component::Password, canonicalize_password, default_options()),
        is_ipv6_hostname_pattern(*processed->hostname)
            ? compile_into(Component::Hostname, canonicalize_ipv6_hostname, hostname_options())
            : compile_into(Component::Hostname, canonicalize_hostname, hostname_options()),
        compile_into(Component::Port, port_callback, default_options()),
    };
    for (auto& step : steps) TRY_VOID(step);
    // This has to follow the error check above, because it reads the compiled protocol, which a
    // failed step would have left at its default.
    std::expected<void, Error> pathname_step =
        matches_special_scheme(pattern.component(Component::Protocol))
            ? compile_into(Component::Pathname, canonicalize_pathname, path_options)
            : compile_into(Component::Pathname, canonicalize_opaque_pathname, compile_options);
    TRY_VOID(pathname_step);
    TRY_VOID(compile_into(Component::Search, canonicalize_search, compile_options));
    TRY_VOID(compile_into(Component::Hash, canonicalize_hash, compile_options));
    return pattern;
}

bool URLPattern::has_regexp_groups() const {
    for (const CompiledComponent& c : m_components) {
        if (c.has_regexp_groups) return true;
    }
    return false;
}

// Runs a complete exec and drops the captures, so errors pass through and an empty result becomes
// false.
std::expected<bool, Error> URLPattern::test(const URLPatternInput& input,
                                            std::optional<std::string_view> base_url) const {
    return TRY(exec(input, base_url)).has_value();
}

// https://urlpattern.spec.whatwg.org/#url-pattern-match
std::expected<std::optional<URLPatternResult>, Error> URLPattern::exec(
    const URLPatternInput& raw_input, std::optional<std::string_view> raw_base_url) const {
    const URLPatternInput input = to_usv(raw_input);
    std::array<std::string, 8> values;
    URLPatternResult result;
    // The result records the converted input, not the caller's original bytes; a base URL is added
    // after it once it has parsed.
    result.inputs.push_back(input);
    if (auto* init = std::get_if<URLPatternInit>(&input)) {
        if (raw_base_url) {
            return std::unexpected(
                Error{ErrorKind::InvalidArguments, "a base URL cannot be given with a URL dictionary"});
        }
        auto applied = process_init(*init, InitType::URL);
        // A dictionary that cannot be processed is a plain non-match, not an error, and so is a
        // URL or base URL that does not parse below.
        if (!applied) return std::optional<URLPatternResult>{};
        for (Component c : kComponents) values[static_cast<std::size_t>(c)] = (*applied)[c].value_or("");
    } else {
        std::optional<url::URL> base;
        if (raw_base_url) {
            std::string base_text = to_usv_string(*raw_base_url);
            auto parsed_base = url::parse(base_text);
            if (!parsed_base) return std::optional<URLPatternResult>{};
            base = std::move(*parsed_base);
            result.inputs.push_back(std::move(base_text));
        }
        // Without a base the pointer is null, so a relative input fails to parse and ends as no
        // match.
        auto parsed = url::parse(std::get<std::string>(input), base ? &*base : nullptr);
        if (!parsed) return std::optional<URLPatternResult>{};
        const url::URL& u = *parsed;
        // The order must follow the Component values, since the loop below indexes this array and
        // m_components with the same number. An absent query or fragment is matched as an empty
        // string.
        values = {std::string(u.scheme()),
                  std::string(u.username()),
                  std::string(u.password()),
                  std::string(u.host_serialized()),
                  u.port_text(),
                  u.serialize_path(),
                  std::string(u.query().value_or("")),
                  std::string(u.fragment().value_or(""))};
    }
    for (Component c : kComponents) {
        const auto index = static_cast<std::size_t>(c);
        const CompiledComponent& compiled = m_components[index];
        auto captures = compiled.regexp.exec(values[index]);
        // The outer result tells whether the regular expression ran without error, the inner one
        // whether it matched.
        if (!captures) return std::unexpected(captures.error());
        if (!*captures) return std::optional<URLPatternResult>{};
        ComponentResult& component_result = result.components[index];
        component_result.input = values[index];
        for (std::size_t i = 0; i < compiled.group_names.size(); ++i) {
            // Names and capture numbers are parallel lists. A number beyond the returned captures
            // leaves the group without a value, but it is still listed under its name.
            const auto group = static_cast<std::size_t>(compiled.group_indexes[i]);
            std::optional<std::string> value;
            if (group < (*captures)->size()) value = (**captures)[group];
            component_result.groups.emplace_back(compiled.group_names[i], std::move(value));
        }
    }
    return std::optional<URLPatternResult>(std::move(result));
}

std::expected<RemotePattern, Error> RemotePattern::compile(std::string_view text) {
    auto init = parse_constructor_string(to_usv_string(text));
    if (!init) return std::unexpected(init.error());
    // A pattern without a scheme would admit pages of any scheme; refuse it like the
    // constructor refuses a relative pattern without a base URL.
    if (!init->protocol) {
        return std::unexpected(Error{ErrorKind::InvalidArguments,
                                     "a remote pattern needs a scheme: '" + std::string(text) + "'"});
    }
    // Unlike create, which fills only absent components, this also widens empty ones. A pathname
    // of "/" becomes "*" and admits every path, while "/docs" is kept as written.
    if (!init->search || init->search->empty()) init->search.emplace("*");
    if (!init->hash || init->hash->empty()) init->hash.emplace("*");
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname.emplace("*");
    auto pattern = URLPattern::create(*init, URLPatternOptions{.ignore_case = false});
    if (!pattern) return std::unexpected(pattern.error());
    // The source keeps the text as it was given, without the UTF-8 conversion or the defaults
    // filled in above.
    return RemotePattern(std::string(text), std::move(*pattern));
}

bool RemotePattern::matches(std::string_view url) const {
    // No base URL is passed, so a relative `url` does not match.
    auto result = m_pattern.test(std::string(url));
    return result && *result;
}

}  // namespace formats::urlpattern
