#include "app/args.h"
#include "base/ascii.h"
#include "base/try.h"

#include <limits>

namespace app {

std::string argument_key(std::string_view name) {
    std::string key;
    bool upper = false;
    for (char c : name) {
        if (c == '_') {
            upper = !key.empty();
            continue;
        }
        key.push_back(upper ? base::ascii_upper(c) : c);
        upper = false;
    }
    return key;
}

std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            return "string " + value.dump();
        case nlohmann::json::value_t::array:
            return "a sequence";
        case nlohmann::json::value_t::object:
            return "a map";
        default:
            return "a value";
    }
}

std::string Args::invalid(std::string_view name, std::string_view reason) const {
    return "invalid args `" + argument_key(name) + "` for command `" + m_command +
           "`: " + std::string(reason);
}

std::expected<std::optional<nlohmann::json>, std::string> Args::optional_value(std::string_view name) const {
    const std::string key = argument_key(name);
    const auto* json = std::get_if<nlohmann::json>(&m_body);
    if (!json) {
        return std::unexpected("command " + m_command + " expected a value for key " + key +
                               " but the IPC call used a bytes payload");
    }
    if (!json->is_object())
        return std::unexpected(invalid(name, "invalid type: " + describe_json(*json) + ", expected a map"));
    auto found = json->find(key);
    if (found == json->end() || found->is_null()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(*found);
}

std::expected<nlohmann::json, std::string> Args::value(std::string_view name) const {
    auto found = TRY(optional_value(name));
    if (!found)
        return std::unexpected("command " + m_command + " missing required key " + argument_key(name));
    return std::move(*found);
}

std::expected<std::string, std::string> decode_string(const nlohmann::json& value) {
    if (!value.is_string())
        return std::unexpected("invalid type: " + describe_json(value) + ", expected a string");
    return value.get<std::string>();
}

namespace {

template <typename T>
std::expected<T, std::string> decode_integer(const nlohmann::json& value, std::string_view expected) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return static_cast<T>(number);
        return std::unexpected("invalid value: " + describe_json(value) + ", expected " +
                               std::string(expected));
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            number <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(number);
        }
        return std::unexpected("invalid value: " + describe_json(value) + ", expected " +
                               std::string(expected));
    }
    return std::unexpected("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

}  // namespace

std::expected<std::uint32_t, std::string> decode_u32(const nlohmann::json& value) {
    return decode_integer<std::uint32_t>(value, "u32");
}
std::expected<std::uint64_t, std::string> decode_u64(const nlohmann::json& value) {
    return decode_integer<std::uint64_t>(value, "u64");
}
std::expected<std::int32_t, std::string> decode_i32(const nlohmann::json& value) {
    return decode_integer<std::int32_t>(value, "i32");
}

std::expected<bool, std::string> decode_bool(const nlohmann::json& value) {
    if (!value.is_boolean())
        return std::unexpected("invalid type: " + describe_json(value) + ", expected a boolean");
    return value.get<bool>();
}

std::expected<std::vector<std::string>, std::string> decode_strings(const nlohmann::json& value) {
    if (!value.is_array())
        return std::unexpected("invalid type: " + describe_json(value) + ", expected a sequence");
    std::vector<std::string> result;
    for (const auto& item : value) {
        auto text = TRY(decode_string(item));
        result.push_back(std::move(text));
    }
    return result;
}

}  // namespace app
