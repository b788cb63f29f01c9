/*
 * Fetches an update package over HTTP into memory and returns it only when its minisign signature
 * holds against a configured release key. download_package gathers the body through two handlers
 * that share one state object, reports progress through the caller's hooks, then hands the buffer
 * to verify_package_signature. Keys and signature arrive as base64 text, so they are decoded and
 * parsed before the key named by the signature is picked for the check.
 */
#include "update/download.h"
#include "base/try.h"

#include <charconv>
#include <memory>

#include "formats/base64.h"
#include "formats/minisign.h"
#include "formats/utf8.h"

namespace update {

namespace {

struct Reason {
    long code;
    std::string_view phrase;
};

// https://www.iana.org/assignments/http-status-codes
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Base64 text → UTF-8 text (step 1 and step 3 of the verification).
std::expected<std::string, UpdateError> decode_text(std::string_view base64_text) {
    auto bytes = formats::decode_base64(base64_text);
    if (!bytes) return std::unexpected(UpdateError::base64(bytes.error().text));
    std::string text(bytes->begin(), bytes->end());
    // Text passes only if utf8_lossy leaves it unchanged, which turns a repairing conversion into
    // a check. The error carries the base64 input, not the decoded bytes.
    if (formats::utf8_lossy(text) != text) return std::unexpected(UpdateError::signature_text(base64_text));
    return text;
}

}  // namespace

std::optional<std::uint64_t> announced_length(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    for (char c : *value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
    }
    std::string_view digits = *value;
    // std::from_chars takes no plus sign, so one is removed by hand: "+1024" gives 1024, while
    // "++1024" fails at the digit check and a lone "+" at the empty one.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t length = 0;
    // Catches overflow: 18446744073709551615 is accepted, while one more is out of range and
    // announces nothing instead of a wrapped number.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return length;
}

// A linear search over the table. A code it lacks, such as 306, still gives a readable line: "306
// <unknown status code>".
std::string status_line(long status) {
    for (const auto& reason : kReasons)
        if (reason.code == status) return std::to_string(status) + " " + std::string(reason.phrase);
    return std::to_string(status) + " <unknown status code>";
}

asio::awaitable<std::expected<PackageBytes, UpdateError>> download_package(const AvailableUpdate& update,
                                                                           runtime::HttpClient& client,
                                                                           DownloadHooks hooks) {
    struct State {
        PackageBytes bytes;
        std::optional<std::uint64_t> total;
        DownloadHooks hooks;
    };
    // Shared rather than local because the handlers are moved into the client; each holds its own
    // reference, so the state outlives whichever of them or this coroutine ends first.
    auto state = std::make_shared<State>();
    state->hooks = std::move(hooks);
    runtime::HttpHandlers handlers{
        [state](const runtime::HttpResponseHead& head) {
            // Skipping keeps an error page's body out of the package and the progress events. The
            // handler cannot end the download itself, which is why the status is tested again
            // after send returns.
            if (head.status < 200 || head.status > 299) return runtime::BodyAction::Skip;
            // A hint for the progress total and the buffer size; whether the bytes are complete is
            // settled by the signature. A length above 2^30 still reaches on_chunk, but the buffer
            // then grows with the data received.
            state->total = announced_length(head.header("Content-Length"));
            // One buffer of the announced size, so the package is never held twice while growing.
            if (state->total && *state->total <= (std::uint64_t{1} << 30))
                state->bytes.reserve(static_cast<std::size_t>(*state->total));
            return runtime::BodyAction::Read;
        },
        [state](std::span<const std::uint8_t> chunk) {
            state->bytes.insert(state->bytes.end(), chunk.begin(), chunk.end());
            if (state->hooks.on_chunk) state->hooks.on_chunk(chunk.size(), state->total);
        },
    };
    // Named, not a temporary inside co_await (GCC 12 destroys those twice).
    runtime::HttpRequest request{update.package_url,
                                 request_headers(update.extra_headers, "application/octet-stream"),
                                 update.timeout};
    auto head = co_await client.send(std::move(request), std::move(handlers));
    if (!head) co_return std::unexpected(UpdateError::http(head.error().text));
    if (head->status < 200 || head->status > 299)
        co_return std::unexpected(UpdateError::download_status(status_line(head->status)));
    // Comes before verification, so a listener may see the download finish and the command still
    // fail on its signature.
    if (state->hooks.on_download_finished) state->hooks.on_download_finished();

    auto verified = verify_package_signature(state->bytes, update.signature_text, update.public_keys);
    if (!verified) co_return std::unexpected(verified.error());
    // The bytes are a member of the shared state, not a local, so without std::move the whole
    // package would be copied.
    co_return std::move(state->bytes);
}

std::expected<void, UpdateError> verify_package_signature(std::span<const std::uint8_t> package,
                                                          std::string_view signature_text,
                                                          std::string_view public_key_text) {
    const std::string key(public_key_text);
    return verify_package_signature(package, signature_text, std::span(&key, 1));
}

std::expected<void, UpdateError> verify_package_signature(std::span<const std::uint8_t> package,
                                                          std::string_view signature_text,
                                                          std::span<const std::string> public_key_texts) {
    namespace minisign = formats::minisign;
    // The keys are all parsed before one is chosen: a single malformed key fails the check even
    // when another would match.
    std::vector<minisign::PublicKey> keys;
    for (const auto& text : public_key_texts) {
        auto key_text = TRY(decode_text(text));
        auto key = minisign::parse_public_key(key_text);
        if (!key) return std::unexpected(UpdateError::signature_check(key.error().text));
        keys.push_back(*key);
    }
    // Must come before keys.front(), which is undefined on an empty vector.
    if (keys.empty()) return std::unexpected(UpdateError::signature_check("No release key is configured"));
    auto signature_file = TRY(decode_text(signature_text));
    auto signature = minisign::parse_signature(signature_file);
    if (!signature) return std::unexpected(UpdateError::signature_check(signature.error().text));
    // Starts at the first key so that an unknown id still reaches verify, which reports the
    // mismatch. With key ids A and B, a signature naming B moves the pointer to the second key;
    // one naming C leaves it on the first. The vector no longer grows, so the pointer stays valid.
    const minisign::PublicKey* key = &keys.front();
    for (const auto& candidate : keys) {
        if (candidate.key_id == signature->key_id) key = &candidate;
    }
    auto verified = minisign::verify(*key, *signature, package);
    if (!verified) return std::unexpected(UpdateError::signature_check(verified.error().text));
    return {};
}

}  // namespace update
