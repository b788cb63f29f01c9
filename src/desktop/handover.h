#pragma once

// What passes between copies of the program: the socket path derived from the application
// identifier, and the hand-over message a later launch sends to the running copy.
//
// The message is the sender's working directory, two zero bytes, then its arguments (the
// program path first) joined with one zero byte, all UTF-8. There is no header, length or
// terminator: the message ends where the sender closes the connection.
//
// A launch started by the desktop with an activation id (XDG_ACTIVATION_TOKEN on Wayland,
// DESKTOP_STARTUP_ID on X11) passes it on as one more argument after its own,
// "--activation-id=<id>": with it the running copy's window may take the focus from the window
// the user last used. A running copy that does not know it ignores it as it ignores every
// argument that is not a link, and without an id the message is exactly the one above. A launch
// whose own last argument has that form is read as carrying that id, which at worst brings the
// window forward with an id the desktop does not know.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// A hand-over larger than this is dropped unread.
inline constexpr std::size_t kMaxHandover = 1024 * 1024;

// The argument that carries a launch's activation id.
inline constexpr std::string_view kActivationArgument = "--activation-id=";

struct Handover {
    std::string working_directory;
    std::vector<std::string> arguments;  // the launch's own, without the activation id
    std::string activation_id;           // empty when the launch had none
    bool operator==(const Handover&) const = default;
};

// "/tmp/" + the identifier with every "." and "-" replaced by "_" + "_si.sock".
std::filesystem::path socket_path(std::string_view identifier);

// The message of a later launch. Text that is not UTF-8 is sent with U+FFFD in place of each
// ill-formed sequence, except the working directory, which is then sent empty, and the
// activation id, which is then left out.
std::string encode_handover(std::string_view working_directory, std::span<const std::string> arguments,
                            std::string_view activation_id = {});

// The activation id the desktop started this launch with: XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID; empty when neither is set (or set empty).
std::string launch_activation_id();

// The running copy's reading of a message; nothing when it is not UTF-8. Without the two-zero
// separator, the working directory is empty and the arguments are one empty string. A last
// argument after the first that carries a non-empty activation id is taken out as that id.
std::optional<Handover> parse_handover(std::string_view message);

}  // namespace desktop
