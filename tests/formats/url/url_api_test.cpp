// The URL API's setters and state overrides as the URL Pattern code uses them, the error
// texts users see, hosts, percent-encoding and origins.

#include "formats/url/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace formats::url {
namespace {

URL must_parse(std::string_view input) {
    auto url = parse(input);
    EXPECT_TRUE(url.has_value()) << input;
    return url.value_or(URL{});
}

enum class Setter { Protocol, Username, Password, Host, Hostname, Port, Pathname, Search, Hash };

struct SetterCase {
    std::string_view url;
    Setter setter;
    std::string_view value;
    std::string_view href;
};

constexpr SetterCase kSetterCases[] = {
    // protocol: special and non-special schemes do not swap; file needs a plain host.
    {"https://example.com/a", Setter::Protocol, "http", "http://example.com/a"},
    {"https://example.com:80/", Setter::Protocol, "http:", "http://example.com/"},
    {"https://example.com/", Setter::Protocol, "foo", "https://example.com/"},
    {"foo://example.com/", Setter::Protocol, "https", "foo://example.com/"},
    {"https://u@example.com/", Setter::Protocol, "file", "https://u@example.com/"},
    {"https://example.com/", Setter::Protocol, "1http", "https://example.com/"},
    {"https://example.com/", Setter::Protocol, "wss:ignored", "wss://example.com/"},
    // username and password: percent-encoded; refused without a host or for file.
    {"https://example.com/", Setter::Username, "a b:@", "https://a%20b%3A%40@example.com/"},
    {"https://example.com/", Setter::Password, "p/w", "https://:p%2Fw@example.com/"},
    {"file:///tmp", Setter::Username, "u", "file:///tmp"},
    {"mailto:x", Setter::Password, "p", "mailto:x"},
    {"sc:///p", Setter::Username, "u", "sc:///p"},
    // host and hostname: ports only through host; invalid hosts leave the URL as it is.
    {"https://example.com/p", Setter::Host, "other.org:8080", "https://other.org:8080/p"},
    {"https://example.com/p", Setter::Host, "other.org:443", "https://other.org/p"},
    {"https://example.com/p", Setter::Host, "", "https://example.com/p"},
    {"https://example.com/p", Setter::Host, "bad host", "https://example.com/p"},
    {"https://example.com/p", Setter::Host, "EXAMPLE.net/ignored", "https://example.net/p"},
    {"https://example.com/p", Setter::Hostname, "a.b:99", "https://example.com/p"},
    {"https://example.com/p", Setter::Hostname, "[::1]", "https://[::1]/p"},
    {"https://example.com/p", Setter::Hostname, "0x7f.1", "https://127.0.0.1/p"},
    {"foo://example.com/p", Setter::Hostname, "", "foo:///p"},
    {"file://host/p", Setter::Hostname, "localhost", "file:///p"},
    {"mailto:x", Setter::Host, "example.com", "mailto:x"},
    // port: the default port disappears; junk after digits is dropped; bad ports are ignored.
    {"https://example.com/", Setter::Port, "8443", "https://example.com:8443/"},
    {"https://example.com:8443/", Setter::Port, "443", "https://example.com/"},
    {"https://example.com:8443/", Setter::Port, "", "https://example.com/"},
    {"https://example.com/", Setter::Port, "12ab", "https://example.com:12/"},
    {"https://example.com/", Setter::Port, "ab", "https://example.com/"},
    {"https://example.com/", Setter::Port, "65536", "https://example.com/"},
    {"file:///tmp", Setter::Port, "1", "file:///tmp"},
    // pathname: dot segments and encoding; an opaque path stays.
    {"https://example.com/a/b", Setter::Pathname, "/x/../y z", "https://example.com/y%20z"},
    {"https://example.com/a", Setter::Pathname, "no-slash", "https://example.com/no-slash"},
    {"https://example.com/a", Setter::Pathname, "?#", "https://example.com/%3F%23"},
    {"foo://h/a", Setter::Pathname, "", "foo://h"},
    {"mailto:x", Setter::Pathname, "/y", "mailto:x"},
    // search and hash: leading marker optional; empty removes; encode sets per scheme.
    {"https://example.com/", Setter::Search, "?a=b c'", "https://example.com/?a=b%20c%27"},
    {"foo://h/", Setter::Search, "a'#", "foo://h/?a'%23"},
    {"https://example.com/?q", Setter::Search, "", "https://example.com/"},
    {"https://example.com/", Setter::Hash, "#f g", "https://example.com/#f%20g"},
    {"https://example.com/#f", Setter::Hash, "", "https://example.com/"},
    // A component between others: what comes before and after it stays as it was.
    {"https://u:p@a.com:81/x?q#f", Setter::Protocol, "wss", "wss://u:p@a.com:81/x?q#f"},
    {"https://u:p@a.com:81/x?q#f", Setter::Username, "name", "https://name:p@a.com:81/x?q#f"},
    {"https://u:p@a.com:81/x?q#f", Setter::Password, "", "https://u@a.com:81/x?q#f"},
    {"https://u:p@a.com:81/x?q#f", Setter::Host, "other.org", "https://u:p@other.org:81/x?q#f"},
    {"https://u:p@a.com:81/x?q#f", Setter::Port, "", "https://u:p@a.com/x?q#f"},
    {"https://u:p@a.com:81/x?q#f", Setter::Pathname, "/y/z", "https://u:p@a.com:81/y/z?q#f"},
    {"https://u:p@a.com:81/x?q#f", Setter::Search, "", "https://u:p@a.com:81/x#f"},
    {"https://u:p@a.com:81/x?q#f", Setter::Hash, "g", "https://u:p@a.com:81/x?q#g"},
    // A hostless path that starts with an empty segment keeps "/." until a host comes.
    {"sc:/a?q", Setter::Pathname, "//p", "sc:/.//p?q"},
    {"sc:/.//p?q", Setter::Host, "h", "sc://h//p?q"},
    // A space before the fragment was encoded, so no trailing space is left behind.
    {"data:space  #f", Setter::Hash, "", "data:space %20"},
    {"data:space  ?q", Setter::Search, "", "data:space %20"},
};

void PrintTo(const SetterCase& c, std::ostream* os) {
    *os << c.url << " <- " << c.value;
}

class Setters : public ::testing::TestWithParam<SetterCase> {};

TEST_P(Setters, ApplyLikeTheUrlApi) {
    const auto& c = GetParam();
    URL url = must_parse(c.url);
    switch (c.setter) {
        case Setter::Protocol:
            url.set_protocol(c.value);
            break;
        case Setter::Username:
            url.set_username(c.value);
            break;
        case Setter::Password:
            url.set_password(c.value);
            break;
        case Setter::Host:
            url.set_host(c.value);
            break;
        case Setter::Hostname:
            url.set_hostname(c.value);
            break;
        case Setter::Port:
            url.set_port(c.value);
            break;
        case Setter::Pathname:
            url.set_pathname(c.value);
            break;
        case Setter::Search:
            url.set_search(c.value);
            break;
        case Setter::Hash:
            url.set_hash(c.value);
            break;
    }
    EXPECT_EQ(url.href(), c.href) << c.url << " <- " << c.value;
    // Whatever a setter did, the result is still a URL that parses back to itself.
    auto again = parse(url.href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), url.href());
    // And the changed record reads its components where a fresh parse finds them.
    EXPECT_TRUE(*again == url) << "components out of place in " << url.href();
}

