#include "imaging/geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "common/cpu_dispatch.h"
#include "imaging/geometry_plain.h"

#if RAVKACAP_HAVE_VECTOR_PATHS
#include <immintrin.h>
#endif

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

namespace {

typedef uint8_t Block __attribute__((vector_size(32)));

// Swaps the two rows in place, 64 bytes of each at a time; the rest in
// words and bytes. Blocks move through memcpy, one variable each: an array
// of them would go through the stack.
RAVKACAP_ALWAYS_INLINE void swapRows(uint8_t* __restrict upper, uint8_t* __restrict lower, std::size_t length)
{
    std::size_t k = 0;
    for (; k + 64 <= length; k += 64) {
        Block up0;
        Block up1;
        Block low0;
        Block low1;
        std::memcpy(&up0, upper + k, sizeof up0);
        std::memcpy(&up1, upper + k + 32, sizeof up1);
        std::memcpy(&low0, lower + k, sizeof low0);
        std::memcpy(&low1, lower + k + 32, sizeof low1);
        std::memcpy(upper + k, &low0, sizeof low0);
        std::memcpy(upper + k + 32, &low1, sizeof low1);
        std::memcpy(lower + k, &up0, sizeof up0);
        std::memcpy(lower + k + 32, &up1, sizeof up1);
    }
    for (; k + 8 <= length; k += 8) {
        const uint64_t up = load64(upper + k);
        store64(upper + k, load64(lower + k));
        store64(lower + k, up);
    }
    for (; k < length; ++k) {
        std::swap(upper[k], lower[k]);
    }
}

RAVKACAP_ALWAYS_INLINE void flipRows(uint8_t* image, std::size_t length, int32_t rows)
{
    for (int32_t i = 0; i < rows / 2; ++i) {
        swapRows(image + i * length, image + static_cast<std::size_t>(rows - 1 - i) * length, length);
    }
}

#if RAVKACAP_HAVE_VECTOR_PATHS
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE void swap16(uint8_t* upper, uint8_t* lower)
{
    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(upper), _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lower), up);
}

RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE void swap32(uint8_t* upper, uint8_t* lower)
{
    const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(upper),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lower), up);
}

// Rows of whole 32-byte blocks that start 16 bytes past a 32-byte boundary,
// as a buffer from malloc often does: swapped 16 bytes, then whole blocks,
// then 16, so that no 32-byte load or store crosses a cache line, which
// costs about a third more. Rows under 128 bytes gain nothing by it.
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE void flipShiftedRows(uint8_t* image, std::size_t length, int32_t rows)
{
    for (int32_t i = 0; i < rows / 2; ++i) {
        uint8_t* upper = image + i * length;
        uint8_t* lower = image + static_cast<std::size_t>(rows - 1 - i) * length;
        swap16(upper, lower);
        std::size_t k = 16;
        for (; k + 64 + 16 <= length; k += 64) {
            swap32(upper + k, lower + k);
            swap32(upper + k + 32, lower + k + 32);
        }
        if (k + 32 + 16 <= length) {
            swap32(upper + k, lower + k);
            k += 32;
        }
        swap16(upper + k, lower + k);
    }
}

// The same swap in AVX2 loads and stores: clang builds the vector-type
// blocks above into slower code.
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE void flipRowsAvx2(uint8_t* image, std::size_t length, int32_t rows)
{
    if (length % 32 == 0 && length >= 128 && reinterpret_cast<std::uintptr_t>(image) % 32 == 16) {
        flipShiftedRows(image, length, rows);
        return;
    }
    for (int32_t i = 0; i < rows / 2; ++i) {
        uint8_t* upper = image + i * length;
        uint8_t* lower = image + static_cast<std::size_t>(rows - 1 - i) * length;
        std::size_t k = 0;
        for (; k + 64 <= length; k += 64) {
            const __m256i up0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + k));
            const __m256i up1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + k + 32));
            const __m256i low0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + k));
            const __m256i low1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + k + 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(upper + k), low0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(upper + k + 32), low1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lower + k), up0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lower + k + 32), up1);
        }
        // Tested here: clang otherwise sets up the rest's loops on every row.
        if (k < length) {
            swapRows(upper + k, lower + k, length - k);
        }
    }
}
#else
constexpr auto flipRowsAvx2 = flipRows;
#endif

}  // namespace

