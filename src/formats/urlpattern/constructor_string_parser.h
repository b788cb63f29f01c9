#pragma once

// https://urlpattern.spec.whatwg.org/#constructor-string-parsing

#include <expected>
#include <string_view>

#include "formats/urlpattern/error.h"
#include "formats/urlpattern/init.h"

namespace formats::urlpattern {

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
std::expected<URLPatternInit, Error> parse_constructor_string(std::string_view input);

}  // namespace formats::urlpattern
