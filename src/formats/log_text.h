#pragma once

// Outside text (a page's command name, a frame's origin) made fit for one diagnostic line.

#include <cstddef>
#include <string>
#include <string_view>

namespace formats {

// `text` with backslashes, control characters (C0, DEL, C1), line and paragraph separators,
// bidirectional controls and bytes that are not UTF-8 escaped (\n, \r, \t, \\, \xNN, \u{NNNN}),
// cut to at most `limit` bytes of escaped text (never inside an escape or a character); a cut
// text ends with "… (<size> bytes)", the size of the whole original.
std::string log_excerpt(std::string_view text, std::size_t limit = 200);

}  // namespace formats
