// Decoding images with gdk-pixbuf's loaders; usable from any thread (each call has its own
// loader).

#include "platform/image.h"
#include "platform/guard.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace platform {
namespace {

// Fed in pieces, so an image whose header declares too large a size is given up before the
// rest of it is decoded.
constexpr std::size_t kChunk = 64 * 1024;

// Shared between decode_image, which owns it on its stack, and the signal handler, which gets it
// as `data`.
struct SizeCheck {
    bool too_large = false;
};

// Runs inside gdk_pixbuf_loader_write or close, once the header has told the size; the flag it
// sets ends the feeding loop.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    // The product is widened first: 50000 × 50000 = 2500000000 would not fit an int.
    if (width > kMaxImageSide || height > kMaxImageSide ||
        static_cast<std::int64_t>(width) * height > kMaxImagePixels) {
        check->too_large = true;
        // A size of nothing makes the loaders give up before they allocate the image.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

PlatformError failure(std::string text) {
    return PlatformError{PlatformErrorKind::Image, std::move(text)};
}

PlatformError too_large() {
    return failure("the image is larger than " + std::to_string(kMaxImageSide) + " × " +
                   std::to_string(kMaxImageSide) + " or " + std::to_string(kMaxImagePixels) + " pixels");
}

}  // namespace

// Returns tightly packed RGBA, 4 bytes a pixel, rows from the top. The encoded size is checked
// before a loader exists, the pixel size as soon as the header is read.
std::expected<DecodedImage, PlatformError> decode_image(std::span<const std::uint8_t> encoded) {
    if (encoded.size() > kMaxEncodedImageBytes) {
        return std::unexpected(
            failure("the image is larger than " + std::to_string(kMaxEncodedImageBytes) + " bytes"));
    }
    if (encoded.empty()) return std::unexpected(failure("failed to decode the image: no data"));
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
    SizeCheck check;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer d) {
                         guarded("image size", [&] { on_size_prepared(l, w, h, d); });
                     }),
                     &check);
    g_autoptr(GError) error = nullptr;
    bool written = true;
    // 150000 bytes go in as 65536, 65536 and 18928. A failed write or a size over the limit stops
    // the loop early.
    for (std::size_t at = 0; at < encoded.size() && written && !check.too_large; at += kChunk) {
        const std::size_t length = std::min(kChunk, encoded.size() - at);
        written = gdk_pixbuf_loader_write(loader, encoded.data() + at, length, &error);
    }
    // Closing is needed in every case; its error matters only when the writes went well.
    g_autoptr(GError) close_error = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &close_error : nullptr);
    // The loader is declared before `check` and so is destroyed after it; without this the handler
    // would keep a pointer to a dead local.
    g_signal_handlers_disconnect_by_data(loader, &check);
    // Tested before the loader's errors, since giving up at size 0 can itself fail with a less
    // helpful message.
    if (check.too_large) return std::unexpected(too_large());
    const GError* reason = error ? error : close_error;
    if (!written || !closed) {
        return std::unexpected(failure(std::string("failed to decode the image: ") +
                                       (reason && reason->message ? reason->message : "unknown error")));
    }
    GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader);  // owned by the loader
    if (!loaded) return std::unexpected(failure("failed to decode the image: unrecognised format"));
    // This is a new reference, released on return, unlike `loaded`. A quarter turn swaps the
    // sides, so width and height are read from the result below.
    g_autoptr(GdkPixbuf) upright = gdk_pixbuf_apply_embedded_orientation(loaded);
    GdkPixbuf* pixbuf = upright ? upright : loaded;
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        return std::unexpected(failure("failed to decode the image: unsupported pixel format"));
    }

    DecodedImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.resize(std::size_t(image.width) * image.height * 4);
    auto* out = reinterpret_cast<std::uint8_t*>(image.rgba.data());
    for (int y = 0; y < image.height; ++y) {
        // Rows can be padded: 5 RGB pixels take 15 bytes, but with a stride of 16 row 2 starts at
        // byte 32, not 30.
        const guint8* row = pixels + std::size_t(y) * stride;
        for (int x = 0; x < image.width; ++x, out += 4) {
            const guint8* pixel = row + std::size_t(x) * channels;
            out[0] = pixel[0];
            out[1] = pixel[1];
            out[2] = pixel[2];
            // Three-channel images carry no alpha, so their pixels become opaque.
            out[3] = channels == 4 ? pixel[3] : 255;
        }
    }
    return image;
}

}  // namespace platform
