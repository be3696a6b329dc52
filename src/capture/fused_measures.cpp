#include "capture/fused_measures.h"

#include <algorithm>
#include <cstring>

#include "common/cpu_dispatch.h"

// Each kernel comes in three vector widths, one for each path of the frame
// measures' dispatch (common/cpu_dispatch.h): 16 bytes for the baseline,
// 32 for AVX2, 64 for AVX-512. One generic body serves every width: a width
// wider than the target's registers would be split into slow pieces, so
// each path gets its own. The helpers are always inlined into each path's
// entry; their wide vectors never cross a call, so how the baseline would
// pass them does not matter.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace ravkacap {

namespace {

// Sixteen bytes: one row of a block; W bytes: one row of W / 16 blocks side
// by side.
template <std::size_t W>
struct Vectors {
    typedef uint8_t Bytes __attribute__((vector_size(W)));
    typedef uint16_t Words __attribute__((vector_size(W)));
    typedef uint64_t Halves __attribute__((vector_size(W)));
};

using Bytes = Vectors<16>::Bytes;
constexpr std::size_t LANES = sizeof(Bytes);
static_assert(LANES == MEASURE_BLOCK_SIDE);

template <typename Vector>
RAVKACAP_ALWAYS_INLINE Vector load(const uint8_t* at)
{
    Vector vector;
    std::memcpy(&vector, at, sizeof vector);
    return vector;
}

template <typename Vector>
RAVKACAP_ALWAYS_INLINE void store(uint8_t* at, Vector vector)
{
    std::memcpy(at, &vector, sizeof vector);
}

template <typename Vector>
RAVKACAP_ALWAYS_INLINE Vector splat(uint8_t value)
{
    Vector vector = {};
    return vector + value;
}

// Bytes to skip before at reaches a multiple of W.
template <std::size_t W>
RAVKACAP_ALWAYS_INLINE std::size_t toBoundary(const void* at)
{
    return (W - reinterpret_cast<std::uintptr_t>(at) % W) % W;
}

struct BlockTally {
    int32_t varianceSum = 0;
    int32_t high = 0;

    RAVKACAP_ALWAYS_INLINE void add(uint32_t whites)
    {
        const int32_t variance = BINARY_BLOCK_VARIANCE[whites];
        varianceSum += variance;
        high += variance > HIGH_BLOCK_VARIANCE ? 1 : 0;
    }

    // Lane counts of at most 16 each, sixteen lanes per block: summed within
    // each 64-bit word by a tree of shifts (every target has them), then in
    // pairs of words.
    template <typename Vector>
    RAVKACAP_ALWAYS_INLINE void addBlocks(Vector counts)
    {
        using Halves = typename Vectors<sizeof(Vector)>::Halves;
        Halves words = (Halves)counts;
        words = (words & 0x00FF00FF00FF00FFu) + ((words >> 8) & 0x00FF00FF00FF00FFu);
        words += words >> 16;
        words += words >> 32;
        for (std::size_t block = 0; block < sizeof(Vector) / LANES; ++block) {
            add(static_cast<uint32_t>((words[2 * block] + words[2 * block + 1]) & 0xFFFF));
        }
    }

