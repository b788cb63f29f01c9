#pragma once

// https://urlpattern.spec.whatwg.org/#canon-encoding-callbacks and
// https://urlpattern.spec.whatwg.org/#canon-processing-for-init

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "formats/urlpattern/error.h"
#include "formats/urlpattern/init.h"

namespace formats::urlpattern {

std::expected<std::string, Error> canonicalize_protocol(std::string_view value);
std::expected<std::string, Error> canonicalize_username(std::string_view value);
std::expected<std::string, Error> canonicalize_password(std::string_view value);
std::expected<std::string, Error> canonicalize_hostname(std::string_view value);
std::expected<std::string, Error> canonicalize_ipv6_hostname(std::string_view value);
// `protocol` is the scheme whose default port is dropped, when known.
std::expected<std::string, Error> canonicalize_port(std::string_view value,
                                                    std::optional<std::string_view> protocol = std::nullopt);
std::expected<std::string, Error> canonicalize_pathname(std::string_view value);
std::expected<std::string, Error> canonicalize_opaque_pathname(std::string_view value);
std::expected<std::string, Error> canonicalize_search(std::string_view value);
std::expected<std::string, Error> canonicalize_hash(std::string_view value);

// Whether an init is processed for a pattern (values stay pattern syntax) or for a URL to
// match (values are canonicalised).
enum class InitType { Pattern, URL };

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit. The components start absent
// for a pattern and empty for a URL, as the standard's callers pass them.
std::expected<URLPatternInit, Error> process_init(const URLPatternInit& init, InitType type);

}  // namespace formats::urlpattern
