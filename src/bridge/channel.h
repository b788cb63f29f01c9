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

// The page a parked message is for: a web view's document, of an origin.
struct PageOfCall {
    std::string webview_label;
    std::uint64_t document = 0;  // platform::Window::document()
    app::Origin origin;
};

// Parked messages by queue id, shared by every web view. Each is given only to the document it
// was parked for, asking from the same origin; a web view's new document drops what its
// predecessors left, and nothing is parked for a document already replaced.
class ChannelQueue {
  public:
    std::uint32_t park(const PageOfCall& page, ParkedBody body);
    // Each parked message can be taken once, by the page it was parked for.
    std::optional<ParkedBody> take(const PageOfCall& page, std::uint32_t id);
    // The web view now shows `document`: what was parked for earlier ones goes.
    void document_committed(const std::string& webview_label, std::uint64_t document);

    // The channel-fetch command's answer for a request of the page with these headers.
    app::CommandAnswer fetch(const PageOfCall& page, const platform::Headers& headers);

  private:
    std::atomic<std::uint32_t> m_next{0};
    // Guards m_parked and m_current; held only to insert or remove entries.
    std::mutex m_mutex;
    std::map<std::uint32_t, std::pair<PageOfCall, ParkedBody>> m_parked;
    std::map<std::string, std::uint64_t, std::less<>> m_current;  // each web view's document
};

// A channel to one document of a web view: once that document is replaced, its messages are
// discarded.
class Channel final : public app::PageChannel {
  public:
    Channel(std::shared_ptr<ChannelQueue> queue, Events::ScriptSink sink, PageOfCall page,
            std::uint32_t callback)
        : m_queue(std::move(queue)), m_sink(std::move(sink)), m_page(std::move(page)), m_callback(callback) {}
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
    PageOfCall m_page;
    std::uint32_t m_callback;
    std::atomic<std::uint64_t> m_index{0};
};

}  // namespace bridge