INSTANTIATE_TEST_SUITE_P(Table, Setters, ::testing::ValuesIn(kSetterCases));

TEST(StateOverride, ReportsFailureSeparatelyFromPlainReturn) {
    URL url;
    url.write_scheme("https");
    // A bad port is a failure; a port with junk after it stops quietly.
    EXPECT_EQ(basic_parse("99999", url, State::Port).error().text, "port-out-of-range");
    EXPECT_EQ(basic_parse("x", url, State::Port).error().text, "port-invalid");
    EXPECT_TRUE(basic_parse("81/path", url, State::Port).has_value());
    EXPECT_EQ(url.port(), 81);
    // A hostname with a port is refused when only a hostname is asked for.
    EXPECT_FALSE(basic_parse("a.com:1", url, State::Hostname).has_value());
    EXPECT_TRUE(basic_parse("a.com", url, State::Hostname).has_value());
    EXPECT_EQ(url.hostname(), "a.com");
    // Scheme start with a non-letter fails; special to non-special is a plain return.
    EXPECT_FALSE(basic_parse("1x:", url, State::SchemeStart).has_value());
    EXPECT_TRUE(basic_parse("foo:", url, State::SchemeStart).has_value());
    EXPECT_EQ(url.scheme(), "https");
}

TEST(StateOverride, RefusesStatesThatDoNotFitTheUrl) {
    // Path states need a list path, the opaque-path state an opaque one, relative states a
    // base; a wrong pairing is an error, not a crash.
    URL opaque = must_parse("mailto:x");
    EXPECT_EQ(basic_parse("/a", opaque, State::PathStart).error().text, "invalid-state-override");
    EXPECT_EQ(basic_parse("a", opaque, State::Authority).error().text, "invalid-state-override");
    EXPECT_EQ(opaque.href(), "mailto:x");
    URL hierarchical = must_parse("https://a.com/p");
    EXPECT_EQ(basic_parse("x", hierarchical, State::OpaquePath).error().text, "invalid-state-override");
    EXPECT_FALSE(basic_parse("x", hierarchical, State::Relative).has_value());
    EXPECT_FALSE(basic_parse("/x", hierarchical, State::RelativeSlash).has_value());
    EXPECT_EQ(hierarchical.href(), "https://a.com/p");
    // A hand-made special URL without a host has no tuple origin.
    URL bare;
    bare.write_scheme("https");
    EXPECT_EQ(serialize_origin(bare.origin()), "null");
}

