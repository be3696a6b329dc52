#include "imaging/pixel_ops.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/raster.h"

// The kernels below are plain loops the compiler vectorises; on x86-64 each
// also gets an AVX2 build, chosen once at load time where the CPU has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define RAVKACAP_PIXEL_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define RAVKACAP_PIXEL_KERNEL
#endif

namespace ravkacap {

namespace {

// v / divisor for a divisor of 2 to 256, as a 16-bit high product:
// multiplier = ceil(65536 / divisor) = (65536 + e) / divisor with
// 0 <= e < divisor, so v * multiplier / 65536 = v / divisor + v * e / (65536 * divisor),
// and the excess stays below 1 / divisor because v * e <= 255 * 255 < 65536;
// it cannot carry the quotient past the next multiple.
RAVKACAP_PIXEL_KERNEL void divideLevels(uint8_t* __restrict image, std::size_t count, uint16_t multiplier)
{
    for (std::size_t i = 0; i < count; ++i) {
        image[i] = static_cast<uint8_t>((static_cast<uint32_t>(image[i]) * multiplier) >> 16);
    }
}

RAVKACAP_PIXEL_KERNEL void invertLevels(uint8_t* __restrict image, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        image[i] = static_cast<uint8_t>(WHITE - image[i]);
    }
}

// The 2 x 2 means of `count` consecutive pixels read as one long row with
// the row below `stride` bytes on: each output reads only pixels after it,
// still unfiltered, so the loop runs forward in place.
RAVKACAP_PIXEL_KERNEL void meanOfSquares(uint8_t* image, std::size_t count, std::size_t stride)
{
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t sum = static_cast<uint32_t>(image[i]) + image[i + 1] + image[i + stride] + image[i + stride + 1];
        image[i] = static_cast<uint8_t>((sum + 2) >> 2);
    }
}

RAVKACAP_PIXEL_KERNEL void lookUpLevels(uint8_t* __restrict image, std::size_t count, const uint8_t* __restrict table)
{
    for (std::size_t i = 0; i < count; ++i) {
        image[i] = table[image[i]];
    }
}

// Gaps of one or more rows: pixel k becomes the mean of its neighbours
// where `gaps` holds all ones, and keeps its value where it holds zero (a
// select without a branch). Written to `out`, so that the loop reads the
// samples as they are.
RAVKACAP_PIXEL_KERNEL void fillMarkedGaps(uint8_t* __restrict out, const uint8_t* left, const uint8_t* row,
                                          const uint8_t* right, const uint8_t* __restrict gaps, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k) {
        const auto mean = static_cast<uint8_t>((left[k] + right[k]) >> 1);
        out[k] = static_cast<uint8_t>((mean & gaps[k]) | (row[k] & ~gaps[k]));
    }
}

RAVKACAP_PIXEL_KERNEL uint64_t sumLevels(const uint8_t* __restrict image, std::size_t count)
{
    // 32-bit partial sums over blocks small enough never to overflow.
    constexpr std::size_t BLOCK = std::size_t{1} << 24;
    uint64_t sum = 0;
    for (std::size_t start = 0; start < count; start += BLOCK) {
        const std::size_t end = std::min(count, start + BLOCK);
        uint32_t block = 0;
        for (std::size_t i = start; i < end; ++i) {
            block += image[i];
        }
        sum += block;
    }
    return sum;
}

RAVKACAP_PIXEL_KERNEL void whitenFrom(uint8_t* __restrict image, std::size_t count, uint8_t threshold)
{
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t level = image[i];
        image[i] = level >= threshold ? WHITE : level;
    }
}

}  // namespace

void reduceLevels(uint8_t* image, int32_t width, int32_t height, int32_t levels)
{
    if (levels < 1 || levels > 255) {
        return;
    }
    const int32_t divisor = 256 / levels;
    if (divisor == 1) {
        return;
    }
    const auto multiplier = static_cast<uint16_t>((65536 + divisor - 1) / divisor);
    divideLevels(image, pixelCount(width, height), multiplier);
}

void invertImage(uint8_t* image, int32_t width, int32_t height)
{
    if (image == nullptr) {
        return;
    }
    invertLevels(image, pixelCount(width, height));
}

