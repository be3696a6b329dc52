#include "imaging/box_mean.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/allocation.h"

namespace ravkacap {

namespace {

template <typename Sum>
void addRow(Sum* columnSums, const uint8_t* row, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        columnSums[x] += row[x];
    }
}

template <typename Sum>
void subtractRow(Sum* columnSums, const uint8_t* row, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        columnSums[x] -= row[x];
    }
}

// One output row of boxMean from the column sums of the rows in its window.
void meanAlongRow(uint8_t* out, const int32_t* columnSums, int32_t width, int32_t rowCount,
                  int64_t radius)
{
    // The columns entering while the window's centre is still left of the
    // image (x = -radius .. -1) are simply the first `radius` ones.
    int32_t sum = 0;
    int32_t count = 0;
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
        out[x] = static_cast<uint8_t>(sum / count);
    }
}

}  // namespace

void boxMean(uint8_t* image, int32_t width, int32_t height, int32_t radius)
{
    if (image == nullptr || width < 1 || height < 1 || radius < 0) {
        return;
    }
    // A window reaching past every edge covers the whole image whatever its
    // radius, so a larger radius changes nothing but the index range.
    const int64_t r = std::min<int64_t>(radius, std::max(width, height));
    const int64_t windowRows = 2 * r + 1;
    const int64_t savedRows = std::min<int64_t>(windowRows, height);
    const std::size_t stride = static_cast<std::size_t>(width);

    std::unique_ptr<uint8_t[]> saved = allocateArray<uint8_t>(static_cast<std::size_t>(savedRows) * stride);
    std::unique_ptr<int32_t[]> columnSums = allocateArray<int32_t>(stride);
    if (!saved || !columnSums) {
        return;
    }

    // Row p lives in saved slot p % savedRows. When the window is shorter
    // than the image, the leaving row p - windowRows shares p's slot and is
    // subtracted before p overwrites it; otherwise every row has its own.
    int32_t rowCount = 0;
    for (int64_t p = 0; p - r < height; ++p) {
        const int64_t leaving = p - windowRows;
        const int64_t outputRow = p - r;
        if (leaving >= 0) {
            subtractRow(columnSums.get(), saved.get() + (leaving % savedRows) * stride, width);
            --rowCount;
        }
        if (p < height) {
            uint8_t* slot = saved.get() + (p % savedRows) * stride;
            std::memcpy(slot, image + p * stride, stride);
            addRow(columnSums.get(), slot, width);
            ++rowCount;
        }
        if (outputRow >= 0) {
            meanAlongRow(image + outputRow * stride, columnSums.get(), width, rowCount, r);
        }
    }
}

void mean3x3(uint8_t* image, int32_t width, int32_t height)
{
    // Width 1 would write column 1 past the row; width 2 is safe: column 1
    // reads a column sum that stays 0 and is then overwritten as the last.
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
        out[1] = static_cast<uint8_t>((c[0] + c[1] + c[2]) / (3 * n));
        uint32_t sum = c[0] + c[1] + c[2];
        for (int32_t x = 2; x <= width - 2; ++x) {
            sum += c[x + 1];
            sum -= c[x - 2];
            // 113 / 1024 approximates 1/9; kept as is for identical output.
            out[x] = static_cast<uint8_t>(n == 3 ? (sum * 113 + 512) >> 10 : sum / (3 * n));
        }
        out[width - 1] = static_cast<uint8_t>((c[width - 2] + c[width - 1]) / (2 * n));
    }
}

}  // namespace ravkacap