struct ErrorCase {
    std::string_view input;
    std::string_view text;
};

constexpr ErrorCase kErrors[] = {
    {"", "missing-scheme-non-relative-URL"},
    {"example.com/x", "missing-scheme-non-relative-URL"},
    {"https://", "host-missing"},
    {"https://user@/x", "host-missing"},
    {"https://a:b@:80/", "host-missing"},
    {"https://example.com:65536/", "port-out-of-range"},
    {"https://example.com:8x/", "port-invalid"},
    {"foo://a b/", "host-invalid-code-point"},
    {"https://a%20b/", "domain-invalid-code-point"},
    {"https://exa<mple.com/", "domain-invalid-code-point"},
    {"https://\xE2\x80\x8D.example/", "domain-to-ASCII"},
    {"https://[::1/", "IPv6-unclosed"},
    {"https://[1:2:3:4:5:6:7:8:9]/", "IPv6-too-many-pieces"},
    {"https://[1::2::3]/", "IPv6-multiple-compression"},
    {"https://[:1]/", "IPv6-invalid-compression"},
    {"https://[1:2]/", "IPv6-too-few-pieces"},
    {"https://[g::]/", "IPv6-invalid-code-point"},
    {"https://[::1.2.3]/", "IPv4-in-IPv6-too-few-parts"},
    {"https://[::1.2.3.256]/", "IPv4-in-IPv6-out-of-range-part"},
    {"https://[::01.2.3.4]/", "IPv4-in-IPv6-invalid-code-point"},
    {"https://[1:2:3:4:5:6:7:1.2.3.4]/", "IPv4-in-IPv6-too-many-pieces"},
    {"https://1.2.3.4.5/", "IPv4-too-many-parts"},
    {"https://1.2.x.4/", "IPv4-non-numeric-part"},
    {"https://1.256.3.4/", "IPv4-out-of-range-part"},
    {"https://4294967296/", "IPv4-out-of-range-part"},
};

TEST(ParseErrors, NameWhatFailed) {
    for (const auto& c : kErrors) {
        auto url = parse(c.input);
        ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
        EXPECT_EQ(url.error().text, c.text) << c.input;
    }
}

