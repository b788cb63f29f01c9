/*
 * Converts between bytes and padded standard base64 through libsodium; decoding must consume the
 * whole text to succeed.
 */
#include "formats/base64.h"

#include <sodium.h>

namespace formats {

std::expected<std::vector<std::uint8_t>, Base64Error> decode_base64(std::string_view text) {
    if (sodium_init() < 0) return std::unexpected(Base64Error{"The base64 decoder could not be initialised"});
    // Four characters give at most three bytes, and the extra 3 covers the division's rounding: 5
    // characters get room for 6 bytes.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    int status = sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                                   &end, sodium_base64_VARIANT_ORIGINAL);
    // Given an end pointer, libsodium may stop at a foreign character and still report success, so
    // the end position has to be checked too.
    if (status != 0 || end != text.data() + text.size()) {
        std::size_t offset = end ? static_cast<std::size_t>(end - text.data()) : 0;
        return std::unexpected(Base64Error{"Invalid base64 text at offset " + std::to_string(offset)});
    }
    bytes.resize(length);
    return bytes;
}

std::string encode_base64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

}  // namespace formats
