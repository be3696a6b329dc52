#include "imaging/pixel_ops.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/cpu_dispatch.h"
#include "imaging/raster.h"

#if RAVKACAP_HAVE_VECTOR_PATHS
#include <immintrin.h>
#endif

// The kernels below are plain loops the compiler vectorises, each run
// through the imaging family's dispatch (common/cpu_dispatch.h); where a
// compiler's vectoriser falls short, the AVX2 entry has its own kernel.

namespace ravkacap {

namespace {

// v / divisor for a divisor of 2 to 256, as a 16-bit high product:
// multiplier = ceil(65536 / divisor) = (65536 + e) / divisor with
// 0 <= e < divisor, so v * multiplier / 65536 = v / divisor + v * e / (65536 * divisor),
// and the excess stays below 1 / divisor because v * e <= 255 * 255 < 65536;
// it cannot carry the quotient past the next multiple.
RAVKACAP_ALWAYS_INLINE void divideLevels(uint8_t* __restrict image, std::size_t count, uint16_t multiplier)
{
    for (std::size_t i = 0; i < count; ++i) {
        image[i] = static_cast<uint8_t>((static_cast<uint32_t>(image[i]) * multiplier) >> 16);
    }
}

#if RAVKACAP_HAVE_VECTOR_PATHS
// The same with the high product spelled out: clang widens the loop above to
// 32-bit lanes and multiplies with vpmulld, at half the pixels per
// instruction. The even and odd bytes of each 16-bit lane are words of their
// own after a mask and a shift, and their quotients (below 256) go back with
// a shift and an or: no shuffles, which the loop would otherwise wait on.
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE __m256i divideLevelVector(__m256i levels, __m256i scale)
{
    const __m256i evenMask = _mm256_set1_epi16(0x00FF);
    const __m256i even = _mm256_mulhi_epu16(_mm256_and_si256(levels, evenMask), scale);
    const __m256i odd = _mm256_mulhi_epu16(_mm256_srli_epi16(levels, 8), scale);
    return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE void divideLevelsAvx2(uint8_t* __restrict image, std::size_t count,
                                                                  uint16_t multiplier)
{
    if (count < 32) {
        divideLevels(image, count, multiplier);
        return;
    }
    // The first and last 32 pixels where they fall, the rest from a 32-byte
    // boundary on, so that no load or store of the loop splits a cache line.
    // Both ends are read and divided before the loop writes anything: where
    // they overlap its vectors they store the same quotients again.
    const __m256i scale = _mm256_set1_epi16(static_cast<short>(multiplier));
    const __m256i firstQuotients =
        divideLevelVector(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(image)), scale);
    const __m256i lastQuotients =
        divideLevelVector(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + count - 32)), scale);
    // Two vectors a turn: the loop is short enough for its own counting to
    // cost a tenth of it.
    std::size_t i = (32 - reinterpret_cast<uintptr_t>(image) % 32) % 32;
    for (; i + 64 <= count; i += 64) {
        auto* at = reinterpret_cast<__m256i*>(image + i);
        const __m256i first = divideLevelVector(_mm256_load_si256(at), scale);
        const __m256i second = divideLevelVector(_mm256_load_si256(at + 1), scale);
        _mm256_store_si256(at, first);
        _mm256_store_si256(at + 1, second);
    }
    if (i + 32 <= count) {
        auto* at = reinterpret_cast<__m256i*>(image + i);
        _mm256_store_si256(at, divideLevelVector(_mm256_load_si256(at), scale));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(image), firstQuotients);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(image + count - 32), lastQuotients);
}
#else
RAVKACAP_ALWAYS_INLINE void divideLevelsAvx2(uint8_t* __restrict image, std::size_t count, uint16_t multiplier)
{
    divideLevels(image, count, multiplier);
}
#endif

RAVKACAP_ALWAYS_INLINE void invertLevels(uint8_t* __restrict image, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        image[i] = static_cast<uint8_t>(WHITE - image[i]);
    }
}

// The same loop again, so that the dispatch gives it an AVX-512 entry of its
// own: 64-byte vectors halve its time on a frame held in the cache.
RAVKACAP_ALWAYS_INLINE void invertLevelsWide(uint8_t* __restrict image, std::size_t count)
{
    invertLevels(image, count);
}

