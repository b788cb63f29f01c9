#pragma once

// Streams from a host command to a page: a channel names a page callback, carries numbered
// messages, parks large ones on the host for the page to fetch, and ends with a final message
// when the host drops it.

#include "app/invocation.h"
#include "app/page_link.h"
#include "bridge/events.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bridge {

// JSON text up to this many bytes travels inside the delivering script.
inline constexpr std::size_t kInlineJsonLimit = 8191;
// Raw messages shorter than this travel inside the delivering script.
inline constexpr std::size_t kInlineBytesLimit = 1024;

// "__CHANNEL__:<callback id>" → the callback id, or "invalid channel string" / "invalid
// channel ID".
std::expected<std::uint32_t, std::string> parse_channel_id(std::string_view text);

// The JSON array of the bytes' values ("[1,2,3]"), written straight into text: a JSON tree
// would take an element of its own per byte.
std::string byte_array_text(std::string_view bytes);

// A parked message body: JSON text, or raw bytes.
struct ParkedBody {
    bool is_json = true;
    std::string data;
};

// Parked messages by queue id, shared by every web view; each belongs to the web view it was
// parked for, and goes when that web view's document is replaced.
class ChannelQueue {
  public:
    std::uint32_t park(const std::string& webview_label, ParkedBody body);
    // Each parked message can be taken once, by the web view it was parked for.
    std::optional<ParkedBody> take(const std::string& webview_label, std::uint32_t id);
    // Drops every message parked for the web view.
    void drop(const std::string& webview_label);

    // The channel-fetch command's answer for a request of the web view with these headers.
    app::CommandAnswer fetch(const std::string& webview_label, const platform::Headers& headers);

  private:
    struct Parked {
        std::string webview_label;
        ParkedBody body;
    };
    std::atomic<std::uint32_t> m_next{0};
    // Guards m_parked; held only to insert or remove entries.
    std::mutex m_mutex;
    std::map<std::uint32_t, Parked> m_parked;
};

// A channel to one document of a web view: once that document is replaced, its messages are
// discarded.
class Channel final : public app::PageChannel {
  public:
    Channel(std::shared_ptr<ChannelQueue> queue, Events::ScriptSink sink, std::string webview_label,
            std::uint64_t document, std::uint32_t callback)
        : m_queue(std::move(queue)),
          m_sink(std::move(sink)),
          m_label(std::move(webview_label)),
          m_document(document),
          m_callback(callback) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    // Sends { end: true, index: <messages sent> }.
    ~Channel() override;

    std::expected<void, std::string> send_json(const std::string& json_text) override;
    std::expected<void, std::string> send_bytes(std::string_view bytes) override;
    std::uint32_t callback() const { return m_callback; }

  private:
    std::expected<void, Error> deliver(const std::string& value_expression);
    std::expected<void, Error> park(ParkedBody body, std::uint64_t index);

    std::shared_ptr<ChannelQueue> m_queue;
    Events::ScriptSink m_sink;
    std::string m_label;
    std::uint64_t m_document;
    std::uint32_t m_callback;
    std::atomic<std::uint64_t> m_index{0};
};

}  // namespace bridge
