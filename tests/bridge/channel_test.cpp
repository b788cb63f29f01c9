/*
 * Checks how native code streams messages to a callback in a page. A channel numbers its messages
 * and wraps each in a script that runs the callback. Large messages are parked in a shared
 * ChannelQueue instead, and the script makes the page fetch them by ID. The queue gives a parked
 * message out once, and only to the page it was parked for. Destroying the channel sends a last
 * script that marks the end.
 */
#include "bridge/channel.h"

#include <gtest/gtest.h>

namespace {

TEST(ChannelId, ParsesOrNamesTheFault) {
    struct Case {
        const char* text;
        std::expected<std::uint32_t, std::string> result;
    };
    // The prefix is matched first and exactly, with its own error text. The number must then fit
    // 32 bits: 4294967295 is the largest accepted, and one more is refused instead of wrapping to
    // 0. A leading plus is allowed, but not on its own.
    const Case cases[] = {
        {"__CHANNEL__:7", 7u},
        {"__CHANNEL__:+7", 7u},
        {"__CHANNEL__:4294967295", 4294967295u},
        {"__CHANNEL__:", std::unexpected(std::string("invalid channel ID"))},
        {"__CHANNEL__:-7", std::unexpected(std::string("invalid channel ID"))},
        {"__CHANNEL__:+", std::unexpected(std::string("invalid channel ID"))},
        {"__CHANNEL__:4294967296", std::unexpected(std::string("invalid channel ID"))},
        {"__CHANNEL__:7x", std::unexpected(std::string("invalid channel ID"))},
        {"__CHANNEL_7", std::unexpected(std::string("invalid channel string"))},
        {"__channel__:7", std::unexpected(std::string("invalid channel string"))},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::parse_channel_id(c.text), c.result) << c.text;
}

class Channels : public testing::Test {
  protected:
    // The sink keeps each script in m_scripts and checks that it is sent to the page's label and
    // document. It captures the fixture, so the channel must be gone before the fixture is. 42 is
    // the callback ID seen in the scripts.
    std::unique_ptr<bridge::Channel> channel() {
        return std::make_unique<bridge::Channel>(
            m_queue,
            [this](const std::string& label, std::optional<std::uint64_t> document,
                   std::string script) -> std::expected<void, bridge::Error> {
                EXPECT_EQ(label, "main");
                EXPECT_EQ(document, 7u);
                m_scripts.push_back(std::move(script));
                return {};
            },
            kPage, 42);
    }
    const bridge::PageOfCall kPage{"main", 7, app::Origin::local()};
    std::shared_ptr<bridge::ChannelQueue> m_queue = std::make_shared<bridge::ChannelQueue>();
    std::vector<std::string> m_scripts;
};

// Small messages travel in the script; from the thresholds on they are parked and fetched once.
TEST_F(Channels, InlineUpToTheThresholdsThenParked) {
    auto sender = channel();
    // The two quotes count towards the size: 8189 + 2 = 8191 stays inline, and one more character
    // reaches 8192 and is parked.
    const std::string inline_json = "\"" + std::string(8189, 'a') + "\"";  // 8191 bytes
    const std::string parked_json = "\"" + std::string(8190, 'a') + "\"";  // 8192 bytes
    ASSERT_TRUE(sender->send_json(inline_json).has_value());
    ASSERT_TRUE(sender->send_json(parked_json).has_value());
    // Bytes have a lower threshold: 1023 travel inline as a Uint8Array, 1024 are parked.
    ASSERT_TRUE(sender->send_bytes(std::string(1023, '\x01')).has_value());
    ASSERT_TRUE(sender->send_bytes(std::string(1024, '\x02')).has_value());
    // Destroying the channel sends the end script, which is why four messages give five scripts.
    sender.reset();
    ASSERT_EQ(m_scripts.size(), 5u);
    EXPECT_EQ(m_scripts[0],
              "window.__CORVANE_INTERNALS__.runCallback(42, { message: " + inline_json + ", index: 0 })");
    EXPECT_NE(
        m_scripts[1].find(
            "invoke('plugin:__CORVANE_CHANNEL__|fetch', null, { headers: { 'Corvane-Channel-Id': '0' } })"),
        std::string::npos)
        << m_scripts[1];
    EXPECT_NE(m_scripts[1].find("runCallback(42, { message: response, index: 1 })"), std::string::npos);
    EXPECT_EQ(
        m_scripts[2].rfind("window.__CORVANE_INTERNALS__.runCallback(42, { message: new Uint8Array([1,1,", 0),
        0u);
    EXPECT_NE(m_scripts[2].find("]).buffer, index: 2 })"), std::string::npos);
    // Queue IDs and message indexes are counted apart: this is the second parked message, so its
    // ID is 1, though its index is 3.
    EXPECT_NE(m_scripts[3].find("'Corvane-Channel-Id': '1'"), std::string::npos);
    EXPECT_EQ(m_scripts[4], "window.__CORVANE_INTERNALS__.runCallback(42, { end: true, index: 4 })");

    // Fetching takes the message out of the queue, so the same ID finds nothing the second time.
    EXPECT_EQ(m_queue->fetch(kPage, {{"Corvane-Channel-Id", "0"}}), app::CommandAnswer::json(parked_json));
    EXPECT_EQ(m_queue->fetch(kPage, {{"Corvane-Channel-Id", "0"}}),
              app::CommandAnswer::error_message("data not found"));
    // The header name is matched without regard to case.
    EXPECT_EQ(m_queue->fetch(kPage, {{"corvane-channel-id", "1"}}),
              app::CommandAnswer::bytes(std::string(1024, '\x02')));
    EXPECT_EQ(m_queue->fetch(kPage, {}), app::CommandAnswer::error_message("missing channel id header"));
    EXPECT_EQ(m_queue->fetch(kPage, {{"Corvane-Channel-Id", "x"}}),
              app::CommandAnswer::error_message("missing channel id header"));
}

// A parked message is given only to the document it was parked for, asking from its origin.
TEST(ChannelQueue, AParkedMessageGoesOnlyToItsDocumentAndOrigin) {
    // Only scheme, host and port of the URL count as the origin. The explicit :443 below is the
    // https default and so matches, while :8443 does not.
    const bridge::PageOfCall app_page{"main", 3, app::Origin::remote("https://app.tandemora.com/a?x")};
    struct Case {
        const char* name;
        bridge::PageOfCall asking;
        bool given;
    };
    const Case cases[] = {
        {"another web view", {"other", 3, app_page.origin}, false},
        {"an earlier document", {"main", 2, app_page.origin}, false},
        {"a later document", {"main", 4, app_page.origin}, false},
        {"another origin", {"main", 3, app::Origin::remote("https://evil.example/")}, false},
        {"another port", {"main", 3, app::Origin::remote("https://app.tandemora.com:8443/")}, false},
        {"the local origin", {"main", 3, app::Origin::local()}, false},
        {"the same page elsewhere in it",
         {"main", 3, app::Origin::remote("https://app.tandemora.com:443/b#c")},
         true},
    };
    for (const auto& c : cases) {
        // A fresh queue for each case, since a successful take removes the message.
        bridge::ChannelQueue queue;
        const std::uint32_t id = queue.park(app_page, {true, "1"});
        EXPECT_EQ(queue.take(c.asking, id).has_value(), c.given) << c.name;
        // A refused ask leaves the message for its own page.
        EXPECT_EQ(queue.take(app_page, id).has_value(), !c.given) << c.name;
    }
}

TEST_F(Channels, ADroppedChannelSendsItsCount) {
    auto sender = channel();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender->send_json(std::to_string(i)).has_value());
    sender.reset();
    // The end script carries the next index: after messages 0, 1 and 2 that is 3, the number of
    // messages the page should have received.
    EXPECT_EQ(m_scripts.back(), "window.__CORVANE_INTERNALS__.runCallback(42, { end: true, index: 3 })");
}