    // Writes blockContrast's figures for blocks counted blocks.
    RAVKACAP_ALWAYS_INLINE void report(int32_t blocks, int32_t* contrast, int32_t* highBlocks) const
    {
        *contrast = (varianceSum + blocks / 2) / blocks;
        *highBlocks = high;
    }
};

// Counts, over the sixteen rows of one block row from offset start, the bytes
// that step turned to 255 in each of its Outputs results, lane by lane.
template <std::size_t Outputs, typename Vector, typename Step>
RAVKACAP_ALWAYS_INLINE void countColumn(const Step& step, std::size_t start, std::size_t rowBytes, BlockTally* tallies)
{
    Vector counts[Outputs] = {};
    for (std::size_t at = start; at < start + MEASURE_BLOCK_SIDE * rowBytes; at += rowBytes) {
        Vector results[Outputs];
        step.step(at, results);
        for (std::size_t k = 0; k < Outputs; ++k) {
            // A 255 byte reads as -1: subtracting it counts it.
            counts[k] -= results[k];
        }
    }
    for (std::size_t k = 0; k < Outputs; ++k) {
        tallies[k].addBlocks(counts[k]);
    }
}

// Adds part to the sixteen lane counts of counts from lane on.
template <typename Vector>
RAVKACAP_ALWAYS_INLINE void addLanes(Vector& counts, std::size_t lane, Bytes part)
{
    uint8_t lanes[sizeof(Vector)];
    std::memcpy(lanes, &counts, sizeof lanes);
    Bytes current;
    std::memcpy(&current, lanes + lane, sizeof current);
    current += part;
    std::memcpy(lanes + lane, &current, sizeof current);
    std::memcpy(&counts, lanes, sizeof lanes);
}

// stepAndCount for rows a whole number of W-byte vectors long whose output
// starts `lead` bytes (a whole number of blocks, not 0) before a vector
// boundary: every vector step is aligned. A row then splits into its lead,
// whole vectors, and a tail of W - lead bytes; the tail of each row and the
// lead of the next are one aligned vector, whose lanes count for the tail
// blocks of its row and for the lead blocks of the next row. The lead of row
// 0 and, when no row lies below the blocks, the tail of the last row are
// stepped narrow.
template <std::size_t W, std::size_t Outputs, typename Step>
RAVKACAP_ALWAYS_INLINE int32_t stepAndCountRotated(int32_t width, int32_t height, Step& step, std::size_t lead,
                                                   BlockTally* tallies)
{
    using Wide = typename Vectors<W>::Bytes;
    const std::size_t rowBytes = static_cast<std::size_t>(width);
    const int32_t blockRows = height / MEASURE_BLOCK_SIDE;
    const std::size_t tail = W - lead;
    const std::size_t wholeVectors = rowBytes / W - 1;
    const bool rowsBelow = blockRows * MEASURE_BLOCK_SIDE < height;
    Wide tailLanes;
    for (std::size_t lane = 0; lane < W; ++lane) {
        tailLanes[lane] = lane < tail ? 0xFF : 0;
    }
    const Wide leadLanes = ~tailLanes;

    // Counts of the lead blocks of the next block row, gathered ahead.
    Wide ahead[Outputs] = {};
    for (std::size_t left = 0; left < lead; left += LANES) {
        Bytes results[Outputs];
        step.step(left, results);
        for (std::size_t k = 0; k < Outputs; ++k) {
            addLanes(ahead[k], tail + left, Bytes{} - results[k]);
        }
    }
    for (int32_t r = 0; r < blockRows; ++r) {
        const std::size_t top = static_cast<std::size_t>(r) * MEASURE_BLOCK_SIDE * rowBytes;
        for (std::size_t v = 0; v < wholeVectors; ++v) {
            countColumn<Outputs, Wide>(step, top + lead + v * W, rowBytes, tallies);
        }
        Wide counts[Outputs];
        for (std::size_t k = 0; k < Outputs; ++k) {
            counts[k] = ahead[k];
        }
        for (std::size_t j = 0; j + 1 < MEASURE_BLOCK_SIDE; ++j) {
            Wide results[Outputs];
            step.step(top + j * rowBytes + rowBytes - tail, results);
            for (std::size_t k = 0; k < Outputs; ++k) {
                counts[k] -= results[k];
            }
        }
        const std::size_t lastTail = top + (MEASURE_BLOCK_SIDE - 1) * rowBytes + rowBytes - tail;
        if (r + 1 < blockRows || rowsBelow) {
            Wide results[Outputs];
            step.step(lastTail, results);
            for (std::size_t k = 0; k < Outputs; ++k) {
                counts[k] -= results[k] & tailLanes;
                ahead[k] = Wide{} - (results[k] & leadLanes);
            }
        } else {
            for (std::size_t x = 0; x < tail; x += LANES) {
                Bytes results[Outputs];
                step.step(lastTail + x, results);
                for (std::size_t k = 0; k < Outputs; ++k) {
                    addLanes(counts[k], x, Bytes{} - results[k]);
                }
            }
        }
        for (std::size_t k = 0; k < Outputs; ++k) {
            tallies[k].addBlocks(counts[k]);
        }
    }

    // The rows below the blocks, from where the last vector stopped.
    const std::size_t end = rowBytes * static_cast<std::size_t>(height);
    std::size_t at = static_cast<std::size_t>(blockRows) * MEASURE_BLOCK_SIDE * rowBytes + (rowsBelow ? lead : 0);
    for (; end - at >= W; at += W) {
        Wide results[Outputs];
        step.step(at, results);
    }
    for (; end - at >= LANES; at += LANES) {
        Bytes results[Outputs];
        step.step(at, results);
    }
    for (; at < end; ++at) {
        step.pixel(at);
    }
    return blockRows * (width / MEASURE_BLOCK_SIDE);
}

// Runs a byte-wise step over a width x height raster and counts, per whole
// 16 x 16 block, the bytes the step turned to 255 in each of its Outputs
// results (one or two). step.step(offset, results) handles one vector of W
// or of 16 bytes and leaves the bytes as written (0xFF or 0) in results;
// step.pixel(offset) handles one byte. The bytes right of and below the
// whole blocks are stepped but not counted, as blockContrast leaves them
// unread. Returns the number of whole blocks.
//
// `output` is the first output's start: when its vector steps cannot all be
// aligned as they are, but can by rotation, stepAndCountRotated takes over.
template <std::size_t W, std::size_t Outputs, typename Step>
RAVKACAP_ALWAYS_INLINE int32_t stepAndCount(int32_t width, int32_t height, const Step& step, const uint8_t* output,
                                            BlockTally* tallies)
{
    using Wide = typename Vectors<W>::Bytes;
    const std::size_t rowBytes = static_cast<std::size_t>(width);
    const int32_t blockColumns = width / MEASURE_BLOCK_SIDE;
    const int32_t blockRows = blockColumns > 0 ? height / MEASURE_BLOCK_SIDE : 0;
    const std::size_t blockedWidth = static_cast<std::size_t>(blockColumns) * MEASURE_BLOCK_SIDE;
    const std::size_t toLine = toBoundary<W>(output);
    if (W > LANES && rowBytes % W == 0 && toLine % LANES == 0 && toLine != 0 && blockRows > 0) {
        return stepAndCountRotated<W, Outputs>(width, height, step, toLine, tallies);
    }
    const std::size_t wideEnd = blockedWidth / W * W;

    for (int32_t r = 0; r < blockRows; ++r) {
        const std::size_t top = static_cast<std::size_t>(r) * MEASURE_BLOCK_SIDE * rowBytes;
        for (std::size_t left = 0; left < wideEnd; left += W) {
            countColumn<Outputs, Wide>(step, top + left, rowBytes, tallies);
        }
        for (std::size_t left = wideEnd; left < blockedWidth; left += LANES) {
            countColumn<Outputs, Bytes>(step, top + left, rowBytes, tallies);
        }
        for (std::size_t j = 0; blockedWidth < rowBytes && j < MEASURE_BLOCK_SIDE; ++j) {
            for (std::size_t x = blockedWidth; x < rowBytes; ++x) {
                step.pixel(top + j * rowBytes + x);
            }
        }
    }

    const std::size_t end = rowBytes * static_cast<std::size_t>(height);
    std::size_t at = static_cast<std::size_t>(blockRows) * MEASURE_BLOCK_SIDE * rowBytes;
    for (; end - at >= W; at += W) {
        Wide results[Outputs];
        step.step(at, results);
    }
    for (; end - at >= LANES; at += LANES) {
        Bytes results[Outputs];
        step.step(at, results);
    }
    for (; at < end; ++at) {
        step.pixel(at);
    }
    return blockRows * blockColumns;
}

// binary := 255 where source exceeds the threshold, lowestWhite - 1.
struct Binarize {
    const uint8_t* source;
    uint8_t* binary;
    uint8_t lowestWhite;

