#pragma once

// The `single-instance` service: one copy of the program runs per socket path (handover.h).
//
// The guard works in two steps. Before the display is opened, `claim` probes the socket: if a
// copy runs, this launch hands its working directory and arguments over and the process ends
// with 0, having shown nothing; otherwise it binds the socket itself. While the application is
// built, the service's set-up starts serving later launches on the runtime.
//
// The claim is atomic: probing, removing a stale file and binding happen under an exclusive
// flock on a lock file of this user (claim_lock_path; never followed through a symbolic link,
// and only used when it is a regular file of this user), so two launches at the same moment
// give one running copy and one hand-over. When no such lock can be had, the claim goes on
// without it. A hand-over goes only to a socket file of this user whose listener
// runs as this user; the listener serves only peers of its own user, one connection at a time,
// each read bounded to kMaxHandover bytes and kHandoverReadLimit.

#include "app/app.h"
#include "app/service.h"
#include "desktop/handover.h"
#include "platform/local_socket.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace desktop {

inline constexpr std::chrono::milliseconds kHandoverReadLimit{2000};
// How long a launch waits for the claim lock (then it claims without it), and for the running
// copy to take its connection and message (then it runs unguarded).
inline constexpr std::chrono::milliseconds kClaimWait{2000};

// Called on the listener's worker with each hand-over.
using HandoverReaction = std::function<void(const app::App& app, const std::vector<std::string>& arguments,
                                            const std::string& working_directory)>;

// The program's reaction: on the main thread, the window `main` comes to the front if it is
// shown and not minimised (it is never shown, restored or de-minimised), and links among the
// arguments become one Opened event.
void bring_to_front_and_open_links(const app::App& app, const std::vector<std::string>& arguments,
                                   const std::string& working_directory);

// The claim's lock file for `socket`: "<socket name>.lock" in the user's runtime directory when
// that is private to the user, else "<socket name>.<effective uid>.lock" beside the socket.
std::filesystem::path claim_lock_path(const std::filesystem::path& socket);

class SingleInstance : public std::enable_shared_from_this<SingleInstance> {
  public:
    enum class State { Probing, HandedOver, Guarding, Unguarded };

    explicit SingleInstance(HandoverReaction reaction);
    ~SingleInstance();

    // Before the display: hands over to the running copy (then the process's status, 0, is
    // returned) or claims the socket; nothing means start as usual.
    std::optional<int> claim(const std::string& identifier, std::span<const std::string> arguments);

    // The service (which shares this object): its set-up starts serving later launches, its Exit hook removes
    // the socket.
    app::Service service();

    State state() const { return m_state; }
    const std::filesystem::path& path() const { return m_path; }

  private:
    struct Listener;

    void start_listening(const app::App& app);
    void stop_listening();
    // At Exit: stops serving and removes the socket file this copy bound.
    void remove_socket();

    HandoverReaction m_reaction;
    State m_state = State::Probing;
    std::filesystem::path m_path;
    base::UniqueFd m_bound;                               // the bound socket, until the listener takes it
    std::optional<platform::FileIdentity> m_socket_file;  // the file this copy bound
    std::shared_ptr<Listener> m_listener;
};

}  // namespace desktop
