/*
 * Serves a web view's asset requests from the configuration's embedded files. The handler moves
 * each request to a runtime worker, which looks up the answer and passes it to the responder. The
 * handler shares ownership of the configuration and the runtime, so both last as long as it does.
 */
#include "shell/asset_scheme.h"

#include "config/assets.h"
#include "config/config.h"

#include <algorithm>

namespace shell {

platform::SchemeHandler asset_scheme_handler(std::shared_ptr<const config::Config> config,
                                             std::shared_ptr<runtime::Runtime> runtime,
                                             std::string window_origin) {
    return [config = std::move(config), runtime = std::move(runtime), origin = std::move(window_origin)](
               platform::SchemeRequest request, platform::SchemeResponder responder) {
        // The runtime takes copyable tasks; the responder is shared into it.
        auto shared = std::make_shared<platform::SchemeResponder>(std::move(responder));
        // If the runtime has stopped, dropping the responder fails the request.
        runtime->spawn([config, origin, url = std::move(request.url), shared] {
            auto answer = config::handle_asset_request(config->assets, url, origin);
            shared->respond(
                platform::SchemeResponse{answer.status, std::move(answer.headers), std::move(answer.body)});
        });
    };
}

void add_asset_scheme(const app::App& app, platform::WindowDescription& description) {
    const std::string scheme(config::kAssetScheme);
    bool present =
        std::ranges::any_of(description.schemes, [&](const auto& entry) { return entry.first == scheme; });
    if (present) return;
    // The origin is taken from the description's URL now and stored in the handler, so the URL
    // must be set before this call; a later change does not reach it.
    description.schemes.emplace_back(scheme, asset_scheme_handler(app.config_ptr(), app.runtime_ptr(),
                                                                  config::window_origin(description.url)));
}

}  // namespace shell
