#pragma once

// The requests a page sends to drive the page bridge, built as the page scripts build them:
// a POST on the `ipc` scheme, or an envelope posted as a script message.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/scheme.h"
#include "platform/window.h"

namespace test_support {

// The invoke key the test application's bridge starts with.
inline constexpr std::string_view kInvokeKey = "0123456789abcdefghij";

// POST ipc://localhost/<command> (`command` percent-encoded as the page sends it, for example
// "plugin%3Aevent%7Clisten") from `origin`, the origin of the page the window shows, answered to
// callbacks 11 and 22. Its body reader fails as the platform's does when `body` is larger than
// the limit it is asked to read.
platform::SchemeRequest ipc_request(std::string command, std::string body, std::string origin,
                                    std::string key = std::string(kInvokeKey));

// The ids of the page's callbacks for the answer and for an error.
struct Callbacks {
    std::uint32_t answer = 1;
    std::uint32_t error = 2;
};

// The envelope the page posts for `command` (for example "plugin:event|listen"); `payload` is
// JSON.
std::string message_envelope(std::string_view command, std::string_view payload,
                             std::string_view key = kInvokeKey, Callbacks callbacks = {});

// That envelope as the main frame's document at `document_url` posts it.
platform::ScriptMessage script_message(std::string_view command, std::string_view payload,
                                       std::string document_url, std::string_view key = kInvokeKey);

}  // namespace test_support
