/*
 * Turns calls from a page into messages, from two forms: a scheme request, with the command in its
 * URL and the rest in headers, and a JSON envelope that holds everything as fields. A scheme
 * request takes two steps: parse_scheme_head checks the headers and tells the body kind, which
 * parse_scheme_body then needs to decode the bytes. Checks run in a fixed order and the first that
 * fails decides the error, a status 500 failure for the scheme form and an Error for the envelope.
 * The invoke key is only extracted here, not compared with anything.
 */
#include "bridge/request.h"
#include "base/ascii.h"
#include "base/try.h"

#include "formats/url/url.h"
#include "formats/utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace bridge {
namespace {

// Admits tab and printable ASCII only, so line breaks and bytes from 0x80 up fail. An empty value
// passes.
bool header_bytes_valid(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
}

bool is_token_char(unsigned char c) {
    static constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
    return c > 0x20 && c < 0x7F && separators.find(static_cast<char>(c)) == std::string_view::npos;
}

// An empty text is no token; this is what refuses a media type like "/json" or a parameter without
// a name.
bool is_token(std::string_view text) {
    return !text.empty() &&
           std::ranges::all_of(text, [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

std::string_view trim(std::string_view text) {
    return base::trim(text, " \t");
}

using base::lower;

// A media type "type/subtype" with optional "; name=value" parameters, written back in its
// canonical form (lower-case type, subtype and parameter names); nothing when it is not one.
std::optional<std::string> parse_media_type(std::string_view text) {
    // Without parameters this is npos, and substr then takes the whole text as the essence.
    std::size_t semicolon = text.find(';');
    std::string_view essence = trim(text.substr(0, semicolon));
    std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view type = essence.substr(0, slash);
    std::string_view subtype = essence.substr(slash + 1);
    // Since "/" is no token character, a second slash, as in "a/b/c", is refused here too.
    if (!is_token(type) || !is_token(subtype)) return std::nullopt;
    std::string out = lower(type) + "/" + lower(subtype);
    // Each round drops the text through the last semicolon and looks for the next one in what is
    // left, so the position is always relative to the shortened text. "Application/JSON;
    // Charset=UTF-8" comes out as "application/json; charset=UTF-8"; the value keeps its case.
    while (semicolon != std::string_view::npos) {
        text.remove_prefix(semicolon + 1);
        semicolon = text.find(';');
        std::string_view parameter = trim(text.substr(0, semicolon));
        // A stray semicolon is tolerated: "a/b;;c=d" gives "a/b; c=d". The position has already
        // moved on, so continue cannot loop forever.
        if (parameter.empty()) continue;
        std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        std::string_view name = parameter.substr(0, equals);
        std::string_view value = parameter.substr(equals + 1);
        if (!is_token(name) || value.empty()) return std::nullopt;
        if (value.front() == '"') {
            // The size check keeps a lone quote from counting as both the opening and the closing
            // one.
            if (value.size() < 2 || value.back() != '"') return std::nullopt;
        } else if (!is_token(value)) {
            return std::nullopt;
        }
        out += "; " + lower(name) + "=" + std::string(value);
    }
    return out;
}

SchemeFailure failure(std::string text) {
    return SchemeFailure{500, std::move(text)};
}

// A header that must be there, printable, and (for the ids) a decimal 32-bit number.
std::expected<std::string_view, SchemeFailure> required_header(const platform::Headers& headers,
                                                               std::string_view name,
                                                               std::string_view missing,
                                                               std::string_view not_string) {
    auto value = find_header(headers, name);
    if (!value) return std::unexpected(failure(std::string(missing)));
    if (!header_bytes_valid(*value)) return std::unexpected(failure(std::string(not_string)));
    return *value;
}

// Tells three failures apart by message: header absent, value not printable, value not a 32-bit
// decimal number.
std::expected<std::uint32_t, SchemeFailure> id_header(const platform::Headers& headers, std::string_view name,
                                                      std::string_view word) {
    const std::string prefix = "Corvane " + std::string(word) + " header value must be a ";
    auto value =
        TRY(required_header(headers, name, "missing " + std::string(name) + " header", prefix + "string"));
    auto number = parse_u32(value);
    if (!number) return std::unexpected(failure(prefix + "numeric string"));
    return *number;
}

}  // namespace

// Names compare without regard to ASCII case, and the first of several equal headers wins. The
// view points into the headers, which must outlive it.
std::optional<std::string_view> find_header(const platform::Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (base::ascii_iequal(key, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

// One leading plus is accepted, so "+7" is 7, while "", "+", "++7" and "-7" give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text is all digits by now, so what can still fail is the range: 4294967295 passes and
    // 4294967296 does not.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::expected<SchemeHead, SchemeFailure> parse_scheme_head(const platform::SchemeRequest& request) {
    SchemeHead head;
    Message& message = head.message;

    // 1. The command: the path without its "/", percent-decoded, as UTF-8 with replacement.
    std::string_view path = request.url;
    if (auto scheme_end = path.find("://"); scheme_end != std::string_view::npos) {
        path.remove_prefix(scheme_end + 3);
        auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    // The query and fragment are cut before decoding, so an encoded "%3F" stays in the command as
    // a question mark instead of ending it.
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    message.command = formats::utf8_lossy(formats::url::percent_decode(path));

    // 2. Content type.
    std::string content_type = "application/octet-stream";
    // A missing or unprintable value falls back to plain bytes, but a printable one that is no
    // media type is an error.
    if (auto value = find_header(request.headers, "Content-Type"); value && header_bytes_valid(*value)) {
        auto parsed = parse_media_type(*value);
        if (!parsed) return std::unexpected(failure("unknown content type"));
        content_type = *parsed;
    }

    // 3. Invoke key.
    message.invoke_key =
        TRY(required_header(request.headers, kInvokeKeyHeader, "missing Corvane-Invoke-Key header",
                            "Corvane invoke key header value must be a string"));

    // 4. Origin.
    auto origin = TRY(required_header(request.headers, "Origin", "missing Origin header",
                                      "Origin header value must be a string"));
    // The parse serves only as a check; the message keeps the header's own text.
    if (!formats::url::parse(origin)) return std::unexpected(failure("Origin header is not a valid URL"));
    message.origin = origin;

    // 5, 6. Callback and error ids.
    message.callback = TRY(id_header(request.headers, kCallbackHeader, "callback"));
    message.error = TRY(id_header(request.headers, kErrorHeader, "error"));

    // 7, first half: what the body is, before it is read.
    if (content_type == "application/octet-stream") {
        head.body_kind = BodyKind::Bytes;
    } else if (content_type == "application/json") {
        head.body_kind = BodyKind::Json;
    } else {
        // parse_media_type has lower-cased the type, so "Application/JSON" is matched above and
        // does not end up here.
        return std::unexpected(failure("content type " + content_type + " is not implemented"));
    }
    return head;
}

std::expected<app::Body, SchemeFailure> parse_scheme_body(BodyKind kind, std::string bytes) {
    if (kind == BodyKind::Bytes) return app::Body(std::move(bytes));
    // The parser would throw on an empty text, so a JSON call without a body counts as one with an
    // empty object.
    if (bytes.empty()) return app::Body(nlohmann::json::object());
    try {
        return app::Body(nlohmann::json::parse(bytes));
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(failure(error.what()));
    }
}

std::expected<Message, Error> parse_envelope(std::string_view text) {
    nlohmann::json envelope;
    try {
        envelope = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(Error::envelope(error.what()));
    }
    if (!envelope.is_object()) return std::unexpected(Error::envelope("invalid type: expected an object"));
    // Null means the field is absent. A field holding JSON null still gives a pointer, so a null
    // payload is accepted while a missing one is an error.
    auto field = [&](const char* name) -> const nlohmann::json* {
        auto found = envelope.find(name);
        return found == envelope.end() ? nullptr : &*found;
    };
    auto id = [&](const char* name) -> std::expected<std::uint32_t, Error> {
        const auto* value = field(name);
        if (!value) return std::unexpected(Error::missing_field(name));
        // Negative and fractional numbers are not stored as unsigned and fail the first test.
        // Reading 64 bits lets 4294967296 be refused, where a direct cast to 32 bits would turn it
        // into 0.
        if (!value->is_number_unsigned() || value->get<std::uint64_t>() > 0xFFFFFFFFu) {
            return std::unexpected(Error::envelope("invalid value for `" + std::string(name) +
                                                   "`: expected a 32-bit unsigned integer"));
        }
        return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    };

    Message message;
    const auto* cmd = field("cmd");
    if (!cmd) return std::unexpected(Error::missing_field("cmd"));
    if (!cmd->is_string())
        return std::unexpected(Error::envelope("invalid type for `cmd`: expected a string"));
    message.command = cmd->get<std::string>();
    message.callback = TRY(id("callback"));
    message.error = TRY(id("error"));
    const auto* payload = field("payload");
    if (!payload) return std::unexpected(Error::missing_field("payload"));
    message.body = *payload;
    const auto* key = field("__CORVANE_INVOKE_KEY__");
    if (!key) return std::unexpected(Error::missing_field("__CORVANE_INVOKE_KEY__"));
    if (!key->is_string())
        return std::unexpected(
            Error::envelope("invalid type for `__CORVANE_INVOKE_KEY__`: expected a string"));
    message.invoke_key = key->get<std::string>();

    // Options that are absent or null mean the same: the message gets no headers.
    if (const auto* options = field("options"); options && !options->is_null()) {
        if (!options->is_object())
            return std::unexpected(Error::envelope("invalid type for `options`: expected an object"));
        // Only the type is checked; the flag's value is not put into the message.
        if (auto blocked = options->find("customProtocolIpcBlocked");
            blocked != options->end() && !blocked->is_null() && !blocked->is_boolean()) {
            return std::unexpected(
                Error::envelope("invalid type for `customProtocolIpcBlocked`: expected a boolean"));
        }
        if (auto headers = options->find("headers"); headers != options->end() && !headers->is_null()) {
            if (!headers->is_object())
                return std::unexpected(Error::envelope("invalid type for `headers`: expected an object"));
            for (const auto& [name, value] : headers->items()) {
                // A value that is not a string is written out as JSON so that the error below can
                // show it.
                const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
                if (!value.is_string() || !is_token(name) || !std::ranges::all_of(shown, [](char c) {
                        // Wider than header_bytes_valid: bytes from 0x80 up pass, so UTF-8 text is
                        // accepted. That depends on the unsigned cast, since a signed char would
                        // be negative there and fail the comparison.
                        auto byte = static_cast<unsigned char>(c);
                        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
                    })) {
                    return std::unexpected(Error::envelope("invalid header `" + name + "` `" + shown + "`"));
                }
                message.headers.emplace_back(name, shown);
            }
        }
    }
    // The envelope is not asked for an origin, so that member is still as constructed.
    return message;
}

}  // namespace bridge
