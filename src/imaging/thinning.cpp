#include "imaging/thinning.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

#include "common/allocation.h"
#include "common/cpu_dispatch.h"
#include "imaging/raster.h"

// The rule works on vectors of words, one width per kernel path; its helpers
// are always inlined into each path's entry, so the wide vectors never cross
// a call and how the baseline would pass them does not matter.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace ravkacap {

constexpr int32_t THINNING_DELETION_TABLE[256] = {
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  //   0
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,  //  16
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  //  32
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,  //  48
    1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //  64
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //  80
    1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1,  //  96
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 112
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  // 128
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,  // 144
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  // 160
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 176
    1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 192
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 208
    1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0,  // 224
    1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0,  // 240
};

namespace {

// --- The plain version ---

int32_t whiteBit(const uint8_t* image, std::ptrdiff_t p, int32_t weight)
{
    return image[p] == WHITE ? weight : 0;
}

int32_t neighbourIndex(const uint8_t* image, std::ptrdiff_t p, std::ptrdiff_t width)
{
    const std::ptrdiff_t next = p + width;
    const std::ptrdiff_t previous = p - width;
    return whiteBit(image, next - 1, 1) | whiteBit(image, next, 2) | whiteBit(image, next + 1, 4) |
           whiteBit(image, p - 1, 8) | whiteBit(image, p + 1, 16) | whiteBit(image, previous - 1, 32) |
           whiteBit(image, previous, 64) | whiteBit(image, previous + 1, 128);
}

// Walks one line of pixels (`step` apart, `count` of them from `first`),
// testing each against the raster as it is; a candidate has a white
// neighbour on the line.
bool passByPixel(uint8_t* image, std::ptrdiff_t first, int32_t count, std::ptrdiff_t step, std::ptrdiff_t width)
{
    bool deleted = false;
    int32_t i = 0;
    while (i < count) {
        const std::ptrdiff_t p = first + i * step;
        const bool candidate = image[p] == DARK && (image[p - step] == WHITE || image[p + step] == WHITE);
        if (candidate && THINNING_DELETION_TABLE[neighbourIndex(image, p, width)] != 0) {
            image[p] = WHITE;
            deleted = true;
            i += 2;
        } else {
            i += 1;
        }
    }
    return deleted;
}

}  // namespace

int32_t thinDarkByPixel(uint8_t* image, int32_t width, int32_t height)
{
    int32_t iterations = 0;
    bool deleted = true;
    while (deleted) {
        deleted = false;
        for (int32_t y = 1; y < height - 1; ++y) {
            deleted |= passByPixel(image, static_cast<std::ptrdiff_t>(y) * width + 1, width - 2, 1, width);
        }
        for (int32_t x = 1; x < width - 1; ++x) {
            deleted |= passByPixel(image, width + x, height - 2, width, width);
        }
        ++iterations;
    }
    return iterations;
}

namespace {

// --- Bit planes ---
//
// The raster is packed once into bits, a line of pixels to a run of 64-bit
// words (bit i of word k: pixel 64 k + i), twice over: in rows, for the row
// pass, and transposed into columns, for the column pass, which then walks
// its columns as the row pass walks rows. Both passes test one word of a
// line at a time: the words of the line before (as this pass left it), of
// the line itself and of the line after (both as they were) decide all 64
// pixels at once, and the walk's rule that a deletion skips the next pixel
// is applied to the word afterwards. Each deletion is written into the
// other orientation's bits straight away, and into the raster at the end.
//
// A pixel can only go in a pass if its 3 x 3 neighbourhood changed since
// the pass of the same kind last tested it, or the walk skipped it then:
// each line keeps a flag per word for each kind of pass, set by deletions
// around it, and a pass tests only flagged words.

constexpr int32_t BITS = 64;
constexpr uint64_t EVEN = 0x5555555555555555ULL;

// The most words the rule is worked out for at once: 4 on the AVX2 path, 2
// on the baseline (one SSE2 register).
constexpr int32_t LANES = 4;

// Each line's words sit between two zero words, so that a word's
// neighbours are read without tests, and a plane ends in LANES more, for
// the loads of the last line's last words.
struct Planes {
    int32_t lines = 0;
    int32_t length = 0;     // pixels per line
    int32_t words = 0;      // words per line
    int32_t stride = 0;     // words from one line to the next
    int32_t flagWords = 0;  // flag words per line
    uint64_t* white = nullptr;
    uint64_t* grey = nullptr;  // neither white nor dark; never changes
    uint64_t* flags = nullptr;
    uint64_t* rules = nullptr;   // one line's rule, per word
    uint64_t* listed = nullptr;  // one line's flagged words, in order