void flipVertical(uint8_t* image, int32_t rowBytes, int32_t rows)
{
    if (rowBytes <= 0 || rows < 2) {
        return;
    }
    dispatchKernel<KernelFamily::IMAGING, flipRows, flipRowsAvx2>(image, static_cast<std::size_t>(rowBytes), rows);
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
        // Rasters beyond the tables' limits take the pixels one at a time.
        return plain::resizeNearest(source, target, sourceWidth, sourceHeight, targetWidth, targetHeight);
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

// Target columns per run of column tables on the stack, and per group that
// one shuffle gathers.
constexpr int32_t BILINEAR_CHUNK = 512;
constexpr int32_t GROUP = 8;
constexpr int32_t GROUPS = BILINEAR_CHUNK / GROUP;

// The fast path's limits. Sums across stay in an int (255 x (DW1) below
// 2^31), and the division in double precision is exact while D stays far
// below 2^42 (see RowFactors).
constexpr int64_t FAST_MAX_WIDTH = int64_t{1} << 23;
constexpr int64_t FAST_MAX_DIVISOR = int64_t{1} << 36;
// Weights that fit a signed 16-bit lane, for the shuffled groups.
constexpr int64_t SHUFFLE_MAX_WEIGHT = INT16_MAX;

// Steps i x (source size - 1) / (target size - 1), and its remainder, one
// target index at a time without a division.
class AxisSteps {
public:
    AxisSteps(int64_t first, int64_t sourceSpan, int64_t targetSpan)
        : whole_(sourceSpan / targetSpan),
          rest_(sourceSpan % targetSpan),
          span_(targetSpan),
          position_(first * sourceSpan / targetSpan),
          remainder_(first * sourceSpan % targetSpan)
    {
    }

    int64_t position() const { return position_; }
    int64_t remainder() const { return remainder_; }

    void advance()
    {
        position_ += whole_;
        remainder_ += rest_;
        if (remainder_ >= span_) {
            remainder_ -= span_;
            ++position_;
        }
    }

private:
    int64_t whole_;
    int64_t rest_;
    int64_t span_;
    int64_t position_;
    int64_t remainder_;
};

// The source columns and weights of a run of target columns: column k
// takes source columns left(k) and left(k) + 1 with the weights DW1 - w(k)
// and w(k). Where the right column is the left one (w(k) = 0), the pair
// starts one column earlier if need be and the whole weight goes right,
// so that no pair reaches past the row.
//
// A group of eight columns whose pairs lie within 16 bytes from its
// `base` is also described for one byte shuffle: the pairs' offsets
// from base, each pixel in the low byte of a 16-bit lane (four columns
// in each 128-bit half), and the weights in the same lanes.
struct BilinearColumns {
    int32_t left[BILINEAR_CHUNK];
    int32_t rightWeight[BILINEAR_CHUNK];
    alignas(32) uint8_t pairs[GROUPS][32];
    alignas(32) int16_t weights[GROUPS][16];
    // The same pairs as bytes side by side, with byte weights, for narrow
    // targets (DW1 at most 255): see bilinearRowAvx2.
    alignas(32) uint8_t bytePairs[GROUPS][16];
    alignas(32) uint8_t byteWeights[GROUPS][16];
    int32_t base[GROUPS];  // -1: the group's pairs spread wider
    int32_t weightSum;
    int32_t count;
    bool allFit;  // every whole group has a base
};

void describeColumns(BilinearColumns& columns, int64_t j0, int64_t w1, int64_t dw1, int32_t sourceWidth)
{
    columns.weightSum = static_cast<int32_t>(dw1);
    columns.count = static_cast<int32_t>(std::min<int64_t>(BILINEAR_CHUNK, dw1 + 1 - j0));
    AxisSteps steps(j0, w1, dw1);
    for (int32_t k = 0; k < columns.count; ++k, steps.advance()) {
        const int64_t sx = steps.position();
        const int64_t rx = steps.remainder();
        const bool last = sx == w1;  // then rx is 0
        columns.left[k] = static_cast<int32_t>(last ? sx - 1 : sx);
        columns.rightWeight[k] = static_cast<int32_t>(last ? dw1 : rx);
    }
    columns.allFit = true;
    for (int32_t g = 0; g < columns.count / GROUP; ++g) {
        const int32_t* left = columns.left + g * GROUP;
        // The 16 bytes loaded must lie on the row.
        const int32_t base = std::min(left[0], sourceWidth - 16);
        const bool fits = dw1 <= SHUFFLE_MAX_WEIGHT && base >= 0 && left[GROUP - 1] + 1 - base < 16;
        columns.base[g] = fits ? base : -1;
        columns.allFit = columns.allFit && fits;
        if (!fits) {
            continue;
        }
        for (int32_t b = 0; b < GROUP; ++b) {
            const auto at = static_cast<uint8_t>(left[b] - base);
            const int32_t lane = 4 * b;
            columns.pairs[g][lane] = at;
            columns.pairs[g][lane + 1] = 0x80;  // zero
            columns.pairs[g][lane + 2] = static_cast<uint8_t>(at + 1);
            columns.pairs[g][lane + 3] = 0x80;
            const int32_t right = columns.rightWeight[g * GROUP + b];
            columns.weights[g][2 * b] = static_cast<int16_t>(columns.weightSum - right);
            columns.weights[g][2 * b + 1] = static_cast<int16_t>(right);
            columns.bytePairs[g][2 * b] = at;
            columns.bytePairs[g][2 * b + 1] = static_cast<uint8_t>(at + 1);
            columns.byteWeights[g][2 * b] = static_cast<uint8_t>(columns.weightSum - right);
            columns.byteWeights[g][2 * b + 1] = static_cast<uint8_t>(right);
        }
    }
}

// H(k) = (DW1 - w(k)) x row(left(k)) + w(k) x row(left(k) + 1) for the
// columns from..count - 1.
RAVKACAP_ALWAYS_INLINE void acrossByColumn(const uint8_t* row, const BilinearColumns& columns, int32_t from,
                                           int32_t count, int32_t* across)
{
    const int32_t* __restrict left = columns.left;
    const int32_t* __restrict rightWeight = columns.rightWeight;
    int32_t* __restrict out = across;
    const int32_t weightSum = columns.weightSum;
    // The pixels of eight columns are read before any sum is stored.
    int32_t k = from;
    for (; k + 8 <= count; k += 8) {
        int32_t lefts[8];
        int32_t rights[8];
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

RAVKACAP_ALWAYS_INLINE void bilinearAcross(const uint8_t* row, const BilinearColumns& columns, int32_t* across)
{
    acrossByColumn(row, columns, 0, columns.count, across);
}

#if RAVKACAP_HAVE_VECTOR_PATHS
// Eight columns at a time: their pairs shuffled out of one 16-byte load
// into 16-bit lanes, each pair times its weights and summed in one step.
RAVKACAP_TARGET_AVX2 inline void bilinearAcrossAvx2(const uint8_t* row, const BilinearColumns& columns, int32_t* across)
{
    const int32_t groups = columns.count / GROUP;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t base = columns.base[g];
        if (base < 0) {
            acrossByColumn(row, columns, g * GROUP, (g + 1) * GROUP, across);
            continue;
        }
        const __m256i bytes =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base)));
        const __m256i pairs =
            _mm256_shuffle_epi8(bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(columns.pairs[g])));
        const __m256i sums =
            _mm256_madd_epi16(pairs, _mm256_load_si256(reinterpret_cast<const __m256i*>(columns.weights[g])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(across + g * GROUP), sums);
    }
    acrossByColumn(row, columns, groups * GROUP, columns.count, across);
}
#else
constexpr auto bilinearAcrossAvx2 = bilinearAcross;
#endif