TEST(Hosts, ParseAndSerialise) {
    EXPECT_EQ(serialize_host(*parse_host("0x7F.0.0.1", false)), "127.0.0.1");
    EXPECT_EQ(serialize_host(*parse_host("017700000001", false)), "127.0.0.1");
    EXPECT_EQ(serialize_host(*parse_host("1.2", false)), "1.0.0.2");
    EXPECT_EQ(serialize_host(*parse_host("[0:0:0:0:0:0:0:1]", false)), "[::1]");
    EXPECT_EQ(serialize_host(*parse_host("[1:0:0:2:0:0:0:3]", false)), "[1:0:0:2::3]");
    EXPECT_EQ(serialize_host(*parse_host("[1:0:2:0:3:0:4:0]", false)), "[1:0:2:0:3:0:4:0]");
    EXPECT_EQ(serialize_host(*parse_host("[::ffff:192.168.0.1]", false)), "[::ffff:c0a8:1]");
    EXPECT_EQ(serialize_host(*parse_host("B\xC3\xBC"
                                         "cher.de",
                                         false)),
              "xn--bcher-kva.de");
    EXPECT_EQ(*parse_host("a%20b", true), Host(OpaqueHost{"a%20b"}));
    EXPECT_EQ(*parse_host("\xC3\xBC", true), Host(OpaqueHost{"%C3%BC"}));
    EXPECT_EQ(*parse_host("", true), Host(EmptyHost{}));
    // A name that only looks numeric at the end must be a valid address.
    EXPECT_FALSE(parse_host("example.0x", false).has_value() &&
                 std::holds_alternative<Domain>(*parse_host("example.0x", false)));
    EXPECT_EQ(*parse_host("example.com.", false), Host(Domain{"example.com."}));
}

// A plain ASCII domain is lowered and checked eight bytes at a time, the last eight
// overlapping those before: a byte that needs lowering, one that is allowed but not a
// lowercase letter, digit, "-" or ".", one that is forbidden and a percent-encoded one, at
// every place of domains from one byte to two words and a tail.
TEST(Hosts, EveryPlaceOfTheEightByteSteps) {
    struct Case {
        std::string_view put;
        std::string_view becomes;  // empty: the host fails
    };
    constexpr Case kCases[] = {{"Q", "q"}, {"Z", "z"}, {"A", "a"},   {"_", "_"},   {"~", "~"}, {"/", ""},
                               {"^", ""},  {" ", ""},  {"\x7F", ""}, {"%41", "a"}, {"%", ""}};
    for (std::size_t length = 1; length <= 19; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const auto& [put, becomes] : kCases) {
                std::string input(length, 'x');
                input.replace(at, 1, put);
                const auto host = parse_host(input, false);
                if (becomes.empty()) {
                    EXPECT_FALSE(host.has_value()) << input;
                    continue;
                }
                std::string expected(length, 'x');
                expected.replace(at, 1, becomes);
                ASSERT_TRUE(host.has_value()) << input;
                EXPECT_TRUE(std::holds_alternative<Domain>(*host)) << input;
                EXPECT_EQ(serialize_host(*host), expected) << input;
            }
        }
    }
}

TEST(DomainToAscii, StrictModeChecksLengthsAndStd3) {
    EXPECT_EQ(*domain_to_ascii("Example.COM", Strictness::Lenient), "example.com");
    EXPECT_EQ(*domain_to_ascii("\xE2\x99\xA5.net", Strictness::Lenient), "xn--g6h.net");
    EXPECT_TRUE(domain_to_ascii("a_b.com", Strictness::Lenient).has_value());
    EXPECT_FALSE(domain_to_ascii("a_b.com", Strictness::Strict).has_value());
    EXPECT_FALSE(domain_to_ascii(std::string(64, 'a') + ".com", Strictness::Strict).has_value());
    EXPECT_TRUE(domain_to_ascii(std::string(64, 'a') + ".com", Strictness::Lenient).has_value());
    // An answer longer than the room ICU is first given, through the host parser too (and with
    // a percent-encoded letter, which goes through the decoding).
    std::string domain, ascii;
    for (int i = 0; i < 40; ++i) {
        domain += "\xC3\xBC.";
        ascii += "xn--tda.";
    }
    EXPECT_EQ(domain_to_ascii(domain + "com", Strictness::Lenient), ascii + "com");
    EXPECT_EQ(serialize_host(*parse_host(domain + "C%4Fm", false)), ascii + "com");
}

