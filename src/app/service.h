#pragma once

#include "app/error.h"
#include "app/invocation.h"
#include "app/run_event.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace app {

class App;

// Where a command's handler runs: on the main thread, or as a task on the runtime.
enum class Execution { Sync, Async };

// What a command's message may weigh unless the command says otherwise: its `ipc` body, or its
// whole script-message envelope. Names, ids, labels, a URL or a menu fit many times over.
inline constexpr std::size_t kCommandMessageLimit = 64 * 1024;

// A page command of a service. The handler answers through the invocation's responder, at once
// or later; a responder it drops unanswered answers with an error.
struct Command {
    Execution execution = Execution::Async;
    std::function<void(const App& app, Invocation invocation)> handler;
    // The largest message the command takes (kCommandMessageLimit). A longer one is refused
    // unread; a page's messages together may not exceed what its granted commands take.
    std::size_t message_limit = kCommandMessageLimit;
};

// Command name ("get_current") → command.
using CommandTable = std::map<std::string, Command, std::less<>>;

// A named unit of the application.
struct Service {
    std::string name;
    // Runs while the application is built, in registration order; an error fails the build.
    std::function<std::expected<void, AppError>(App& app)> setup = {};
    // Injected into every page at document start, after the shell's own scripts.
    std::optional<std::string> page_script = {};
    // Sees every run event, on the main thread.
    std::function<void(App& app, const RunEvent& event)> on_event = {};
    // The page commands "plugin:<name>|<command>" this service answers.
    CommandTable commands = {};
};

}  // namespace app