typedef int32_t Ints __attribute__((vector_size(16)));
typedef double Reals __attribute__((vector_size(32)));
typedef uint8_t Bytes __attribute__((vector_size(16)));

// Below this D the sum S + D / 2 (at most 255.5 D) fits an int; below the
// second, 256 D stays within the 24 bits of a float (the row blend).
constexpr int64_t INT_MAX_DIVISOR = int64_t{1} << 23;
constexpr int64_t FLOAT_MAX_DIVISOR = int64_t{1} << 16;

// What a target row needs to turn S = wy x H(upper) + (DH1 - wy) x H(lower)
// into its level (S + D / 2) / D. In double precision the level is
// trunc(H(upper) x upper + H(lower) x lower + bias), exact: (S + D / 2 +
// 1 / 2) / D lies at least 1 / (2 D) from every whole number, while the
// factors (within 2^-52 of wy / D, (DH1 - wy) / D, (D / 2 + 1 / 2) / D) and
// the roundings of the sum leave it within about 2^-43 of its value. Below
// INT_MAX_DIVISOR the sums are also made in ints, with `divisor` set.
struct RowFactors {
    double upper;
    double lower;
    double bias;
    int32_t upperWeight;
    int32_t lowerWeight;
    int32_t half;
    int32_t divisor;  // 0 where S may outgrow an int
    float reciprocal;
};

RowFactors rowFactors(int64_t wy, int64_t wyLower, int64_t d, double inverse)
{
    RowFactors f{};
    f.upper = static_cast<double>(wy) * inverse;
    f.lower = static_cast<double>(wyLower) * inverse;
    f.bias = (static_cast<double>(d / 2) + 0.5) * inverse;
    if (d < INT_MAX_DIVISOR) {
        f.upperWeight = static_cast<int32_t>(wy);
        f.lowerWeight = static_cast<int32_t>(wyLower);
        f.half = static_cast<int32_t>(d / 2);
        f.divisor = static_cast<int32_t>(d);
        f.reciprocal = static_cast<float>(inverse);
    }
    return f;
}

