#pragma once

// Reading a command's arguments from its JSON body. A declared argument `event_id` is sent as
// the key "eventId"; an optional one that is absent or null is not given. Failures carry the
// texts the page sees.

#include "app/invocation.h"
#include "base/try.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The key a declared argument name is sent under: snake_case to camelCase.
std::string argument_key(std::string_view name);

class Args {
  public:
    Args(std::string_view command, const Body& body) : m_command(command), m_body(body) {}

    // The raw JSON value of an argument; nothing when absent or null.
    std::expected<std::optional<nlohmann::json>, std::string> optional_value(std::string_view name) const;
    std::expected<nlohmann::json, std::string> value(std::string_view name) const;

    // Typed reads; `decode` turns the JSON value into the type or gives the reason it cannot.
    template <typename T>
    using Decoder = std::function<std::expected<T, std::string>(const nlohmann::json&)>;

    template <typename T>
    std::expected<T, std::string> get(std::string_view name, const Decoder<T>& decode) const {
        auto raw = TRY(value(name));
        return decoded(name, decode(raw));
    }
    template <typename T>
    std::expected<std::optional<T>, std::string> get_optional(std::string_view name,
                                                              const Decoder<T>& decode) const {
        auto raw = TRY(optional_value(name));
        if (!raw) return std::optional<T>();
        auto result = TRY(decoded(name, decode(*raw)));
        return std::optional<T>(std::move(result));
    }

    // "invalid args `<key>` for command `<command>`: <reason>"
    std::string invalid(std::string_view name, std::string_view reason) const;

  private:
    template <typename T>
    std::expected<T, std::string> decoded(std::string_view name, std::expected<T, std::string> result) const {
        if (!result) return std::unexpected(invalid(name, result.error()));
        return result;
    }

    std::string m_command;
    const Body& m_body;
};

// Decoders of the common types, with the messages of a strict JSON decoder.
std::expected<std::string, std::string> decode_string(const nlohmann::json& value);
std::expected<std::uint32_t, std::string> decode_u32(const nlohmann::json& value);
std::expected<std::uint64_t, std::string> decode_u64(const nlohmann::json& value);
std::expected<std::int32_t, std::string> decode_i32(const nlohmann::json& value);
std::expected<bool, std::string> decode_bool(const nlohmann::json& value);
// An array of strings; the first item that is not one gives its message.
std::expected<std::vector<std::string>, std::string> decode_strings(const nlohmann::json& value);

// The JSON kind of a value as decoder messages name it ("a string", "integer `7`", …).
std::string describe_json(const nlohmann::json& value);

}  // namespace app
