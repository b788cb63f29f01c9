#pragma once

// A notification through the desktop's notification service (org.freedesktop.Notifications on
// the session bus).

#include <string>

namespace platform {

// Main thread. Shows `summary` and `body` (plain text) under the application's name; returns at
// once. Without a notification service nothing is shown and nothing fails.
void show_desktop_notification(const std::string& summary, const std::string& body);

}  // namespace platform
