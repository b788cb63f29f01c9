/*
 * Builds and reads the message that carries a later launch to the running copy, and derives the
 * socket path both meet at. encode_handover and parse_handover are two halves of one format, so a
 * change to the separators or the activation argument has to be made in both.
 */
#include "desktop/handover.h"

#include "formats/utf8.h"

#include <algorithm>
#include <cstdlib>

namespace desktop {
namespace {

// The lossy conversion leaves well-formed text as it is, so any difference means an ill-formed
// sequence.
bool is_utf8(std::string_view text) {
    return formats::utf8_lossy(text) == text;
}

}  // namespace

// "com.example.my-app" gives "/tmp/com_example_my_app_si.sock".
std::filesystem::path socket_path(std::string_view identifier) {
    std::string name(identifier);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
    return "/tmp/" + name + "_si.sock";
}

std::string encode_handover(std::string_view working_directory, std::span<const std::string> arguments,
                            std::string_view activation_id) {
    std::string message = is_utf8(working_directory) ? std::string(working_directory) : std::string();
    message.append(2, '\0');
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) message.push_back('\0');
        message += formats::utf8_lossy(arguments[i]);
    }
    // An id with a zero byte would split into arguments of its own; one that is not UTF-8
    // would get the whole message dropped.
    if (!activation_id.empty() && is_utf8(activation_id) &&
        activation_id.find('\0') == std::string_view::npos) {
        message.push_back('\0');
        message += kActivationArgument;
        message += activation_id;
    }
    return message;
}

std::string launch_activation_id() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty falls through to the next name.
        if (value && *value) return value;
    }
    return {};
}

std::optional<Handover> parse_handover(std::string_view message) {
    if (!is_utf8(message)) return std::nullopt;
    Handover handover;
    std::string_view rest;
    // The first pair of zeros is the separator, so a later pair, made by an empty argument, stays
    // within the arguments.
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
    auto& arguments = handover.arguments;
    // With a single argument the test is skipped, so the program path is not taken for an id. A
    // bare "--activation-id=" stays an ordinary argument.
    if (arguments.size() > 1 && arguments.back().starts_with(kActivationArgument) &&
        arguments.back().size() > kActivationArgument.size()) {
        handover.activation_id = arguments.back().substr(kActivationArgument.size());
        arguments.pop_back();
    }
    return handover;
}

}  // namespace desktop
