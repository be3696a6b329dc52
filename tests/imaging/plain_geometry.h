// The in-place rearrangements written with the standard algorithms,
// straight from their definitions: the library keeps no plain path for
// them, and its word-wide versions must match these byte for byte. (The
// resizes' plain versions are the library's own, imaging/geometry_plain.h.)
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ravkacap::plain {

inline std::size_t offset(int64_t row, int64_t rowBytes, int64_t column)
{
    return static_cast<std::size_t>(row * rowBytes + column);
}

inline void mirrorHorizontal(uint8_t* image, int32_t width, int32_t height)
{
    if (width <= 0) {
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image + offset(y, width, 0);
        std::reverse(row, row + width);
    }
}

inline void rotate180(uint8_t* image, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    std::reverse(image, image + offset(height, width, 0));
}

inline void flipVertical(uint8_t* image, int32_t rowBytes, int32_t rows)
{
    if (rowBytes <= 0 || rows < 2) {
        return;
    }
    for (int32_t i = 0; i < rows / 2; ++i) {
        uint8_t* upper = image + offset(i, rowBytes, 0);
        uint8_t* lower = image + offset(rows - 1 - i, rowBytes, 0);
        std::swap_ranges(upper, upper + rowBytes, lower);
    }
}

}  // namespace ravkacap::plain
