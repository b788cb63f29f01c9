#pragma once

// Values fixed when the program is built (CMake options TANDEMORA_APP_URL,
// TANDEMORA_RELEASE_ENDPOINT, TANDEMORA_RELEASE_PUBKEY_FILE). They are defined by an object
// library made with tandemora_config_values(), which every executable links: the shipped
// program its defaults, test builds their own loopback address and throwaway key.

#include <span>
#include <string_view>

namespace config::build_values {

// The web application's address, e.g. "https://app.tandemora.com".
std::string_view app_url();
// The release manifest URL the updater asks.
std::string_view release_endpoint();
// The minisign public key file of the release signing key, as standard base64 of the whole
// file (152 characters).
std::string_view release_pubkey();
// Further release keys the program trusts, in the same form (TANDEMORA_RELEASE_TRUSTED_PUBKEY_FILES):
// none, except while the release key is being rotated (docs/release.md).
std::span<const std::string_view> release_trusted_pubkeys();
// Capabilities that a test build adds to the compiled permission set (a JSON array, the form of
// permissions/capabilities.json); empty in the shipped program.
std::string_view test_capabilities();

}  // namespace config::build_values
