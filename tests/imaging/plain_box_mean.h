// The box means as the library first had them, one running sum at a time
// with an integer division per pixel: the reference that boxMean and mean3x3
// must match byte for byte. Working storage in vectors, so that they never
// count against the allocation seam.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ravkacap::plain {

template <typename Sum>
void addRow(Sum* columnSums, const uint8_t* row, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        columnSums[x] += row[x];
    }
}

// The row must hold the same bytes that were added earlier. Otherwise the sums drift, and an
// unsigned Sum could wrap below 0.
template <typename Sum>
void subtractRow(Sum* columnSums, const uint8_t* row, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        columnSums[x] -= row[x];
    }
}

// Slides a window of 2 * radius + 1 columns and divides by the pixels really inside it. For width
// 5, radius 1 and 2 rows, count is 4, 6, 6, 6, 4 from left to right.
inline void meanAlongRow(uint8_t* out, const int32_t* columnSums, int32_t width, int32_t rowCount, int64_t radius)
{
    int32_t sum = 0;
    int32_t count = 0;
    // Only columns 0 to radius - 1 are summed beforehand; column radius enters in the pass for x =
    // 0.
    const int64_t leading = std::min<int64_t>(radius, width);
    for (int64_t a = 0; a < leading; ++a) {
        sum += columnSums[a];
        count += rowCount;
    }
    for (int64_t x = 0; x < width; ++x) {
        const int64_t leaving = x - radius - 1;
        const int64_t entering = x + radius;
        if (leaving >= 0) {
            sum -= columnSums[leaving];
            count -= rowCount;
        }
        if (entering < width) {
            sum += columnSums[entering];
            count += rowCount;
        }
        // Column x itself is always in the window, so count is at least rowCount and never 0.
        out[x] = static_cast<uint8_t>(sum / count);
    }
}

inline void boxMean(uint8_t* image, int32_t width, int32_t height, int32_t radius)
{
    if (image == nullptr || width < 1 || height < 1 || radius < 0) {
        return;
    }
    // A radius beyond the longer side already covers the whole image, so capping it changes no
    // mean but bounds the loop and the storage.
    const int64_t r = std::min<int64_t>(radius, std::max(width, height));
    const int64_t windowRows = 2 * r + 1;
    const int64_t savedRows = std::min<int64_t>(windowRows, height);
    const std::size_t stride = static_cast<std::size_t>(width);
    std::vector<uint8_t> saved(static_cast<std::size_t>(savedRows) * stride);
    std::vector<int32_t> columnSums(stride);

    int32_t rowCount = 0;
    for (int64_t p = 0; p - r < height; ++p) {
        const int64_t leaving = p - windowRows;
        const int64_t outputRow = p - r;
        // The leaving row goes first because row p may reuse its slot: with r = 1, rows 0 and 3
        // share slot 0.
        if (leaving >= 0) {
            subtractRow(columnSums.data(), saved.data() + (leaving % savedRows) * stride, width);
            --rowCount;
        }
        if (p < height) {
            uint8_t* slot = saved.data() + (p % savedRows) * stride;
            // The original row is saved before any output reaches it. With r = 0 it is overwritten
            // later in this same pass.
            std::memcpy(slot, image + p * stride, stride);
            addRow(columnSums.data(), slot, width);
            ++rowCount;
        }
        if (outputRow >= 0) {
            meanAlongRow(image + outputRow * stride, columnSums.data(), width, rowCount, r);
        }
    }
}

// Bounds the stack arrays of mean3x3; a wider image is returned unchanged.
inline constexpr int32_t MEAN3X3_MAX_WIDTH = 1024;

inline void mean3x3(uint8_t* image, int32_t width, int32_t height)
{
    if (image == nullptr || width < 2 || width > MEAN3X3_MAX_WIDTH || height < 1) {
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(width);
    uint8_t saved[3][MEAN3X3_MAX_WIDTH];
    uint32_t columnSums[MEAN3X3_MAX_WIDTH] = {};
    uint32_t rowCount = 0;

    for (int64_t p = 0; p - 1 < height; ++p) {
        const int64_t leaving = p - 3;
        const int64_t outputRow = p - 1;
        if (leaving >= 0) {
            subtractRow(columnSums, saved[leaving % 3], width);
            --rowCount;
        }
        if (p < height) {
            uint8_t* slot = saved[p % 3];
            std::memcpy(slot, image + p * stride, stride);
            addRow(columnSums, slot, width);
            ++rowCount;
        }
        if (outputRow < 0) {
            continue;
        }

        uint8_t* out = image + outputRow * stride;
        const uint32_t n = rowCount;
        const uint32_t* c = columnSums;
        out[0] = static_cast<uint8_t>((c[0] + c[1]) / (2 * n));
        // For width 2, c[2] is still 0 and inside the array, and the last assignment of the pass
        // replaces this value.
        out[1] = static_cast<uint8_t>((c[0] + c[1] + c[2]) / (3 * n));
        uint32_t sum = c[0] + c[1] + c[2];
        for (int32_t x = 2; x <= width - 2; ++x) {
            sum += c[x + 1];
            sum -= c[x - 2];
            // With three full rows the division by 9 is approximated by 113 / 1024, which falls
            // slightly short: nine pixels of 255 sum to 2295 and give 253. The top and bottom rows
            // divide exactly.
            out[x] = static_cast<uint8_t>(n == 3 ? (sum * 113 + 512) >> 10 : sum / (3 * n));
        }
        out[width - 1] = static_cast<uint8_t>((c[width - 2] + c[width - 1]) / (2 * n));
    }
}

}  // namespace ravkacap::plain
