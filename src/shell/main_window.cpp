/*
 * Chooses the address of the main window, describes the window and asks the application to create
 * it. The address comes from the environment override or the default, and a failure at either step
 * is returned as a set-up error.
 */
#include "shell/main_window.h"
#include "base/try.h"

#include "formats/utf8.h"

#include <cstdlib>

namespace shell {

std::expected<formats::url::URL, app::AppError> resolve_app_url(const char* override_value,
                                                                std::string_view default_url) {
    if (override_value) {
        // Lossy conversion replaces invalid bytes, so a text that comes through unchanged was
        // valid UTF-8; a lone 0xff byte would differ.
        std::string_view text(override_value);
        // An override that is not valid UTF-8 counts as absent.
        if (formats::utf8_lossy(text) == text) {
            // A text that does not parse falls through to the default.
            if (auto url = formats::url::parse(text)) return *url;
        }
    }
    auto url = formats::url::parse(default_url);
    if (!url) return std::unexpected(app::AppError::setup("invalid default address: " + url.error().text));
    return *url;
}

platform::WindowDescription main_window_description(std::string url, std::string welcome_script) {
    platform::WindowDescription description;
    description.label = kMainWindowLabel;
    description.url = std::move(url);
    description.title = kMainWindowTitle;
    description.inner_size = kMainWindowSize;
    description.min_inner_size = kMainWindowMinSize;
    description.centred = true;
    description.user_agent = std::string(kUserAgent);
    description.init_scripts = {std::move(welcome_script)};
    return description;
}

std::expected<void, app::AppError> setup_main_window(app::App& app, std::string_view default_url,
                                                     std::string welcome_script) {
    // The window gets the parsed address written out again by href(), not the raw text of the
    // variable.
    auto url = TRY(resolve_app_url(std::getenv(kUrlOverrideVariable), default_url));
    auto window = app.create_window(main_window_description(url.href(), std::move(welcome_script)));
    if (!window) return std::unexpected(app::AppError::setup(window.error().text));
    // The shell keeps the window; it is found again by its label.
    return {};
}

}  // namespace shell
