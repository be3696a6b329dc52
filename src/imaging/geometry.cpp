#include "imaging/geometry.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

#include "common/allocation.h"
#include "common/cpu_dispatch.h"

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

uint64_t load64(const uint8_t* bytes)
{
    uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void store64(uint8_t* bytes, uint64_t word)
{
    std::memcpy(bytes, &word, sizeof word);
}

// Reverses n bytes in place: 32 bytes from each end at a time, each 8-byte
// word byte-swapped and stored at the mirrored place; the middle byte by byte.
RAVKACAP_ALWAYS_INLINE void reverseBytes(uint8_t* bytes, std::size_t n)
{
    std::size_t low = 0;
    std::size_t high = n;
    while (high - low >= 64) {
        uint64_t front[4];
        uint64_t back[4];
        for (int k = 0; k < 4; ++k) {
            front[k] = load64(bytes + low + 8 * k);
            back[k] = load64(bytes + high - 8 - 8 * k);
        }
        for (int k = 0; k < 4; ++k) {
            store64(bytes + low + 8 * k, __builtin_bswap64(back[k]));
            store64(bytes + high - 8 - 8 * k, __builtin_bswap64(front[k]));
        }
        low += 32;
        high -= 32;
    }
    while (high - low >= 16) {
        const uint64_t front = load64(bytes + low);
        const uint64_t back = load64(bytes + high - 8);
        store64(bytes + low, __builtin_bswap64(back));
        store64(bytes + high - 8, __builtin_bswap64(front));
        low += 8;
        high -= 8;
    }
    std::reverse(bytes + low, bytes + high);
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
        reverseBytes(image + offset(y, width, 0), static_cast<std::size_t>(width));
    }
}

void rotate180(uint8_t* image, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    reverseBytes(image, offset(height, width, 0));
}

void fitCentred(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                int32_t targetHeight, int32_t flip)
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

void copyWindowBottomUp(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight, int32_t x0,
                        int32_t y0, int32_t windowWidth, int32_t windowHeight)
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