    Planes(int32_t lineCount, int32_t lineLength)
        : lines(lineCount),
          length(lineLength),
          words((lineLength + BITS - 1) / BITS),
          stride(words + 2),
          flagWords((words + BITS - 1) / BITS)
    {
    }

    std::size_t bitWords() const { return static_cast<std::size_t>(lines) * static_cast<std::size_t>(stride) + LANES; }
    std::size_t flagCount() const { return static_cast<std::size_t>(lines) * static_cast<std::size_t>(flagWords); }
    std::size_t scratchWords() const { return 2 * static_cast<std::size_t>(words) + LANES; }

    uint64_t* line(uint64_t* plane, int32_t line) const
    {
        return plane + static_cast<std::ptrdiff_t>(line) * stride + 1;
    }
    uint64_t* whiteLine(int32_t line) const { return this->line(white, line); }
    uint64_t* greyLine(int32_t line) const { return this->line(grey, line); }
    uint64_t* flagLine(int32_t line) const { return flags + static_cast<std::ptrdiff_t>(line) * flagWords; }
};

// The deletion rule as a function of the neighbours' white bits, for 64
// pixels at once, candidacy included (a white neighbour along the line):
// pm, p0, pp are the line before at positions - 1, 0, + 1 along it, sm and
// sp the line itself, nm, n0, np the line after. The table is symmetric
// about the diagonal, so rows and columns share it. A decision diagram of
// the table, checked against every entry below.
template <typename W>
RAVKACAP_ALWAYS_INLINE constexpr W deletable(W pm, W p0, W pp, W sm, W sp, W nm, W n0, W np)
{
    const auto pick = [](W select, W one, W zero) { return zero ^ ((zero ^ one) & select); };
    const W t1 = ~n0 & sp;
    const W t2 = pick(np, sp, t1);
    const W t3 = ~sp;
    const W t4 = ~n0 & t3;
    const W t5 = n0 | t3;
    const W t6 = pick(np, t5, t3);
    const W t7 = pick(nm, t6, t4);
    const W t8 = pick(nm, t3, t4);
    const W t9 = pick(pp, t8, t7);
    const W t10 = pick(pm, t9, t7);
    const W t11 = pick(sm, t10, t2);
    const W t12 = pp & t2;
    const W t13 = pick(nm, t1, t2);
    const W t14 = pp & t13;
    const W t15 = pick(pm, t14, t12);
    const W t17 = ~n0 | t3;
    const W t18 = pick(np, t4, t17);
    const W t19 = pick(nm, t18, ~n0);
    const W t20 = pick(pp, t19, t8);
    const W t21 = pm & t20;
    const W t22 = pick(sm, t21, t15);
    return pick(p0, t22, t11);
}

constexpr bool ruleFollowsTable()
{
    for (int32_t index = 0; index < 256; ++index) {
        const auto white = [index](int32_t weight) { return (index & weight) != 0 ? ~uint64_t{0} : 0; };
        // Rows: the line before is row y - 1. Columns: it is column x - 1,
        // and the line runs down.
        const uint64_t row =
            deletable<uint64_t>(white(32), white(64), white(128), white(8), white(16), white(1), white(2), white(4));
        const uint64_t column =
            deletable<uint64_t>(white(32), white(8), white(1), white(64), white(2), white(128), white(16), white(4));
        const bool table = THINNING_DELETION_TABLE[index] != 0;
        if ((row != 0) != (table && (index & (8 | 16)) != 0) || (column != 0) != (table && (index & (2 | 64)) != 0)) {
            return false;
        }
    }
    return true;
}
static_assert(ruleFollowsTable());

// The walk along the line: of each run of pixels the rule would delete,
// the first goes, the second is skipped, the third goes, and so on; a run
// that `carry` (1 when the pixel before the word went) reaches starts one
// later.
RAVKACAP_ALWAYS_INLINE uint64_t walkDeletions(uint64_t deletable, uint64_t carry)
{
    const uint64_t runs = deletable & ~carry;
    const uint64_t starts = runs & ~(runs << 1);
    // Adding a run's start at an even position carries through the run.
    const uint64_t evenRuns = runs & ~(runs + (starts & EVEN));
    return (evenRuns & EVEN) | (runs & ~evenRuns & ~EVEN);
}

// Positions 1 .. length - 2 of word k, the ones a pass may change.
RAVKACAP_ALWAYS_INLINE uint64_t innerBits(int32_t k, int32_t length)
{
    uint64_t bits = k == 0 ? ~uint64_t{1} : ~uint64_t{0};
    const int32_t last = length - 2 - BITS * k;
    if (last < BITS - 1) {
        bits &= last < 0 ? 0 : (uint64_t{2} << last) - 1;
    }
    return bits;
}

// N words in one vector.
// (An attribute on an alias template is not kept by GCC: a struct holds it.)
template <int32_t N>
struct LaneWords {
    typedef uint64_t Vector __attribute__((vector_size(N * sizeof(uint64_t))));
};
template <>
struct LaneWords<1> {
    using Vector = uint64_t;
};
template <int32_t N>
using Lanes = typename LaneWords<N>::Vector;

template <int32_t N>
RAVKACAP_ALWAYS_INLINE Lanes<N> loadLanes(const uint64_t* words)
{
    Lanes<N> lanes;
    std::memcpy(&lanes, words, sizeof lanes);
    return lanes;
}

// The rule for words k .. k + N - 1 of `line`, as far as the pixels'
// colours go (the ends of the line are left to the caller).
template <int32_t N>
RAVKACAP_ALWAYS_INLINE void ruleWords(const uint64_t* before, const uint64_t* line, const uint64_t* after,
                                      const uint64_t* grey, int32_t k, uint64_t* rules)
{
    using W = Lanes<N>;
    // Bit i of back: pixel i - 1; of on: pixel i + 1.
    const auto back = [k](const uint64_t* words) {
        return loadLanes<N>(words + k) << 1 | loadLanes<N>(words + k - 1) >> (BITS - 1);
    };
    const auto on = [k](const uint64_t* words) {
        return loadLanes<N>(words + k) >> 1 | loadLanes<N>(words + k + 1) << (BITS - 1);
    };
    const W rule = deletable<W>(back(before), loadLanes<N>(before + k), on(before), back(line), on(line), back(after),
                                loadLanes<N>(after + k), on(after));
    const W result = ~loadLanes<N>(line + k) & ~loadLanes<N>(grey + k) & rule;
    std::memcpy(rules, &result, sizeof result);
}

// Word indices are never negative: unsigned arithmetic spares the signed
// division's corrections.
RAVKACAP_ALWAYS_INLINE void flagWord(uint64_t* flags, int32_t k)
{
    const auto word = static_cast<uint32_t>(k);
    flags[word / BITS] |= uint64_t{1} << (word % BITS);
}

// Flags words first .. last, at most 64 apart.
RAVKACAP_ALWAYS_INLINE void flagWords(uint64_t* flags, int32_t first, int32_t last)
{
    const auto from = static_cast<uint32_t>(first);
    const auto to = static_cast<uint32_t>(last);
    const uint64_t fromBit = ~uint64_t{0} << (from % BITS);
    const uint64_t toBits = ~uint64_t{0} >> (BITS - 1 - to % BITS);
    if (from / BITS == to / BITS) {
        flags[from / BITS] |= fromBit & toBits;
    } else {
        flags[from / BITS] |= fromBit;
        flags[to / BITS] |= toBits;
    }
}

// One pass over the lines of `own`; `other` is the transposed view. The
// deletions are gathered per block of 64 x 64 in `changes` (bit i of block
// (j, k): a deletion at position 64 k + i of one of the lines 64 j - 1 ..
// 64 j + 64), and flag the other view's words when the pass ends.
template <int32_t N>
RAVKACAP_ALWAYS_INLINE bool linePass(const Planes& own, const Planes& other, uint64_t* changes)
{
    bool deleted = false;
    const int32_t words = own.words;
    for (int32_t y = 1; y < own.lines - 1; ++y) {
        uint64_t* const line = own.whiteLine(y);
        const uint64_t* const before = line - own.stride;
        const uint64_t* const after = line + own.stride;
        const uint64_t* const grey = own.greyLine(y);
        uint64_t* const flags = own.flagLine(y);
        const uint64_t crossBit = uint64_t{1} << (y % BITS);
        // The blocks whose other-view words hold rows y - 1 .. y + 1.
        uint64_t* const firstChanges = changes + static_cast<std::ptrdiff_t>((y - 1) / BITS) * words;
        uint64_t* const lastChanges = changes + static_cast<std::ptrdiff_t>((y + 1) / BITS) * words;
        // First the rule of every flagged word, which depends only on the
        // line before (as this pass left it), the line after and the line
        // as it was; then the walk, which alone runs word after word, so
        // that the rules' long chains overlap and no branch waits on them.
        int32_t count = 0;
        int32_t rulesTo = 0;
        for (int32_t f = 0; f < own.flagWords; ++f) {
            uint64_t pending = flags[f];
            flags[f] = 0;
            while (pending != 0) {
                const int32_t k = BITS * f + std::countr_zero(pending);
                pending &= pending - 1;
                own.listed[count++] = static_cast<uint64_t>(k);
                if (k >= rulesTo) {
                    ruleWords<N>(before, line, after, grey, k, own.rules + k);
                    rulesTo = k + N;
                }
            }
        }
        int32_t lastWord = -2;
        uint64_t carry = 0;
        for (int32_t i = 0; i < count; ++i) {
            const auto k = static_cast<int32_t>(own.listed[i]);
            const uint64_t carryIn = lastWord == k - 1 ? carry : 0;
            const uint64_t gone = walkDeletions(own.rules[k] & innerBits(k, own.length), carryIn);
            lastWord = k;
            carry = gone >> (BITS - 1);
            if (carryIn != 0) {
                // Its first pixel was skipped: it has to be tested again.
                flagWord(flags, k);
            }
            if (gone == 0) {
                continue;
            }
            line[k] |= gone;
            deleted = true;
            const int32_t firstWord = (gone & 1) != 0 && k > 0 ? k - 1 : k;
            const int32_t lastFlagged = carry != 0 && k + 1 < words ? k + 1 : k;
            for (int32_t near = y - 1; near <= y + 1; ++near) {
                flagWords(own.flagLine(near), firstWord, lastFlagged);
            }
            firstChanges[k] |= gone;
            lastChanges[k] |= gone;
            uint64_t bits = gone;
            while (bits != 0) {
                const int32_t a = BITS * k + std::countr_zero(bits);
                bits &= bits - 1;
                other.whiteLine(a)[y / BITS] |= crossBit;
            }
        }
    }
    // Lines a - 1 .. a + 1 of the other view for each deletion at a.
    for (int32_t j = 0; j < other.words; ++j) {
        uint64_t* const blockChanges = changes + static_cast<std::ptrdiff_t>(j) * words;
        for (int32_t k = 0; k < words; ++k) {
            uint64_t near = blockChanges[k] | blockChanges[k] << 1 | blockChanges[k] >> 1;
            near |= (k > 0 ? blockChanges[k - 1] >> (BITS - 1) : 0) |
                    (k + 1 < words ? blockChanges[k + 1] << (BITS - 1) : 0);
            while (near != 0) {
                const int32_t a = BITS * k + std::countr_zero(near);
                near &= near - 1;
                if (a < other.lines) {
                    flagWord(other.flagLine(a), j);
                }
            }
        }
        std::fill(blockChanges, blockChanges + words, uint64_t{0});
    }
    return deleted;
}

constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t HIGH = 0x8080808080808080ULL;
constexpr uint64_t ONES = 0x0101010101010101ULL;

// 0x80 in every byte of the word that is 255, 0 in the others: the low
// seven bits carry into the top one only when all are set (no carry crosses
// a byte).
uint64_t whiteBytes(uint64_t word)
{
    return ((word & LOW7) + ONES) & word & HIGH;
}

// 0x80 in every byte of the word that is 0.
uint64_t darkBytes(uint64_t word)
{
    return ~(((word & LOW7) + LOW7) | word) & HIGH;
}

// The top bits of the eight bytes, byte i to bit i.
uint64_t packTopBits(uint64_t topBits)
{
    return (topBits * 0x0002040810204081ULL) >> 56;
}

// The rows' white and grey bits; past the last column grey.
void packRows(const uint8_t* image, const Planes& rows)
{
    for (int32_t y = 0; y < rows.lines; ++y) {
        const uint8_t* row = image + static_cast<std::ptrdiff_t>(y) * rows.length;
        for (int32_t k = 0; k < rows.words; ++k) {
            const int32_t n = std::min(BITS, rows.length - BITS * k);
            alignas(8) uint8_t padded[BITS];
            const uint8_t* pixels = row + BITS * k;
            if (n < BITS) {
                std::memset(padded, 128, sizeof padded);
                std::memcpy(padded, pixels, static_cast<std::size_t>(n));
                pixels = padded;
            }
            uint64_t white = 0;
            uint64_t dark = 0;
            for (int32_t i = 0; i < BITS / 8; ++i) {
                uint64_t word = 0;
                std::memcpy(&word, pixels + 8 * i, sizeof word);
                white |= packTopBits(whiteBytes(word)) << (8 * i);
                dark |= packTopBits(darkBytes(word)) << (8 * i);
            }
            rows.whiteLine(y)[k] = white;
            rows.greyLine(y)[k] = ~(white | dark);
        }
    }
}

// Word i of the result holds bit i of every input word (64 x 64 bits).
void transpose64(uint64_t* a)
{
    uint64_t mask = 0x00000000FFFFFFFFULL;
    for (int32_t j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (int32_t k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const uint64_t t = ((a[k] >> j) ^ a[k | j]) & mask;
            a[k | j] ^= t;
            a[k] ^= t << j;
        }
    }
}

// One plane of the rows into the columns, 64 x 64 pixels at a time.
void transposePlane(uint64_t* from, const Planes& rows, uint64_t* to, const Planes& columns)
{
    uint64_t block[BITS];
    for (int32_t j = 0; j < columns.words; ++j) {
        for (int32_t k = 0; k < rows.words; ++k) {
            for (int32_t r = 0; r < BITS; ++r) {
                const int32_t y = BITS * j + r;
                block[r] = y < rows.lines ? rows.line(from, y)[k] : 0;
            }
            transpose64(block);
            for (int32_t i = 0; i < BITS && BITS * k + i < columns.lines; ++i) {
                columns.line(to, BITS * k + i)[j] = block[i];
            }
        }
    }
}

// Lines of a word or two are worked out a word at a time: wider vectors
// would work out words that are not there.
bool passOnBits(const Planes& own, const Planes& other, uint64_t* changes)
{
    return own.words == 1 ? linePass<1>(own, other, changes) : linePass<2>(own, other, changes);
}

RAVKACAP_ALWAYS_INLINE bool passOnBitsAvx2(const Planes& own, const Planes& other, uint64_t* changes)
{
    if (own.words == 1) {
        return linePass<1>(own, other, changes);
    }
    return own.words < LANES ? linePass<2>(own, other, changes) : linePass<LANES>(own, other, changes);
}

// Writes white into the raster where the rows' bits say white (the pixels
// deleted; the others are white already or keep their value).
void unpackRows(const Planes& rows, uint8_t* image)
{
    for (int32_t y = 0; y < rows.lines; ++y) {
        uint8_t* row = image + static_cast<std::ptrdiff_t>(y) * rows.length;
        const uint64_t* white = rows.whiteLine(y);
        for (int32_t x = 0; x < rows.length; x += 8) {
            const uint64_t bits = (white[x / BITS] >> (x % BITS)) & 0xFF;
            if (bits == 0) {
                continue;
            }
            // Byte i keeps bit i of `bits`, then becomes 0xFF when set.
            const uint64_t spread = (bits * ONES) & 0x8040201008040201ULL;
            const uint64_t mask = ((((spread & LOW7) + LOW7) | spread) & HIGH) >> 7;
            const uint64_t fill = mask * 0xFF;
            if (x + 8 <= rows.length) {
                uint64_t pixels = 0;
                std::memcpy(&pixels, row + x, sizeof pixels);
                pixels |= fill;
                std::memcpy(row + x, &pixels, sizeof pixels);
            } else {
                for (int32_t i = 0; x + i < rows.length; ++i) {
                    row[x + i] |= static_cast<uint8_t>(fill >> (8 * i));
                }
            }
        }
    }
}

void flagEveryWord(const Planes& planes)
{
    for (int32_t y = 0; y < planes.lines; ++y) {
        uint64_t* flags = planes.flagLine(y);
        for (int32_t k = 0; k < planes.words; ++k) {
            flagWord(flags, k);
        }
    }
}

}  // namespace

