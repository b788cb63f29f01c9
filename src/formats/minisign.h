#pragma once

// The minisign public-key and signature files: https://jedisct1.github.io/minisign/
// (section "Signature format"). Multi-byte fields are kept as bytes; no integers are decoded.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace formats::minisign {

// The verifier's messages, as users see them.
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class Algorithm {
    Legacy,     // "Ed": Ed25519 over the data itself
    Prehashed,  // "ED": Ed25519 over the data's BLAKE2b-512 digest
};

struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the third line without "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an untrusted comment line, then the key line (base64 of
// "E", "d" or "D", the key id and the key). Lines end with "\n" or "\r\n"; later lines are ignored.
std::expected<PublicKey, Error> parse_public_key(std::string_view text);

// The text of a signature file: untrusted comment, signature line, "trusted comment: " line,
// global signature line.
std::expected<Signature, Error> parse_signature(std::string_view text);

// Checks the signature over `data`, then the global signature over the signature bytes and
// the trusted comment, both with `key`.
std::expected<void, Error> verify(const PublicKey& key, const Signature& signature,
                                  std::span<const std::uint8_t> data);

}  // namespace formats::minisign
