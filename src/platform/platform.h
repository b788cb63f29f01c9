#pragma once

// The platform interface: the event loop on the main thread, windows with web views, and the
// menu bar. The toolkit backend lives in a subfolder; nothing outside src/platform/ includes a
// toolkit header. Every member except `post` belongs to the main thread.
//
// The platform ends the program's run as Quit does (a QuitRequested event through the loop)
// when the process receives SIGTERM, SIGINT or SIGHUP, and ignores SIGPIPE. No exception from
// the program's handlers crosses into the toolkit: it is reported on standard error and that
// event, task or request is dropped (a scheme request then fails).

#include "platform/error.h"
#include "platform/events.h"
#include "platform/menu.h"
#include "platform/window.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// A certificate the web views accept for one host in addition to the system's trust store.
struct TrustedCertificate {
    std::filesystem::path pem_file;
    std::string host;
};

// RGBA pixels, four bytes each, rows top to bottom.
struct Icon {
    std::span<const std::uint8_t> rgba;
    int width = 0;
    int height = 0;
};

struct PlatformOptions {
    std::string application_name;
    // The name the desktop knows the program's windows by (the Wayland app id, the X11
    // WM_CLASS): the desktop entry's id, so that the desktop finds the entry's name and icon.
    std::string application_id;
    // The icon of every window and of the About dialog.
    std::optional<Icon> icon;
    // Persistent website data (local storage, IndexedDB, cookies) and the web cache.
    std::filesystem::path data_directory;
    std::filesystem::path cache_directory;
    std::optional<TrustedCertificate> trusted_certificate;
    // The host of the page the first window will show, if known: its address is looked up while
    // the rest of the program starts.
    std::string first_page_host;
};

class Platform {
  public:
    virtual ~Platform() = default;

    // Runs the event loop until an exit is requested and returns the requested code.
    // `on_ready` runs once, from the loop, when it has started.
    virtual int run(std::function<void()> on_ready) = 0;

    // Queues `task` to run on the main thread; callable from any thread. Returns whether the
    // task was accepted. An accepted task either runs once, on the main thread, or is destroyed
    // without running when the loop ends: `run` destroys every task still queued before it
    // returns, and refuses (returns false, destroying `task`) from then on. So what a task
    // captures is always released, and an owner that must learn of a drop (a scheme responder,
    // a command's responder) learns it from its destructor. Tasks posted before `run` run once
    // the loop has started. Posted tasks run in posting order, below the toolkit's painting and
    // input in priority and a bounded batch at a time. A task that throws is reported on
    // standard error and the loop goes on.
    virtual bool post(std::function<void()> task) = 0;

    // Stops the loop; `run` returns `code`. The first request wins.
    virtual void request_exit(int code) = 0;

    // Receives every platform event.
    virtual void set_event_handler(std::function<void(const Event&)> handler) = 0;

    // The menu bar of every window created afterwards.
    virtual std::expected<void, PlatformError> set_menu(const Menu& menu) = 0;

    // Creates the window, shows it and starts loading its URL.
    virtual std::expected<Window*, PlatformError> create_window(WindowDescription description) = 0;

    // The monitors, the primary one first (when none is marked primary, the display's first);
    // empty when the display reports none.
    virtual std::vector<Monitor> monitors() const = 0;
    // The pointer's position on the screen; nothing when it is not on this display.
    virtual std::optional<Point> cursor_position() const = 0;
    // The desktop's colour scheme when it states one (the settings portal), else the toolkit
    // theme's dark preference.
    virtual Theme theme() const = 0;
};

// The backend of this machine, from the toolkit module beside the executable
// (platform/backend_module.h), which is loaded here and not before. Fails when the module
// cannot be loaded or there is no display.
std::expected<std::unique_ptr<Platform>, PlatformError> create_platform(PlatformOptions options);

// The user's data and cache directories (XDG_DATA_HOME, XDG_CACHE_HOME and their defaults).
std::filesystem::path user_data_directory();
std::filesystem::path user_cache_directory();

}  // namespace platform
