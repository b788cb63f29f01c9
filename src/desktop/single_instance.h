#pragma once

// The `single-instance` service: one copy of the program runs per socket path (handover.h).
//
// The guard works in two steps. First the socket is claimed (claim.h): if a copy runs, this
// launch hands its working directory and arguments over and the process ends with 0, having
// shown nothing; otherwise it binds the socket itself. The program's launcher makes that claim
// before the application is even loaded and passes it on (`adopt`); a copy started otherwise
// claims before the display is opened (`claim`). While the application is built, the
// service's set-up starts serving later launches on the runtime. The listener serves only
// peers of its own user, one connection at a time, each read bounded to kMaxHandover bytes and
// kHandoverReadLimit.

#include "app/app.h"
#include "app/service.h"
#include "desktop/claim.h"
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

// Called on the listener's worker with each hand-over.
using HandoverReaction = std::function<void(const app::App& app, const Handover& handover)>;

// The program's reaction: on the main thread, the window `main` comes to the front with the
// launch's activation id if it is shown and not minimised (it is never shown, restored or
// de-minimised; otherwise the launch is only marked complete), and links among the arguments
// become one Opened event.
void bring_to_front_and_open_links(const app::App& app, const Handover& handover);

class SingleInstance : public std::enable_shared_from_this<SingleInstance> {
  public:
    enum class State { Probing, HandedOver, Guarding, Unguarded };

    explicit SingleInstance(HandoverReaction reaction);
    ~SingleInstance();

    // Before the display: hands over to the running copy (then the process's status, 0, is
    // returned) or claims the socket; nothing means start as usual.
    std::optional<int> claim(const std::string& identifier, std::span<const std::string> arguments);
    // Takes over a claim made before (Guarding or Unguarded), in place of `claim`.
    void adopt(Claim claim);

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
