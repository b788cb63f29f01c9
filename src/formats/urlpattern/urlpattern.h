#pragma once

// The URL Pattern Standard (https://urlpattern.spec.whatwg.org/): patterns built from a
// constructor string or an init dictionary, matched against URLs with `test` and `exec`.
//
// A URLPattern is immutable once created and may be matched from several threads at once.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "formats/urlpattern/component.h"
#include "formats/urlpattern/error.h"
#include "formats/urlpattern/init.h"

namespace formats::urlpattern {

// https://urlpattern.spec.whatwg.org/#typedefdef-urlpatterninput
using URLPatternInput = std::variant<std::string, URLPatternInit>;

struct URLPatternOptions {
    bool ignore_case = false;
};

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatterncomponentresult; groups in the
// pattern's order, std::nullopt for a group that took no part in the match.
struct ComponentResult {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatternresult
struct URLPatternResult {
    std::vector<URLPatternInput> inputs;
    std::array<ComponentResult, 8> components;

    const ComponentResult& operator[](Component c) const { return components[static_cast<std::size_t>(c)]; }
};

class URLPattern {
  public:
    // https://urlpattern.spec.whatwg.org/#url-pattern-create
    static std::expected<URLPattern, Error> create(const URLPatternInput& input,
                                                   std::optional<std::string_view> base_url,
                                                   URLPatternOptions options = {});
    static std::expected<URLPattern, Error> create(const URLPatternInput& input,
                                                   URLPatternOptions options = {}) {
        return create(input, std::nullopt, options);
    }

    // https://urlpattern.spec.whatwg.org/#dom-urlpattern-test. An error is what the standard
    // throws, or a regular expression that exhausted its match limit.
    std::expected<bool, Error> test(const URLPatternInput& input,
                                    std::optional<std::string_view> base_url = std::nullopt) const;
    // https://urlpattern.spec.whatwg.org/#dom-urlpattern-exec; std::nullopt for no match.
    std::expected<std::optional<URLPatternResult>, Error> exec(
        const URLPatternInput& input, std::optional<std::string_view> base_url = std::nullopt) const;

    // The components' pattern strings (the getters of the URLPattern interface).
    const std::string& pattern_string(Component c) const { return component(c).pattern_string; }
    const std::string& protocol() const { return pattern_string(Component::Protocol); }
    const std::string& username() const { return pattern_string(Component::Username); }
    const std::string& password() const { return pattern_string(Component::Password); }
    const std::string& hostname() const { return pattern_string(Component::Hostname); }
    const std::string& port() const { return pattern_string(Component::Port); }
    const std::string& pathname() const { return pattern_string(Component::Pathname); }
    const std::string& search() const { return pattern_string(Component::Search); }
    const std::string& hash() const { return pattern_string(Component::Hash); }
    bool has_regexp_groups() const;

  private:
    const CompiledComponent& component(Component c) const {
        return m_components[static_cast<std::size_t>(c)];
    }
    std::array<CompiledComponent, 8> m_components;
};

// A pattern over remote page URLs, compiled from its text once and kept with it: the text is
// read as a constructor string; an absent or empty search or hash, and an absent, empty or "/"
// pathname, become "*"; matching is case-sensitive.
class RemotePattern {
  public:
    static std::expected<RemotePattern, Error> compile(std::string_view text);

    // `test` on the complete URL; an error during the test counts as no match.
    bool matches(std::string_view url) const;

    const std::string& source() const { return m_source; }
    const URLPattern& pattern() const { return m_pattern; }

  private:
    RemotePattern(std::string source, URLPattern pattern)
        : m_source(std::move(source)), m_pattern(std::move(pattern)) {}
    std::string m_source;
    URLPattern m_pattern;
};

inline std::expected<RemotePattern, Error> compile_remote_pattern(std::string_view text) {
    return RemotePattern::compile(text);
}

}  // namespace formats::urlpattern