RAVKACAP_ALWAYS_INLINE Ints levelsOf(const int32_t* upper, const int32_t* lower, const RowFactors& f)
{
    Ints top;
    Ints bottom;
    std::memcpy(&top, upper, sizeof top);
    std::memcpy(&bottom, lower, sizeof bottom);
    const Reals sum =
        __builtin_convertvector(top, Reals) * f.upper + __builtin_convertvector(bottom, Reals) * f.lower + f.bias;
    return __builtin_convertvector(sum, Ints);
}

// The last columns of a row, with an exact division.
RAVKACAP_ALWAYS_INLINE void downByColumn(const int32_t* upper, const int32_t* lower, int64_t wy, int64_t wyLower,
                                         int64_t d, int32_t from, int32_t count, uint8_t* out)
{
    for (int32_t k = from; k < count; ++k) {
        out[k] = static_cast<uint8_t>((wy * upper[k] + wyLower * lower[k] + d / 2) / d);
    }
}

// A target row from two interpolated source rows, in double precision. The
// levels, below 256, are the low bytes of their lanes.
RAVKACAP_ALWAYS_INLINE void bilinearDown(const int32_t* upper, const int32_t* lower, const RowFactors& f, int64_t wy,
                                         int64_t wyLower, int64_t d, int32_t count, uint8_t* out)
{
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const auto b0 = reinterpret_cast<Bytes>(levelsOf(upper + k, lower + k, f));
        const auto b1 = reinterpret_cast<Bytes>(levelsOf(upper + k + 4, lower + k + 4, f));
        const auto b2 = reinterpret_cast<Bytes>(levelsOf(upper + k + 8, lower + k + 8, f));
        const auto b3 = reinterpret_cast<Bytes>(levelsOf(upper + k + 12, lower + k + 12, f));
        const Bytes low = __builtin_shufflevector(b0, b1, 0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
        const Bytes high = __builtin_shufflevector(b2, b3, 0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
        const Bytes levels = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
        std::memcpy(out + k, &levels, sizeof levels);
    }
    downByColumn(upper, lower, wy, wyLower, d, k, count, out);
}

#if RAVKACAP_HAVE_VECTOR_PATHS
// Eight levels from ints: S + D / 2 exactly, a quotient in single precision
// that is off by at most one, and the remainder to put it right.
RAVKACAP_TARGET_AVX2 inline __m256i levelsOfInts(const int32_t* upper, const int32_t* lower, __m256i upperWeight,
                                                 __m256i lowerWeight, __m256i half, __m256i divisor, __m256 reciprocal)
{
    const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
    const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower));
    const __m256i n = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(top, upperWeight),
                                                        _mm256_mullo_epi32(bottom, lowerWeight)),
                                       half);
    const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), reciprocal));
    const __m256i r = _mm256_sub_epi32(n, _mm256_mullo_epi32(q, divisor));
    // Comparisons give -1 where true.
    const __m256i under = _mm256_cmpgt_epi32(_mm256_setzero_si256(), r);
    const __m256i over = _mm256_cmpgt_epi32(r, _mm256_sub_epi32(divisor, _mm256_set1_epi32(1)));
    return _mm256_sub_epi32(_mm256_add_epi32(q, under), over);
}

// Sixteen levels, below 256, stored as bytes.
RAVKACAP_TARGET_AVX2 inline void storeLevels(uint8_t* out, __m256i first, __m256i second)
{
    // Words in the order first 0-3, second 0-3, first 4-7, second 4-7.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
    const __m128i levels = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), levels);
}

RAVKACAP_TARGET_AVX2 inline void bilinearDownAvx2(const int32_t* upper, const int32_t* lower, const RowFactors& f,
                                                  int64_t wy, int64_t wyLower, int64_t d, int32_t count, uint8_t* out)
{
    if (f.divisor == 0) {
        bilinearDown(upper, lower, f, wy, wyLower, d, count, out);
        return;
    }
    const __m256i upperWeight = _mm256_set1_epi32(f.upperWeight);
    const __m256i lowerWeight = _mm256_set1_epi32(f.lowerWeight);
    const __m256i half = _mm256_set1_epi32(f.half);
    const __m256i divisor = _mm256_set1_epi32(f.divisor);
    const __m256 reciprocal = _mm256_set1_ps(f.reciprocal);
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        storeLevels(out + k, levelsOfInts(upper + k, lower + k, upperWeight, lowerWeight, half, divisor, reciprocal),
                    levelsOfInts(upper + k + 8, lower + k + 8, upperWeight, lowerWeight, half, divisor, reciprocal));
    }
    downByColumn(upper, lower, wy, wyLower, d, k, count, out);
}
#else
constexpr auto bilinearDownAvx2 = bilinearDown;
#endif

