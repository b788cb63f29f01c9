#pragma once

// Downloading the update package into memory and proving it was signed with the release key.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/http_client.h"
#include "update/error.h"
#include "update/package_bytes.h"
#include "update/release_checker.h"

namespace update {

struct DownloadHooks {
    // Each received chunk's length and the announced total, if any.
    std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk;
    // After the last chunk, before verification.
    std::function<void()> on_download_finished;
};

// The total a Content-Length value announces: only tab and printable ASCII bytes, a decimal
// number that fits 64 bits, optionally after one "+". Anything else announces nothing.
std::optional<std::uint64_t> announced_length(std::optional<std::string_view> value);

// "404 Not Found"; "<code> <unknown status code>" when the code has no standard phrase.
std::string status_line(long status);

// GETs the package, holds it in one buffer and verifies it. The bytes are returned only when
// the signature holds.
asio::awaitable<std::expected<PackageBytes, UpdateError>> download_package(const AvailableUpdate& update,
                                                                           runtime::HttpClient& client,
                                                                           DownloadHooks hooks);

// `signature_text` and `public_key_text` are base64 of a minisign signature file and of a
// minisign public key file.
std::expected<void, UpdateError> verify_package_signature(std::span<const std::uint8_t> package,
                                                          std::string_view signature_text,
                                                          std::string_view public_key_text);
// The same against the release keys the program trusts (during a key rotation, more than one):
// the signature is checked with the key whose id it names. When none has that id, the error is
// the first key's ("The signature was created with a different key than the one provided").
std::expected<void, UpdateError> verify_package_signature(std::span<const std::uint8_t> package,
                                                          std::string_view signature_text,
                                                          std::span<const std::string> public_key_texts);

}  // namespace update
