#pragma once

// The page bridge's error: what a page command, an event or a channel message could not do, and
// the text the page (or, for a script message it could not read, the console) is shown.

#include "app/page_link.h"

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

namespace bridge {

enum class ErrorKind {
    Argument,       // an argument could not be read: the texts of app::Args and its decoders
    PagesEnded,     // the bridge or the application ended before the work was done
    NotFound,       // a window, resource or image the command names is not there
    NotApplicable,  // the item is there, but the command does not apply to it
    Unsupported,    // the command has no meaning on this platform
    Refused,        // a rule of the command refused what was asked; `text` says which
    Platform,       // the platform could not do it; `text` is its own
    Envelope,       // a script message could not be read
};

struct Error {
    ErrorKind kind;
    std::string text;

    Error(ErrorKind error_kind, std::string error_text) : kind(error_kind), text(std::move(error_text)) {}
    // The application's argument readers (app::Args, its decoders) fail with their texts alone;
    // TRY passes them on as argument errors.
    Error(std::string argument_text) : Error(ErrorKind::Argument, std::move(argument_text)) {}

    static Error argument(std::string text) { return {ErrorKind::Argument, std::move(text)}; }
    static Error pages_ended() { return {ErrorKind::PagesEnded, std::string(app::kPagesEnded)}; }
    static Error application_ended() { return {ErrorKind::PagesEnded, "the application has ended"}; }
    // The web view's document changed before its command could leave something in it.
    static Error page_gone() { return {ErrorKind::PagesEnded, "the page that asked has gone"}; }
    static Error loop_stopped(std::string_view webview_label) {
        return {ErrorKind::PagesEnded, "failed to evaluate a script in web view `" +
                                           std::string(webview_label) + "`: the event loop has stopped"};
    }
    static Error window_not_found() { return {ErrorKind::NotFound, "window not found"}; }
    static Error resource_not_found() { return {ErrorKind::NotFound, "resource not found"}; }
    static Error image_not_found() { return {ErrorKind::NotFound, "image not found"}; }
    static Error unknown_path() { return {ErrorKind::NotFound, "unknown path"}; }
    static Error not_found(std::string text) { return {ErrorKind::NotFound, std::move(text)}; }
    // `what` is the kind of item, as the page names it ("Submenu").
    static Error does_not_apply(std::string_view command, std::string_view what) {
        return {ErrorKind::NotApplicable,
                "`" + std::string(command) + "` does not apply to a " + std::string(what)};
    }
    static Error not_applicable(std::string text) { return {ErrorKind::NotApplicable, std::move(text)}; }
    static Error only_submenus() { return {ErrorKind::Refused, "a menu bar holds only submenus"}; }
    static Error unsupported_platform() { return {ErrorKind::Unsupported, "unsupported platform"}; }
    static Error unsupported(std::string text) { return {ErrorKind::Unsupported, std::move(text)}; }
    static Error no_app_events(std::string_view event) {
        return {ErrorKind::Unsupported,
                "unknown app event `" + std::string(event) + "`: this platform has no app events"};
    }
    static Error refused(std::string text) { return {ErrorKind::Refused, std::move(text)}; }
    static Error platform(std::string text) { return {ErrorKind::Platform, std::move(text)}; }
    static Error envelope(std::string text) { return {ErrorKind::Envelope, std::move(text)}; }
    static Error missing_field(std::string_view name) {
        return {ErrorKind::Envelope, "missing field `" + std::string(name) + "`"};
    }

    bool operator==(const Error&) const = default;
};

// Where the bridge meets an interface of the application (app::PageLink, app::PageChannel),
// whose errors are texts.
template <class T>
std::expected<T, std::string> as_text(std::expected<T, Error> result) {
    if (!result) return std::unexpected(std::move(result.error().text));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

}  // namespace bridge