TEST(PercentEncoding, SetsDifferWhereTheStandardSaysSo) {
    const std::string all = " \"#$%&'+,/:;<=>?@[\\]^`{|}~!()";
    EXPECT_EQ(percent_encode(all, EncodeSet::C0Control), all);
    EXPECT_EQ(percent_encode(all, EncodeSet::Fragment), "%20%22#$%&'+,/:;%3C=%3E?@[\\]^%60{|}~!()");
    EXPECT_EQ(percent_encode(all, EncodeSet::Query), "%20%22%23$%&'+,/:;%3C=%3E?@[\\]^`{|}~!()");
    EXPECT_EQ(percent_encode(all, EncodeSet::SpecialQuery), "%20%22%23$%&%27+,/:;%3C=%3E?@[\\]^`{|}~!()");
    EXPECT_EQ(percent_encode(all, EncodeSet::Path), "%20%22%23$%&'+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~!()");
    EXPECT_EQ(percent_encode(all, EncodeSet::Userinfo),
              "%20%22%23$%&'+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!()");
    EXPECT_EQ(percent_encode(all, EncodeSet::Component),
              "%20%22%23%24%25%26'%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!()");
    EXPECT_EQ(percent_encode(all, EncodeSet::FormUrlencoded, Space::AsPlus),
              "+%22%23%24%25%26%27%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E%21%28%29");
    EXPECT_EQ(percent_encode("\x7F\xC3\xA9", EncodeSet::C0Control), "%7F%C3%A9");
    EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
    EXPECT_EQ(percent_decode("%C3%a9"), "\xC3\xA9");
}

// The query and fragment sets are encoded eight bytes at a time: every byte, at every place
// of two words and a tail, comes out as the set says, among bytes that stay.
TEST(PercentEncoding, EveryByteAtEveryPlaceOfTheEightByteSteps) {
    struct SetBytes {
        EncodeSet set;
        std::string_view extra;  // beyond C0 controls and the bytes from 0x7F
    };
    constexpr SetBytes kSets[] = {{EncodeSet::Query, " \"#<>"},
                                  {EncodeSet::SpecialQuery, " \"#<>'"},
                                  {EncodeSet::Fragment, " \"<>`"},
                                  {EncodeSet::Path, " \"#<>?^`{}"}};
    constexpr std::size_t kLength = 19;
    for (const auto& [set, extra] : kSets) {
        for (int byte = 0; byte < 256; ++byte) {
            const char c = static_cast<char>(byte);
            const bool encoded = byte < 0x20 || byte > 0x7E || extra.find(c) != std::string_view::npos;
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            for (std::size_t at = 0; at < kLength; ++at) {
                std::string input(kLength, 'a');
                input[at] = c;
                const std::string expected = input.substr(0, at) +
                                             (encoded ? std::string(hex) : std::string(1, c)) +
                                             input.substr(at + 1);
                ASSERT_EQ(percent_encode(input, set), expected)
                    << "byte " << byte << " at " << at << " in set " << static_cast<int>(set);
            }
        }
    }
}

TEST(Urlencoded, ParsesAndSerialisesLikeUrlSearchParams) {
    EXPECT_EQ(parse_urlencoded("a=1&&b=%20+c&=&d&e=x=y&%zz=%C3"),
              (NameValueList{
                  {"a", "1"}, {"b", "  c"}, {"", ""}, {"d", ""}, {"e", "x=y"}, {"%zz", "\xEF\xBF\xBD"}}));
    EXPECT_TRUE(parse_urlencoded("").empty());
    EXPECT_EQ(serialize_urlencoded({{"a b", "~*é"}, {"", "+&="}}), "a+b=%7E*%C3%A9&=%2B%26%3D");
}

