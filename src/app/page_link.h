#pragma once

// What a feature needs from the page bridge, without depending on it: an event to the pages that
// listen for it, and the stream a command's argument names. The bridge implements both.

#include "app/invocation.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace app {

// What a command answers when the bridge its pages are reached through has ended.
inline constexpr std::string_view kPagesEnded = "the page bridge has ended";

// A stream of messages to one page callback; dropping it ends the stream (the page learns it).
class PageChannel {
  public:
    virtual ~PageChannel() = default;
    virtual std::expected<void, std::string> send_json(const std::string& json_text) = 0;
    virtual std::expected<void, std::string> send_bytes(std::string_view bytes) = 0;
};

class PageLink {
  public:
    virtual ~PageLink() = default;
    // Emits `event` with `payload` to every page listening for it.
    virtual std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) = 0;
    // The channel that the command's argument `name` names, to the calling web view; errors are
    // the argument texts the page sees.
    virtual std::expected<std::unique_ptr<PageChannel>, std::string> open_page_channel(
        const Invocation& invocation, std::string_view name) = 0;
};

}  // namespace app
