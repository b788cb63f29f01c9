#pragma once

// The set-up step: the one window of the program, on the web application.

#include "app/app.h"
#include "app/error.h"
#include "formats/url/url.h"
#include "platform/window.h"

#include <expected>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Tandemora";
inline constexpr platform::Size kMainWindowSize{1200, 840};
inline constexpr platform::Size kMainWindowMinSize{900, 640};
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4 Safari/605.1.15";
// Overrides the web application's address; read once at start-up.
inline constexpr const char* kUrlOverrideVariable = "TANDEMORA_DESKTOP_URL";

// The address the main window shows: the override when it is UTF-8 and parses as an absolute
// URL, else the default. No message either way. Fails only if the default does not parse.
std::expected<formats::url::URL, app::AppError> resolve_app_url(const char* override_value,
                                                                std::string_view default_url);

platform::WindowDescription main_window_description(std::string url, std::string welcome_script);

// Creates the main window on the resolved address. (The update task starts right after, from
// the `updater` service's Ready hook.)
std::expected<void, app::AppError> setup_main_window(app::App& app, std::string_view default_url,
                                                     std::string welcome_script);

}  // namespace shell