// Narrow targets with a small D: a target row made straight from its two
// source rows, for targets whose rows each read new source rows
// (shrinking), where keeping interpolated rows buys nothing.
constexpr int64_t ROW_MAX_WIDTH = 255;

bool blendsRows(const BilinearColumns& columns, int64_t dw1, int64_t d, int64_t h1, int64_t dh1)
{
    return columns.allFit && dw1 <= ROW_MAX_WIDTH && dh1 <= INT16_MAX && d < FLOAT_MAX_DIVISOR && h1 >= dh1;
}

// What a row blend needs besides the columns: the rows' weights, the
// divisor, and a single-precision reciprocal no smaller than 1 / D.
struct RowBlend {
    int32_t upperWeight;
    int32_t lowerWeight;
    int32_t divisor;
    float reciprocal;
};

float reciprocalAbove(int64_t d)
{
    float reciprocal = static_cast<float>(1.0 / static_cast<double>(d));
    // reciprocal x D is exact in double precision.
    while (static_cast<double>(reciprocal) * static_cast<double>(d) < 1.0) {
        reciprocal = std::nextafter(reciprocal, 2.0f);
    }
    return reciprocal;
}

RAVKACAP_ALWAYS_INLINE void bilinearRow(const uint8_t* upper, const uint8_t* lower, const BilinearColumns& columns,
                                        RowBlend blend, uint8_t* out)
{
    int32_t top[BILINEAR_CHUNK];
    int32_t bottom[BILINEAR_CHUNK];
    acrossByColumn(upper, columns, 0, columns.count, top);
    acrossByColumn(lower, columns, 0, columns.count, bottom);
    downByColumn(top, bottom, blend.upperWeight, blend.lowerWeight, blend.divisor, 0, columns.count, out);
}

#if RAVKACAP_HAVE_VECTOR_PATHS
// Sixteen columns at a time, two groups, one in each 128-bit half. Across
// in bytes: a pixel p enters as p - 128 (its top bit flipped), so that
// byte weights times it sum to H - 128 DW1 in a signed 16-bit lane (at most
// 128 x 255 away from 0). Down: those of the two rows interleaved and
// multiplied by (wy, DH1 - wy) give S - 128 D in an int; adding 128 D + D /
// 2 gives n = S + D / 2, below 256 D < 2^24. n / D in single precision,
// with a reciprocal no smaller than 1 / D, is at least the level and less
// than one above it; its floor times D is exact, and is above n only where
// the floor is one too high.
RAVKACAP_TARGET_AVX2 inline __m256i acrossTwoGroups(const uint8_t* first, const uint8_t* second, __m256i pairs,
                                                    __m256i weights)
{
    const __m256i bytes =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
    const __m256i centred = _mm256_xor_si256(_mm256_shuffle_epi8(bytes, pairs), _mm256_set1_epi8(-128));
    return _mm256_maddubs_epi16(weights, centred);
}

RAVKACAP_TARGET_AVX2 inline __m256i blendLevels(__m256i interleaved, __m256i rowWeights, __m256i offset, __m256 divisor,
                                                __m256 reciprocal)
{
    const __m256i n = _mm256_add_epi32(_mm256_madd_epi16(interleaved, rowWeights), offset);
    const __m256 value = _mm256_cvtepi32_ps(n);
    const __m256 q = _mm256_floor_ps(_mm256_mul_ps(value, reciprocal));
    const __m256 over = _mm256_cmp_ps(_mm256_mul_ps(q, divisor), value, _CMP_GT_OQ);
    return _mm256_cvtps_epi32(_mm256_sub_ps(q, _mm256_and_ps(over, _mm256_set1_ps(1.0f))));
}

