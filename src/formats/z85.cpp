#include "formats/z85.h"

#include <string_view>

namespace formats {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

}  // namespace

// ZeroMQ RFC 32: each group of four bytes, read as a big-endian 32-bit
// number, becomes five base-85 digits, most significant first.
std::expected<std::string, Z85Error> z85_encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0)
        return std::unexpected(
            Z85Error{"Z85 input length " + std::to_string(bytes.size()) + " is not a multiple of 4"});
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        for (int d = 4; d >= 0; --d) {
            group[d] = kAlphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

}  // namespace formats
