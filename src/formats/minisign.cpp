/*
 * Reads minisign public keys and signatures and checks a signature against data. Both parsers
 * split the text into lines, decode the base64 lines to an exact size and cut the bytes into
 * fields, which `verify` then uses. The key line and the signature line share one layout: two
 * algorithm letters, an 8-byte key id from offset 2, and the key or signature from offset 10. The
 * first failure ends the work with one of the header's fixed messages.
 */
#include "formats/minisign.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "formats/base64.h"

namespace formats::minisign {

namespace {

std::unexpected<Error> fail(std::string_view text) {
    return std::unexpected(Error{std::string(text)});
}

// Splits at "\n"; a "\r" just before a "\n" belongs to the line break. Returns at most
// `wanted` lines (later ones are ignored), or fewer when the text has fewer.
std::vector<std::string_view> lines(std::string_view text, std::size_t wanted) {
    std::vector<std::string_view> result;
    // Stopping at empty text means a final line break adds no empty line, so "a\n" is one line.
    while (result.size() < wanted && !text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        result.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

// Bad base64 and a wrong length both give nothing, so callers may index up to `size` without
// further checks.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view line, std::size_t size) {
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return std::move(*bytes);
}

// BLAKE2b-512, unkeyed: https://www.rfc-editor.org/rfc/rfc7693
// The prehash is the one pass over the whole package. OpenSSL's BLAKE2b hashes straight from
// the buffer and runs about twice as fast as libsodium's on the machines we measured (the
// update benchmark), so it computes the digest; libsodium checks the signatures.
bool blake2b_512(std::span<const std::uint8_t> data, std::array<std::uint8_t, 64>& digest) {
    unsigned int length = 0;
    return EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) == 1 &&
           length == digest.size();
}

// The count comes from the destination's type; `from` must have N readable bytes, which is not
// checked here.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
    std::memcpy(out.data(), from, N);
}

}  // namespace

std::expected<PublicKey, Error> parse_public_key(std::string_view text) {
    auto parts = lines(text, 2);
    if (parts.size() < 2) return fail(kInvalidEncoding);
    // 2 letters, 8 id bytes and 32 key bytes make 42.
    auto bytes = decode_exact(parts[1], 42);
    if (!bytes) return fail(kInvalidEncoding);
    // Either letter is accepted and not recorded: the signature's own letter decides whether the
    // data is prehashed.
    if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) return fail(kUnsupportedAlgorithm);
    PublicKey key;
    copy_into(key.key_id, bytes->data() + 2);
    copy_into(key.key, bytes->data() + 10);
    return key;
}

std::expected<Signature, Error> parse_signature(std::string_view text) {
    constexpr std::string_view kCommentPrefix = "trusted comment: ";
    auto parts = lines(text, 4);
    if (parts.size() < 4) return fail(kInvalidEncoding);
    auto bytes = decode_exact(parts[1], 74);
    // The prefix is 17 characters long, so a line holding nothing else gives an empty comment and
    // is accepted.
    if (!bytes || parts[2].size() <= 16 || !parts[2].starts_with(kCommentPrefix))
        return fail(kInvalidEncoding);
    auto global = decode_exact(parts[3], 64);
    if (!global) return fail(kInvalidEncoding);
    // Tested after every line has decoded, so a malformed global signature is reported as an
    // encoding error even when the algorithm is unknown too.
    if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) return fail(kUnsupportedAlgorithm);
    Signature signature;
    signature.algorithm = (*bytes)[1] == 'd' ? Algorithm::Legacy : Algorithm::Prehashed;
    copy_into(signature.key_id, bytes->data() + 2);
    copy_into(signature.signature, bytes->data() + 10);
    signature.trusted_comment = std::string(parts[2].substr(kCommentPrefix.size()));
    copy_into(signature.global_signature, global->data());
    return signature;
}

std::expected<void, Error> verify(const PublicKey& key, const Signature& signature,
                                  std::span<const std::uint8_t> data) {
    // sodium_init may be called repeatedly; it returns 1 when already initialised, so only a
    // negative result is a failure.
    if (sodium_init() < 0) return fail(kVerificationFailed);
    // Compared before any hashing, so a different key gets its own message without a pass over the
    // data.
    if (signature.key_id != key.key_id) return fail(kDifferentKey);

    int status = 0;
    if (signature.algorithm == Algorithm::Prehashed) {
        std::array<std::uint8_t, 64> digest{};
        if (!blake2b_512(data, digest)) return fail(kVerificationFailed);
        status = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                             key.key.data());
    } else {
        status =
            crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (status != 0) return fail(kVerificationFailed);

    // The signed message is the 64 signature bytes followed by the comment without its prefix, in
    // that order. This ties the comment to this one signature; a 10-byte comment gives 74 bytes.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0)
        return fail(kVerificationFailed);
    return {};
}

}  // namespace formats::minisign
