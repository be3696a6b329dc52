#include "imaging/box_mean.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/allocation.h"
#include "common/cpu_dispatch.h"
#include "imaging/window_mean.h"

#if RAVKACAP_HAVE_VECTOR_PATHS
#include <immintrin.h>
#endif

// The row kernels below are plain loops the compiler vectorises, inlined
// into the two row drivers, which run through the imaging family's dispatch
// (common/cpu_dispatch.h), so a call dispatches once. Where clang's
// vectoriser falls well short of GCC's, the AVX2 path has kernels of its
// own in intrinsics that give the same bytes.

namespace ravkacap {

namespace {

// The columns whose window sums a row's running sum starts from: those of
// column 0 and, when the row runs as two halves, of the last column of the
// first half. Both are kept up to date from the pixels as rows enter and
// leave, not summed again from column sums just written.
struct Corners {
    std::size_t firstEnd;  // columns 0 .. firstEnd - 1
    std::size_t midFirst;  // columns midFirst .. midEnd - 1
    std::size_t midEnd;
};

struct CornerSums {
    int32_t first = 0;
    int32_t mid = 0;
};

template <typename Level>
RAVKACAP_ALWAYS_INLINE int32_t sumRange(Level level, std::size_t first, std::size_t end)
{
    int32_t total = 0;
    for (std::size_t x = first; x < end; ++x) {
        total += level(x);
    }
    return total;
}

// Row p enters the window: it replaces the row that leaves (or the zeros of a
// slot not used yet) in both its saved slot and the column sums, and in the
// corner sums.
RAVKACAP_ALWAYS_INLINE void enterRow(int32_t* __restrict columnSums, uint8_t* __restrict slot,
                                     const uint8_t* __restrict row, std::size_t width, const Corners& corners,
                                     CornerSums& cornerSums)
{
    auto step = [&](std::size_t x) { return static_cast<int32_t>(row[x]) - static_cast<int32_t>(slot[x]); };
    cornerSums.first += sumRange(step, 0, corners.firstEnd);
    cornerSums.mid += sumRange(step, corners.midFirst, corners.midEnd);
    for (std::size_t x = 0; x < width; ++x) {
        const uint8_t entering = row[x];
        columnSums[x] += static_cast<int32_t>(entering) - static_cast<int32_t>(slot[x]);
        slot[x] = entering;
    }
}

// A row leaves once no row enters any more (the last rows' windows).
RAVKACAP_ALWAYS_INLINE void leaveRow(int32_t* __restrict columnSums, const uint8_t* __restrict slot, std::size_t width,
                                     const Corners& corners, CornerSums& cornerSums)
{
    auto level = [&](std::size_t x) { return static_cast<int32_t>(slot[x]); };
    cornerSums.first -= sumRange(level, 0, corners.firstEnd);
    cornerSums.mid -= sumRange(level, corners.midFirst, corners.midEnd);
    for (std::size_t x = 0; x < width; ++x) {
        columnSums[x] -= slot[x];
    }
}

#if RAVKACAP_HAVE_VECTOR_PATHS
// Eight levels from `at` on, each in a 32-bit lane.
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE __m256i widenOctet(const uint8_t* at)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
}

RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE void addToSums(int32_t* at, __m256i change)
{
    auto* sums = reinterpret_cast<__m256i*>(at);
    _mm256_storeu_si256(sums, _mm256_add_epi32(_mm256_loadu_si256(sums), change));
}

// enterRow and leaveRow with the levels widened straight from memory and
// the slot copied sixteen bytes at a time: clang moved the slot's bytes
// through a general register and widened them from there.
RAVKACAP_TARGET_AVX2 inline void enterRowAvx2(int32_t* __restrict columnSums, uint8_t* __restrict slot,
                                              const uint8_t* __restrict row, std::size_t width, const Corners& corners,
                                              CornerSums& cornerSums)
{
    auto step = [&](std::size_t x) { return static_cast<int32_t>(row[x]) - static_cast<int32_t>(slot[x]); };
    cornerSums.first += sumRange(step, 0, corners.firstEnd);
    cornerSums.mid += sumRange(step, corners.midFirst, corners.midEnd);
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i low = _mm256_sub_epi32(widenOctet(row + x), widenOctet(slot + x));
        const __m256i high = _mm256_sub_epi32(widenOctet(row + x + 8), widenOctet(slot + x + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + x),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
        addToSums(columnSums + x, low);
        addToSums(columnSums + x + 8, high);
    }
    for (; x < width; ++x) {
        const uint8_t entering = row[x];
        columnSums[x] += static_cast<int32_t>(entering) - static_cast<int32_t>(slot[x]);
        slot[x] = entering;
    }
}

RAVKACAP_TARGET_AVX2 inline void leaveRowAvx2(int32_t* __restrict columnSums, const uint8_t* __restrict slot,
                                              std::size_t width, const Corners& corners, CornerSums& cornerSums)
{
    auto level = [&](std::size_t x) { return static_cast<int32_t>(slot[x]); };
    cornerSums.first -= sumRange(level, 0, corners.firstEnd);
    cornerSums.mid -= sumRange(level, corners.midFirst, corners.midEnd);
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        addToSums(columnSums + x, _mm256_sub_epi32(_mm256_setzero_si256(), widenOctet(slot + x)));
    }
    for (; x < width; ++x) {
        columnSums[x] -= slot[x];
    }
}
#else
inline void enterRowAvx2(int32_t* __restrict columnSums, uint8_t* __restrict slot, const uint8_t* __restrict row,
                         std::size_t width, const Corners& corners, CornerSums& cornerSums)
{
    enterRow(columnSums, slot, row, width, corners, cornerSums);
}

