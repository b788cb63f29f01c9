#include "config/assets.h"
#include "formats/url/url.h"

namespace config {

std::string window_origin(std::string_view text) {
    auto url = formats::url::parse(text);
    if (!url || url->scheme == "data" || !url->host ||
        std::holds_alternative<formats::url::EmptyHost>(*url->host))
        return "null";
    std::string origin = url->scheme + "://" + formats::url::serialize_host(*url->host);
    // The parser has already dropped a port that is the scheme's default.
    if (url->port) {
        origin += ':';
        origin += std::to_string(*url->port);
    }
    return origin;
}

}  // namespace config