    template <typename Vector>
    RAVKACAP_ALWAYS_INLINE void step(std::size_t at, Vector* results) const
    {
        results[0] = (Vector)(load<Vector>(source + at) >= splat<Vector>(lowestWhite));
        store(binary + at, results[0]);
    }
    RAVKACAP_ALWAYS_INLINE void pixel(std::size_t at) const { binary[at] = source[at] >= lowestWhite ? 255 : 0; }
};

// A threshold of 255 or more, which no byte exceeds: binary := 0.
struct Blacken {
    uint8_t* binary;

    template <typename Vector>
    RAVKACAP_ALWAYS_INLINE void step(std::size_t at, Vector* results) const
    {
        results[0] = Vector{};
        store(binary + at, results[0]);
    }
    RAVKACAP_ALWAYS_INLINE void pixel(std::size_t at) const { binary[at] = 0; }
};

// mask := 255 where first equals second, else 0.
struct Match {
    const uint8_t* first;
    const uint8_t* second;
    uint8_t* mask;

    template <typename Vector>
    RAVKACAP_ALWAYS_INLINE void step(std::size_t at, Vector* results) const
    {
        results[0] = (Vector)(load<Vector>(first + at) == load<Vector>(second + at));
        store(mask + at, results[0]);
    }
    RAVKACAP_ALWAYS_INLINE void pixel(std::size_t at) const { mask[at] = first[at] == second[at] ? 255 : 0; }
};

// A binarising step followed, on the same bytes, by the match of its result
// with a background: the two outputs of one pass. The background is read
// before the binary bytes are written: the two may be one buffer.
template <typename BinaryStep>
struct BinarizeThenMatch {
    BinaryStep binarize;
    const uint8_t* background;
    uint8_t* mask;