// Groups from pair firstPair on, two at a time; the last columns one by one.
RAVKACAP_TARGET_AVX2 inline void bilinearRowAvx2From(const uint8_t* upper, const uint8_t* lower,
                                                     const BilinearColumns& columns, RowBlend blend, uint8_t* out,
                                                     int32_t firstPair)
{
    const int32_t pairsOfGroups = columns.count / (2 * GROUP);
    const __m256i rowWeights =
        _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(blend.upperWeight) |
                                               (static_cast<uint32_t>(blend.lowerWeight) << 16)));
    const __m256i offset = _mm256_set1_epi32(128 * blend.divisor + blend.divisor / 2);
    const __m256 divisor = _mm256_set1_ps(static_cast<float>(blend.divisor));
    const __m256 reciprocal = _mm256_set1_ps(blend.reciprocal);
    for (int32_t p = firstPair; p < pairsOfGroups; ++p) {
        const int32_t g = 2 * p;
        const __m256i pairs = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns.bytePairs[g]));
        const __m256i weights = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns.byteWeights[g]));
        const __m256i top = acrossTwoGroups(upper + columns.base[g], upper + columns.base[g + 1], pairs, weights);
        const __m256i bottom = acrossTwoGroups(lower + columns.base[g], lower + columns.base[g + 1], pairs, weights);
        // Columns 0-3 and 4-7 of each group; packed, in order again.
        const __m256i low = blendLevels(_mm256_unpacklo_epi16(top, bottom), rowWeights, offset, divisor, reciprocal);
        const __m256i high = blendLevels(_mm256_unpackhi_epi16(top, bottom), rowWeights, offset, divisor, reciprocal);
        const __m256i words = _mm256_packs_epi32(low, high);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * p), _mm256_castsi256_si128(bytes));
    }
    const int32_t done = 16 * pairsOfGroups;
    if (done < columns.count) {
        int32_t top[BILINEAR_CHUNK];
        int32_t bottom[BILINEAR_CHUNK];
        acrossByColumn(upper, columns, done, columns.count, top);
        acrossByColumn(lower, columns, done, columns.count, bottom);
        downByColumn(top, bottom, blend.upperWeight, blend.lowerWeight, blend.divisor, done, columns.count, out);
    }
}

RAVKACAP_TARGET_AVX2 inline void bilinearRowAvx2(const uint8_t* upper, const uint8_t* lower,
                                                 const BilinearColumns& columns, RowBlend blend, uint8_t* out)
{
    bilinearRowAvx2From(upper, lower, columns, blend, out, 0);
}

// As acrossTwoGroups, four groups, one in each 128-bit quarter. Groups
// whose loads lie side by side (shrinking by two) take one load.
RAVKACAP_TARGET_AVX512 inline __m512i acrossFourGroups(const uint8_t* row, const int32_t* base, __m512i pairs,
                                                       __m512i weights)
{
    __m512i bytes;
    if (base[1] == base[0] + 16 && base[2] == base[0] + 32 && base[3] == base[0] + 48) {
        bytes = _mm512_loadu_si512(row + base[0]);
    } else {
        bytes = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[0])));
        bytes = _mm512_inserti32x4(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[1])), 1);
        bytes = _mm512_inserti32x4(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[2])), 2);
        bytes = _mm512_inserti32x4(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[3])), 3);
    }
    const __m512i centred = _mm512_xor_si512(_mm512_shuffle_epi8(bytes, pairs), _mm512_set1_epi8(-128));
    return _mm512_maddubs_epi16(weights, centred);
}

// blendLevels on sixteen lanes; the correction under a mask. The forms
// with a zeroing mask of every lane: GCC 12's plain ones start from an
// undefined register, which -Wmaybe-uninitialized takes for a fault.
constexpr __mmask16 ALL_16 = 0xFFFF;

RAVKACAP_TARGET_AVX512 inline __m512i blendLevels512(__m512i interleaved, __m512i rowWeights, __m512i offset,
                                                     __m512 divisor, __m512 reciprocal)
{
    const __m512i n = _mm512_add_epi32(_mm512_madd_epi16(interleaved, rowWeights), offset);
    const __m512 value = _mm512_maskz_cvtepi32_ps(ALL_16, n);
    const __m512 q =
        _mm512_maskz_roundscale_ps(ALL_16, _mm512_mul_ps(value, reciprocal), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __mmask16 over = _mm512_cmp_ps_mask(_mm512_mul_ps(q, divisor), value, _CMP_GT_OQ);
    return _mm512_maskz_cvtps_epi32(ALL_16, _mm512_mask_sub_ps(q, over, q, _mm512_set1_ps(1.0f)));
}

// 32 columns at a time, four groups; the rest as bilinearRowAvx2.
RAVKACAP_TARGET_AVX512 inline void bilinearRowAvx512(const uint8_t* upper, const uint8_t* lower,
                                                     const BilinearColumns& columns, RowBlend blend, uint8_t* out)
{
    const int32_t quads = columns.count / (4 * GROUP);
    const __m512i rowWeights =
        _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(blend.upperWeight) |
                                               (static_cast<uint32_t>(blend.lowerWeight) << 16)));
    const __m512i offset = _mm512_set1_epi32(128 * blend.divisor + blend.divisor / 2);
    const __m512 divisor = _mm512_set1_ps(static_cast<float>(blend.divisor));
    const __m512 reciprocal = _mm512_set1_ps(blend.reciprocal);
    for (int32_t q = 0; q < quads; ++q) {
        const int32_t g = 4 * q;
        const __m512i pairs = _mm512_loadu_si512(columns.bytePairs[g]);
        const __m512i weights = _mm512_loadu_si512(columns.byteWeights[g]);
        const __m512i top = acrossFourGroups(upper, columns.base + g, pairs, weights);
        const __m512i bottom = acrossFourGroups(lower, columns.base + g, pairs, weights);
        const __m512i low = blendLevels512(_mm512_unpacklo_epi16(top, bottom), rowWeights, offset, divisor, reciprocal);
        const __m512i high =
            blendLevels512(_mm512_unpackhi_epi16(top, bottom), rowWeights, offset, divisor, reciprocal);
        // Each quarter's eight columns in order, as words, then bytes.
        const __m512i words = _mm512_packs_epi32(low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * q), _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, words));
    }
    bilinearRowAvx2From(upper, lower, columns, blend, out, 2 * quads);
}
#else
constexpr auto bilinearRowAvx2 = bilinearRow;
constexpr auto bilinearRowAvx512 = bilinearRow;
#endif

