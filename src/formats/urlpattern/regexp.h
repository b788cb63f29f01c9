#pragma once

// Regular expressions for URL Pattern components: the ECMAScript source the standard builds
// (with the "v" flag, https://tc39.es/ecma262/#sec-patterns) is checked against the
// ECMAScript grammar and translated into PCRE2 syntax, then compiled with PCRE2.
//
// A compiled RegExp is immutable; matching allocates its own match data, so one RegExp may be
// used from several threads at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/urlpattern/error.h"

struct pcre2_real_code_8;

namespace formats::urlpattern {

enum class CaseSensitivity { Sensitive, Insensitive };

// Capture groups up to this number get ECMAScript's empty-iteration check when quantified
// (PCRE2 callout numbers end at 255).
inline constexpr int kMaxEmptyCheckGroup = 255;

// Translates ECMAScript "v"-mode syntax into an equivalent PCRE2 pattern (to be compiled with
// the options RegExp uses). Capture groups keep their ECMAScript numbers; named groups become
// numbered ones.
std::expected<std::string, Error> translate_ecmascript_regexp(std::string_view source);

// Captures of one successful match: [0] is the whole match; a group that took no part in
// the match is std::nullopt (undefined in ECMAScript).
using Captures = std::vector<std::optional<std::string>>;

class RegExp {
  public:
    // Backtracking budget of one match (PCRE2's match limit); a match that exhausts it fails
    // with ErrorKind::MatchLimit instead of running for an unbounded time.
    static constexpr std::uint32_t kMatchLimit = 1'000'000;

    static std::expected<RegExp, Error> compile(std::string_view ecmascript_source,
                                                CaseSensitivity sensitivity);

    // The standard's RegExpBuiltinExec: the captures, or std::nullopt for no match.
    std::expected<std::optional<Captures>, Error> exec(std::string_view subject) const;

    const std::string& source() const { return m_source; }

  private:
    std::string m_source;
    std::shared_ptr<pcre2_real_code_8> m_code;
};

}  // namespace formats::urlpattern
