#pragma once

// Pictures a page holds by resource id: made from pixels, from encoded bytes or from a file.
// An image never changes once made, so any thread may read it.

#include "app/resources.h"

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace bridge {

struct Image final : app::Resource {
    Image(int w, int h, std::string pixels) : width(w), height(h), rgba(std::move(pixels)) {}
    const int width;
    const int height;
    const std::string rgba;  // four bytes a pixel, rows top to bottom
};

// An array of numbers 0–255 as bytes.
std::expected<std::string, std::string> decode_bytes(const nlohmann::json& value);

}  // namespace bridge
