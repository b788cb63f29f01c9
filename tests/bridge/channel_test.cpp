#include "bridge/channel.h"

#include <gtest/gtest.h>

namespace {

TEST(ChannelId, ParsesOrNamesTheFault) {
    struct Case {
        const char* text;
        std::expected<std::uint32_t, std::string> result;
    };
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
            "main", 7, 42);
    }
    std::shared_ptr<bridge::ChannelQueue> m_queue = std::make_shared<bridge::ChannelQueue>();
    std::vector<std::string> m_scripts;
};

// Small messages travel in the script; from the thresholds on they are parked and fetched once.
TEST_F(Channels, InlineUpToTheThresholdsThenParked) {
    auto sender = channel();
    const std::string inline_json = "\"" + std::string(8189, 'a') + "\"";  // 8191 bytes
    const std::string parked_json = "\"" + std::string(8190, 'a') + "\"";  // 8192 bytes
    ASSERT_TRUE(sender->send_json(inline_json).has_value());
    ASSERT_TRUE(sender->send_json(parked_json).has_value());
    ASSERT_TRUE(sender->send_bytes(std::string(1023, '\x01')).has_value());
    ASSERT_TRUE(sender->send_bytes(std::string(1024, '\x02')).has_value());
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
    EXPECT_NE(m_scripts[3].find("'Corvane-Channel-Id': '1'"), std::string::npos);
    EXPECT_EQ(m_scripts[4], "window.__CORVANE_INTERNALS__.runCallback(42, { end: true, index: 4 })");

    // Only the web view it was parked for can fetch a message.
    EXPECT_EQ(m_queue->fetch("other", {{"Corvane-Channel-Id", "0"}}),
              app::CommandAnswer::error_message("data not found"));
    EXPECT_EQ(m_queue->fetch("main", {{"Corvane-Channel-Id", "0"}}), app::CommandAnswer::json(parked_json));
    EXPECT_EQ(m_queue->fetch("main", {{"Corvane-Channel-Id", "0"}}),
              app::CommandAnswer::error_message("data not found"));
    EXPECT_EQ(m_queue->fetch("main", {{"corvane-channel-id", "1"}}),
              app::CommandAnswer::bytes(std::string(1024, '\x02')));
    EXPECT_EQ(m_queue->fetch("main", {}), app::CommandAnswer::error_message("missing channel id header"));
    EXPECT_EQ(m_queue->fetch("main", {{"Corvane-Channel-Id", "x"}}),
              app::CommandAnswer::error_message("missing channel id header"));
}

TEST_F(Channels, ADroppedChannelSendsItsCount) {
    auto sender = channel();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender->send_json(std::to_string(i)).has_value());
    sender.reset();
    EXPECT_EQ(m_scripts.back(), "window.__CORVANE_INTERNALS__.runCallback(42, { end: true, index: 3 })");
}

// A new document of the web view drops what was parked for the old one.
TEST_F(Channels, ParkedMessagesGoWithTheirWebViewsDocument) {
    const std::uint32_t mine = m_queue->park("main", {true, "1"});
    const std::uint32_t other = m_queue->park("other", {true, "2"});
    m_queue->drop("main");
    EXPECT_EQ(m_queue->fetch("main", {{"Corvane-Channel-Id", std::to_string(mine)}}),
              app::CommandAnswer::error_message("data not found"));
    EXPECT_EQ(m_queue->fetch("other", {{"Corvane-Channel-Id", std::to_string(other)}}),
              app::CommandAnswer::json("2"));
}

}  // namespace
