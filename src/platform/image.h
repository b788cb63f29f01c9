#pragma once

// Images from outside: encoded files (PNG, JPEG, ICO, GIF, BMP… whatever the system's image
// loaders know) decoded to RGBA pixels. Callable from any thread.

#include "platform/error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace platform {

// Larger inputs are refused before they are read or decoded.
inline constexpr std::size_t kMaxEncodedImageBytes = 64 * 1024 * 1024;
inline constexpr int kMaxImageSide = 16384;
inline constexpr std::int64_t kMaxImagePixels = 32 * 1024 * 1024;

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::string rgba;  // four bytes a pixel, rows top to bottom, not premultiplied
};

// Decodes the first frame, turned upright when the file says how it was taken.
std::expected<DecodedImage, PlatformError> decode_image(std::span<const std::uint8_t> encoded);

// The bytes of a regular file of at most `limit` bytes. Never blocks on a pipe or device.
std::expected<std::string, PlatformError> read_regular_file(const std::filesystem::path& path,
                                                            std::size_t limit);

}  // namespace platform
