#pragma once

// The one error type of the URL Pattern library. Where the standard throws a TypeError, we
// return one of these; `text` says what was wrong.

#include <string>

namespace formats::urlpattern {

enum class ErrorKind {
    Tokenize,          // the pattern text has a character the tokenizer refuses
    Parse,             // the tokens do not form a pattern
    InvalidComponent,  // a component does not canonicalise (for example a bad port)
    InvalidRegExp,     // a regular expression group does not compile
    InvalidArguments,  // the constructor or match inputs do not fit together
    InvalidURL,        // a base URL does not parse
    MatchLimit,        // a regular expression hit its backtracking limit
};

struct Error {
    ErrorKind kind;
    std::string text;
    bool operator==(const Error&) const = default;
};

}  // namespace formats::urlpattern