int32_t cropWindow(const uint8_t* source, uint8_t* target, int32_t x0, int32_t y0, int32_t sourceWidth,
                   int32_t sourceHeight, int32_t cropWidth, int32_t cropHeight, int32_t invert)
{
    if (source == nullptr || target == nullptr || cropWidth > sourceWidth || cropHeight > sourceHeight) {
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

namespace {

// Target columns or rows handled per table of source indexes on the stack.
constexpr int32_t NEAREST_CHUNK = 1024;
// Sources up to this size in either direction take the tables (their
// quotients then fit an int).
constexpr int64_t NEAREST_TABLE_LIMIT = int64_t{1} << 30;

// The source index that target index t takes, or -1 past the source's edge.
// Single precision on purpose: it decides the ties (3 -> 2 picks the
// corners because 1 / (2 / 3.0f) is exactly 1.5f).
int64_t nearestSource(int64_t t, float ratio, int64_t sourceSize)
{
    const float quotient = static_cast<float>(t) / ratio;
    const auto s = static_cast<int64_t>(static_cast<double>(quotient) + 0.5);
    return s >= 0 && s < sourceSize ? s : -1;
}

// nearestSource for target indexes first .. first + count - 1, in a loop
// that vectorises: with t below 2^31 and the source below 2^30, t / ratio
// stays far below 2^31.
RAVKACAP_ALWAYS_INLINE void nearestSources(int32_t first, int32_t count, float ratio, int32_t sourceSize,
                                           int32_t* sources)
{
    int32_t* __restrict out = sources;
    for (int32_t k = 0; k < count; ++k) {
        const float quotient = static_cast<float>(first + k) / ratio;
        const auto s = static_cast<int32_t>(static_cast<double>(quotient) + 0.5);
        out[k] = s >= 0 && s < sourceSize ? s : -1;
    }
}

// Rasters beyond the tables' limits take the pixels one at a time.
void resizeNearestByPixel(const uint8_t* source, uint8_t* target, int64_t sourceWidth, int64_t sourceHeight,
                          int64_t targetWidth, int64_t targetHeight, float ratioX, float ratioY)
{
    for (int64_t i = 0; i < targetHeight; ++i) {
        const int64_t sy = nearestSource(i, ratioY, sourceHeight);
        uint8_t* out = target + offset(targetHeight - 1 - i, targetWidth, 0);
        for (int64_t j = 0; j < targetWidth; ++j) {
            const int64_t sx = nearestSource(j, ratioX, sourceWidth);
            out[j] = sy >= 0 && sx >= 0 ? source[offset(sourceHeight - 1 - sy, sourceWidth, sx)] : 255;
        }
    }
}

// How a run of target columns reads a source row: the first `inside`
// columns lie on the source, at an even step when `step` is not 0, the
// others past its edge. (The quotients grow with the column, so the columns
// past the edge come last.)
struct NearestColumns {
    const int32_t* sources;
    int32_t count;
    int32_t inside;
    int32_t step;
};

NearestColumns describe(const int32_t* sources, int32_t count)
{
    NearestColumns columns{sources, count, 0, 0};
    while (columns.inside < count && sources[columns.inside] >= 0) {
        ++columns.inside;
    }
    if (columns.inside > 1) {
        columns.step = sources[1] - sources[0];
        for (int32_t k = 2; k < columns.inside && columns.step != 0; ++k) {
            columns.step = sources[k] - sources[k - 1] == columns.step ? columns.step : 0;
        }
    }
    return columns;
}

// Source and target never overlap.
void nearestRow(const uint8_t* __restrict row, const NearestColumns& columns, uint8_t* __restrict out)
{
    const int32_t* __restrict sources = columns.sources;
    const int32_t inside = columns.inside;
    if (columns.step == 1) {
        std::memcpy(out, row + sources[0], static_cast<std::size_t>(inside));
    } else if (columns.step == 2) {
        const uint8_t* __restrict from = row + sources[0];
        for (int32_t k = 0; k < inside; ++k) {
            out[k] = from[2 * k];
        }
    } else {
        // Eight pixels gathered into a word and stored at once.
        int32_t k = 0;
        for (; k + 8 <= inside; k += 8) {
            uint64_t word = 0;
            for (int32_t b = 0; b < 8; ++b) {
                word |= uint64_t{row[sources[k + b]]} << (8 * b);
            }
            store64(out + k, word);
        }
        for (; k < inside; ++k) {
            out[k] = row[sources[k]];
        }
    }
    if (inside < columns.count) {
        std::memset(out + inside, 255, static_cast<std::size_t>(columns.count - inside));
    }
}

}  // namespace

int32_t resizeNearest(const uint8_t* source, uint8_t* target, int64_t sourceWidth, int64_t sourceHeight,
                      int64_t targetWidth, int64_t targetHeight)
{
    const float ratioX = static_cast<float>(targetWidth) / static_cast<float>(sourceWidth);
    const float ratioY = static_cast<float>(targetHeight) / static_cast<float>(sourceHeight);
    if (sourceWidth > NEAREST_TABLE_LIMIT || sourceHeight > NEAREST_TABLE_LIMIT || targetWidth > INT32_MAX ||
        targetHeight > INT32_MAX) {
        resizeNearestByPixel(source, target, sourceWidth, sourceHeight, targetWidth, targetHeight, ratioX, ratioY);
        return 0;
    }
    // The source columns of a run of target columns once, then the rows: a
    // row that takes the same source row as the one before is copied.
    const CpuPath path = kernelPath(KernelFamily::IMAGING);
    int32_t columnSources[NEAREST_CHUNK];
    int32_t rowSources[NEAREST_CHUNK];
    for (int64_t j0 = 0; j0 < targetWidth; j0 += NEAREST_CHUNK) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(NEAREST_CHUNK, targetWidth - j0));
        runKernel<KernelFamily::IMAGING, nearestSources>(path, static_cast<int32_t>(j0), n, ratioX,
                                                         static_cast<int32_t>(sourceWidth), columnSources);
        const NearestColumns columns = describe(columnSources, n);
        const auto length = static_cast<std::size_t>(n);
        int32_t previousRow = -2;
        for (int64_t i0 = 0; i0 < targetHeight; i0 += NEAREST_CHUNK) {
            const auto rows = static_cast<int32_t>(std::min<int64_t>(NEAREST_CHUNK, targetHeight - i0));
            runKernel<KernelFamily::IMAGING, nearestSources>(path, static_cast<int32_t>(i0), rows, ratioY,
                                                             static_cast<int32_t>(sourceHeight), rowSources);
            for (int32_t r = 0; r < rows; ++r) {
                const int32_t sy = rowSources[r];
                uint8_t* out = target + offset(targetHeight - 1 - (i0 + r), targetWidth, j0);
                if (sy == previousRow) {
                    // The row written before lies just below.
                    std::memcpy(out, out + targetWidth, length);
                } else if (sy < 0) {
                    std::memset(out, 255, length);
                } else {
                    nearestRow(source + offset(sourceHeight - 1 - sy, sourceWidth, 0), columns, out);
                }
                previousRow = sy;
            }
        }
    }
    return 0;
}