inline void leaveRowAvx2(int32_t* __restrict columnSums, const uint8_t* __restrict slot, std::size_t width,
                         const Corners& corners, CornerSums& cornerSums)
{
    leaveRow(columnSums, slot, width, corners, cornerSums);
}
#endif

// Running sums four lanes at a time, in unsigned lanes (the true sums fit;
// the partial ones may wrap and come back), stored eight at a time so that
// the division's loads find them in whole stores.
typedef uint32_t Quad __attribute__((vector_size(16)));
typedef uint32_t Octet __attribute__((vector_size(32)));

inline Quad loadQuad(const int32_t* at)
{
    Quad quad;
    std::memcpy(&quad, at, sizeof(quad));
    return quad;
}

inline void storeOctet(int32_t* at, Quad low, Quad high)
{
    const Octet octet = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    std::memcpy(at, &octet, sizeof(octet));
}

// Each lane plus every lane before it, then plus the sum carried in.
inline Quad prefixQuad(Quad quad, Quad carried)
{
    const Quad zero = {};
    quad += __builtin_shufflevector(quad, zero, 4, 0, 1, 2);
    quad += __builtin_shufflevector(quad, zero, 4, 5, 0, 1);
    return quad + carried;
}

inline Quad lastLane(Quad quad)
{
    return __builtin_shufflevector(quad, quad, 3, 3, 3, 3);
}

// Where a row's running sum splits into two halves that run side by side:
// a multiple of 8, or 0 for rows too short to split.
constexpr std::size_t halfOf(std::size_t width)
{
    return width / 16 * 8;
}

// The running row sums: the window of x is that of x - 1 plus the column
// entering minus the one leaving, padded[x + 2 reach] - padded[x - 1] (the
// padding makes the edges need no test). The two halves of the row run side
// by side, four lanes at a time, so that two carries are in flight instead
// of one chain through every pixel; each starts from a corner sum, the
// window of column 0 and that of the last column of the first half.
RAVKACAP_ALWAYS_INLINE void runningSums(int32_t* __restrict sums, const int32_t* __restrict padded, std::size_t width,
                                        std::size_t reach, const CornerSums& corners)
{
    const std::size_t span = 2 * reach;
    const std::size_t half = halfOf(width);
    auto steps = [&](std::size_t x) { return loadQuad(padded + x + span) - loadQuad(padded + x - 1); };
    std::size_t done = 1;
    auto carried = static_cast<uint32_t>(corners.first);
    sums[0] = corners.first;
    if (half > 0) {
        Quad first = {};
        Quad second = Quad{} + static_cast<uint32_t>(corners.mid);
        for (std::size_t i = 0; i < half; i += 8) {
            Quad firstSteps = steps(i);
            if (i == 0) {
                firstSteps[0] = static_cast<uint32_t>(corners.first);
            }
            const Quad a0 = prefixQuad(firstSteps, first);
            const Quad b0 = prefixQuad(steps(half + i), second);
            const Quad a1 = prefixQuad(steps(i + 4), lastLane(a0));
            const Quad b1 = prefixQuad(steps(half + i + 4), lastLane(b0));
            storeOctet(sums + i, a0, a1);
            storeOctet(sums + half + i, b0, b1);
            first = lastLane(a1);
            second = lastLane(b1);
        }
        done = 2 * half;
        carried = second[0];
    }
    for (std::size_t x = done; x < width; ++x) {
        carried += static_cast<uint32_t>(padded[x + span] - padded[x - 1]);
        sums[x] = static_cast<int32_t>(carried);
    }
}

// One output row: each window's sum over its pixel count, truncated, by one
// of the three reciprocal forms, the cheapest that is exact for every
// window of the row.
RAVKACAP_ALWAYS_INLINE void divideRow(uint8_t* __restrict out, const int32_t* __restrict sums,
                                      const double* __restrict reciprocals, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x) {
        out[x] = windowMean(sums[x], reciprocals[x]);
    }
}