int32_t thinDark(uint8_t* image, int32_t width, int32_t height)
{
    if (width < 3 || height < 3) {
        return 1;
    }
    Planes rows(height, width);
    Planes columns(width, height);
    // Per orientation: white and grey bits, flags, and the changes of a pass
    // in blocks of 64 x 64.
    const std::size_t rowChanges = static_cast<std::size_t>(columns.words) * static_cast<std::size_t>(rows.words);
    const std::size_t total = 2 * rows.bitWords() + 2 * columns.bitWords() + rows.flagCount() + columns.flagCount() +
                              2 * rowChanges + rows.scratchWords() + columns.scratchWords();
    const std::unique_ptr<uint64_t[]> storage = allocateArray<uint64_t>(total);
    if (!storage) {
        // Slow, but the same result.
        thinDarkByPixel(image, width, height);
        return 1;
    }
    uint64_t* next = storage.get();
    for (Planes* planes : {&rows, &columns}) {
        planes->white = next;
        planes->grey = next + planes->bitWords();
        planes->flags = next + 2 * planes->bitWords();
        planes->rules = planes->flags + planes->flagCount();
        planes->listed = planes->rules + planes->words + LANES;
        next = planes->listed + planes->words;
    }
    uint64_t* const rowPassChanges = next;
    uint64_t* const columnPassChanges = next + rowChanges;
    packRows(image, rows);
    transposePlane(rows.white, rows, columns.white, columns);
    transposePlane(rows.grey, rows, columns.grey, columns);
    flagEveryWord(rows);
    flagEveryWord(columns);
    const CpuPath path = kernelPath(KernelFamily::IMAGING);
    bool deleted = true;
    while (deleted) {
        const bool rowDeleted =
            runKernel<KernelFamily::IMAGING, passOnBits, passOnBitsAvx2>(path, rows, columns, rowPassChanges);
        const bool columnDeleted =
            runKernel<KernelFamily::IMAGING, passOnBits, passOnBitsAvx2>(path, columns, rows, columnPassChanges);
        deleted = rowDeleted || columnDeleted;
    }
    unpackRows(rows, image);
    return 1;
}

}  // namespace ravkacap
