// The page bridge's readers of page input: the head of an `ipc` scheme request (URL and
// headers), its body, the envelope of a script message, and argument decoding. Whatever the
// input, each answers a value or an error text; every failure text of the scheme is one of its
// fixed sentences or a parser's message, and a parsed envelope's ids fit 32 bits.

#include "app/args.h"
#include "bridge/events.h"
#include "bridge/request.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Splits on '\n': first line the URL, then "name: value" headers, then after an empty line the
// body.
platform::SchemeRequest request_of(std::string_view input, std::string& body) {
    platform::SchemeRequest request;
    request.method = "POST";
    std::size_t line_end = input.find('\n');
    request.url = std::string(input.substr(0, line_end));
    input = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
    while (!input.empty()) {
        line_end = input.find('\n');
        std::string_view line = input.substr(0, line_end);
        input = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    }
    body = std::string(input);
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    std::string body;
    auto request = request_of(input, body);
    if (auto head = bridge::parse_scheme_head(request)) {
        auto parsed = bridge::parse_scheme_body(head->body_kind, body);
        if (!parsed && parsed.error().status != 500) std::abort();
    } else if (head.error().status != 500 || head.error().text.empty()) {
        std::abort();
    }

    if (auto message = bridge::parse_envelope(input)) {
        app::Args args(message->command, message->body);
        (void)args.get<std::string>("event", app::decode_string);
        (void)args.get<std::uint32_t>("event_id", app::decode_u32);
        (void)args.get_optional<bool>("flag", app::decode_bool);
        if (auto target = args.optional_value("target"); target && *target) {
            if (auto decoded = bridge::EventTarget::from_json(**target))
                (void)app::to_json_text(decoded->to_json());
        }
    }
    (void)bridge::valid_event_name(input);
    return 0;
}