RAVKACAP_ALWAYS_INLINE void divideRowFloat(uint8_t* __restrict out, const int32_t* __restrict sums,
                                           const float* __restrict reciprocals, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x) {
        out[x] = windowMeanFloat(sums[x], reciprocals[x]);
    }
}

RAVKACAP_ALWAYS_INLINE void divideRowCentred(uint8_t* __restrict out, const int32_t* __restrict sums,
                                             const float* __restrict offsets, const float* __restrict reciprocals,
                                             std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x) {
        out[x] = windowMeanCentred(sums[x], offsets[x], reciprocals[x]);
    }
}

#if RAVKACAP_HAVE_VECTOR_PATHS
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE __m256i loadInts(const int32_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Four steps of each half of a row, x .. x + 3 of the first in the low
// 128 bits and half + x .. half + x + 3 in the high: what each window adds
// to that of the column before it.
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE __m256i stepPairs(const int32_t* padded, std::size_t x, std::size_t half,
                                                              std::size_t span)
{
    const int32_t* entering = padded + x + span;
    const int32_t* leaving = padded + x - 1;
    return _mm256_sub_epi32(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(entering + half),
                                                reinterpret_cast<const __m128i*>(entering)),
                            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(leaving + half),
                                                reinterpret_cast<const __m128i*>(leaving)));
}

// Each lane plus every lane before it in its 128-bit half.
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE __m256i prefixPairs(__m256i v)
{
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    return _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
}

// runningSums with both halves of the row in one vector, so that the
// prefixes and carries take only shuffles within 128-bit halves. Each
// prefix and its total come from its own steps: one addition per four
// columns carries from one group to the next. The lanes wrap as
// runningSums' unsigned ones do.
RAVKACAP_TARGET_AVX2 inline void runningSumsAvx2(int32_t* __restrict sums, const int32_t* __restrict padded,
                                                 std::size_t width, std::size_t reach, const CornerSums& corners)
{
    const std::size_t span = 2 * reach;
    const std::size_t half = halfOf(width);
    std::size_t done = 1;
    int32_t carried = corners.first;
    sums[0] = corners.first;
    if (half > 0) {
        __m256i carries = _mm256_setr_epi32(0, 0, 0, 0, corners.mid, corners.mid, corners.mid, corners.mid);
        for (std::size_t i = 0; i < half; i += 8) {
            __m256i steps = stepPairs(padded, i, half, span);
            if (i == 0) {
                steps = _mm256_blend_epi32(steps, _mm256_set1_epi32(corners.first), 0x01);
            }
            const __m256i low = prefixPairs(steps);
            const __m256i lowSums = _mm256_add_epi32(low, carries);
            carries = _mm256_add_epi32(carries, _mm256_shuffle_epi32(low, 0xFF));
            const __m256i high = prefixPairs(stepPairs(padded, i + 4, half, span));
            const __m256i highSums = _mm256_add_epi32(high, carries);
            carries = _mm256_add_epi32(carries, _mm256_shuffle_epi32(high, 0xFF));
            // Eight at a time, so that the division's loads find them in
            // whole stores.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i),
                                _mm256_permute2x128_si256(lowSums, highSums, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + half + i),
                                _mm256_permute2x128_si256(lowSums, highSums, 0x31));
        }
        done = 2 * half;
        carried = _mm_cvtsi128_si32(_mm256_extracti128_si256(carries, 1));
    }
    auto running = static_cast<uint32_t>(carried);
    for (std::size_t x = done; x < width; ++x) {
        running += static_cast<uint32_t>(padded[x + span] - padded[x - 1]);
        sums[x] = static_cast<int32_t>(running);
    }
}

// Four vectors of eight levels (0 to 255) as 32 bytes in order: the packs
// work within 128-bit halves, the permute puts the groups of four back.
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE void storeLevels(uint8_t* out, __m256i q0, __m256i q1, __m256i q2,
                                                             __m256i q3)
{
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(q0, q1), _mm256_packus_epi32(q2, q3));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(bytes, order));
}

// divideRowFloat and divideRowCentred with the same operations in the same
// order (no fused multiply-add), so the same bytes; clang narrowed their
// results eight at a time through byte shuffles.
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE __m256i floatMeans(const int32_t* sums, const float* reciprocals)
{
    const __m256 lifted = _mm256_add_ps(_mm256_cvtepi32_ps(loadInts(sums)), _mm256_set1_ps(0.5f));
    return _mm256_cvttps_epi32(_mm256_mul_ps(lifted, _mm256_loadu_ps(reciprocals)));
}

RAVKACAP_TARGET_AVX2 inline void divideRowFloatAvx2(uint8_t* __restrict out, const int32_t* __restrict sums,
                                                    const float* __restrict reciprocals, std::size_t width)
{
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        storeLevels(out + x, floatMeans(sums + x, reciprocals + x), floatMeans(sums + x + 8, reciprocals + x + 8),
                    floatMeans(sums + x + 16, reciprocals + x + 16), floatMeans(sums + x + 24, reciprocals + x + 24));
    }
    for (; x < width; ++x) {
        out[x] = windowMeanFloat(sums[x], reciprocals[x]);
    }
}

RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE __m256i centredMeans(const int32_t* sums, const float* offsets,
                                                                 const float* reciprocals)
{
    const __m256 centred = _mm256_sub_ps(_mm256_cvtepi32_ps(loadInts(sums)), _mm256_loadu_ps(offsets));
    const __m256 lifted = _mm256_add_ps(_mm256_mul_ps(centred, _mm256_loadu_ps(reciprocals)), _mm256_set1_ps(128.0f));
    return _mm256_cvttps_epi32(lifted);
}

RAVKACAP_TARGET_AVX2 inline void divideRowCentredAvx2(uint8_t* __restrict out, const int32_t* __restrict sums,
                                                      const float* __restrict offsets,
                                                      const float* __restrict reciprocals, std::size_t width)
{
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        storeLevels(out + x, centredMeans(sums + x, offsets + x, reciprocals + x),
                    centredMeans(sums + x + 8, offsets + x + 8, reciprocals + x + 8),
                    centredMeans(sums + x + 16, offsets + x + 16, reciprocals + x + 16),
                    centredMeans(sums + x + 24, offsets + x + 24, reciprocals + x + 24));
    }
    for (; x < width; ++x) {
        out[x] = windowMeanCentred(sums[x], offsets[x], reciprocals[x]);
    }
}
#else
inline void runningSumsAvx2(int32_t* __restrict sums, const int32_t* __restrict padded, std::size_t width,
                            std::size_t reach, const CornerSums& corners)
{
    runningSums(sums, padded, width, reach, corners);
}

inline void divideRowFloatAvx2(uint8_t* __restrict out, const int32_t* __restrict sums,
                               const float* __restrict reciprocals, std::size_t width)
{
    divideRowFloat(out, sums, reciprocals, width);
}

inline void divideRowCentredAvx2(uint8_t* __restrict out, const int32_t* __restrict sums,
                                 const float* __restrict offsets, const float* __restrict reciprocals,
                                 std::size_t width)
{
    divideRowCentred(out, sums, offsets, reciprocals, width);
}
#endif

// What the output rows divide by, for their number of rows: taken again
// only when that number changes (near the top and bottom). Columns whose
// window lies inside the row share one value, which is copied.
struct Columns {
    std::size_t width;
    std::size_t innerFirst;  // the inner columns: innerFirst <= x < innerEnd
    std::size_t innerEnd;
};

template <typename Value, typename Make>
RAVKACAP_ALWAYS_INLINE void fillColumns(Value* __restrict values, const Columns& columns, Make make)
{
    for (std::size_t x = 0; x < columns.innerFirst; ++x) {
        values[x] = make(x);
    }
    if (columns.innerFirst < columns.innerEnd) {
        const Value inner = make(columns.innerFirst);
        for (std::size_t x = columns.innerFirst; x < columns.innerEnd; ++x) {
            values[x] = inner;
        }
    }
    for (std::size_t x = columns.innerEnd; x < columns.width; ++x) {
        values[x] = make(x);
    }
}

RAVKACAP_ALWAYS_INLINE void scaleReciprocals(double* __restrict pixelReciprocals,
                                             const double* __restrict columnReciprocals, int32_t rows,
                                             const Columns& columns)
{
    const double rowsReciprocal = 1.0 / rows;
    fillColumns(pixelReciprocals, columns,
                [&](std::size_t x) { return windowReciprocal(rowsReciprocal, columnReciprocals[x]); });
}

RAVKACAP_ALWAYS_INLINE void scaleReciprocalsFloat(float* __restrict pixelReciprocals,
                                                  const double* __restrict columnReciprocals, int32_t rows,
                                                  const Columns& columns)
{
    const double rowsReciprocal = 1.0 / rows;
    fillColumns(pixelReciprocals, columns,
                [&](std::size_t x) { return windowReciprocalFloat(rowsReciprocal, columnReciprocals[x]); });
}

RAVKACAP_ALWAYS_INLINE void scaleOffsets(float* __restrict offsets, const int32_t* __restrict columnCounts,
                                         int32_t rows, const Columns& columns)
{
    fillColumns(offsets, columns, [&](std::size_t x) { return windowOffset(rows * columnCounts[x]); });
}