// A new document of the web view drops what was parked for the old ones, and nothing is parked
// for a document already replaced.
TEST(ChannelQueue, ParkedMessagesGoWithTheirWebViewsDocument) {
    bridge::ChannelQueue queue;
    const bridge::PageOfCall first{"main", 1, app::Origin::local()};
    const bridge::PageOfCall second{"main", 2, app::Origin::local()};
    const bridge::PageOfCall other{"other", 1, app::Origin::local()};
    const std::uint32_t mine = queue.park(first, {true, "1"});
    const std::uint32_t theirs = queue.park(other, {true, "2"});
    // Only "main" is affected. The message of "other" stays available although its document number
    // is also 1, as document numbers belong to one web view.
    queue.document_committed("main", 2);
    // Parking for a replaced document still returns an ID, but nothing can be taken with it.
    const std::uint32_t late = queue.park(first, {true, "3"});
    EXPECT_FALSE(queue.take(first, mine));
    EXPECT_FALSE(queue.take(first, late));
    EXPECT_EQ(queue.fetch(other, {{"Corvane-Channel-Id", std::to_string(theirs)}}),
              app::CommandAnswer::json("2"));
    const std::uint32_t current = queue.park(second, {true, "4"});
    EXPECT_EQ(queue.fetch(second, {{"Corvane-Channel-Id", std::to_string(current)}}),
              app::CommandAnswer::json("4"));
}

}  // namespace
