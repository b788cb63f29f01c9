#pragma once

// Content sniffing: recognises a file's type from its leading bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace formats {

// The MIME type whose signature the bytes start with, or nothing when none matches.
//
// HTML is recognised when, after leading white space (tab, line feed, form feed, carriage
// return, space), the bytes begin, ignoring ASCII case, with a tag opening such as
// "<!DOCTYPE HTML", "<HTML", "<DIV" or "<!--" followed by ">" or a space. The other
// signatures are the common binary ones (images, PDF, archives, fonts, WebAssembly).
std::optional<std::string_view> sniff_mime(std::span<const std::uint8_t> bytes);

}  // namespace formats
