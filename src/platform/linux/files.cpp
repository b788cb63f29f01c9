// Reading a whole file of bounded size.

#include "platform/image.h"

#include "base/system.h"

namespace platform {

// Every failure gets the kind Image, whatever the file was meant to hold; the text joins the path
// with the reason that base::read_file gave.
std::expected<std::string, PlatformError> read_regular_file(const std::filesystem::path& path,
                                                            std::size_t limit) {
    auto bytes = base::read_file(path, limit);
    if (!bytes)
        return std::unexpected(PlatformError{
            PlatformErrorKind::Image, "failed to read " + path.string() + ": " + bytes.error().reason});
    return std::move(*bytes);
}

}  // namespace platform
