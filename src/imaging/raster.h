// What every image routine on an 8-bit greyscale raster (width x height
// bytes, row-major, no padding) shares: its pixel count and the two binary
// levels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravkacap {

// Binary rasters: dark is exactly 0, white exactly 255, 1 to 254 are grey.
inline constexpr uint8_t DARK = 0;
inline constexpr uint8_t WHITE = 255;

// The number of pixels, computed in size_t so that it cannot overflow an
// int; a raster with a width or height of 0 or less has none.
constexpr std::size_t pixelCount(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

}  // namespace ravkacap