int32_t scaleNearest(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight, int32_t divisor,
                     int32_t multiplier, int32_t* newWidth, int32_t* newHeight)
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

namespace {

// Target columns per run of column tables on the stack.
constexpr int32_t BILINEAR_CHUNK = 512;

// The rounded mean (S + D / 2) / D as a multiplication and a shift: exact
// for every S + D / 2 below 256 D when D <= 2^22 (then 256 D x multiplier
// stays below 2^62).
struct Reciprocal {
    uint32_t multiplier;
    int32_t shift;
};

constexpr int64_t FAST_MAX_DIVISOR = int64_t{1} << 22;

Reciprocal reciprocalOf(uint64_t d)
{
    // 2^bits >= d; numerators stay below 2^(8 + bits).
    const int32_t bits = static_cast<int32_t>(std::bit_width(d - 1));
    const int32_t shift = 8 + 2 * bits;
    return {static_cast<uint32_t>(((uint64_t{1} << shift) + d - 1) / d), shift};
}

// The source columns and weights of a run of target columns: column k
// takes source columns left(k) and left(k) + 1 with the weights DW1 - w(k)
// and w(k). Where the right column is the left one (w(k) = 0), the pair
// starts one column earlier if need be and the whole weight goes right,
// so that no pair reaches past the row.
struct BilinearColumns {
    int32_t left[BILINEAR_CHUNK];
    uint32_t rightWeight[BILINEAR_CHUNK];
    uint32_t weightSum;
    int32_t count;
};

// One source row interpolated across the run: H(k) = wx x row(sx) +
// (DW1 - wx) x row(right).
RAVKACAP_ALWAYS_INLINE void bilinearAcross(const uint8_t* row, const BilinearColumns& columns, uint32_t* across)
{
    const int32_t* __restrict left = columns.left;
    const uint32_t* __restrict rightWeight = columns.rightWeight;
    uint32_t* __restrict out = across;
    const uint32_t weightSum = columns.weightSum;
    const int32_t count = columns.count;
    // The pixels of eight columns are read before any sum is stored.
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        uint32_t lefts[8];
        uint32_t rights[8];
        for (int32_t b = 0; b < 8; ++b) {
            const uint8_t* pair = row + left[k + b];
            lefts[b] = pair[0];
            rights[b] = pair[1];
        }
        for (int32_t b = 0; b < 8; ++b) {
            out[k + b] = (weightSum - rightWeight[k + b]) * lefts[b] + rightWeight[k + b] * rights[b];
        }
    }
    for (; k < count; ++k) {
        const uint8_t* pair = row + left[k];
        out[k] = (weightSum - rightWeight[k]) * pair[0] + rightWeight[k] * pair[1];
    }
}

// A target row from two interpolated source rows: S = wy x H(upper) +
// (DH1 - wy) x H(lower), then the rounded division.
RAVKACAP_ALWAYS_INLINE void bilinearDown(const uint32_t* upper, const uint32_t* lower, uint32_t wy, uint32_t wyLower,
                                         uint32_t half, Reciprocal reciprocal, int32_t count, uint8_t* out)
{
    const uint32_t* __restrict top = upper;
    const uint32_t* __restrict bottom = lower;
    uint8_t* __restrict pixels = out;
    const uint64_t multiplier = reciprocal.multiplier;  // below 2^31
    const int32_t shift = reciprocal.shift;
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t sum = wy * top[k] + wyLower * bottom[k] + half;
        pixels[k] = static_cast<uint8_t>((uint64_t{sum} * multiplier) >> shift);
    }
}

