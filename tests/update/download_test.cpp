/*
 * Tests the package download from its helpers up to the whole transfer: reading the announced
 * length, naming a status, verifying a signature, and then download_package() against the loopback
 * server. The signature tests use minisign files from the source tree, and the key rotation test
 * adds a key made at run time. The transfer tests sign bytes of their choice and compare them with
 * what a server path delivers, so a match or a mismatch is set up by choosing the two. Failures
 * are told apart by their text and, in two of the tests, by their kind as well.
 */
#include "update/download.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <fstream>
#include <sstream>

#include "formats/base64.h"
#include "server_fixture.h"
#include "update_fixtures.h"

namespace update {
namespace {

TEST(Download, ReadsTheAnnouncedLength) {
    struct Case {
        std::optional<std::string_view> value;
        std::optional<std::uint64_t> length;
    };
    // A single leading plus is accepted; signs alone, spaces and other characters are not. The
    // largest 64-bit value still fits, and one more gives no length instead of wrapping to 0. A
    // malformed header thus counts the same as an absent one.
    const Case cases[] = {
        {"42", 42},
        {"+42", 42},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"12x", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"\t1", std::nullopt},
        {"1\xc3\xa9", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string(*c.value) : "(absent)");
        EXPECT_EQ(announced_length(c.value), c.length);
    }
}

TEST(Download, NamesStatusesWithTheirReasonPhrase) {
    EXPECT_EQ(status_line(404), "404 Not Found");
    EXPECT_EQ(status_line(500), "500 Internal Server Error");
    // A code without a known reason phrase still gets a full line.
    EXPECT_EQ(status_line(599), "599 <unknown status code>");
    // The error adds the sentence and the backquotes around the line that status_line() returns.
    EXPECT_EQ(UpdateError::download_status(status_line(404)).text,
              "`Download request failed with status: 404 Not Found`");
}

// Reads in binary mode because signatures cover exact bytes. A file that cannot be opened gives an
// empty string, so a wrong path shows up as a failed verification and not as a read error.
std::string fixture(std::string_view name) {
    std::ifstream in(std::string(TANDEMORA_SOURCE_DIR) + "/tests/formats/minisign/" + std::string(name),
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Download, VerifiesWithTheUpdatersTextsAndKinds) {
    // minisign-tool fixtures: key.pub signed package.bin (legacy and prehashed); other_key is
    // another key's signature; edited_comment has its trusted comment changed.
    const std::string package_text = fixture("package.bin");
    const std::vector<std::uint8_t> package(package_text.begin(), package_text.end());
    // Keys and signatures are passed as the base64 of a whole minisign file, not as the file's own
    // text.
    const std::string key = formats::encode_base64(fixture("key.pub"));
    auto signature = [](std::string_view file) { return formats::encode_base64(fixture(file)); };
    // The byte 0xff does not occur in UTF-8, so this passes the base64 step and fails at the next
    // one.
    const std::string not_utf8 = formats::encode_base64("\xff\xfe");
    struct Case {
        std::string name;
        std::string signature;
        std::string key;
        std::optional<UpdateErrorKind> kind;
        std::string text;
    };
    // The cases fail at successive layers: the outer base64, UTF-8, the minisign layout, then the
    // key and the signature itself. Offsets count from 0: in "RWS!" the bad character is at 3, and
    // in raw minisign text it is the space after "untrusted", at 9. A bad key is reported with the
    // same "The signature ..." text as a bad signature, and the text quotes the base64 given.
    const Case cases[] = {
        {"legacy", signature("legacy.minisig"), key, std::nullopt, ""},
        {"prehashed", signature("prehashed.minisig"), key, std::nullopt, ""},
        {"another key", signature("other_key.minisig"), key, UpdateErrorKind::SignatureCheck,
         "The signature was created with a different key than the one provided"},
        {"edited trusted comment", signature("edited_comment.minisig"), key, UpdateErrorKind::SignatureCheck,
         "The signature verification failed"},
        {"raw minisign text instead of base64", fixture("prehashed.minisig"), key, UpdateErrorKind::Base64,
         "Invalid base64 text at offset 9"},
        {"key not base64", signature("prehashed.minisig"), "RWS!", UpdateErrorKind::Base64,
         "Invalid base64 text at offset 3"},
        {"key not UTF-8", signature("prehashed.minisig"), not_utf8, UpdateErrorKind::SignatureText,
         "The signature " + not_utf8 +
             " could not be decoded, please check if it is a valid base64 string. The signature must be the "
             "contents "
             "of the signature file made when the release was packaged, as a string."},
        {"signature not UTF-8", not_utf8, key, UpdateErrorKind::SignatureText,
         "The signature " + not_utf8 +
             " could not be decoded, please check if it is a valid base64 string. The signature must be the "
             "contents "
             "of the signature file made when the release was packaged, as a string."},
        {"signature of one line", formats::encode_base64("untrusted comment: x\n"), key,
         UpdateErrorKind::SignatureCheck, "Invalid encoding in minisign data"},
        {"key of one line", signature("prehashed.minisig"), formats::encode_base64("untrusted comment: x"),
         UpdateErrorKind::SignatureCheck, "Invalid encoding in minisign data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verify_package_signature(package, c.signature, c.key);
        // No kind means that the signature must verify.
        if (!c.kind) {
            EXPECT_TRUE(result.has_value()) << result.error().text;
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, *c.kind);
        EXPECT_EQ(result.error().text, c.text);
    }
}

class DownloadPackage : public test::ServerTest {
  protected:
    // The signature covers `signed_bytes`, whatever the server sends for `path`, so a caller
    // decides whether the two agree.
    AvailableUpdate update_for(const std::string& path, const std::vector<std::uint8_t>& signed_bytes) {
        AvailableUpdate update;
        update.package_url = server->url(path);
        update.signature_text = key.sign_base64(signed_bytes);
        update.public_keys = {key.public_key_base64()};
        return update;
    }
    test::SigningKey key;
};

// During a key rotation the program trusts two keys: a package verifies under whichever of them
// signed it, in either order; a key it does not trust still fails with the key-id text.
TEST(Download, VerifiesWithTheTrustedKeyTheSignatureNames) {
    const std::string package_text = fixture("package.bin");
    const std::vector<std::uint8_t> package(package_text.begin(), package_text.end());
    const std::string key = formats::encode_base64(fixture("key.pub"));
    const std::string signature = formats::encode_base64(fixture("prehashed.minisig"));
    // Made for this run, so its key id differs from the one in the key.pub fixture.
    test::SigningKey next;
    ASSERT_TRUE(next.valid());
    const std::string next_signature = next.sign_base64(package);
    struct Case {
        std::string name;
        std::string signature;
        std::vector<std::string> keys;
        bool verifies;
    };
    // The first two cases differ just in the order of the list, which must not matter. The last
    // has a correct signature for the package, but its key is not in the list.
    const Case cases[] = {
        {"the old key, listed first", signature, {key, next.public_key_base64()}, true},
        {"the old key, listed last", signature, {next.public_key_base64(), key}, true},
        {"the next key, listed last", next_signature, {key, next.public_key_base64()}, true},
        {"the next key, not trusted", next_signature, {key}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verify_package_signature(package, c.signature, c.keys);
        if (c.verifies) {
            EXPECT_TRUE(result.has_value()) << result.error().text;
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text,
                  "The signature was created with a different key than the one provided");
    }
}
TEST_F(DownloadPackage, ReturnsVerifiedBytesAndCallsTheHooks) {
    ASSERT_TRUE(key.valid());
    std::vector<std::uint8_t> package(300000, 'x');  // what /bytes?n=300000 serves
    auto update = update_for("/bytes?n=300000", package);
    std::size_t chunks = 0, bytes = 0, finished = 0;
    std::optional<std::uint64_t> total;
    DownloadHooks hooks{[&](std::size_t length, std::optional<std::uint64_t> announced) {
                            ++chunks;
                            bytes += length;
                            total = announced;
                            // No chunk may be reported after the finish hook has run.
                            EXPECT_EQ(finished, 0u);
                        },
                        [&] { ++finished; }};
    auto result = await(download_package(update, client, hooks));
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_TRUE(std::ranges::equal(*result, package));
    // The body has to arrive in several pieces, or the sum below would prove little about the
    // hook.
    EXPECT_GT(chunks, 1u);
    EXPECT_EQ(bytes, package.size());
    EXPECT_EQ(total, 300000u);
    EXPECT_EQ(finished, 1u);

    // Without Content-Length, no total is reported.
    finished = 0;
    // The same hooks are used again. `finished` had to go back to 0 because the chunk hook insists
    // on it, and `total` still holds 300000 until a chunk of this download overwrites it with no
    // value.
    auto chunked = await(download_package(update_for("/bytes?n=300000&chunked", package), client, hooks));
    ASSERT_TRUE(chunked.has_value()) << chunked.error().text;
    EXPECT_EQ(total, std::nullopt);
}

TEST_F(DownloadPackage, ReportsEachFailureWithItsKind) {
    ASSERT_TRUE(key.valid());
    // The server's /bytes path sends `x`, so ten `y` make the "other bytes" case differ in content
    // and not in length.
    std::vector<std::uint8_t> other(10, 'y');
    struct Case {
        std::string name;
        std::string path;
        UpdateErrorKind kind;
        std::string text;
    };
    // An empty body is not a download error: it goes on to the signature check and fails there.
    // For the redirect just the kind is compared, so its text is left empty.
    const Case cases[] = {
        {"404", "/status/404", UpdateErrorKind::DownloadStatus,
         "`Download request failed with status: 404 Not Found`"},
        {"503", "/status/503", UpdateErrorKind::DownloadStatus,
         "`Download request failed with status: 503 Service Unavailable`"},
        {"empty body", "/bytes?n=0", UpdateErrorKind::SignatureCheck, "The signature verification failed"},
        {"other bytes", "/bytes?n=10", UpdateErrorKind::SignatureCheck, "The signature verification failed"},
        {"redirect to http", "/redirect?to=http://127.0.0.1:1/p", UpdateErrorKind::Http, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool finished = false;
        // The chunk hook is null here, and the "other bytes" case does receive a body, so the
        // download has to cope with a missing hook.
        auto result =
            await(download_package(update_for(c.path, other), client, {nullptr, [&] { finished = true; }}));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(result.error().text, c.text);
        }
        // The finish hook runs once the body is complete and before the signature is checked. It
        // has therefore run in the two signature cases, but not after a bad status or the refused
        // redirect.
        EXPECT_EQ(finished, c.kind == UpdateErrorKind::SignatureCheck);
    }
}

}  // namespace
}  // namespace update
