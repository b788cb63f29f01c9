/*
 * Tests the minisign key and signature parsers, the verification that joins them, and the strict
 * base64 codec. Fixture files supply real keys and signatures for the cases that verify, while
 * line_of builds base64 lines with chosen algorithm bytes and sizes for the parsers' edge cases.
 * verify_texts runs the whole path from two texts and some data to a verdict, passing on the error
 * of the first step that fails. The expected errors are compared by text.
 */
#include "formats/minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/base64.h"

namespace formats::minisign {
namespace {

// Fixtures made by the minisign tool with throwaway keys (minisign -G -W): key.pub, and
// signatures of package.bin by that key (legacy -l and prehashed), by another key, and the
// prehashed one with its trusted comment edited afterwards.
std::string fixture(std::string_view name) {
    std::string path = TANDEMORA_SOURCE_DIR;
    path += "/tests/formats/minisign/";
    path += name;
    // Binary mode keeps every byte and line break as stored; a signature covers the exact bytes,
    // so any translation on reading would make verification fail.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that can't be opened has its fail bit set, so neither condition holds and the test
    // fails with the fixture's name. The check is not fatal: the caller goes on with an empty
    // string.
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    // Character iterators don't convert to uint8_t, so the braces select the iterator-range
    // constructor rather than a two-element list. A char such as '\xFF' becomes 255, whether or
    // not char is signed.
    return {text.begin(), text.end()};
}

// The key is parsed before the signature, so when both texts are malformed the key's error is the
// one returned.
std::expected<void, Error> verify_texts(std::string_view key_text, std::string_view signature_text,
                                        std::string_view data) {
    auto key = parse_public_key(key_text);
    if (!key) return std::unexpected(key.error());
    auto signature = parse_signature(signature_text);
    if (!signature) return std::unexpected(signature.error());
    auto bytes = bytes_of(data);
    return verify(*key, *signature, bytes);
}

TEST(Minisign, VerifiesSignaturesOfTheMinisignTool) {
    struct Case {
        std::string_view signature_file;
        // The optional keeps "no data given" apart from empty data, which the last row needs to
        // check a signature against zero bytes.
        std::optional<std::string_view> data;  // none: the package itself
        std::optional<std::string_view> error;
    };
    const std::string package = fixture("package.bin");
    // Each failing row departs from a valid set in one respect: the signing key, the trusted
    // comment or the data. A foreign key has its own error; an altered comment or altered data
    // gives the general verification failure.
    const Case cases[] = {
        {"legacy.minisig", std::nullopt, std::nullopt},
        {"prehashed.minisig", std::nullopt, std::nullopt},
        {"other_key.minisig", std::nullopt, kDifferentKey},
        {"edited_comment.minisig", std::nullopt, kVerificationFailed},
        {"legacy.minisig", "Tandemora test package?\n", kVerificationFailed},
        {"prehashed.minisig", "", kVerificationFailed},
    };
    for (const auto& c : cases) {
        std::string_view data = c.data ? *c.data : std::string_view(package);
        SCOPED_TRACE(std::string(c.signature_file) + " over \"" + std::string(data) + "\"");
        // The strings returned by fixture are temporaries that live until the end of this
        // statement, long enough for the views taken of them inside verify_texts.
        auto result = verify_texts(fixture("key.pub"), fixture(c.signature_file), data);
        if (c.error) {
            // Stops the test if verification succeeded, because reading error() from a result that
            // holds a value is undefined behaviour.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().text, *c.error);
        } else {
            EXPECT_TRUE(result.has_value()) << result.error().text;
        }
    }
}

TEST(Minisign, ReadsTheFieldsOfBothAlgorithms) {
    auto key = parse_public_key(fixture("key.pub"));
    ASSERT_TRUE(key.has_value());
    auto legacy = parse_signature(fixture("legacy.minisig"));
    auto prehashed = parse_signature(fixture("prehashed.minisig"));
    ASSERT_TRUE(legacy.has_value());
    ASSERT_TRUE(prehashed.has_value());
    EXPECT_EQ(legacy->algorithm, Algorithm::Legacy);
    EXPECT_EQ(prehashed->algorithm, Algorithm::Prehashed);
    // The key ID is what ties a signature to its key, so both parsers must read it to the same
    // value.
    EXPECT_EQ(legacy->key_id, key->key_id);
    // The parsed comment comes without the "trusted comment: " prefix that the signature file's
    // line carries.
    EXPECT_EQ(prehashed->trusted_comment, "file:package.bin");
}

TEST(Minisign, AcceptsCarriageReturnLineBreaksAndIgnoresLaterLines) {
    std::string key = fixture("key.pub");
    std::string signature = fixture("prehashed.minisig");
    // Puts a carriage return before each line feed, so "a\nb\n" becomes "a\r\nb\r\n".
    auto crlf = [](std::string text) {
        std::string out;
        for (char c : text) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    };
    EXPECT_TRUE(verify_texts(crlf(key), crlf(signature), fixture("package.bin")).has_value());
    // This relies on both fixtures ending in a line break; otherwise the added words would run
    // into the last base64 line instead of forming a line of their own.
    EXPECT_TRUE(verify_texts(key + "more\n", signature + "fifth line\n", fixture("package.bin")).has_value());
}

// A signature line of 74 bytes or a key line of 42 with chosen algorithm bytes.
std::string line_of(std::string_view algorithm, std::size_t size) {
    // The algorithm overwrites the first bytes without changing the length: line_of("Ed", 42)
    // encodes "Ed" and 40 bytes of 0x01, giving 56 base64 characters. The filler is no real key or
    // signature, so these lines suit parsing tests and not verification.
    std::string raw(size, '\x01');
    raw.replace(0, algorithm.size(), algorithm);
    return encode_base64(raw);
}

TEST(Minisign, ReportsMalformedKeys) {
    struct Case {
        std::string name;
        std::string text;
        std::string_view error;
    };
    // The 41 and 43 byte rows sit on either side of the one accepted size, 42. The algorithm rows
    // change the first letter, the second letter and the letter case, so a check of just one byte
    // would let a row through.
    const Case cases[] = {
        {"one line", "untrusted comment: x\n", kInvalidEncoding},
        {"empty", "", kInvalidEncoding},
        {"not base64", "untrusted comment: x\nRWS!!!\n", kInvalidEncoding},
        {"41 bytes", "c\n" + line_of("Ed", 41) + "\n", kInvalidEncoding},
        {"43 bytes", "c\n" + line_of("Ed", 43) + "\n", kInvalidEncoding},
        {"space after the line", "c\n" + line_of("Ed", 42) + " \n", kInvalidEncoding},
        {"algorithm Xd", "c\n" + line_of("Xd", 42) + "\n", kUnsupportedAlgorithm},
        {"algorithm Ex", "c\n" + line_of("Ex", 42) + "\n", kUnsupportedAlgorithm},
        {"algorithm eD", "c\n" + line_of("eD", 42) + "\n", kUnsupportedAlgorithm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = parse_public_key(c.text);
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().text, c.error);
    }
    // Both spellings are accepted for a key, and these texts also show that the second line needs
    // no line break after it.
    for (std::string_view algorithm : {"Ed", "ED"}) {
        EXPECT_TRUE(parse_public_key("c\n" + line_of(algorithm, 42)).has_value()) << algorithm;
    }
}

TEST(Minisign, ReportsMalformedSignatures) {
    const std::string good_line = line_of("ED", 74);
    const std::string global = encode_base64(std::string(64, '\x02'));
    struct Case {
        std::string name;
        std::string text;
        std::string_view error;
    };
    // Rows reuse the good signature and global lines wherever they can, so that a single defect
    // explains each error. Sizes are tried one byte short: 73 instead of 74, and 63 instead of 64.
    const Case cases[] = {
        {"three lines", "c\n" + good_line + "\ntrusted comment: x\n", kInvalidEncoding},
        {"73 bytes", "c\n" + line_of("ED", 73) + "\ntrusted comment: x\n" + global, kInvalidEncoding},
        {"no prefix", "c\n" + good_line + "\ntrusted: x\n" + global, kInvalidEncoding},
        {"prefix without its space", "c\n" + good_line + "\ntrusted comment:\n" + global, kInvalidEncoding},
        {"global of 63 bytes",
         "c\n" + good_line + "\ntrusted comment: x\n" + encode_base64(std::string(63, 'a')),
         kInvalidEncoding},
        {"global not base64", "c\n" + good_line + "\ntrusted comment: x\n#", kInvalidEncoding},
        {"algorithm Ex", "c\n" + line_of("Ex", 74) + "\ntrusted comment: x\n" + global,
         kUnsupportedAlgorithm},
        {"algorithm eD", "c\n" + line_of("eD", 74) + "\ntrusted comment: x\n" + global,
         kUnsupportedAlgorithm},
        {"algorithm XD", "c\n" + line_of("XD", 74) + "\ntrusted comment: x\n" + global,
         kUnsupportedAlgorithm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto signature = parse_signature(c.text);
        ASSERT_FALSE(signature.has_value());
        EXPECT_EQ(signature.error().text, c.error);
    }
    // An empty trusted comment is valid as long as the prefix keeps its final space, unlike the
    // row above where that space is missing.
    auto empty_comment = parse_signature("c\n" + good_line + "\ntrusted comment: \n" + global);
    ASSERT_TRUE(empty_comment.has_value());
    EXPECT_EQ(empty_comment->trusted_comment, "");
}

TEST(Base64, DecodesStrictlyAndRoundTrips) {
    EXPECT_EQ(decode_base64("VGFuZGVtb3Jh"), bytes_of("Tandemora"));
    EXPECT_EQ(decode_base64("YQ=="), bytes_of("a"));
    EXPECT_EQ(decode_base64(""), bytes_of(""));
    EXPECT_EQ(encode_base64("Tandemora!"), "VGFuZGVtb3JhIQ==");
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // The offset names the first character that can't be accepted, or the text's length if it ends
    // too soon: "YQ" stops at 2 for want of padding, and "untrusted comment: x" at 9, the space
    // after nine letters. Text after padding and the URL-safe "_" are refused too.
    const Case cases[] = {
        {"YQ", "Invalid base64 text at offset 2"},
        {"YQ=", "Invalid base64 text at offset 3"},
        {"Y Q==", "Invalid base64 text at offset 1"},
        {"YQ==YQ==", "Invalid base64 text at offset 4"},
        {"untrusted comment: x", "Invalid base64 text at offset 9"},
        {"YW_i", "Invalid base64 text at offset 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto bytes = decode_base64(c.text);
        ASSERT_FALSE(bytes.has_value());
        EXPECT_EQ(bytes.error().text, c.error);
    }
}

}  // namespace
}  // namespace formats::minisign
