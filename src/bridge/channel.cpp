/*
 * Carries messages from native code to a callback in a web page. Small messages are written
 * straight into a script, while larger ones are parked in a queue under a number and the script
 * makes the page fetch them. Parked bodies belong to one document of one web view: they leave the
 * queue when that document takes them or when a newer document commits. Every message takes the
 * next index of its channel, and destroying the channel sends an end message.
 */
#include "bridge/channel.h"

#include "bridge/gate.h"
#include "bridge/request.h"

#include <charconv>

namespace bridge {

// Turns "__CHANNEL__:7" into 7; a wrong prefix and an unreadable number give different error
// texts.
std::expected<std::uint32_t, std::string> parse_channel_id(std::string_view text) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (text.size() < prefix.size() || !text.starts_with(prefix))
        return std::unexpected(std::string("invalid channel string"));
    auto id = parse_u32(text.substr(prefix.size()));
    if (!id) return std::unexpected(std::string("invalid channel ID"));
    return *id;
}

std::string byte_array_text(std::string_view bytes) {
    std::string text;
    // A byte needs at most three digits and a comma, so four per byte plus the brackets is enough:
    // bytes 255 and 0 give "[255,0]", 7 characters of the 10 reserved.
    text.reserve(bytes.size() * 4 + 2);
    text.push_back('[');
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text.push_back(',');
        // Without the cast, a byte such as 0xFF would print as -1 where char is signed.
        auto end = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned char>(bytes[i])).ptr;
        text.append(digits, end);
    }
    text.push_back(']');
    return text;
}

// The id is returned even when the body is not kept; fetching it then finds nothing.
std::uint32_t ChannelQueue::park(const PageOfCall& page, ParkedBody body) {
    const std::uint32_t id = m_next.fetch_add(1);
    std::lock_guard lock(m_mutex);
    // A message for a document already replaced could never be fetched by it: not kept.
    if (auto current = m_current.find(page.webview_label);
        current != m_current.end() && current->second > page.document)
        return id;
    m_parked.insert_or_assign(id, std::pair(page, std::move(body)));
    return id;
}

// Hands a body out once. A caller whose web view, document or origin differs gets nothing, and the
// body stays for its owner.
std::optional<ParkedBody> ChannelQueue::take(const PageOfCall& page, std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    auto found = m_parked.find(id);
    if (found == m_parked.end()) return std::nullopt;
    const PageOfCall& owner = found->second.first;
    if (owner.webview_label != page.webview_label || owner.document != page.document ||
        !same_origin(owner.origin, page.origin))
        return std::nullopt;
    ParkedBody body = std::move(found->second.second);
    m_parked.erase(found);
    return body;
}

void ChannelQueue::document_committed(const std::string& webview_label, std::uint64_t document) {
    // Declared before the lock, so it is destroyed after the lock is released.
    decltype(m_parked) dropped;  // freed outside the lock
    std::lock_guard lock(m_mutex);
    m_current.insert_or_assign(webview_label, document);
    // The iterator moves on before its node is extracted, because extraction invalidates it.
    for (auto it = m_parked.begin(); it != m_parked.end();) {
        const PageOfCall& owner = it->second.first;
        if (owner.webview_label == webview_label && owner.document < document)
            dropped.insert(m_parked.extract(it++));
        else
            ++it;
    }
}

app::CommandAnswer ChannelQueue::fetch(const PageOfCall& page, const platform::Headers& headers) {
    auto header = find_header(headers, kChannelIdHeader);
    auto id = header ? parse_u32(*header) : std::nullopt;
    // An absent header and an unreadable number get the same answer.
    if (!id) return app::CommandAnswer::error_message("missing channel id header");
    auto body = take(page, *id);
    if (!body) return app::CommandAnswer::error_message("data not found");
    return body->is_json ? app::CommandAnswer::json(std::move(body->data))
                         : app::CommandAnswer::bytes(std::move(body->data));
}

Channel::~Channel() {
    // The index is read without advancing it: after messages 0, 1 and 2 the end message carries 3.
    try {
        (void)deliver("{ end: true, index: " + std::to_string(m_index.load()) + " }");
    } catch (...) {
        // Out of memory while saying goodbye: the page's stream just ends without its last word.
    }
}

// The expression goes into the script unescaped, so callers must pass valid JavaScript.
std::expected<void, Error> Channel::deliver(const std::string& value_expression) {
    return m_sink(m_page.webview_label, m_page.document,
                  "window.__CORVANE_INTERNALS__.runCallback(" + std::to_string(m_callback) + ", " +
                      value_expression + ")");
}

// The fetch is asynchronous, so a smaller message sent later may reach the callback first; the
// index still tells the sending order.
std::expected<void, Error> Channel::park(ParkedBody body, std::uint64_t index) {
    const std::uint32_t queue_id = m_queue->park(m_page, std::move(body));
    return m_sink(m_page.webview_label, m_page.document,
                  "window.__CORVANE_INTERNALS__.invoke('" + std::string(kChannelFetchCommand) +
                      "', null, { headers: { '" + std::string(kChannelIdHeader) + "': '" +
                      std::to_string(queue_id) +
                      "' } }).then(function (response) { "
                      "window.__CORVANE_INTERNALS__.runCallback(" +
                      std::to_string(m_callback) + ", { message: response, index: " + std::to_string(index) +
                      " }) }).catch(console.error)");
}

std::expected<void, std::string> Channel::send_json(const std::string& json_text) {
    const std::uint64_t index = m_index.fetch_add(1);
    // JSON of exactly the limit still goes inline, whereas bytes of exactly their limit are
    // parked.
    auto sent = json_text.size() > kInlineJsonLimit
                    ? park(ParkedBody{true, json_text}, index)
                    : deliver("{ message: " + json_text + ", index: " + std::to_string(index) + " }");
    return as_text(std::move(sent));
}

std::expected<void, std::string> Channel::send_bytes(std::string_view bytes) {
    const std::uint64_t index = m_index.fetch_add(1);
    auto sent = bytes.size() >= kInlineBytesLimit
                    ? park(ParkedBody{false, std::string(bytes)}, index)
                    : deliver("{ message: new Uint8Array(" + byte_array_text(bytes) +
                              ").buffer, index: " + std::to_string(index) + " }");
    return as_text(std::move(sent));
}

}  // namespace bridge