    template <typename Vector>
    RAVKACAP_ALWAYS_INLINE void step(std::size_t at, Vector* results) const
    {
        const Vector backgroundBytes = load<Vector>(background + at);
        binarize.step(at, results);
        results[1] = (Vector)(results[0] == backgroundBytes);
        store(mask + at, results[1]);
    }
    RAVKACAP_ALWAYS_INLINE void pixel(std::size_t at) const
    {
        const uint8_t backgroundByte = background[at];
        binarize.pixel(at);
        mask[at] = binarize.binary[at] == backgroundByte ? 255 : 0;
    }
};

template <std::size_t W, typename BinaryStep>
RAVKACAP_ALWAYS_INLINE int32_t binarizeWith(const BinaryStep& step, uint8_t* binary, int32_t width, int32_t height,
                                            const uint8_t* background, uint8_t* mask, int32_t* contrast,
                                            int32_t* highBlocks, int32_t* change, int32_t* changeBlocks)
{
    BlockTally tallies[2];
    int32_t blocks = 0;
    bool complete = contrast != nullptr && highBlocks != nullptr;
    const bool withMask = background != nullptr && mask != nullptr;
    if (withMask) {
        blocks =
            stepAndCount<W, 2>(width, height, BinarizeThenMatch<BinaryStep>{step, background, mask}, binary, tallies);
        complete = complete && change != nullptr && changeBlocks != nullptr;
    } else {
        blocks = stepAndCount<W, 1>(width, height, step, binary, tallies);
    }
    if (blocks <= 0 || !complete) {
        return 0;
    }
    tallies[0].report(blocks, contrast, highBlocks);
    if (withMask) {
        tallies[1].report(blocks, change, changeBlocks);
    }
    return 1;
}

template <std::size_t W>
RAVKACAP_ALWAYS_INLINE uint32_t copySummedAt(const uint8_t* frame, uint8_t* copy, std::size_t count, bool invert)
{
    using Wide = typename Vectors<W>::Bytes;
    using Words = typename Vectors<W>::Words;
    const uint8_t flip = invert ? 0xFF : 0;
    const Wide flips = splat<Wide>(flip);
    // Each vector adds at most 510 to a 16-bit lane: 128 vectors fit.
    constexpr std::size_t VECTORS_PER_RUN = 128;
    uint32_t sum = 0;
    std::size_t at = 0;
    // Up to the copy's first vector boundary one byte at a time, then whole
    // aligned vectors.
    for (const std::size_t lead = std::min(toBoundary<W>(copy), count); at < lead; ++at) {
        const uint8_t value = static_cast<uint8_t>(frame[at] ^ flip);
        copy[at] = value;
        sum += value;
    }
    while (count - at >= W) {
        const std::size_t run = std::min((count - at) / W, VECTORS_PER_RUN);
        Words lanes = {};
#pragma GCC unroll 4
        for (std::size_t v = 0; v < run; ++v, at += W) {
            const Wide bytes = load<Wide>(frame + at) ^ flips;
            store(copy + at, bytes);
            const Words pairs = (Words)bytes;
            lanes += (pairs & 0xFF) + (pairs >> 8);
        }
        for (std::size_t lane = 0; lane < W / sizeof(uint16_t); ++lane) {
            sum += lanes[lane];
        }
    }
    for (; at < count; ++at) {
        const uint8_t value = static_cast<uint8_t>(frame[at] ^ flip);
        copy[at] = value;
        sum += value;
    }
    return sum;
}

template <std::size_t W>
RAVKACAP_ALWAYS_INLINE int32_t
binarizeMatchAt(const uint8_t* source, uint8_t* binary, int32_t width, int32_t height, uint32_t threshold,
                const uint8_t* background, uint8_t* mask, int32_t* contrast, int32_t* highBlocks, int32_t* change,
                int32_t* changeBlocks)
{
    if (source == nullptr || binary == nullptr || width <= 0 || height <= 0) {
        return 0;
    }
    if (threshold >= 255) {
        // Nothing exceeds it: a wrapped threshold, or 255 itself.
        return binarizeWith<W>(Blacken{binary}, binary, width, height, background, mask, contrast, highBlocks, change,
                               changeBlocks);
    }
    // Above the threshold is at least one more, which compares in fewer steps.
    return binarizeWith<W>(Binarize{source, binary, static_cast<uint8_t>(threshold + 1)}, binary, width, height,
                           background, mask, contrast, highBlocks, change, changeBlocks);
}

template <std::size_t W>
RAVKACAP_ALWAYS_INLINE int32_t matchAt(const uint8_t* first, const uint8_t* second, uint8_t* mask, int32_t width,
                                       int32_t height, int32_t* contrast, int32_t* highBlocks)
{
    if (first == nullptr || second == nullptr || mask == nullptr || width <= 0 || height <= 0) {
        return 0;
    }
    BlockTally tally;
    const int32_t blocks = stepAndCount<W, 1>(width, height, Match{first, second, mask}, mask, &tally);
    if (blocks <= 0 || contrast == nullptr || highBlocks == nullptr) {
        return 0;
    }
    tally.report(blocks, contrast, highBlocks);
    return 1;
}

}  // namespace

