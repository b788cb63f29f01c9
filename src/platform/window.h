#pragma once

// A native window whose whole content is one web view, described without any toolkit.

#include "platform/error.h"
#include "platform/menu.h"
#include "platform/scheme.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Logical pixels.
struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// A message posted to the window's script-message handler. Only the main frame's current
// document can post one: the engine tells which frame and document sent it, and messages of
// other frames, or of a document already replaced, never reach the handler as messages.
struct ScriptMessage {
    enum class Sender {
        Document,    // the main frame's current document
        OtherFrame,  // another frame tried: dropped; reported so the owner can say so
    };
    Sender sender = Sender::Document;
    std::string body;  // the posted text (a posted non-string value as JSON); empty for OtherFrame
    // The URL of the document that posted it; for OtherFrame the origin the engine gave for
    // the frame (page text: escape it before printing).
    std::string document_url;
    // The generation of that document (Window::document()).
    std::uint64_t document = 0;
};

// A point or a rectangle on the screen in physical pixels (logical pixels × scale factor).
struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};
struct Rect {
    Point position;
    Size size;  // physical here
    bool operator==(const Rect&) const = default;
};

enum class Theme { Light, Dark };

// A monitor in physical pixels; the work area leaves out panels and docks.
struct Monitor {
    std::string name;  // the model name the display reports; may be empty
    Rect bounds;
    Rect work_area;
    double scale_factor = 1;
    bool operator==(const Monitor&) const = default;
};

// What a window reports about itself, read on the main thread.
struct WindowState {
    std::string title;
    Rect inner;            // the web view on the screen
    Rect outer;            // the window with its frame
    Point webview_offset;  // the web view's top-left inside the window (below a menu bar)
    double scale_factor = 1;
    bool focused = false;
    bool visible = false;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool decorated = true;
    bool resizable = true;
    bool closable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool enabled = true;
    std::optional<Monitor> monitor;  // the monitor that holds most of the window
    bool operator==(const WindowState&) const = default;
};

using ScriptMessageHandler = std::function<void(ScriptMessage message)>;

// A bar saying that a new version of the program is ready, with one button to act on it.
struct UpdateBar {
    std::string text;
    std::string button;
    std::function<void()> on_button;
};

struct WindowDescription {
    std::string label;
    std::string url;  // loaded when the window is built
    std::string title;
    // The web view's size: a menu bar or other decoration the backend adds comes on top.
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    // Centred in the work area of the primary monitor.
    bool centred = false;
    // Replaces the whole user-agent string; the engine's default when absent.
    std::optional<std::string> user_agent;
    // Injected at document start into the main frame only, on every load, in this order.
    std::vector<std::string> init_scripts;
    // Custom URL schemes (scheme name → handler), registered as secure before the first load.
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    // Asked when the user asks to close the window, before CloseRequested is reported: true
    // keeps the window open (closing it is then left to its page).
    std::function<bool()> keep_open_on_close;
    // Scripts of the main frame's document post text with the frozen global `<name>`'s
    // `postMessage(text)`. Messages longer than the limit of the document's origin are dropped
    // in the page with a console error, and so are messages that do not contain
    // `message_token` (when it is not empty), silently.
    std::optional<std::pair<std::string, ScriptMessageHandler>> message_handler;
    std::string message_token = {};
    // Bytes: the limit of documents of every origin not listed in `message_origin_limits`
    // ("scheme://host[:port]" → its own limit).
    std::size_t message_limit = 64 * 1024 * 1024;
    std::vector<std::pair<std::string, std::size_t>> message_origin_limits = {};
};

// The result of evaluating a script: the value as JSON text (empty when the value has no JSON
// form, such as undefined), or the script's error.
using ScriptResult = std::expected<std::string, PlatformError>;

// A window owned by the platform; valid until its WindowDestroyed event has been delivered.
// Every call belongs to the main thread.
class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    // The web view's current top-level URL.
    virtual std::string url() const = 0;
    // The generation of the main frame's current document: 0 before the first document, then
    // one more with each new document the main frame commits (a load, a reload, a navigation).
    // In-page navigations (history API, fragments) keep the document and its generation.
    virtual std::uint64_t document() const = 0;
    virtual void evaluate_script(const std::string& script, std::function<void(ScriptResult)> done) = 0;
    // Shows, de-minimises and focuses the window.
    virtual void present() = 0;
    // Brings the shown window to the front for a later launch of the program, with the
    // activation id the desktop started that launch with (empty when none). Desktops that
    // prevent focus stealing let the window take the focus from the window the user last used
    // only with that id; on X11 a launch without one presents with the X server's current time.
    virtual void present_for_launch(const std::string& activation_id) = 0;
    // Tells the desktop that the launch with `activation_id` is over (its busy cursor ends)
    // without presenting anything; nothing when the id is empty.
    virtual void complete_launch(const std::string& activation_id) = 0;
    // Asks the window to close, as the user's close button does.
    virtual void close() = 0;
    // What the window is now; a window whose native window is gone reports the defaults.
    virtual WindowState state() const = 0;
    // Maximises the window, or restores it when it is maximised; nothing when it cannot be
    // resized.
    virtual void toggle_maximize() = 0;
    // Opens the web view's developer tools, or closes them when they are open.
    virtual void toggle_devtools() = 0;
    // Replaces the window's menu bar with `menu`; null removes the bar.
    virtual void set_menu(const Menu* menu) = 0;
    // Shows `menu`'s entries as a popup menu at `at` (logical pixels in the web view), or at the
    // pointer. About items show `about`.
    virtual void popup_menu(const Submenu& menu, const AboutRecord& about, std::optional<Point> at) = 0;
    // Whether the user has pressed a key, clicked or scrolled in the web view since the window
    // was built: the page may then hold input that was not sent yet.
    virtual bool used() const = 0;
    // Shows a bar above the web view with `bar.text`, a button `bar.button` and a close button,
    // in place of an update bar shown before. The button closes the bar and runs `on_button`
    // on the main thread; the close button only closes it.
    virtual void show_update_bar(UpdateBar bar) = 0;
};

}  // namespace platform