// A run of target columns, all rows: one kernel call each, so that the
// calls per row stay inside one path's build.
struct BilinearChunk {
    const uint8_t* source;
    uint8_t* target;
    int32_t sourceWidth;
    int32_t targetWidth;
    int64_t h1;
    int64_t dh1;
    int64_t d;
    int64_t firstColumn;
};

// The instructions a chunk's kernel uses beyond the baseline's.
enum class Lanes : uint8_t { NARROW, AVX2, AVX512 };

template <Lanes LANES>
RAVKACAP_ALWAYS_INLINE void blendChunk(const BilinearChunk& chunk, const BilinearColumns& columns)
{
    const float reciprocal = reciprocalAbove(chunk.d);
    AxisSteps rows(0, chunk.h1, chunk.dh1);
    for (int64_t i = 0; i <= chunk.dh1; ++i, rows.advance()) {
        const int64_t sy = rows.position();
        const int64_t ry = rows.remainder();
        const int64_t lowerY = ry == 0 ? sy : sy + 1;
        const RowBlend blend{static_cast<int32_t>(chunk.dh1 - ry), static_cast<int32_t>(ry),
                             static_cast<int32_t>(chunk.d), reciprocal};
        const uint8_t* upper = chunk.source + offset(sy, chunk.sourceWidth, 0);
        const uint8_t* lower = chunk.source + offset(lowerY, chunk.sourceWidth, 0);
        uint8_t* out = chunk.target + offset(i, chunk.targetWidth, chunk.firstColumn);
        if constexpr (LANES == Lanes::AVX512) {
            bilinearRowAvx512(upper, lower, columns, blend, out);
        } else if constexpr (LANES == Lanes::AVX2) {
            bilinearRowAvx2(upper, lower, columns, blend, out);
        } else {
            bilinearRow(upper, lower, columns, blend, out);
        }
    }
}

// The sum regrouped by rows, exactly: S = wy x H(sy) + (DH1 - wy) x
// H(lower), where H is a source row interpolated across, made once per
// source row and kept while the next target rows still use it.
template <bool Wide>
RAVKACAP_ALWAYS_INLINE void resampleChunk(const BilinearChunk& chunk, const BilinearColumns& columns)
{
    const double inverse = 1.0 / static_cast<double>(chunk.d);
    int32_t across[2][BILINEAR_CHUNK];
    // The source rows the two buffers hold.
    int64_t held[2] = {-1, -1};
    const auto acrossRow = [&](int64_t row, int64_t keep) -> const int32_t* {
        for (int32_t slot = 0; slot < 2; ++slot) {
            if (held[slot] == row) {
                return across[slot];
            }
        }
        const int32_t slot = held[0] == keep ? 1 : 0;
        const uint8_t* pixels = chunk.source + offset(row, chunk.sourceWidth, 0);
        if constexpr (Wide) {
            bilinearAcrossAvx2(pixels, columns, across[slot]);
        } else {
            bilinearAcross(pixels, columns, across[slot]);
        }
        held[slot] = row;
        return across[slot];
    };
    AxisSteps rows(0, chunk.h1, chunk.dh1);
    for (int64_t i = 0; i <= chunk.dh1; ++i, rows.advance()) {
        const int64_t sy = rows.position();
        const int64_t ry = rows.remainder();
        const int64_t lowerY = ry == 0 ? sy : sy + 1;
        const int32_t* upper = acrossRow(sy, lowerY);
        const int32_t* lower = acrossRow(lowerY, sy);
        const RowFactors factors = rowFactors(chunk.dh1 - ry, ry, chunk.d, inverse);
        uint8_t* out = chunk.target + offset(i, chunk.targetWidth, chunk.firstColumn);
        if constexpr (Wide) {
            bilinearDownAvx2(upper, lower, factors, chunk.dh1 - ry, ry, chunk.d, columns.count, out);
        } else {
            bilinearDown(upper, lower, factors, chunk.dh1 - ry, ry, chunk.d, columns.count, out);
        }
    }
}

