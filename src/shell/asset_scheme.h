#pragma once

// The asset scheme on every web view: the embedded front-end, answered on the runtime.

#include "app/app.h"
#include "platform/scheme.h"
#include "platform/window.h"
#include "runtime/runtime.h"

#include <memory>
#include <string>

namespace config {
struct Config;
}

namespace shell {

// Answers each request on a worker through the configuration's asset handler, for a web view
// whose window origin is `window_origin`.
platform::SchemeHandler asset_scheme_handler(std::shared_ptr<const config::Config> config,
                                             std::shared_ptr<runtime::Runtime> runtime,
                                             std::string window_origin);

// Gives `description` the asset scheme unless it already has a handler for it.
void add_asset_scheme(const app::App& app, platform::WindowDescription& description);

}  // namespace shell
