#pragma once

// The `deep-link` service: links in the program's URL schemes reach the pages as the event
// "deep-link://new-url", and the latest batch is kept for pages that were not listening yet.
//
// On this system a link arrives as a program argument: the desktop entry declares the scheme,
// and the system starts the program with the URL. The first launch's links become an Opened
// event once the main window exists; a later launch hands its arguments over to the running
// copy (single_instance.h), whose reaction turns them into an Opened event there.

#include "app/app.h"
#include "app/page_link.h"
#include "app/service.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace desktop {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The schemes of the service's settings ("desktop": {"schemes": [...]}), lower-cased.
std::vector<std::string> desktop_schemes(const config::Config& config);

// The links among `arguments` (the program path, first, is not one): those that begin with one
// of `schemes` and ":" in any ASCII case. Each is parsed as a URL and kept as its
// serialisation; one that does not parse is dropped. Nothing when no argument is a link, so a
// batch can be empty.
std::optional<std::vector<std::string>> links_in(std::span<const std::string> arguments,
                                                 std::span<const std::string> schemes);

// Emits through `pages` (the bridge's events); the bridge may end before the service does.
app::Service deep_link_service(std::weak_ptr<app::PageLink> pages);

}  // namespace desktop