TEST(Origins, TupleOpaqueAndBlob) {
    EXPECT_EQ(serialize_origin(must_parse("https://EXAMPLE.com:443/x").origin()), "https://example.com");
    EXPECT_EQ(serialize_origin(must_parse("http://[::1]:8080/").origin()), "http://[::1]:8080");
    EXPECT_EQ(serialize_origin(must_parse("blob:https://a.com:1/uuid").origin()), "https://a.com:1");
    EXPECT_EQ(serialize_origin(must_parse("blob:ftp://a.com/uuid").origin()), "null");
    EXPECT_EQ(serialize_origin(must_parse("file:///etc").origin()), "null");
    EXPECT_EQ(serialize_origin(must_parse("data:text/plain,x").origin()), "null");
    EXPECT_EQ(must_parse("https://a.com/").origin(), must_parse("https://a.com:443/other").origin());
}

// A path is read a segment per step, each segment's end handled where its run stops: the
// ends that matter are a slash (or a backslash in a special URL), a query, a fragment and the
// end of the input, after a plain segment, a dot segment and an empty one; and, for a setter,
// a "?" or "#" that belongs to the path.
TEST(Paths, SegmentsEndWhereTheirRunsStop) {
    struct Case {
        std::string_view input;
        std::string_view href;
    };
    constexpr Case kCases[] = {
        {"https://h/a/b/c", "https://h/a/b/c"},
        {"https://h/a//b///", "https://h/a//b///"},
        {"https://h/a\\b\\c?q", "https://h/a/b/c?q"},
        {"foo://h/a\\b/c", "foo://h/a\\b/c"},
        {"https://h/a/./b/../c/..", "https://h/a/"},
        {"https://h/a/b/..?q#f", "https://h/a/?q#f"},
        {"https://h/a/.#f", "https://h/a/#f"},
        {"https://h/a/%2E%2e/b/%2e", "https://h/b/"},
        {"https://h/x y/\xC3\xA9/?q", "https://h/x%20y/%C3%A9/?q"},
        {"https://h/a/?", "https://h/a/?"},
        {"https://h/a#/b/../c", "https://h/a#/b/../c"},
        {"file:///C|/a/../..", "file:///C:/"},
        {"other:/.//p/..", "other:/.//"},
        {"other:/a/..//p", "other:/.//p"},
    };
    for (const auto& [input, href] : kCases) EXPECT_EQ(must_parse(input).href(), href) << input;

    // Runs of every length up to two words and a tail, written whole or up to a byte to encode.
    for (std::size_t length = 0; length <= 19; ++length) {
        std::string run;
        for (std::size_t i = 0; i < length; ++i) run += static_cast<char>('a' + i);
        EXPECT_EQ(must_parse("https://h/" + run + "/" + run).href(), "https://h/" + run + "/" + run);
        EXPECT_EQ(must_parse("https://h/" + run + "?q").href(), "https://h/" + run + "?q");
        EXPECT_EQ(must_parse("https://h/" + run + " " + run + "/").href(),
                  "https://h/" + run + "%20" + run + "/");
    }

    URL url = must_parse("https://h/");
    url.set_pathname("/a?b/c#d/../e");
    EXPECT_EQ(url.href(), "https://h/a%3Fb/e");
}

TEST(Serialiser, ExcludesOnlyTheFragment) {
    URL url = must_parse("https://u:p@a.com:8/p?q#f");
    EXPECT_EQ(url.serialize(ExcludeFragment::Yes), "https://u:p@a.com:8/p?q");
    EXPECT_EQ(url.serialize(), "https://u:p@a.com:8/p?q#f");
    // A path starting with an empty segment and no host keeps "/." so it reparses the same.
    URL web = must_parse("web+demo:/.//not-a-host/");
    EXPECT_EQ(web.href(), "web+demo:/.//not-a-host/");
    EXPECT_EQ(web.pathname(), "//not-a-host/");
}

TEST(Input, IllFormedUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(must_parse("https://a.com/\xFF\xC3").pathname(), "/%EF%BF%BD%EF%BF%BD");
    EXPECT_EQ(must_parse("https://a.com/\xED\xA0\x80").pathname(), "/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(parse("https://\xFF.com/").has_value());
}

}  // namespace
}  // namespace formats::url
