#pragma once

// Z85, the ZeroMQ Base-85 encoding (ZeroMQ RFC 32, at rfc.zeromq.org).

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace formats {

struct Z85Error {
    std::string text;
    bool operator==(const Z85Error&) const = default;
};

// Encodes every four bytes as five characters. Z85 frames only whole four-byte groups, so
// any other length is an error.
std::expected<std::string, Z85Error> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace formats
