// Reads the input as a minisign public key and as a minisign signature file (both arrive
// from outside as text), and checks that an accepted signature written back in the same
// layout reads as the same fields, and that verification of anything ends in an answer.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/base64.h"
#include "formats/minisign.h"

namespace {

using namespace formats::minisign;

std::string bytes_text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto key = parse_public_key(input);
    auto signature = parse_signature(input);
    if (!signature) return 0;

    std::string raw = signature->algorithm == Algorithm::Legacy ? "Ed" : "ED";
    raw += bytes_text(signature->key_id.data(), signature->key_id.size());
    raw += bytes_text(signature->signature.data(), signature->signature.size());
    // "\r\n" breaks: a comment that itself ends in "\r" then reads back whole.
    std::string text = "untrusted comment: x\r\n" + formats::encode_base64(raw) +
                       "\r\ntrusted comment: " + signature->trusted_comment + "\r\n" +
                       formats::encode_base64(bytes_text(signature->global_signature.data(), 64)) + "\r\n";
    auto again = parse_signature(text);
    if (!again || again->algorithm != signature->algorithm || again->key_id != signature->key_id ||
        again->signature != signature->signature || again->trusted_comment != signature->trusted_comment ||
        again->global_signature != signature->global_signature)
        std::abort();

    PublicKey some_key;
    if (key) some_key = *key;
    some_key.key_id = signature->key_id;
    auto verified = verify(some_key, *signature, {data, size});
    if (!verified && verified.error().text.empty()) std::abort();
    return 0;
}