// The 2 x 2 means of `count` consecutive pixels read as one long row with
// the row below `stride` bytes on: each output reads only pixels after it,
// still unfiltered, so the loop runs forward in place.
RAVKACAP_ALWAYS_INLINE void meanOfSquares(uint8_t* image, std::size_t count, std::size_t stride)
{
    // Pixel i is written after every read of it: nothing later reads below
    // i + 1. clang cannot see that past the unknown stride and otherwise runs
    // the loop unvectorised.
    RAVKACAP_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t sum = static_cast<uint32_t>(image[i]) + image[i + 1] + image[i + stride] + image[i + stride + 1];
        image[i] = static_cast<uint8_t>((sum + 2) >> 2);
    }
}

RAVKACAP_ALWAYS_INLINE void lookUpLevels(uint8_t* __restrict image, std::size_t count, const uint8_t* __restrict table)
{
    for (std::size_t i = 0; i < count; ++i) {
        image[i] = table[image[i]];
    }
}

// Gaps of one or more rows: pixel k becomes the mean of its neighbours
// where `gaps` holds all ones, and keeps its value where it holds zero (a
// select without a branch). Written to `out`, so that the loop reads the
// samples as they are.
RAVKACAP_ALWAYS_INLINE void fillMarkedGaps(uint8_t* __restrict out, const uint8_t* left, const uint8_t* row,
                                           const uint8_t* right, const uint8_t* __restrict gaps, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k) {
        const auto mean = static_cast<uint8_t>((left[k] + right[k]) >> 1);
        out[k] = static_cast<uint8_t>((mean & gaps[k]) | (row[k] & ~gaps[k]));
    }
}

RAVKACAP_ALWAYS_INLINE uint64_t sumLevels(const uint8_t* __restrict image, std::size_t count)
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

RAVKACAP_ALWAYS_INLINE void whitenFrom(uint8_t* __restrict image, std::size_t count, uint8_t threshold)
{
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t level = image[i];
        image[i] = level >= threshold ? WHITE : level;
    }
}

// suppressSpikes steps along a row, each step depending on the one before,
// but the rows are independent: sixteen rows go side by side in the lanes of
// a vector, a 16 x 16 tile of pixels turned so that a vector holds one
// column of the sixteen rows.
typedef uint8_t Lanes __attribute__((vector_size(16)));
constexpr std::size_t LANES = sizeof(Lanes);

// One step for sixteen rows: the middle pixel m between a (already
// corrected) and c (not yet). Between unequal neighbours m is clamped to
// their range; between equal ones it becomes a when more than 10 levels away.
inline Lanes despike(Lanes a, Lanes m, Lanes c)
{
    const Lanes low = a < c ? a : c;
    const Lanes high = a < c ? c : a;
    const Lanes above = m > low ? m : low;
    const Lanes clamped = above < high ? above : high;
    const Lanes distance = (m > a ? m : a) - (m > a ? a : m);
    const Lanes level = distance > 10 ? a : m;
    return a == c ? level : clamped;
}

