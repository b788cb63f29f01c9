#pragma once

// UTF-8 decoding with replacement: https://encoding.spec.whatwg.org/#utf-8-decode

#include <string>
#include <string_view>

namespace formats {

// Returns `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart (the Encoding Standard's UTF-8 decoder). Valid input comes
// back unchanged. A leading byte order mark is kept.
std::string utf8_lossy(std::string_view bytes);

}  // namespace formats
