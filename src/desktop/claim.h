#pragma once

// Claiming the single-instance socket, the part of the guard that a launch needs before
// anything else: it hands the launch over to the copy already running, or binds the socket
// for this copy. It uses the C library alone, so the program's launcher can run it before the
// libraries of the application are loaded (launcher.cpp), and it is how the guard of a copy
// started any other way claims the socket too (single_instance.h).
//
// The claim is atomic: probing, removing a stale file and binding happen under an exclusive
// flock on a lock file of this user (claim_lock_path; never followed through a symbolic link,
// and only used when it is a regular file of this user), so two launches at the same moment
// give one running copy and one hand-over. When no such lock can be had, the claim goes on
// without it. A hand-over goes only to a socket file of this user whose listener runs as this
// user.
//
// A launcher that claimed the socket passes the claim on to the application it starts in the
// environment variable kClaimVariable: "unguarded", or "guarding <descriptor> <device> <inode>"
// for the bound socket it leaves open across exec and the file it created.

#include "base/unique_fd.h"
#include "platform/local_socket.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace desktop {

// How long a launch waits for the claim lock (then it claims without it), and for the running
// copy to take its connection and message (then it runs unguarded).
inline constexpr std::chrono::milliseconds kClaimWait{2000};

inline constexpr const char* kClaimVariable = "TANDEMORA_DESKTOP_CLAIM";

// The claim's lock file for `socket`: "<socket name>.lock" in the user's runtime directory when
// that is private to the user, else "<socket name>.<effective uid>.lock" beside the socket.
std::filesystem::path claim_lock_path(const std::filesystem::path& socket);

struct Claim {
    enum class Outcome { HandedOver, Guarding, Unguarded };
    Outcome outcome = Outcome::Unguarded;
    std::filesystem::path path;
    base::UniqueFd bound;                               // Guarding: the listening socket
    std::optional<platform::FileIdentity> socket_file;  // Guarding: the file it is bound at
};

// The claim's diagnostics: an Error record for the failure to listen, Debug records for the rest.
enum class ClaimRecord { Debug, Error };
using ClaimLog = std::function<void(ClaimRecord record, std::string_view text)>;

// Hands `arguments` (the program path first) and the working directory over to the running
// copy, or binds the socket; Unguarded when neither can be done.
Claim claim_socket(std::string_view identifier, std::span<const std::string> arguments, const ClaimLog& log);

// The value of kClaimVariable for `claim` (Guarding or Unguarded).
std::string claim_variable_value(const Claim& claim);

// The claim a launcher passed on, read from kClaimVariable, which is removed from the
// environment (call it before any thread starts). Nothing when there is none, or when it does
// not name a listening socket bound at the path of `identifier` with the file still in place;
// the socket taken over is closed on exec again.
std::optional<Claim> take_passed_claim(std::string_view identifier);

}  // namespace desktop
