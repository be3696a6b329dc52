// The geometric transforms written pixel by pixel, straight from their
// definitions: the reference the library's table-driven and word-wide
// versions must match byte for byte.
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

inline int32_t resizeNearest(const uint8_t* source, uint8_t* target, int64_t sourceWidth, int64_t sourceHeight,
                             int64_t targetWidth, int64_t targetHeight)
{
    const float ratioX = static_cast<float>(targetWidth) / static_cast<float>(sourceWidth);
    const float ratioY = static_cast<float>(targetHeight) / static_cast<float>(sourceHeight);
    for (int64_t i = 0; i < targetHeight; ++i) {
        const float quotientY = static_cast<float>(i) / ratioY;
        const auto sy = static_cast<int64_t>(static_cast<double>(quotientY) + 0.5);
        uint8_t* out = target + offset(targetHeight - 1 - i, targetWidth, 0);
        const bool rowInside = sy >= 0 && sy < sourceHeight;
        for (int64_t j = 0; j < targetWidth; ++j) {
            const float quotientX = static_cast<float>(j) / ratioX;
            const auto sx = static_cast<int64_t>(static_cast<double>(quotientX) + 0.5);
            if (rowInside && sx >= 0 && sx < sourceWidth) {
                out[j] = source[offset(sourceHeight - 1 - sy, sourceWidth, sx)];
            } else {
                out[j] = 255;
            }
        }
    }
    return 0;
}

inline int32_t scaleNearest(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight,
                            int32_t divisor, int32_t multiplier, int32_t* newWidth, int32_t* newHeight)
{
    if (divisor == 0) {
        return 0;
    }
    const int32_t width = sourceWidth * multiplier / divisor;
    const int32_t height = sourceHeight * multiplier / divisor;
    resizeNearest(source, target, sourceWidth, sourceHeight, width, height);
    *newWidth = width;
    *newHeight = height;
    return 1;
}

inline int32_t resampleBilinear(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight,
                                int32_t targetWidth, int32_t targetHeight)
{
    if (source == nullptr || target == nullptr || targetWidth < 2 || targetHeight < 2 || sourceWidth < 1 ||
        sourceHeight < 1) {
        return 0;
    }
    const int64_t w1 = int64_t{sourceWidth} - 1;
    const int64_t h1 = int64_t{sourceHeight} - 1;
    const int64_t dw1 = int64_t{targetWidth} - 1;
    const int64_t dh1 = int64_t{targetHeight} - 1;
    const int64_t d = dw1 * dh1;
    for (int64_t i = 0; i <= dh1; ++i) {
        const int64_t sy = i * h1 / dh1;
        const int64_t ry = i * h1 % dh1;
        const int64_t lowerY = ry == 0 ? sy : sy + 1;
        const int64_t wy = dh1 - ry;
        const uint8_t* upper = source + offset(sy, sourceWidth, 0);
        const uint8_t* lower = source + offset(lowerY, sourceWidth, 0);
        uint8_t* out = target + offset(i, targetWidth, 0);
        for (int64_t j = 0; j <= dw1; ++j) {
            const int64_t sx = j * w1 / dw1;
            const int64_t rx = j * w1 % dw1;
            const int64_t rightX = rx == 0 ? sx : sx + 1;
            const int64_t wx = dw1 - rx;
            const int64_t sum = wx * wy * upper[sx] + (dw1 - wx) * wy * upper[rightX] + wx * (dh1 - wy) * lower[sx] +
                                (dw1 - wx) * (dh1 - wy) * lower[rightX];
            out[j] = static_cast<uint8_t>((sum + d / 2) / d);
        }
    }
    return 0;
}

}  // namespace ravkacap::plain
