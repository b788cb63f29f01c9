#pragma once

// Standard base64 with padding: https://www.rfc-editor.org/rfc/rfc4648#section-4

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

struct Base64Error {
    std::string text;
    bool operator==(const Base64Error&) const = default;
};

// Decodes the whole text strictly: the standard alphabet, padding to a multiple of four
// characters, no white space.
std::expected<std::vector<std::uint8_t>, Base64Error> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace formats
