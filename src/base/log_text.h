#pragma once

// Outside text (a page's command name, a frame's origin, an address and the engine's reason for
// not loading it) made fit for one diagnostic line: control characters (C0, DEL, C1), line and
// paragraph separators, bidirectional controls and bytes that are not UTF-8 are escaped
// (\xNN, \u{NNNN}), backslashes doubled, and the text is cut at a character or an escape, never
// inside one.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// \n, \r and \t by name, the other controls as \xNN; at most `limit` bytes of escaped text, and
// a cut text ends with "… (<size> bytes)", the size of the whole original.
std::string log_excerpt(std::string_view text, std::size_t limit = 200);

// Every control as \xNN (\x0A); at most `limit` bytes of escaped text, and a cut text ends "…".
std::string log_safe(std::string_view text, std::size_t limit);

}  // namespace base
