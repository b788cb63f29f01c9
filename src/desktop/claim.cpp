/*
 * Settles whether this process becomes the copy that listens on the application's local socket or
 * hands its arguments to the one already listening. claim_socket tries to connect first and binds
 * the socket only when the failure shows that nobody listens there. The result can cross into
 * another program image: claim_variable_value writes it as text, and take_passed_claim reads it
 * back and checks it against the inherited descriptor and the socket file.
 */
#include "desktop/claim.h"

#include "desktop/handover.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace desktop {
namespace {

// Only these two errors show that nobody listens: there is no file, or there is a file with no
// listener behind it. After any other error a copy may still be running, so its socket file must
// not be removed.
bool claimable(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::connection_refused;
}

// A working directory that cannot be read gives an empty string, and the handover is still sent.
std::string current_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

void notifying_failed(const ClaimLog& log, const std::error_code& error) {
    log(ClaimRecord::Debug,
        "single-instance: notifying the running copy failed, launching normally: " + error.message());
}

// The next space-separated decimal number of `text`.
template <typename Number>
std::optional<Number> next_number(std::string_view& text) {
    while (text.starts_with(' ')) text.remove_prefix(1);
    Number value{};
    // from_chars reports overflow as an error, and text advances only on success: " 12 34" yields
    // 12 and leaves " 34". A minus sign fails for unsigned types but is accepted for int, so the
    // caller checks the descriptor's sign itself.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

}  // namespace

std::filesystem::path claim_lock_path(const std::filesystem::path& socket) {
    const std::string name = socket.filename().string();
    if (auto runtime_directory = platform::private_runtime_directory())
        return *runtime_directory / (name + ".lock");
    // Here the name carries the user id, so that users sharing the directory get separate locks:
    // "app.sock" for user 1000 gives "app.sock.1000.lock".
    return socket.parent_path() / (name + "." + std::to_string(platform::effective_user_id()) + ".lock");
}

Claim claim_socket(std::string_view identifier, std::span<const std::string> arguments, const ClaimLog& log) {
    Claim claim;
    claim.path = socket_path(identifier);
    if (claim.path.native().size() > platform::max_local_socket_path()) {
        notifying_failed(log, std::make_error_code(std::errc::invalid_argument));
        return claim;
    }
    // Without a lock the claim is still made, only not atomically: a lock file that another
    // user placed or left must not turn the guard off.
    const auto lock_path = claim_lock_path(claim.path);
    // Taken before the connection attempt and kept until return. Otherwise two copies starting
    // together could both find no listener, and the second would remove the socket file the first
    // had just bound.
    auto lock = platform::lock_file(lock_path, kClaimWait);
    if (!lock) {
        log(ClaimRecord::Debug, "single-instance: claiming the socket without the lock " +
                                    lock_path.string() + ": " + lock.error().message());
    }

    std::error_code failure;
    if (auto connection = platform::connect_local(claim.path, kClaimWait)) {
        // Only to a socket file of this user with a listener of this user: the message carries
        // the arguments, and a file in /tmp can be anyone's.
        auto own_file = platform::check_own_socket(claim.path);
        auto same_user = platform::peer_is_same_user(connection->get());
        if (!own_file) {
            failure = own_file.error();
        } else if (!same_user || !*same_user) {
            // An unknown peer is refused just like a different user. permission_denied is not
            // claimable, so the other user's socket is left in place.
            failure = same_user ? std::make_error_code(std::errc::permission_denied) : same_user.error();
        } else {
            std::string message = encode_handover(current_directory(), arguments, launch_activation_id());
            auto sent = platform::write_all(connection->get(), message);
            if (sent) {
                claim.outcome = Claim::Outcome::HandedOver;
                return claim;
            }
            failure = sent.error();
        }
    } else {
        failure = connection.error();
    }

    if (!claimable(failure)) {
        notifying_failed(log, failure);
        return claim;
    }
    // A file left by a copy that ended without cleaning up: replaced.
    std::error_code ignored;
    // Binding fails while a file exists at the path, so the removal comes first. Its own error can
    // be ignored because listen_local then reports the problem.
    std::filesystem::remove(claim.path, ignored);
    auto bound = platform::listen_local(claim.path);
    if (!bound) {
        log(ClaimRecord::Error,
            "single-instance: listening for other processes failed, launching normally: " +
                bound.error().message());
        return claim;
    }
    claim.bound = std::move(*bound);
    // Read after binding, so it identifies the file just created; device and inode reveal a later
    // replacement under the same path.
    claim.socket_file = platform::file_identity(claim.path);
    claim.outcome = Claim::Outcome::Guarding;
    return claim;
}

// Writes the form take_passed_claim parses, for example "guarding 7 2049 131" for descriptor,
// device and inode. A claim without a known file identity is passed on as unguarded, since the
// receiver could not verify it.
std::string claim_variable_value(const Claim& claim) {
    if (claim.outcome != Claim::Outcome::Guarding || !claim.bound || !claim.socket_file) return "unguarded";
    return "guarding " + std::to_string(claim.bound.get()) + " " + std::to_string(claim.socket_file->device) +
           " " + std::to_string(claim.socket_file->inode);
}

// An empty result means that no usable claim was passed. The text "unguarded" instead yields a
// claim holding only the path, so the caller can tell the two apart.
std::optional<Claim> take_passed_claim(std::string_view identifier) {
    const char* passed = std::getenv(kClaimVariable);
    if (!passed) return std::nullopt;
    // Copied before the variable is removed, since the pointer from getenv may not survive that.
    // Programs started later do not inherit the variable.
    const std::string value = passed;
    ::unsetenv(kClaimVariable);

    Claim claim;
    claim.path = socket_path(identifier);
    std::string_view text = value;
    if (text == "unguarded") return claim;
    constexpr std::string_view kGuarding = "guarding ";
    if (!text.starts_with(kGuarding)) return std::nullopt;
    text.remove_prefix(kGuarding.size());
    auto fd = next_number<int>(text);
    auto device = next_number<std::uint64_t>(text);
    auto inode = next_number<std::uint64_t>(text);
    if (!fd || !device || !inode || !text.empty() || *fd < 0) return std::nullopt;
    // Whatever the variable says, the descriptor must be a socket listening at this path, and
    // the file there the one the launcher bound.
    const platform::FileIdentity file{*device, *inode};
    if (platform::listening_path(*fd) != claim.path || platform::file_identity(claim.path) != file)
        return std::nullopt;
    // The descriptor had to stay open across exec to arrive here; from now on, programs this
    // process starts must not inherit the listening socket.
    if (!platform::set_close_on_exec(*fd, true)) return std::nullopt;
    // Ownership is taken only after every check. The earlier returns leave the descriptor open, as
    // its number may belong to something else in this process.
    claim.bound = base::UniqueFd(*fd);
    claim.socket_file = file;
    claim.outcome = Claim::Outcome::Guarding;
    return claim;
}

}  // namespace desktop
