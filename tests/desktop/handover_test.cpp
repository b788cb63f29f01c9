/*
 * Fixes the socket path and the byte format by which a newly started copy hands its working
 * directory and arguments to the running one. A message is the directory, two zero bytes, then the
 * arguments separated by single zeros, with an optional activation id as the last argument.
 * Encoding and parsing are tested as a pair and also against literal bytes, because the two ends
 * may be different versions of the program and have to agree on the format.
 */
#include "desktop/handover.h"

#include "desktop/deep_link.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using desktop::Handover;

// Each dot or hyphen becomes one underscore, without merging runs, and other bytes stay. Different
// identifiers can therefore share a path: "a-b" and "a_b" both give "a_b".
TEST(SocketPath, MapsDotsAndHyphensOnly) {
    struct Case {
        std::string identifier;
        std::string path;
    };
    const Case cases[] = {
        {"com.tandemora.desktop", "/tmp/com_tandemora_desktop_si.sock"},
        {"a-b.c_d", "/tmp/a_b_c_d_si.sock"},
        {"Ünï.cödé", "/tmp/Ünï_cödé_si.sock"},
        {"x..--y", "/tmp/x____y_si.sock"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::socket_path(c.identifier).string(), c.path) << c.identifier;
}

TEST(HandoverMessage, ParsesTheRunningCopysWay) {
    struct Case {
        const char* name;
        std::string message;
        std::optional<Handover> parsed;
    };
    // Only the first pair of zeros separates the directory. In "a\0\0\0b" the rest is "\0b", which
    // reads as an empty argument and then "b". Without a pair the directory is empty and the text
    // is not kept, whereas invalid UTF-8 discards the whole message. The s suffix keeps the
    // embedded zeros, at which a plain literal would be cut off.
    const Case cases[] = {
        {"usual", "/home/u\0\0/usr/bin/app\0tandemora://x"s,
         Handover{"/home/u", {"/usr/bin/app", "tandemora://x"}, ""}},
        {"trailing empty argument", "/w\0\0/app\0"s, Handover{"/w", {"/app", ""}, ""}},
        {"empty argument part", "/w\0\0"s, Handover{"/w", {""}, ""}},
        {"no separator", "just bytes"s, Handover{"", {""}, ""}},
        {"single zeros only", "a\0b\0c"s, Handover{"", {""}, ""}},
        {"first pair splits", "a\0\0\0b"s, Handover{"a", {"", "b"}, ""}},
        {"empty message", ""s, Handover{"", {""}, ""}},
        {"empty directory", "\0\0/app"s, Handover{"", {"/app"}, ""}},
        {"UTF-8 text", "/häus\0\0/app\0\xe2\x82\xac"s, Handover{"/häus", {"/app", "€"}, ""}},
        {"invalid UTF-8 is dropped", "/w\0\0/app\0\xff"s, std::nullopt},
        {"truncated sequence is dropped", "/w\0\0\xe2\x82"s, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::parse_handover(c.message), c.parsed) << c.name;
}

TEST(HandoverMessage, EncodesWhatTheRunningCopyReadsBack) {
    // The empty arguments in the middle and at the end test the format: the middle one produces a
    // second pair of zeros, which must not be taken for the separator, and the last shows only as
    // a final zero.
    const std::vector<std::string> arguments{"/usr/bin/tandemora-desktop", "", "tandemora://invite/abc", ""};
    const std::string message = desktop::encode_handover("/home/user", arguments);
    EXPECT_EQ(message, "/home/user\0\0/usr/bin/tandemora-desktop\0\0tandemora://invite/abc\0"s);
    EXPECT_EQ(desktop::parse_handover(message), (Handover{"/home/user", arguments, ""}));

    // Not UTF-8: the directory goes empty, an argument carries U+FFFD.
    const std::string lossy =
        desktop::encode_handover("/bad\xff", std::vector<std::string>{"/app", "x\xffy"});
    EXPECT_EQ(desktop::parse_handover(lossy), (Handover{"", {"/app", "x\xef\xbf\xbdy"}, ""}));
}

// The activation id rides after the arguments as one more argument, which a running copy that
// does not know it passes over as it passes over every argument that is not a link.
TEST(HandoverMessage, CarriesTheActivationIdAfterTheArguments) {
    const std::vector<std::string> arguments{"/app", "tandemora://x", ""};
    EXPECT_EQ(desktop::encode_handover("/w", arguments, ""), desktop::encode_handover("/w", arguments));
    EXPECT_EQ(desktop::encode_handover("/w", arguments), "/w\0\0/app\0tandemora://x\0"s);

    const std::string message =
        desktop::encode_handover("/w", arguments, "gnome-shell/Tandemora/1234-2-host_TIME99");
    EXPECT_EQ(message,
              "/w\0\0/app\0tandemora://x\0\0--activation-id=gnome-shell/Tandemora/1234-2-host_TIME99"s);
    EXPECT_EQ(desktop::parse_handover(message),
              (Handover{"/w", arguments, "gnome-shell/Tandemora/1234-2-host_TIME99"}));
    // The flag in front keeps the id from being read as a link, even when the id itself looks like
    // one.
    const std::vector<std::string> as_an_older_copy_reads_it{"/app", "tandemora://x", "",
                                                             "--activation-id=tandemora://y"};
    EXPECT_EQ(desktop::links_in(as_an_older_copy_reads_it, std::vector<std::string>{"tandemora"}),
              (std::vector<std::string>{"tandemora://x"}));

    struct Case {
        const char* name;
        std::string message;
        Handover parsed;
    };
    // The id is recognised only in the last position, and not when that position is the program
    // path. An option that does not qualify stays among the arguments unchanged.
    const Case cases[] = {
        {"only the last argument",
         "/w\0\0/app\0--activation-id=a\0x"s,
         {"/w", {"/app", "--activation-id=a", "x"}, ""}},
        {"never the program path", "/w\0\0--activation-id=a"s, {"/w", {"--activation-id=a"}, ""}},
        {"an empty id is an argument",
         "/w\0\0/app\0--activation-id="s,
         {"/w", {"/app", "--activation-id="}, ""}},
        {"the last of two",
         "/w\0\0/app\0--activation-id=a\0--activation-id=b"s,
         {"/w", {"/app", "--activation-id=a"}, "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::parse_handover(c.message), c.parsed) << c.name;

    // An id that would break the message is left out.
    EXPECT_EQ(desktop::encode_handover("/w", arguments, "bad\xff"),
              desktop::encode_handover("/w", arguments));
    // A zero inside the id would split it into two arguments on reading, so the message is encoded
    // as if there were no id.
    EXPECT_EQ(desktop::encode_handover("/w", arguments, "a\0b"s), desktop::encode_handover("/w", arguments));
}

}  // namespace
