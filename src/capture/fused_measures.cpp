#include "capture/fused_measures.h"

#include <algorithm>
#include <cstring>

namespace ravkacap {

namespace {

// Sixteen bytes: one row of a block. The compiler maps these onto the
// target's vector registers, or onto plain words where it has none, so one
// code path serves every target.
typedef uint8_t Bytes __attribute__((vector_size(16)));
typedef uint16_t Words __attribute__((vector_size(16)));
typedef uint64_t Halves __attribute__((vector_size(16)));

constexpr std::size_t LANES = sizeof(Bytes);
static_assert(LANES == MEASURE_BLOCK_SIDE);

inline Bytes loadBytes(const uint8_t* at)
{
    Bytes bytes;
    std::memcpy(&bytes, at, LANES);
    return bytes;
}

inline void storeBytes(uint8_t* at, Bytes bytes)
{
    std::memcpy(at, &bytes, LANES);
}

inline Bytes splat(uint8_t value)
{
    Bytes bytes = {};
    return bytes + value;
}

// Sum of sixteen lane counts of at most 16 each: two bytes at a time, then
// the four 16-bit partial sums folded by one multiplication.
inline uint32_t laneTotal(Bytes counts)
{
    constexpr uint64_t EVEN_BYTES = 0x00FF00FF00FF00FFu;
    const Halves halves = (Halves)counts;
    uint64_t pairs = halves[0] + halves[1];
    pairs = (pairs & EVEN_BYTES) + ((pairs >> 8) & EVEN_BYTES);
    return static_cast<uint32_t>((pairs * 0x0001000100010001u) >> 48);
}

struct BlockTally {
    int32_t varianceSum = 0;
    int32_t high = 0;

    void add(uint32_t whites)
    {
        const int32_t variance = BINARY_BLOCK_VARIANCE[whites];
        varianceSum += variance;
        if (variance > HIGH_BLOCK_VARIANCE) {
            ++high;
        }
    }
};

// Runs a byte-wise step over a width x height raster and counts, per whole
// 16 x 16 block, the bytes the step turned to 255. vectorStep(offset) handles
// sixteen bytes and returns them as written (0xFF or 0); pixelStep(offset)
// handles one. The bytes right of and below the whole blocks are stepped but
// not counted, as blockContrast leaves them unread.
template <typename VectorStep, typename PixelStep>
int32_t stepAndMeasure(int32_t width, int32_t height, VectorStep vectorStep, PixelStep pixelStep,
                       int32_t* contrast, int32_t* highBlocks)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width);
    const int32_t blockColumns = width / MEASURE_BLOCK_SIDE;
    const int32_t blockRows = blockColumns > 0 ? height / MEASURE_BLOCK_SIDE : 0;
    const std::size_t blockedWidth = static_cast<std::size_t>(blockColumns) * MEASURE_BLOCK_SIDE;

    BlockTally tally;
    for (int32_t r = 0; r < blockRows; ++r) {
        const std::size_t top = static_cast<std::size_t>(r) * MEASURE_BLOCK_SIDE * rowBytes;
        for (std::size_t left = 0; left < blockedWidth; left += MEASURE_BLOCK_SIDE) {
            Bytes whites = {};
#pragma GCC unroll 16
            for (std::size_t j = 0; j < MEASURE_BLOCK_SIDE; ++j) {
                // A 255 byte reads as -1: subtracting it counts it.
                whites -= vectorStep(top + j * rowBytes + left);
            }
            tally.add(laneTotal(whites));
        }
        for (std::size_t j = 0; blockedWidth < rowBytes && j < MEASURE_BLOCK_SIDE; ++j) {
            for (std::size_t x = blockedWidth; x < rowBytes; ++x) {
                pixelStep(top + j * rowBytes + x);
            }
        }
    }

    const std::size_t end = rowBytes * static_cast<std::size_t>(height);
    std::size_t at = static_cast<std::size_t>(blockRows) * MEASURE_BLOCK_SIDE * rowBytes;
    for (; end - at >= LANES; at += LANES) {
        vectorStep(at);
    }
    for (; at < end; ++at) {
        pixelStep(at);
    }

    if (blockRows <= 0 || contrast == nullptr || highBlocks == nullptr) {
        return 0;
    }
    const int32_t blocks = blockRows * blockColumns;
    *contrast = (tally.varianceSum + blocks / 2) / blocks;
    *highBlocks = tally.high;
    return 1;
}

}  // namespace

uint32_t copyFrameSummed(const uint8_t* frame, uint8_t* work, uint8_t* copy, std::size_t count, bool invert)
{
    const uint8_t flip = invert ? 0xFF : 0;
    const Bytes flips = splat(flip);
    // Each vector adds at most 510 to a 16-bit lane: 128 vectors fit.
    constexpr std::size_t VECTORS_PER_RUN = 128;
    uint32_t sum = 0;
    std::size_t at = 0;
    while (count - at >= LANES) {
        const std::size_t run = std::min((count - at) / LANES, VECTORS_PER_RUN);
        Words lanes = {};
#pragma GCC unroll 4
        for (std::size_t v = 0; v < run; ++v, at += LANES) {
            const Bytes bytes = loadBytes(frame + at) ^ flips;
            storeBytes(work + at, bytes);
            storeBytes(copy + at, bytes);
            const Words pairs = (Words)bytes;
            lanes += (pairs & 0xFF) + (pairs >> 8);
        }
        for (std::size_t lane = 0; lane < sizeof(Words) / sizeof(uint16_t); ++lane) {
            sum += lanes[lane];
        }
    }
    for (; at < count; ++at) {
        const uint8_t value = static_cast<uint8_t>(frame[at] ^ flip);
        work[at] = value;
        copy[at] = value;
        sum += value;
    }
    return sum;
}

int32_t binarizeMeasured(uint8_t* raster, int32_t width, int32_t height, uint32_t threshold,
                         int32_t* contrast, int32_t* highBlocks)
{
    if (raster == nullptr || width <= 0 || height <= 0) {
        return 0;
    }
    if (threshold >= 255) {
        // Nothing exceeds it: a wrapped threshold, or 255 itself.
        return stepAndMeasure(
            width, height,
            [raster](std::size_t at) {
                const Bytes black = {};
                storeBytes(raster + at, black);
                return black;
            },
            [raster](std::size_t at) { raster[at] = 0; }, contrast, highBlocks);
    }
    // Above the threshold is at least one more, which compares in fewer steps.
    const Bytes lowestWhite = splat(static_cast<uint8_t>(threshold + 1));
    return stepAndMeasure(
        width, height,
        [raster, lowestWhite](std::size_t at) {
            const Bytes white = (Bytes)(loadBytes(raster + at) >= lowestWhite);
            storeBytes(raster + at, white);
            return white;
        },
        [raster, threshold](std::size_t at) { raster[at] = raster[at] > threshold ? 255 : 0; }, contrast,
        highBlocks);
}

int32_t matchMeasured(const uint8_t* first, const uint8_t* second, uint8_t* mask, int32_t width, int32_t height,
                      int32_t* contrast, int32_t* highBlocks)
{
    if (first == nullptr || second == nullptr || mask == nullptr || width <= 0 || height <= 0) {
        return 0;
    }
    return stepAndMeasure(
        width, height,
        [first, second, mask](std::size_t at) {
            const Bytes same = (Bytes)(loadBytes(first + at) == loadBytes(second + at));
            storeBytes(mask + at, same);
            return same;
        },
        [first, second, mask](std::size_t at) { mask[at] = first[at] == second[at] ? 255 : 0; }, contrast,
        highBlocks);
}

}  // namespace ravkacap