// Today's arithmetic pixel by pixel, for sizes whose sums outgrow the
// 32-bit path.
void resampleBilinearByPixel(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight,
                             int32_t targetWidth, int32_t targetHeight)
{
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
}

}  // namespace

int32_t resampleBilinear(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t targetWidth, int32_t targetHeight)
{
    // An empty source has no corners to map: the last column or row would
    // be read at index -1.
    if (source == nullptr || target == nullptr || targetWidth < 2 || targetHeight < 2 || sourceWidth < 1 ||
        sourceHeight < 1) {
        return 0;
    }
    // 64-bit positions: i x (source height - 1) outgrows 32 bits on tall
    // sources long before the weights do.
    const int64_t w1 = int64_t{sourceWidth} - 1;
    const int64_t h1 = int64_t{sourceHeight} - 1;
    const int64_t dw1 = int64_t{targetWidth} - 1;
    const int64_t dh1 = int64_t{targetHeight} - 1;
    const int64_t d = dw1 * dh1;
    // A one-column source has no column pairs.
    if (d > FAST_MAX_DIVISOR || sourceWidth == 1) {
        resampleBilinearByPixel(source, target, sourceWidth, sourceHeight, targetWidth, targetHeight);
        return 0;
    }
    // The sum regrouped by rows, exactly: S = wy x H(sy) + (DH1 - wy) x
    // H(lower), where H is a source row interpolated across, made once per
    // source row and kept while the next target rows still use it.
    const Reciprocal reciprocal = reciprocalOf(static_cast<uint64_t>(d));
    const auto half = static_cast<uint32_t>(d / 2);
    const CpuPath path = kernelPath(KernelFamily::IMAGING);
    BilinearColumns columns;
    columns.weightSum = static_cast<uint32_t>(dw1);
    uint32_t across[2][BILINEAR_CHUNK];
    for (int64_t j0 = 0; j0 <= dw1; j0 += BILINEAR_CHUNK) {
        columns.count = static_cast<int32_t>(std::min<int64_t>(BILINEAR_CHUNK, dw1 + 1 - j0));
        for (int32_t k = 0; k < columns.count; ++k) {
            const int64_t j = j0 + k;
            const int64_t sx = j * w1 / dw1;
            const int64_t rx = j * w1 % dw1;
            const bool last = sx == w1;  // then rx is 0
            columns.left[k] = static_cast<int32_t>(last ? sx - 1 : sx);
            columns.rightWeight[k] = static_cast<uint32_t>(last ? dw1 : rx);
        }
        // The source rows the two buffers hold.
        int64_t held[2] = {-1, -1};
        const auto acrossRow = [&](int64_t row, int64_t keep) -> const uint32_t* {
            for (int32_t slot = 0; slot < 2; ++slot) {
                if (held[slot] == row) {
                    return across[slot];
                }
            }
            const int32_t slot = held[0] == keep ? 1 : 0;
            runKernel<KernelFamily::IMAGING, bilinearAcross>(path, source + offset(row, sourceWidth, 0), columns,
                                                             across[slot]);
            held[slot] = row;
            return across[slot];
        };
        for (int64_t i = 0; i <= dh1; ++i) {
            const int64_t sy = i * h1 / dh1;
            const int64_t ry = i * h1 % dh1;
            const int64_t lowerY = ry == 0 ? sy : sy + 1;
            const uint32_t* upper = acrossRow(sy, lowerY);
            const uint32_t* lower = acrossRow(lowerY, sy);
            runKernel<KernelFamily::IMAGING, bilinearDown>(path, upper, lower, static_cast<uint32_t>(dh1 - ry),
                                                           static_cast<uint32_t>(ry), half, reciprocal, columns.count,
                                                           target + offset(i, targetWidth, j0));
        }
    }
    return 0;
}

}  // namespace ravkacap