// The corner spans of a bilinear resample: each size less one, and
// D = DW1 x DH1, the sum of a pixel's four weights. 64-bit, as positions
// i x H1 outgrow 32 bits on tall sources long before the weights do.
struct BilinearSpans {
    int64_t w1;
    int64_t h1;
    int64_t dw1;
    int64_t dh1;
    int64_t d;
};

// None where nothing is to be written. An empty source has no corners to
// map: the last column or row would be read at index -1.
std::optional<BilinearSpans> bilinearSpans(const uint8_t* source, const uint8_t* target, int32_t sourceWidth,
                                           int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight)
{
    if (source == nullptr || target == nullptr || targetWidth < 2 || targetHeight < 2 || sourceWidth < 1 ||
        sourceHeight < 1) {
        return std::nullopt;
    }
    const int64_t dw1 = int64_t{targetWidth} - 1;
    const int64_t dh1 = int64_t{targetHeight} - 1;
    return BilinearSpans{int64_t{sourceWidth} - 1, int64_t{sourceHeight} - 1, dw1, dh1, dw1 * dh1};
}

}  // namespace

int32_t resampleBilinear(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t targetWidth, int32_t targetHeight)
{
    const std::optional<BilinearSpans> spans =
        bilinearSpans(source, target, sourceWidth, sourceHeight, targetWidth, targetHeight);
    // The plain version takes what the kernels do not, and returns at once
    // where there is nothing to write. A one-column source has no column pairs.
    if (!spans || spans->d > FAST_MAX_DIVISOR || spans->dw1 >= FAST_MAX_WIDTH || sourceWidth == 1) {
        return plain::resampleBilinear(source, target, sourceWidth, sourceHeight, targetWidth, targetHeight);
    }
    const auto [w1, h1, dw1, dh1, d] = *spans;
    // The sum regrouped by rows, exactly: S = wy x H(sy) + (DH1 - wy) x
    // H(lower), where H is a source row interpolated across, made once per
    // source row and kept while the next target rows still use it.
    const CpuPath path = kernelPath(KernelFamily::IMAGING);
    BilinearChunk chunk{source, target, sourceWidth, targetWidth, h1, dh1, d, 0};
    BilinearColumns columns;
    for (int64_t j0 = 0; j0 <= dw1; j0 += BILINEAR_CHUNK) {
        describeColumns(columns, j0, w1, dw1, sourceWidth);
        chunk.firstColumn = j0;
        if (blendsRows(columns, dw1, d, h1, dh1)) {
            runKernel<KernelFamily::IMAGING, blendChunk<Lanes::NARROW>, blendChunk<Lanes::AVX2>,
                      blendChunk<Lanes::AVX512>>(path, chunk, columns);
        } else {
            runKernel<KernelFamily::IMAGING, resampleChunk<false>, resampleChunk<true>>(path, chunk, columns);
        }
    }
    return 0;
}

namespace plain {

int32_t resizeNearest(const uint8_t* source, uint8_t* target, int64_t sourceWidth, int64_t sourceHeight,
                      int64_t targetWidth, int64_t targetHeight)
{
    const float ratioX = static_cast<float>(targetWidth) / static_cast<float>(sourceWidth);
    const float ratioY = static_cast<float>(targetHeight) / static_cast<float>(sourceHeight);
    for (int64_t i = 0; i < targetHeight; ++i) {
        const int64_t sy = nearestSource(i, ratioY, sourceHeight);
        uint8_t* out = target + offset(targetHeight - 1 - i, targetWidth, 0);
        for (int64_t j = 0; j < targetWidth; ++j) {
            const int64_t sx = nearestSource(j, ratioX, sourceWidth);
            out[j] = sy >= 0 && sx >= 0 ? source[offset(sourceHeight - 1 - sy, sourceWidth, sx)] : 255;
        }
    }
    return 0;
}

int32_t resampleBilinear(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t targetWidth, int32_t targetHeight)
{
    const std::optional<BilinearSpans> spans =
        bilinearSpans(source, target, sourceWidth, sourceHeight, targetWidth, targetHeight);
    if (!spans) {
        return 0;
    }
    const auto [w1, h1, dw1, dh1, d] = *spans;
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

}  // namespace plain

}  // namespace ravkacap