// mean3x3's column sums over the rows that are there (1 or 2), keeping a
// copy of the current row. With one row, `other` is null.
RAVKACAP_ALWAYS_INLINE void sumTwoRows(uint16_t* __restrict sums, uint8_t* __restrict kept,
                                       const uint8_t* __restrict row, const uint8_t* __restrict other,
                                       std::size_t width)
{
    if (other == nullptr) {
        for (std::size_t x = 0; x < width; ++x) {
            kept[x] = row[x];
            sums[x] = row[x];
        }
        return;
    }
    for (std::size_t x = 0; x < width; ++x) {
        kept[x] = row[x];
        sums[x] = static_cast<uint16_t>(row[x] + other[x]);
    }
}

// 113 / 1024 approximates 1/9 and runs low for bright sums; kept as is for
// identical output. The same value from a 16-bit high product, which
// vectorises better: with X = sum * 113 = 512a + b (b < 512),
// (X + 512) >> 10 = floor((a + 1) / 2 + b / 1024) = (a + 1) >> 1, and
// a = (sum * 113 * 128) >> 16. Sums of nine levels stay below 2^12.
constexpr uint16_t nineMean(uint16_t sum)
{
    const auto halves = static_cast<uint16_t>((static_cast<uint32_t>(sum) * (113u * 128u)) >> 16);
    return static_cast<uint16_t>((halves + 1u) >> 1);
}

constexpr bool nineMeanMatchesTheMultiplier()
{
    for (uint32_t sum = 0; sum <= 9 * 255; ++sum) {
        if (nineMean(static_cast<uint16_t>(sum)) != ((sum * 113 + 512) >> 10)) {
            return false;
        }
    }
    return true;
}
static_assert(nineMeanMatchesTheMultiplier());

// One output row of mean3x3 from its column sums over `ROWS` rows (1 or 2):
// every column divides exactly, by constants, which the compiler turns into
// multiplications.
template <uint32_t ROWS>
RAVKACAP_ALWAYS_INLINE void meanOfRows(uint8_t* __restrict out, const uint16_t* __restrict c, std::size_t width)
{
    // Width 2 has no column 2, and its column 1 is the last.
    const uint32_t first = static_cast<uint32_t>(c[0]) + c[1];
    const uint32_t last = static_cast<uint32_t>(c[width - 2]) + c[width - 1];
    if (width > 2) {
        out[1] = static_cast<uint8_t>((first + c[2]) / (3 * ROWS));
    }
    for (std::size_t x = 2; x + 1 < width; ++x) {
        const auto sum = static_cast<uint16_t>(c[x - 1] + c[x] + c[x + 1]);
        out[x] = static_cast<uint8_t>(sum / (3 * ROWS));
    }
    out[0] = static_cast<uint8_t>(first / (2 * ROWS));
    out[width - 1] = static_cast<uint8_t>(last / (2 * ROWS));
}

RAVKACAP_ALWAYS_INLINE void meanOfTwoRows(uint8_t* __restrict out, const uint16_t* __restrict c, std::size_t width)
{
    meanOfRows<2>(out, c, width);
}

RAVKACAP_ALWAYS_INLINE void meanOfOneRow(uint8_t* __restrict out, const uint16_t* __restrict c, std::size_t width)
{
    meanOfRows<1>(out, c, width);
}

// Everything boxMean needs for its rows, set up by boxMean.
struct BoxPlan {
    uint8_t* image;
    std::size_t stride;
    int32_t height;
    int64_t r;
    int64_t windowRows;
    int64_t savedRows;
    std::size_t reach;
    Corners corners;
    Columns columns;
    int32_t widestWindow;
    uint8_t* saved;
    const int32_t* padded;
    int32_t* columnSums;
    int32_t* rowSums;
    const int32_t* columnCounts;
    const double* columnReciprocals;
    double* pixelReciprocals;
    float* floatReciprocals;
    float* floatOffsets;
};

