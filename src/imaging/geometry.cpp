#include "imaging/geometry.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "common/allocation.h"

namespace ravkacap {

namespace {

// Where a source axis lands on a target axis in fitCentred.
struct AxisFit {
    int32_t sourceStart;
    int32_t targetStart;
    int32_t count;
};

AxisFit fitAxis(int32_t sourceSize, int32_t targetSize)
{
    if (sourceSize >= targetSize) {
        return {(sourceSize - targetSize) / 2, 0, targetSize};
    }
    return {0, (targetSize - sourceSize) / 2, sourceSize};
}

std::size_t offset(int64_t row, int64_t rowBytes, int64_t column)
{
    return static_cast<std::size_t>(row * rowBytes + column);
}

}  // namespace

void flipVertical(uint8_t* image, int32_t rowBytes, int32_t rows)
{
    if (rowBytes <= 0 || rows < 2) {
        return;
    }
    const std::size_t length = static_cast<std::size_t>(rowBytes);
    std::unique_ptr<uint8_t[]> buffer = allocateArray<uint8_t>(length);
    for (int32_t i = 0; i < rows / 2; ++i) {
        uint8_t* upper = image + offset(i, rowBytes, 0);
        uint8_t* lower = image + offset(rows - 1 - i, rowBytes, 0);
        if (buffer) {
            std::memcpy(buffer.get(), upper, length);
            std::memcpy(upper, lower, length);
            std::memcpy(lower, buffer.get(), length);
        } else {
            std::swap_ranges(upper, upper + length, lower);
        }
    }
}

void mirrorHorizontal(uint8_t* image, int32_t width, int32_t height)
{
    if (width <= 0) {
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image + offset(y, width, 0);
        std::reverse(row, row + width);
    }
}

void rotate180(uint8_t* image, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    std::reverse(image, image + offset(height, width, 0));
}

void fitCentred(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight,
                int32_t targetWidth, int32_t targetHeight, int32_t flip)
{
    if (targetWidth <= 0 || targetHeight <= 0) {
        return;
    }
    std::memset(target, 255, offset(targetHeight, targetWidth, 0));
    if (sourceWidth <= 0 || sourceHeight <= 0) {
        return;
    }
    const AxisFit columns = fitAxis(sourceWidth, targetWidth);
    const AxisFit rows = fitAxis(sourceHeight, targetHeight);
    for (int32_t k = 0; k < rows.count; ++k) {
        const int32_t sourceRow = rows.sourceStart + (flip != 0 ? rows.count - 1 - k : k);
        const int32_t targetRow = rows.targetStart + k;
        std::memcpy(target + offset(targetRow, targetWidth, columns.targetStart),
                    source + offset(sourceRow, sourceWidth, columns.sourceStart),
                    static_cast<std::size_t>(columns.count));
    }
}

void copyWindowBottomUp(const uint8_t* source, uint8_t* target, int32_t sourceWidth,
                        int32_t sourceHeight, int32_t x0, int32_t y0, int32_t windowWidth,
                        int32_t windowHeight)
{
    if (windowWidth <= 0) {
        return;
    }
    // Window row r sits at sourceHeight - y0 - windowHeight + r from the top.
    const int64_t topRow = int64_t{sourceHeight} - y0 - windowHeight;
    for (int32_t r = 0; r < windowHeight; ++r) {
        std::memcpy(target + offset(r, windowWidth, 0), source + offset(topRow + r, sourceWidth, x0),
                    static_cast<std::size_t>(windowWidth));
    }
}

int32_t cropWindow(const uint8_t* source, uint8_t* target, int32_t x0, int32_t y0,
                   int32_t sourceWidth, int32_t sourceHeight, int32_t cropWidth,
                   int32_t cropHeight, int32_t invert)
{
    if (source == nullptr || target == nullptr || cropWidth > sourceWidth ||
        cropHeight > sourceHeight) {
        return 0;
    }
    uint8_t* out = target;
    for (int32_t y = y0; y < y0 + cropHeight; ++y) {
        const uint8_t* row = source + offset(y, sourceWidth, 0);
        for (int32_t x = x0; x < x0 + cropWidth; ++x) {
            *out++ = invert != 0 ? static_cast<uint8_t>(255 - row[x]) : row[x];
        }
    }
    return 1;
}

int32_t resizeNearest(const uint8_t* source, uint8_t* target, int64_t sourceWidth,
                      int64_t sourceHeight, int64_t targetWidth, int64_t targetHeight)
{
    // Single precision on purpose: it decides the ties (3 -> 2 picks the
    // corners because 1 / (2 / 3.0f) is exactly 1.5f).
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

int32_t scaleNearest(const uint8_t* source, uint8_t* target, int32_t sourceWidth,
                     int32_t sourceHeight, int32_t divisor, int32_t multiplier, int32_t* newWidth,
                     int32_t* newHeight)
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

int32_t resampleBilinear(const uint8_t* source, uint8_t* target, int32_t sourceWidth,
                         int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight)
{
    // An empty source has no corners to map: the last column or row would
    // be read at index -1.
    if (source == nullptr || target == nullptr || targetWidth < 2 || targetHeight < 2 ||
        sourceWidth < 1 || sourceHeight < 1) {
        return 0;
    }
    // 64-bit positions: i x (source height - 1) outgrows 32 bits on tall
    // sources long before the weights do.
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
            const int64_t sum = wx * wy * upper[sx] + (dw1 - wx) * wy * upper[rightX] +
                                wx * (dh1 - wy) * lower[sx] + (dw1 - wx) * (dh1 - wy) * lower[rightX];
            out[j] = static_cast<uint8_t>((sum + d / 2) / d);
        }
    }
    return 0;
}

}  // namespace ravkacap
