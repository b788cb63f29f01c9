// Parses the input as a semantic version (release manifests bring them from outside) and
// checks what the format promises: an accepted version formats back to the same text, and
// the order is consistent with that text.

#include "formats/semver.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // "<a>\n<b>": two versions to compare; otherwise one.
    auto newline = input.find('\n');
    auto a = formats::parse_version(input.substr(0, newline));
    if (a) {
        if (a->to_string() != input.substr(0, newline)) std::abort();
        if ((*a <=> *a) != 0) std::abort();
    }
    if (newline == std::string_view::npos) return 0;
    auto b = formats::parse_version(input.substr(newline + 1));
    if (a && b) {
        auto ab = *a <=> *b;
        auto ba = *b <=> *a;
        if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
        if ((ab == 0) != (a->to_string() == b->to_string())) std::abort();
    }
    return 0;
}