template <bool WIDE>
RAVKACAP_ALWAYS_INLINE void filterRows(const BoxPlan& plan)
{
    uint8_t* const image = plan.image;
    const std::size_t stride = plan.stride;
    const int32_t height = plan.height;
    const int64_t r = plan.r;
    const int64_t windowRows = plan.windowRows;
    const int64_t savedRows = plan.savedRows;
    const std::size_t reach = plan.reach;
    const Corners& corners = plan.corners;
    const Columns& columns = plan.columns;
    const int32_t widestWindow = plan.widestWindow;
    uint8_t* const saved = plan.saved;
    const int32_t* const padded = plan.padded;
    int32_t* const columnSums = plan.columnSums;
    int32_t* const rowSums = plan.rowSums;
    const int32_t* const columnCounts = plan.columnCounts;
    const double* const columnReciprocals = plan.columnReciprocals;
    double* const pixelReciprocals = plan.pixelReciprocals;
    float* const floatReciprocals = plan.floatReciprocals;
    float* const floatOffsets = plan.floatOffsets;

    // Row p lives in saved slot p % savedRows. When the window is shorter
    // than the image, the leaving row p - windowRows shares p's slot and is
    // replaced as p enters; otherwise every row has its own.
    int32_t rowCount = 0;
    int32_t scaledFor = 0;
    CornerSums cornerSums;
    for (int64_t p = 0; p - r < height; ++p) {
        const int64_t leaving = p - windowRows;
        const int64_t outputRow = p - r;
        if (p < height) {
            uint8_t* slot = saved + (p % savedRows) * stride;
            if constexpr (WIDE) {
                enterRowAvx2(columnSums, slot, image + p * stride, stride, corners, cornerSums);
            } else {
                enterRow(columnSums, slot, image + p * stride, stride, corners, cornerSums);
            }
            if (leaving < 0) {
                ++rowCount;
            }
        } else if (leaving >= 0) {
            const uint8_t* slot = saved + (leaving % savedRows) * stride;
            if constexpr (WIDE) {
                leaveRowAvx2(columnSums, slot, stride, corners, cornerSums);
            } else {
                leaveRow(columnSums, slot, stride, corners, cornerSums);
            }
            --rowCount;
        }
        if (outputRow < 0) {
            continue;
        }
        // rowCount * widestWindow < 2^31: the caller keeps 255 times it so.
        const int32_t widest = rowCount * widestWindow;
        const int form = widest <= WINDOW_MEAN_FLOAT_PIXELS ? 0 : widest <= WINDOW_MEAN_CENTRED_PIXELS ? 1 : 2;
        if (rowCount != scaledFor) {
            if (form == 2) {
                scaleReciprocals(pixelReciprocals, columnReciprocals, rowCount, columns);
            } else {
                scaleReciprocalsFloat(floatReciprocals, columnReciprocals, rowCount, columns);
                if (form == 1) {
                    scaleOffsets(floatOffsets, columnCounts, rowCount, columns);
                }
            }
            scaledFor = rowCount;
        }
        uint8_t* out = image + outputRow * stride;
        if constexpr (WIDE) {
            runningSumsAvx2(rowSums, padded, stride, reach, cornerSums);
        } else {
            runningSums(rowSums, padded, stride, reach, cornerSums);
        }
        if (form == 0) {
            if constexpr (WIDE) {
                divideRowFloatAvx2(out, rowSums, floatReciprocals, stride);
            } else {
                divideRowFloat(out, rowSums, floatReciprocals, stride);
            }
        } else if (form == 1) {
            if constexpr (WIDE) {
                divideRowCentredAvx2(out, rowSums, floatOffsets, floatReciprocals, stride);
            } else {
                divideRowCentred(out, rowSums, floatOffsets, floatReciprocals, stride);
            }
        } else {
            divideRow(out, rowSums, pixelReciprocals, stride);
        }
    }
}

// The three columns of each of `rows` inner rows that the means along a
// long row get wrong (the first, the last) or that divide exactly (the
// second), from the rows' column sums.
RAVKACAP_ALWAYS_INLINE void fixRowEnds(uint8_t* first, std::size_t rows, std::size_t width,
                                       const uint16_t* __restrict sums)
{
    for (std::size_t y = 0; y < rows; ++y) {
        uint8_t* out = first + y * width;
        const uint16_t* c = sums + y * width;
        const uint32_t leading = static_cast<uint32_t>(c[0]) + c[1];
        if (width > 2) {
            out[1] = static_cast<uint8_t>((leading + c[2]) / 9);
        }
        out[0] = static_cast<uint8_t>(leading / 6);
        out[width - 1] = static_cast<uint8_t>((static_cast<uint32_t>(c[width - 2]) + c[width - 1]) / 6);
    }
}

// mean3x3's inner rows (those with a row above and below), `rows` of them
// from `first` on, as one long row: their column sums side by side, the
// means along them, and then the three columns of each row whose value a
// long row gets wrong (the first, the last) or that divides exactly (the
// second). `above` is the unfiltered row above the first.
RAVKACAP_ALWAYS_INLINE void meanOfInnerRows(uint8_t* first, const uint8_t* above, std::size_t rows, std::size_t width,
                                            uint16_t* __restrict sums)
{
    const std::size_t count = rows * width;
    for (std::size_t x = 0; x < width; ++x) {
        sums[x] = static_cast<uint16_t>(above[x] + first[x] + first[x + width]);
    }
    for (std::size_t i = width; i < count; ++i) {
        sums[i] = static_cast<uint16_t>(first[i - width] + first[i] + first[i + width]);
    }
    for (std::size_t i = 1; i + 1 < count; ++i) {
        first[i] = static_cast<uint8_t>(nineMean(static_cast<uint16_t>(sums[i - 1] + sums[i] + sums[i + 1])));
    }
    fixRowEnds(first, rows, width, sums);
}