void smooth2x2(uint8_t* image, int32_t width, int32_t height, const uint8_t* levelTable)
{
    if (width < 2 || height < 2) {
        return;
    }
    // The rows but the last run as one long row, in stretches of up to
    // STRETCH_ROWS rows; the pixels that run computes in the last column are
    // wrong (their right neighbour is the next row's first) and are put back
    // afterwards, since nothing reads them once they are written.
    constexpr int32_t STRETCH_ROWS = 256;
    const std::size_t stride = static_cast<std::size_t>(width);
    uint8_t lastColumn[STRETCH_ROWS];
    for (int32_t top = 0; top + 1 < height; top += STRETCH_ROWS) {
        const int32_t rows = std::min(STRETCH_ROWS, height - 1 - top);
        uint8_t* first = image + static_cast<std::size_t>(top) * stride;
        for (int32_t k = 0; k < rows; ++k) {
            lastColumn[k] = first[static_cast<std::size_t>(k) * stride + stride - 1];
        }
        const std::size_t count = static_cast<std::size_t>(rows) * stride - 1;
        meanOfSquares(first, count, stride);
        if (levelTable != nullptr) {
            lookUpLevels(first, count, levelTable);
        }
        for (int32_t k = 0; k < rows; ++k) {
            first[static_cast<std::size_t>(k) * stride + stride - 1] = lastColumn[k];
        }
    }
}

void interpolateLattice(uint8_t* image, int32_t width, int32_t height)
{
    // Gaps sit at odd x + y, so their neighbours are always samples and the
    // order of visiting does not matter. The pixels are filled through a
    // short buffer, so that the loop reads only samples: a stretch of a long
    // row at a time, or a block of an even number of short rows at once.
    if (width < 3 || height < 1) {
        return;
    }
    constexpr std::size_t STRETCH = 1024;
    const std::size_t stride = static_cast<std::size_t>(width);
    uint8_t filled[STRETCH];
    if (stride <= STRETCH / 2) {
        // Which pixels of a block are gaps: odd x in even rows, even x in odd
        // rows, never the first or last of a row.
        uint8_t gaps[STRETCH];
        const std::size_t blockRows = 2 * (STRETCH / (2 * stride));
        for (std::size_t x = 0; x < stride; ++x) {
            const bool inner = x > 0 && x + 1 < stride;
            gaps[x] = inner && x % 2 == 1 ? 0xFF : 0;
            gaps[stride + x] = inner && x % 2 == 0 ? 0xFF : 0;
        }
        for (std::size_t row = 2; row < blockRows; row += 2) {
            std::memcpy(gaps + row * stride, gaps, 2 * stride);
        }
        for (std::size_t top = 0; top < static_cast<std::size_t>(height); top += blockRows) {
            const std::size_t count = std::min(blockRows, static_cast<std::size_t>(height) - top) * stride - 2;
            uint8_t* first = image + top * stride + 1;
            fillMarkedGaps(filled, first - 1, first, first + 1, gaps + 1, count);
            std::memcpy(first, filled, count);
        }
        return;
    }
    // Long rows a stretch at a time from x = 1, 1 + STRETCH, ...: odd
    // starts, so the gaps are the even k of a stretch in even rows and the
    // odd k in odd rows.
    uint8_t gaps[2][STRETCH];
    for (std::size_t k = 0; k < STRETCH; ++k) {
        gaps[0][k] = k % 2 == 0 ? 0xFF : 0;
        gaps[1][k] = k % 2 == 1 ? 0xFF : 0;
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image + static_cast<std::size_t>(y) * stride;
        for (std::size_t first = 1; first + 1 < stride; first += STRETCH) {
            const std::size_t count = std::min(STRETCH, stride - 1 - first);
            fillMarkedGaps(filled, row + first - 1, row + first, row + first + 1, gaps[y % 2], count);
            std::memcpy(row + first, filled, count);
        }
    }
}

void whitenAboveMean(uint8_t* image, int32_t width, int32_t height)
{
    const std::size_t count = pixelCount(width, height);
    if (count == 0) {
        return;
    }
    // The mean of bytes is at most 255, so the comparison can be of bytes.
    const uint64_t mean = sumLevels(image, count) / count;
    whitenFrom(image, count, static_cast<uint8_t>(mean));
}

int32_t suppressSpikes(uint8_t* image, int32_t width, int32_t height)
{
    if (image == nullptr) {
        return 0;
    }
    // Each step depends on the one before it, so this stays a scalar chain;
    // without branches it costs the same on every content. Between unequal
    // neighbours the pixel is clamped to their range; between equal ones it
    // is reset when more than 10 levels away.
    const std::size_t stride = width > 0 ? static_cast<std::size_t>(width) : 0;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image + static_cast<std::size_t>(y) * stride;
        if (width < 3) {
            continue;
        }
        int32_t a = row[0];
        int32_t m = row[1];
        for (std::size_t x = 0; x + 2 < stride; ++x) {
            const int32_t c = row[x + 2];
            const int32_t clamped = std::min(std::max(m, std::min(a, c)), std::max(a, c));
            const int32_t away = m - a;
            const int32_t level = away > 10 || away < -10 ? a : m;
            const int32_t corrected = a == c ? level : clamped;
            row[x + 1] = static_cast<uint8_t>(corrected);
            a = corrected;
            m = c;
        }
    }
    return 1;
}

}  // namespace ravkacap