uint32_t copyFrameSummed(const uint8_t* frame, uint8_t* copy, std::size_t count, bool invert)
{
    return dispatchKernel<KernelFamily::FRAME_MEASURES, copySummedAt<16>, copySummedAt<32>, copySummedAt<64>>(
        frame, copy, count, invert);
}

int32_t binarizeMatchMeasured(const uint8_t* source, uint8_t* binary, int32_t width, int32_t height, uint32_t threshold,
                              const uint8_t* background, uint8_t* mask, int32_t* contrast, int32_t* highBlocks,
                              int32_t* change, int32_t* changeBlocks)
{
    return dispatchKernel<KernelFamily::FRAME_MEASURES, binarizeMatchAt<16>, binarizeMatchAt<32>, binarizeMatchAt<64>>(
        source, binary, width, height, threshold, background, mask, contrast, highBlocks, change, changeBlocks);
}

int32_t binarizeMeasured(uint8_t* raster, int32_t width, int32_t height, uint32_t threshold, int32_t* contrast,
                         int32_t* highBlocks)
{
    return binarizeMatchMeasured(raster, raster, width, height, threshold, nullptr, nullptr, contrast, highBlocks,
                                 nullptr, nullptr);
}

int32_t matchMeasured(const uint8_t* first, const uint8_t* second, uint8_t* mask, int32_t width, int32_t height,
                      int32_t* contrast, int32_t* highBlocks)
{
    return dispatchKernel<KernelFamily::FRAME_MEASURES, matchAt<16>, matchAt<32>, matchAt<64>>(
        first, second, mask, width, height, contrast, highBlocks);
}

}  // namespace ravkacap