#if RAVKACAP_HAVE_VECTOR_PATHS
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE __m256i widenLevels(const uint8_t* at)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE __m256i loadSums(const uint16_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// sums[i] = above[i] + row[i] + below[i], sixteen at a time.
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE void sumThreeRowsAvx2(uint16_t* __restrict sums, const uint8_t* above,
                                                                  const uint8_t* row, const uint8_t* below,
                                                                  std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i sum =
            _mm256_add_epi16(_mm256_add_epi16(widenLevels(above + i), widenLevels(row + i)), widenLevels(below + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), sum);
    }
    for (; i < count; ++i) {
        sums[i] = static_cast<uint16_t>(above[i] + row[i] + below[i]);
    }
}

// nineMean of c[k - 1] + c[k] + c[k + 1] for sixteen k from `c` on: the
// high product, then (halves + 1) >> 1, which is the rounding average
// with zero.
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE __m256i nineMeansAvx2(const uint16_t* c)
{
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(loadSums(c - 1), loadSums(c)), loadSums(c + 1));
    const __m256i halves = _mm256_mulhi_epu16(sum, _mm256_set1_epi16(113 * 128));
    return _mm256_avg_epu16(halves, _mm256_setzero_si256());
}

// The 32 means from `c` on as bytes in order: the pack interleaves the two
// halves' 128-bit lanes, the permute puts them back.
RAVKACAP_TARGET_AVX2 RAVKACAP_ALWAYS_INLINE __m256i nineMeanBytesAvx2(const uint16_t* c)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(nineMeansAvx2(c), nineMeansAvx2(c + 16)), 0xD8);
}

// meanOfInnerRows with the three-row sums and the means along the long row
// written out: clang builds each neighbour's sums there from shuffles of two
// loads (vperm2i128, vpalignr) instead of loading them, and narrows the
// means sixteen at a time.
RAVKACAP_TARGET_AVX2 inline void meanOfInnerRowsAvx2(uint8_t* first, const uint8_t* above, std::size_t rows,
                                                     std::size_t width, uint16_t* __restrict sums)
{
    const std::size_t count = rows * width;
    sumThreeRowsAvx2(sums, above, first, first + width, width);
    sumThreeRowsAvx2(sums + width, first, first + width, first + 2 * width, count - width);
    // The means of i .. count - 2 read only the sums, so stores may overlap:
    // the first and last 32 where they fall, and the rest from a 32-byte
    // boundary of the output on, so that no store of the loop splits a
    // cache line.
    if (count < 34) {
        for (std::size_t i = 1; i + 1 < count; ++i) {
            first[i] = static_cast<uint8_t>(nineMean(static_cast<uint16_t>(sums[i - 1] + sums[i] + sums[i + 1])));
        }
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + 1), nineMeanBytesAvx2(sums + 1));
        std::size_t i = 1 + (32 - reinterpret_cast<uintptr_t>(first + 1) % 32) % 32;
        for (; i + 33 <= count; i += 32) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(first + i), nineMeanBytesAvx2(sums + i));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + count - 33), nineMeanBytesAvx2(sums + count - 33));
    }
    fixRowEnds(first, rows, width, sums);
}
#else
inline void meanOfInnerRowsAvx2(uint8_t* first, const uint8_t* above, std::size_t rows, std::size_t width,
                                uint16_t* __restrict sums)
{
    meanOfInnerRows(first, above, rows, width, sums);
}
#endif

// mean3x3's rows. The first and last rows have two rows in their window (or
// one, in an image of one row); the inner rows go in blocks of as many as
// the column sums hold. Before a row is overwritten, a copy of it is kept
// for the row below, which still needs it unfiltered.
template <bool WIDE>
RAVKACAP_ALWAYS_INLINE void meanRows(uint8_t* image, std::size_t stride, std::size_t height)
{
    // Room for the column sums of a block of at least four rows of the
    // widest raster: on narrow ones a block spans many rows, and the cost
    // of starting a block is spread over more pixels.
    constexpr std::size_t BLOCK_SUMS = 4 * MEAN3X3_MAX_WIDTH;
    uint8_t above[MEAN3X3_MAX_WIDTH];
    alignas(32) uint16_t columnSums[BLOCK_SUMS];
    if (stride < 2 || stride > MEAN3X3_MAX_WIDTH) {
        return;  // mean3x3 passes neither; said here so the compiler sees every sum written
    }
    if (height == 1) {
        sumTwoRows(columnSums, above, image, nullptr, stride);
        meanOfOneRow(image, columnSums, stride);
        return;
    }
    sumTwoRows(columnSums, above, image, image + stride, stride);
    meanOfTwoRows(image, columnSums, stride);
    const std::size_t blockRows = BLOCK_SUMS / stride;
    for (std::size_t top = 1; top + 1 < height;) {
        const std::size_t rows = std::min(blockRows, height - 1 - top);
        uint8_t* first = image + top * stride;
        uint8_t kept[MEAN3X3_MAX_WIDTH];
        std::memcpy(kept, first + (rows - 1) * stride, stride);
        if constexpr (WIDE) {
            meanOfInnerRowsAvx2(first, above, rows, stride, columnSums);
        } else {
            meanOfInnerRows(first, above, rows, stride, columnSums);
        }
        std::memcpy(above, kept, stride);
        top += rows;
    }
    uint8_t* last = image + (height - 1) * stride;
    uint8_t unused[MEAN3X3_MAX_WIDTH];
    sumTwoRows(columnSums, unused, last, above, stride);
    meanOfTwoRows(last, columnSums, stride);
}

}  // namespace