// Rows to columns and back: four rounds of interleaving vector i with
// vector i + 8 move element (i, j) to (j, i).
inline void transpose(Lanes (&v)[LANES])
{
    for (int round = 0; round < 4; ++round) {
        Lanes t[LANES];
        for (std::size_t i = 0; i < LANES / 2; ++i) {
            t[2 * i] = __builtin_shufflevector(v[i], v[i + 8], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
            t[2 * i + 1] =
                __builtin_shufflevector(v[i], v[i + 8], 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        }
        for (std::size_t i = 0; i < LANES; ++i) {
            v[i] = t[i];
        }
    }
}

// The columns x0 .. x0 + columns - 1 of the rows, as vectors of columns;
// missing rows and columns read as 0.
inline void loadTile(Lanes (&v)[LANES], uint8_t* const* rows, std::size_t rowCount, std::size_t x0, std::size_t columns)
{
    if (rowCount == LANES && columns == LANES) {
        for (std::size_t r = 0; r < LANES; ++r) {
            std::memcpy(&v[r], rows[r] + x0, LANES);
        }
    } else {
        for (std::size_t r = 0; r < LANES; ++r) {
            uint8_t bytes[LANES] = {};
            if (r < rowCount) {
                std::memcpy(bytes, rows[r] + x0, columns);
            }
            std::memcpy(&v[r], bytes, LANES);
        }
    }
    transpose(v);
}

inline void storeTile(Lanes (&v)[LANES], uint8_t* const* rows, std::size_t rowCount, std::size_t x0,
                      std::size_t columns)
{
    transpose(v);
    if (rowCount == LANES && columns == LANES) {
        for (std::size_t r = 0; r < LANES; ++r) {
            std::memcpy(rows[r] + x0, &v[r], LANES);
        }
        return;
    }
    for (std::size_t r = 0; r < rowCount; ++r) {
        std::memcpy(rows[r] + x0, &v[r], columns);
    }
}

// Up to sixteen rows of `width` >= 3 pixels, tile by tile. A step yields
// the column before the one it reads, so each tile is stored once the
// first step of the next has given its last column.
RAVKACAP_ALWAYS_INLINE void despikeRows(uint8_t* const* rows, std::size_t rowCount, std::size_t width)
{
    Lanes previous[LANES];
    Lanes current[LANES];
    Lanes a = {};
    Lanes m = {};
    std::size_t previousStart = 0;
    for (std::size_t x0 = 0; x0 < width; x0 += LANES) {
        const std::size_t columns = std::min(LANES, width - x0);
        loadTile(current, rows, rowCount, x0, columns);
        for (std::size_t k = 0; k < columns; ++k) {
            const std::size_t x = x0 + k;
            const Lanes c = current[k];
            if (x == 0) {
                a = c;
                continue;
            }
            if (x == 1) {
                m = c;
                continue;
            }
            const Lanes corrected = despike(a, m, c);
            (k > 0 ? current[k - 1] : previous[LANES - 1]) = corrected;
            a = corrected;
            m = c;
        }
        if (x0 > 0) {
            storeTile(previous, rows, rowCount, previousStart, LANES);
        }
        std::memcpy(previous, current, sizeof(current));
        previousStart = x0;
    }
    storeTile(previous, rows, rowCount, previousStart, std::min(LANES, width - previousStart));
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
    dispatchKernel<KernelFamily::IMAGING, divideLevels, divideLevelsAvx2>(image, pixelCount(width, height), multiplier);
}

void invertImage(uint8_t* image, int32_t width, int32_t height)
{
    if (image == nullptr) {
        return;
    }
    dispatchKernel<KernelFamily::IMAGING, invertLevels, invertLevels, invertLevelsWide>(image, pixelCount(width, height));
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
        dispatchKernel<KernelFamily::IMAGING, meanOfSquares>(first, count, stride);
        if (levelTable != nullptr) {
            dispatchKernel<KernelFamily::IMAGING, lookUpLevels>(first, count, levelTable);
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
            dispatchKernel<KernelFamily::IMAGING, fillMarkedGaps>(filled, first - 1, first, first + 1, gaps + 1, count);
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
            dispatchKernel<KernelFamily::IMAGING, fillMarkedGaps>(filled, row + first - 1, row + first, row + first + 1,
                                                                  gaps[y % 2], count);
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
    const uint64_t mean = dispatchKernel<KernelFamily::IMAGING, sumLevels>(image, count) / count;
    dispatchKernel<KernelFamily::IMAGING, whitenFrom>(image, count, static_cast<uint8_t>(mean));
}

int32_t suppressSpikes(uint8_t* image, int32_t width, int32_t height)
{
    if (image == nullptr) {
        return 0;
    }
    if (width < 3 || height < 1) {
        return 1;
    }
    const std::size_t stride = static_cast<std::size_t>(width);
    for (std::size_t top = 0; top < static_cast<std::size_t>(height); top += LANES) {
        uint8_t* rows[LANES];
        const std::size_t rowCount = std::min(LANES, static_cast<std::size_t>(height) - top);
        for (std::size_t r = 0; r < rowCount; ++r) {
            rows[r] = image + (top + r) * stride;
        }
        dispatchKernel<KernelFamily::IMAGING, despikeRows>(rows, rowCount, stride);
    }
    return 1;
}

}  // namespace ravkacap
