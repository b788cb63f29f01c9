#include "desktop/handover.h"

#include "formats/utf8.h"

#include <algorithm>

namespace desktop {
namespace {

bool is_utf8(std::string_view text) {
    return formats::utf8_lossy(text) == text;
}

}  // namespace

std::filesystem::path socket_path(std::string_view identifier) {
    std::string name(identifier);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
    return "/tmp/" + name + "_si.sock";
}

std::string encode_handover(std::string_view working_directory, std::span<const std::string> arguments) {
    std::string message = is_utf8(working_directory) ? std::string(working_directory) : std::string();
    message.append(2, '\0');
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) message.push_back('\0');
        message += formats::utf8_lossy(arguments[i]);
    }
    return message;
}

std::optional<Handover> parse_handover(std::string_view message) {
    if (!is_utf8(message)) return std::nullopt;
    Handover handover;
    std::string_view rest;
    if (auto separator = message.find(std::string_view("\0\0", 2)); separator != std::string_view::npos) {
        handover.working_directory = std::string(message.substr(0, separator));
        rest = message.substr(separator + 2);
    }
    // Every zero splits, empty pieces included: "" gives one empty argument.
    while (true) {
        auto zero = rest.find('\0');
        handover.arguments.emplace_back(rest.substr(0, zero));
        if (zero == std::string_view::npos) break;
        rest.remove_prefix(zero + 1);
    }
    return handover;
}

}  // namespace desktop