void boxMean(uint8_t* image, int32_t width, int32_t height, int32_t radius)
{
    if (image == nullptr || width < 1 || height < 1 || radius < 0) {
        return;
    }
    // A window reaching past every edge covers the whole image whatever its
    // radius, so a larger radius changes nothing but the index range; across
    // a row the same holds beyond the width.
    const int64_t r = std::min<int64_t>(radius, std::max(width, height));
    const int64_t windowRows = 2 * r + 1;
    const int64_t savedRows = std::min<int64_t>(windowRows, height);
    const std::size_t stride = static_cast<std::size_t>(width);
    const std::size_t reach = static_cast<std::size_t>(std::min<int64_t>(r, width));

    // The saved slots start as zeros, which the first rows to enter replace.
    // The column sums sit between `reach` zeros on each side (and one more
    // before, which the first step reads); the row sums
    // and the column count of each column's window follow them. Per column:
    // the reciprocal of that count, then what the current row count makes of
    // it, in the form the row divides by.
    std::unique_ptr<uint8_t[]> saved = allocateArray<uint8_t>(static_cast<std::size_t>(savedRows) * stride);
    std::unique_ptr<int32_t[]> sums = allocateArray<int32_t>(1 + 2 * reach + 3 * stride);
    std::unique_ptr<double[]> reciprocals = allocateArray<double>(2 * stride);
    std::unique_ptr<float[]> floatScales = allocateArray<float>(2 * stride);
    if (!saved || !sums || !reciprocals || !floatScales) {
        return;
    }
    int32_t* padded = sums.get() + 1;
    int32_t* columnSums = padded + reach;
    int32_t* rowSums = padded + 2 * reach + stride;
    int32_t* columnCounts = rowSums + stride;
    double* columnReciprocals = reciprocals.get();
    double* pixelReciprocals = columnReciprocals + stride;
    float* floatReciprocals = floatScales.get();
    float* floatOffsets = floatReciprocals + stride;
    // The corner windows: of column 0, and of the last column of the first
    // half of a row (none when the row does not split).
    const std::size_t half = halfOf(stride);
    const std::size_t midColumn = half > 0 ? half - 1 : 0;
    const Corners corners{.firstEnd = std::min(reach + 1, stride),
                          .midFirst = half > 0 && midColumn >= reach ? midColumn - reach : 0,
                          .midEnd = half > 0 ? std::min(midColumn + reach, stride - 1) + 1 : 0};
    const std::size_t innerFirst = std::min(reach, stride);
    const Columns columns{stride, innerFirst, std::max(innerFirst, stride > reach ? stride - reach : 0)};
    int32_t widestWindow = 0;
    for (std::size_t x = 0; x < stride; ++x) {
        const std::size_t first = x >= reach ? x - reach : 0;
        const std::size_t last = std::min(x + reach, stride - 1);
        columnCounts[x] = static_cast<int32_t>(last - first + 1);
        columnReciprocals[x] = 1.0 / columnCounts[x];
        widestWindow = std::max(widestWindow, columnCounts[x]);
    }

    const BoxPlan plan{
        .image = image,
        .stride = stride,
        .height = height,
        .r = r,
        .windowRows = windowRows,
        .savedRows = savedRows,
        .reach = reach,
        .corners = corners,
        .columns = columns,
        .widestWindow = widestWindow,
        .saved = saved.get(),
        .padded = padded,
        .columnSums = columnSums,
        .rowSums = rowSums,
        .columnCounts = columnCounts,
        .columnReciprocals = columnReciprocals,
        .pixelReciprocals = pixelReciprocals,
        .floatReciprocals = floatReciprocals,
        .floatOffsets = floatOffsets};
    dispatchKernel<KernelFamily::IMAGING, filterRows<false>, filterRows<true>>(plan);
}

void mean3x3(uint8_t* image, int32_t width, int32_t height)
{
    // Width 1 would write column 1 past the row; width 2 only ever gives its
    // columns their clipped means (column 1 is the last).
    if (image == nullptr || width < 2 || width > MEAN3X3_MAX_WIDTH || height < 1) {
        return;
    }
    dispatchKernel<KernelFamily::IMAGING, meanRows<false>, meanRows<true>>(image, static_cast<std::size_t>(width),
                                                                           static_cast<std::size_t>(height));
}

}  // namespace ravkacap
