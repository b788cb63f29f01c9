#pragma once

// How an answer travels back to the page: as the HTTP response of an `ipc` scheme request, or as
// a script that settles the page's callback.

#include "app/invocation.h"
#include "platform/scheme.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace bridge {

// JSON answers by script longer than this (objects and arrays) are wrapped in JSON.parse.
inline constexpr std::size_t kScriptAnswerParseThreshold = 10240;

// The script that answers a command through the page's callback registry.
std::string script_answer(const app::CommandAnswer& answer, std::uint32_t callback, std::uint32_t error);

// The answer of the `ipc` scheme to a command that reached dispatch.
platform::SchemeResponse scheme_answer(const app::CommandAnswer& answer);

// An answer of the `ipc` scheme before dispatch: plain text.
platform::SchemeResponse scheme_failure(int status, std::string text);

// The answer of the `ipc` scheme to a CORS preflight.
platform::SchemeResponse scheme_preflight();
// The answer to a preflight of a page that may call nothing: no CORS headers, so the engine
// fails the request that asked.
platform::SchemeResponse scheme_closed();

}  // namespace bridge
