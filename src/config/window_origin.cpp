#include "config/assets.h"
#include "formats/url/url.h"

namespace config {

std::string window_origin(std::string_view text) {
    auto url = formats::url::parse(text);
    if (!url || url->scheme() == "data" || url->host_kind() == formats::url::HostKind::None ||
        url->host_kind() == formats::url::HostKind::Empty)
        return "null";
    // The parser has already dropped a port that is the scheme's default.
    std::string origin = std::string(url->scheme()) + "://" + url->host_text();
    return origin;
}

}  // namespace config
