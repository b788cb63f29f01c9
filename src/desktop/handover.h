#pragma once

// What passes between copies of the program: the socket path derived from the application
// identifier, and the hand-over message a later launch sends to the running copy.
//
// The message is the sender's working directory, two zero bytes, then its arguments (the
// program path first) joined with one zero byte, all UTF-8. There is no header, length or
// terminator: the message ends where the sender closes the connection.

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

struct Handover {
    std::string working_directory;
    std::vector<std::string> arguments;
    bool operator==(const Handover&) const = default;
};

// "/tmp/" + the identifier with every "." and "-" replaced by "_" + "_si.sock".
std::filesystem::path socket_path(std::string_view identifier);

// The message of a later launch. Text that is not UTF-8 is sent with U+FFFD in place of each
// ill-formed sequence, except the working directory, which is then sent empty.
std::string encode_handover(std::string_view working_directory, std::span<const std::string> arguments);

// The running copy's reading of a message; nothing when it is not UTF-8. Without the two-zero
// separator, the working directory is empty and the arguments are one empty string.
std::optional<Handover> parse_handover(std::string_view message);

}  // namespace desktop
