#include "imaging/contrast.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "common/allocation.h"
#include "common/cpu_dispatch.h"
#include "imaging/box_mean.h"
#include "imaging/contrast_tuning.h"

namespace ravkacap {

namespace {

using namespace contrast_tuning;

Levels walkHistogram(const int32_t* histogram, int64_t count, const LevelFractions& fractions)
{
    const int64_t whiteCount = count / fractions.whiteDivisor;
    const int64_t bodyCount = count / fractions.bodyDivisor;
    const int64_t darkCount = count / fractions.darkDivisor;
    Levels levels;

    int64_t sum = 0;
    for (int32_t v = LEVELS - 1; v >= LOWEST_BRIGHT_LEVEL; --v) {
        sum += histogram[v];
        if (sum < whiteCount) {
            levels.white = v;
        }
        if (sum > bodyCount) {
            break;
        }
        levels.body = v;
    }

    sum = 0;
    for (int32_t v = 0; v <= fractions.lastDarkLevel; ++v) {
        sum += histogram[v];
        if (sum > darkCount) {
            break;
        }
        levels.dark = v;
    }
    return levels;
}

Regime chooseRegime(const Levels& global)
{
    const int32_t high = global.white;
    const int32_t body = global.body;
    const int32_t low = global.dark;
    if ((low <= SPREAD_NEAR_BLACK && high > SPREAD_WHITE_FLOOR) || high - low > SPREAD_LEVEL_RANGE) {
        return Regime::SPREAD;
    }
    if (high <= DARK_WHITE_CEILING && high - body <= DARK_BODY_SPREAD) {
        return Regime::DARK;
    }
    return Regime::FAINT;
}

// Kernels with wide loops run through the imaging family's dispatch
// (common/cpu_dispatch.h).

// Four partial histograms, summed after: on a plain area every pixel hits
// the same counter, and one histogram would wait on each increment.
void countLevels(const uint8_t* image, std::size_t pixels, int32_t* histogram)
{
    int32_t partial[4][LEVELS] = {};
    std::size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        ++partial[0][image[i]];
        ++partial[1][image[i + 1]];
        ++partial[2][image[i + 2]];
        ++partial[3][image[i + 3]];
    }
    for (; i < pixels; ++i) {
        ++partial[0][image[i]];
    }
    for (int32_t v = 0; v < LEVELS; ++v) {
        histogram[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
    }
}

// Block analysis with shared histograms. A block's window is whole 4 x 4
// cells of the grid (clipped to the image), 8 x 8 of them inside. A strip
// histogram counts one 4-pixel column of cells over the rows of the current
// block row's window; it moves down by adding the cell row that enters and
// removing the one that leaves. Along a block row the block's histogram adds
// the strip that enters and removes the one that leaves. Each histogram has
// 256 levels and 16 bins of 16 levels, so that a percentile takes a few bin
// steps and at most 16 level steps rather than up to 256.
constexpr int32_t BINS = 16;
constexpr int32_t BIN_LEVELS = LEVELS / BINS;
constexpr int32_t HISTOGRAM_ENTRIES = LEVELS + BINS;

// 16-bit counters: a block holds at most 32 x 32 pixels.
struct alignas(64) BlockHistogram {
    uint16_t counts[HISTOGRAM_ENTRIES];
};

// The histogram of no pixels, for strips outside the image.
constexpr BlockHistogram NO_PIXELS = {};

// Adds step to the counts of the pixels of rows top to bottom - 1, each in
// its strip. The four columns of a strip are taken in turn across the row,
// so that successive counts go to different strips: on a plain area the same
// counter would otherwise wait on its previous increment.
void countCellRow(uint16_t* strips, const uint8_t* image, int32_t width, int32_t top, int32_t bottom, uint16_t step)
{
    for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* row = image + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int32_t column = 0; column < std::min(width, BLOCK_STEP); ++column) {
            uint16_t* strip = strips;
            for (int32_t x = column; x < width; x += BLOCK_STEP, strip += HISTOGRAM_ENTRIES) {
                const uint8_t v = row[x];
                strip[v] = static_cast<uint16_t>(strip[v] + step);
                strip[LEVELS + v / BIN_LEVELS] = static_cast<uint16_t>(strip[LEVELS + v / BIN_LEVELS] + step);
            }
        }
    }
}

// Counts of levels v with at least a threshold of pixels at or above v. As
// that count falls with v, the levels counted are 0 up to the highest one
// that has enough; 1 <= threshold <= pixel count, or 0 for every level.

// From the top, for the small thresholds of the white and the body level, in
// rising order: each walk goes on from where the last one stopped, as the
// levels above it have too few for the larger threshold as well.
class WalkFromTop {
public:
    WalkFromTop(const uint16_t* counts, const int32_t* atOrAboveBin) : counts_(counts), atOrAboveBin_(atOrAboveBin) {}

    RAVKACAP_ALWAYS_INLINE int32_t levelsReaching(int32_t threshold)
    {
        if (atOrAboveBin_[bin_] < threshold) {
            do {
                --bin_;
            } while (atOrAboveBin_[bin_] < threshold);
            level_ = BIN_LEVELS - 1;
            above_ = atOrAboveBin_[bin_ + 1];
        }
        // The bin holds enough with what lies above it, so this stops inside it.
        const uint16_t* levels = counts_ + bin_ * BIN_LEVELS;
        while (above_ + levels[level_] < threshold) {
            above_ += levels[level_];
            --level_;
        }
        return bin_ * BIN_LEVELS + level_ + 1;
    }

private:
    const uint16_t* counts_;
    const int32_t* atOrAboveBin_;
    int32_t bin_ = BINS - 1;
    int32_t level_ = BIN_LEVELS - 1;  // within the bin
    int32_t above_ = 0;               // pixels above that level
};

// For the large threshold of the dark level the bin is sought from the
// bottom, near which it mostly lies.
RAVKACAP_ALWAYS_INLINE int32_t levelsReachingFromBottom(const uint16_t* counts, const int32_t* atOrAboveBin,
                                                        int32_t threshold)
{
    int32_t bin = 0;
    while (bin + 1 < BINS && atOrAboveBin[bin + 1] >= threshold) {
        ++bin;
    }
    const uint16_t* level = counts + bin * BIN_LEVELS;
    int32_t atOrAbove = atOrAboveBin[bin + 1];
    int32_t q = BIN_LEVELS - 1;
    while (atOrAbove + level[q] < threshold) {
        atOrAbove += level[q];
        --q;
    }
    return bin * BIN_LEVELS + q + 1;
}

// The three walks of walkHistogram with the block fractions, as counts of
// levels: the white level is the lowest level (at least 40) with fewer than
// the white fraction at or above it, the body level the lowest with at most
// the body fraction, and the dark level the highest (up to the last) with at
// most the dark fraction at or below it.
RAVKACAP_ALWAYS_INLINE Levels blockHistogramLevels(const uint16_t* counts, int32_t pixels)
{
    int32_t atOrAboveBin[BINS + 1];
    atOrAboveBin[BINS] = 0;
    for (int32_t b = BINS - 1; b >= 0; --b) {
        atOrAboveBin[b] = atOrAboveBin[b + 1] + counts[LEVELS + b];
    }
    const int32_t whiteCount = pixels / BLOCK_FRACTIONS.whiteDivisor;
    const int32_t bodyCount = pixels / BLOCK_FRACTIONS.bodyDivisor;
    const int32_t darkCount = pixels / BLOCK_FRACTIONS.darkDivisor;
    Levels levels;
    WalkFromTop fromTop(counts, atOrAboveBin);
    levels.white = std::clamp(fromTop.levelsReaching(whiteCount), LOWEST_BRIGHT_LEVEL, LEVELS - 1);
    levels.body = std::clamp(fromTop.levelsReaching(bodyCount + 1), LOWEST_BRIGHT_LEVEL, LEVELS - 1);
    // At most darkCount at or below v is at least pixels - darkCount above it;
    // level 0 always counts, and v + 1 is the level above v.
    levels.dark = std::clamp(levelsReachingFromBottom(counts, atOrAboveBin, pixels - darkCount) - 2, 0,
                             BLOCK_FRACTIONS.lastDarkLevel);
    return levels;
}

RAVKACAP_ALWAYS_INLINE void slideHistogram(uint16_t* counts, const uint16_t* entering, const uint16_t* leaving)
{
    for (int32_t i = 0; i < HISTOGRAM_ENTRIES; ++i) {
        counts[i] = static_cast<uint16_t>(counts[i] + entering[i] - leaving[i]);
    }
}

// Fills both block maps row by row, as blockLevels on every grid point would,
// and returns the number of plain blocks; stops after the block row in which
// that number reaches enoughPlain (the rest of the maps is then not written).
// The strips come zeroed.
RAVKACAP_ALWAYS_INLINE
int64_t analyseBlocks(const uint8_t* image, int32_t width, int32_t height, uint16_t* strips, uint8_t* plainMask,
                      uint8_t* whiteLevels, int64_t enoughPlain)
{
    const int32_t blocksWide = (width + BLOCK_STEP - 1) / BLOCK_STEP;
    const int32_t blocksHigh = (height + BLOCK_STEP - 1) / BLOCK_STEP;
    const int32_t reachCells = BLOCK_REACH / BLOCK_STEP;
    const auto strip = [&](int32_t bx) {
        return bx < 0 || bx >= blocksWide ? NO_PIXELS.counts
                                          : strips + static_cast<std::size_t>(bx) * HISTOGRAM_ENTRIES;
    };
    const auto countCells = [&](int32_t by, uint16_t step) {
        if (by >= 0 && by < blocksHigh) {
            countCellRow(strips, image, width, by * BLOCK_STEP, std::min((by + 1) * BLOCK_STEP, height), step);
        }
    };

    for (int32_t by = 0; by < reachCells - 1; ++by) {
        countCells(by, 1);
    }
    int64_t plainBlocks = 0;
    std::size_t cell = 0;
    for (int32_t by = 0; by < blocksHigh; ++by) {
        // The window of block row by covers cell rows by - 4 to by + 3, that of
        // block bx strips bx - 4 to bx + 3.
        countCells(by + reachCells - 1, 1);
        countCells(by - reachCells - 1, static_cast<uint16_t>(-1));
        const int32_t y = by * BLOCK_STEP;
        const int32_t rows = std::min(y + BLOCK_REACH, height) - std::max(y - BLOCK_REACH, 0);

        BlockHistogram block = {};
        for (int32_t bx = 0; bx < reachCells - 1; ++bx) {
            slideHistogram(block.counts, strip(bx), NO_PIXELS.counts);
        }
        for (int32_t bx = 0; bx < blocksWide; ++bx, ++cell) {
            slideHistogram(block.counts, strip(bx + reachCells - 1), strip(bx - reachCells - 1));
            const int32_t x = bx * BLOCK_STEP;
            const int32_t columns = std::min(x + BLOCK_REACH, width) - std::max(x - BLOCK_REACH, 0);
            const Levels levels = blockHistogramLevels(block.counts, rows * columns);
            const bool plain = levels.body - levels.dark <= PLAIN_MAX_BODY_SPREAD && levels.body > PLAIN_MIN_BODY;
            plainMask[cell] = plain ? PLAIN_MARK : 0;
            whiteLevels[cell] = static_cast<uint8_t>(levels.white);
            plainBlocks += plain ? 1 : 0;
        }
        if (plainBlocks >= enoughPlain) {
            break;
        }
    }
    return plainBlocks;
}

// The mask clean-up on bit rows: a set bit is a structured block, the set
// that the morphology calls dark. Each row has a word of outside bits on
// either end, and each raster 7 rows of outside above and below, so that
// every element's reach finds bits there: set for a clipped erosion (the
// outside is ignored: it counts as dark), clear otherwise.
constexpr int32_t BIT_REACH = CLEANUP_DISC_SIDE / 2;
constexpr int32_t WORD_BITS = 64;

struct BitRaster {
    uint64_t* base = nullptr;
    int32_t words = 0;  // per row, outside words not counted
    int32_t rows = 0;

    std::size_t stride() const { return static_cast<std::size_t>(words) + 2; }
    uint64_t* row(int32_t y) const { return base + static_cast<std::size_t>(y + BIT_REACH) * stride() + 1; }
    static std::size_t wordsFor(int32_t words, int32_t rows)
    {
        return (static_cast<std::size_t>(words) + 2) * (static_cast<std::size_t>(rows) + 2 * BIT_REACH);
    }
};

void setOutside(const BitRaster& raster, int32_t bitsWide, bool dark)
{
    const uint64_t outside = dark ? ~uint64_t{0} : 0;
    for (int32_t y = -BIT_REACH; y < raster.rows + BIT_REACH; ++y) {
        uint64_t* row = raster.row(y);
        if (y < 0 || y >= raster.rows) {
            std::fill(row - 1, row + raster.words + 1, outside);
            continue;
        }
        row[-1] = outside;
        row[raster.words] = outside;
        const int32_t used = bitsWide % WORD_BITS;
        if (used != 0) {
            const uint64_t beyond = ~uint64_t{0} << used;
            row[raster.words - 1] = (row[raster.words - 1] & ~beyond) | (outside & beyond);
        }
    }
}

// Bit x of the result is bit x + d of the row, |d| < 64.
inline uint64_t shiftedWord(const uint64_t* row, int32_t j, int32_t d)
{
    if (d > 0) {
        return (row[j] >> d) | (row[j + 1] << (WORD_BITS - d));
    }
    if (d < 0) {
        return (row[j] << -d) | (row[j - 1] >> (WORD_BITS + d));
    }
    return row[j];
}

// An element of odd side given by the half-width of the run of member cells
// centred in each of its rows: the fixed elements 103 and 104 and the disc.
struct RunElement {
    int32_t side;
    int32_t halfWidths[CLEANUP_DISC_SIDE];
};

constexpr RunElement DIAMOND_RUNS = {5, {0, 1, 2, 1, 0}};
constexpr RunElement ROUND_RUNS = {5, {1, 2, 2, 2, 1}};

constexpr RunElement discRuns()
{
    RunElement disc = {CLEANUP_DISC_SIDE, {}};
    const int32_t c = CLEANUP_DISC_SIDE / 2;
    for (int32_t k = 0; k < CLEANUP_DISC_SIDE; ++k) {
        int32_t half = 0;
        while ((k - c) * (k - c) + (half + 1) * (half + 1) <= c * c) {
            ++half;
        }
        disc.halfWidths[k] = half;
    }
    return disc;
}

constexpr RunElement DISC_RUNS = discRuns();

// Erosion (every covered bit set) or dilation (any covered bit set) of in
// into out, with the outside bits of in already set as the call needs. The
// element runs are taken row-wise first: runs[h] is in combined over the
// half-width h, built up from runs[h - 1]; runs[0] is in itself.
void combineRuns(const BitRaster& in, const BitRaster& out, const BitRaster* runs, const RunElement& element,
                 bool dilate)
{
    int32_t widest = 0;
    for (int32_t k = 0; k < element.side; ++k) {
        widest = std::max(widest, element.halfWidths[k]);
    }
    const auto combine = [dilate](uint64_t a, uint64_t b) { return dilate ? a | b : a & b; };
    for (int32_t h = 1; h <= widest; ++h) {
        for (int32_t y = -BIT_REACH; y < in.rows + BIT_REACH; ++y) {
            const uint64_t* source = in.row(y);
            const uint64_t* narrower = h == 1 ? source : runs[h - 1].row(y);
            uint64_t* target = runs[h].row(y);
            for (int32_t j = 0; j < in.words; ++j) {
                target[j] = combine(narrower[j], combine(shiftedWord(source, j, h), shiftedWord(source, j, -h)));
            }
        }
    }
    const int32_t half = element.side / 2;
    for (int32_t y = 0; y < in.rows; ++y) {
        uint64_t* target = out.row(y);
        for (int32_t j = 0; j < in.words; ++j) {
            uint64_t word = dilate ? 0 : ~uint64_t{0};
            for (int32_t k = 0; k < element.side; ++k) {
                const int32_t h = element.halfWidths[k];
                const BitRaster& source = h == 0 ? in : runs[h];
                word = combine(word, source.row(y + k - half)[j]);
            }
            target[j] = word;
        }
    }
}

// Working storage of the clean-up: two rasters and one per run half-width.
constexpr int32_t CLEANUP_RASTERS = 2 + BIT_REACH;

// The clean-up of the plain mask: erodeDarkClipped with 103, erodeDark with
// 104 twice, dilateDark with the disc of side 15, erodeDarkClipped with 104
// (the mask holds only 0 and 255 throughout), then mean3x3.
void cleanPlainMask(uint8_t* mask, uint64_t* storage, int32_t blocksWide, int32_t blocksHigh)
{
    const int32_t words = (blocksWide + WORD_BITS - 1) / WORD_BITS;
    BitRaster rasters[CLEANUP_RASTERS];
    for (int32_t i = 0; i < CLEANUP_RASTERS; ++i) {
        rasters[i] = {storage + static_cast<std::size_t>(i) * BitRaster::wordsFor(words, blocksHigh), words,
                      blocksHigh};
    }
    const BitRaster& a = rasters[0];
    const BitRaster& b = rasters[1];
    const BitRaster* runs = rasters + 1;  // runs[h] for h >= 1 is rasters[h + 1]

    for (int32_t y = 0; y < blocksHigh; ++y) {
        const uint8_t* cells = mask + static_cast<std::size_t>(y) * blocksWide;
        uint64_t* row = a.row(y);
        std::fill(row, row + words, uint64_t{0});
        for (int32_t x = 0; x < blocksWide; ++x) {
            row[x / WORD_BITS] |= static_cast<uint64_t>(cells[x] == 0) << (x % WORD_BITS);
        }
    }
    setOutside(a, blocksWide, true);
    combineRuns(a, b, runs, DIAMOND_RUNS, false);
    setOutside(b, blocksWide, false);
    combineRuns(b, a, runs, ROUND_RUNS, false);
    setOutside(a, blocksWide, false);
    combineRuns(a, b, runs, ROUND_RUNS, false);
    setOutside(b, blocksWide, false);
    combineRuns(b, a, runs, DISC_RUNS, true);
    setOutside(a, blocksWide, true);
    combineRuns(a, b, runs, ROUND_RUNS, false);

    for (int32_t y = 0; y < blocksHigh; ++y) {
        uint8_t* cells = mask + static_cast<std::size_t>(y) * blocksWide;
        const uint64_t* row = b.row(y);
        for (int32_t x = 0; x < blocksWide; ++x) {
            cells[x] = ((row[x / WORD_BITS] >> (x % WORD_BITS)) & 1) != 0 ? 0 : PLAIN_MARK;
        }
    }
    mean3x3(mask, blocksWide, blocksHigh);
}

// The box means of the two enlarged block maps, taken row by row straight
// from the block maps: the full-size maps are never made. For a radius r,
// the column sums cover the image rows y - r to y + r; a full-size column x
// has the column sum of its block column x / 4. Along the row, prefix[x] is
// the sum of the column sums of the columns before x, held with r zeros in
// front and its last value repeated after, so that every window, clipped or
// not, is prefix[x + r + 1] - prefix[x - r].
struct SmoothedMap {
    const uint8_t* blocks;
    int32_t radius;
    int32_t* columnSums = nullptr;     // blocksWide
    int32_t* before = nullptr;         // blocksWide: sum of the column sums of the blocks before
    int32_t* prefix = nullptr;         // width + 2 * radius + 2
    int32_t* windowColumns = nullptr;  // width
    int32_t windowRows = 0;

    static std::size_t entriesFor(int32_t width, int32_t blocksWide, int32_t radius)
    {
        return 2 * static_cast<std::size_t>(blocksWide) + 2 * static_cast<std::size_t>(width) +
               2 * static_cast<std::size_t>(radius) + 2;
    }

    void place(int32_t* storage, int32_t width, int32_t blocksWide)
    {
        columnSums = storage;
        before = columnSums + blocksWide;
        prefix = before + blocksWide;
        windowColumns = prefix + width + 2 * radius + 2;
        for (int32_t x = 0; x < width; ++x) {
            windowColumns[x] = std::min(x + radius, width - 1) - std::max(x - radius, 0) + 1;
        }
    }

    RAVKACAP_ALWAYS_INLINE void addRow(int32_t y, int32_t blocksWide, int32_t sign)
    {
        const uint8_t* cells = blocks + static_cast<std::size_t>(y / BLOCK_STEP) * blocksWide;
        for (int32_t k = 0; k < blocksWide; ++k) {
            columnSums[k] += sign * cells[k];
        }
        windowRows += sign;
    }

    RAVKACAP_ALWAYS_INLINE void sumRow(int32_t width, int32_t blocksWide)
    {
        int32_t sum = 0;
        for (int32_t k = 0; k < blocksWide; ++k) {
            before[k] = sum;
            sum += BLOCK_STEP * columnSums[k];
        }
        // The last block may reach past the row; its excess is overwritten
        // by the repeated last value.
        int32_t* atX = prefix + radius;
        for (int32_t k = 0; k < blocksWide; ++k) {
            for (int32_t q = 0; q < BLOCK_STEP; ++q) {
                atX[BLOCK_STEP * k + q] = before[k] + q * columnSums[k];
            }
        }
        const int32_t last = atX[width - 1] + columnSums[(width - 1) / BLOCK_STEP];
        std::fill(atX + width, atX + width + radius + 2, last);
    }
};

// plain * 220 / 255 as a multiply and shift, which the vector lanes do
// cheaply: exact for every plain level 0 to 255, as checked here.
constexpr int32_t GROUND_MULTIPLIER = 7237340;  // 220 * ceil(2^23 / 255)
constexpr int32_t GROUND_SHIFT = 23;

constexpr bool groundIsExact()
{
    for (int32_t plain = 0; plain <= 255; ++plain) {
        if (((plain * GROUND_MULTIPLIER) >> GROUND_SHIFT) != plain * PLAIN_LEVEL / 255) {
            return false;
        }
    }
    return true;
}
static_assert(groundIsExact());

// Maps one image row between the levels; plainHigh[x] - plainLow[x] and the
// like are the window sums. The means and the rise are divisions of integers
// below 2^24 whose quotients are below 256, with divisors below 2^16:
// single-precision division rounds such a quotient correctly and never up to
// the next integer, so truncating it gives the integer quotient. The choice
// between the three cases is arithmetic, not branches, so that the loop runs
// in vector lanes; every lane divides by at least 1.
RAVKACAP_ALWAYS_INLINE void mapRow(uint8_t* __restrict row, int32_t width, const int32_t* __restrict plainHigh,
                                   const int32_t* __restrict plainLow, const int32_t* __restrict plainColumns,
                                   int32_t plainRows, const int32_t* __restrict whiteHigh,
                                   const int32_t* __restrict whiteLow, const int32_t* __restrict whiteColumns,
                                   int32_t whiteRows, int32_t dark)
{
    const auto plainRowsF = static_cast<float>(plainRows);
    const auto whiteRowsF = static_cast<float>(whiteRows);
    for (int32_t x = 0; x < width; ++x) {
        const auto plain = static_cast<int32_t>(static_cast<float>(plainHigh[x] - plainLow[x]) /
                                                (plainRowsF * static_cast<float>(plainColumns[x])));
        const auto white = static_cast<int32_t>(static_cast<float>(whiteHigh[x] - whiteLow[x]) /
                                                (whiteRowsF * static_cast<float>(whiteColumns[x])));
        const int32_t v = row[x];
        const int32_t ground = (plain * GROUND_MULTIPLIER) >> GROUND_SHIFT;
        const int32_t span = (TOP_LEVEL - ground) * std::max(v - dark, 0);
        const int32_t range = std::max(white - dark, 1);
        const auto rise = static_cast<int32_t>(static_cast<float>(span) / static_cast<float>(range));
        const int32_t aboveDark = v > dark ? 1 : 0;
        const int32_t atWhite = v >= white ? 1 : 0;
        const int32_t out = ground + aboveDark * (atWhite * (TOP_LEVEL - ground) + (1 - atWhite) * rise);
        row[x] = static_cast<uint8_t>(out);
    }
}

RAVKACAP_ALWAYS_INLINE
void mapBetweenLevels(uint8_t* image, int32_t width, int32_t height, SmoothedMap& plain, SmoothedMap& white,
                      int32_t blocksWide, int32_t dark)
{
    for (SmoothedMap* map : {&plain, &white}) {
        for (int32_t y = 0; y < std::min(map->radius, height); ++y) {
            map->addRow(y, blocksWide, 1);
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        for (SmoothedMap* map : {&plain, &white}) {
            if (y + map->radius < height) {
                map->addRow(y + map->radius, blocksWide, 1);
            }
            if (y - map->radius - 1 >= 0) {
                map->addRow(y - map->radius - 1, blocksWide, -1);
            }
            map->sumRow(width, blocksWide);
        }
        const int32_t* plainAt = plain.prefix + plain.radius;
        const int32_t* whiteAt = white.prefix + white.radius;
        mapRow(image + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width, plainAt + plain.radius + 1,
               plainAt - plain.radius, plain.windowColumns, plain.windowRows, whiteAt + white.radius + 1,
               whiteAt - white.radius, white.windowColumns, white.windowRows, dark);
    }
}

// The image has spread: block analysis, clean-up and the local mapping. Every
// buffer is had before the image is first written.
void enhanceSpread(uint8_t* image, int32_t width, int32_t height, const Levels& global)
{
    const int32_t blocksWide = (width + BLOCK_STEP - 1) / BLOCK_STEP;
    const int32_t blocksHigh = (height + BLOCK_STEP - 1) / BLOCK_STEP;
    const std::size_t cells = static_cast<std::size_t>(blocksWide) * static_cast<std::size_t>(blocksHigh);
    const int64_t pixels = static_cast<int64_t>(width) * height;

    std::unique_ptr<uint16_t[]> strips =
        allocateArray<uint16_t>(static_cast<std::size_t>(blocksWide) * HISTOGRAM_ENTRIES);
    std::unique_ptr<uint8_t[]> blockMaps = allocateArray<uint8_t>(2 * cells);
    if (!strips || !blockMaps) {
        return;
    }
    uint8_t* plainMask = blockMaps.get();
    uint8_t* whiteBlocks = blockMaps.get() + cells;

    // The structure score (see below) is at most the floor from this many
    // plain blocks on, so the analysis can stop there.
    const int64_t cellCount = static_cast<int64_t>(cells);
    const int64_t flattenedSum = (256 - STRUCTURE_SCORE_FLOOR) * cellCount - pixels;
    const int64_t enoughPlain = flattenedSum <= 0 ? 0 : (flattenedSum + PLAIN_MARK - 1) / PLAIN_MARK;
    const int64_t plainBlocks =
        dispatchKernel<KernelFamily::IMAGING, analyseBlocks>(image, width, height, strips.get(), plainMask, whiteBlocks,
                                                             enoughPlain);
    strips.reset();

    // m: the sum starts at the pixel count, not at 0, and the two divisions
    // truncate in this order.
    const int64_t markSum = plainBlocks * PLAIN_MARK;
    const int64_t structureScore = 256 - ((pixels + markSum) / blocksHigh) / blocksWide;
    if (structureScore <= STRUCTURE_SCORE_FLOOR) {
        stretchLevels(image, width, height, global.dark, global.body, FAINT_BAND_LOW, FAINT_BAND_HIGH);
        return;
    }

    const int32_t words = (blocksWide + WORD_BITS - 1) / WORD_BITS;
    std::unique_ptr<uint64_t[]> bits =
        allocateArray<uint64_t>(CLEANUP_RASTERS * BitRaster::wordsFor(words, blocksHigh));
    SmoothedMap plain{plainMask, PLAIN_MAP_RADIUS};
    SmoothedMap white{whiteBlocks, WHITE_MAP_RADIUS};
    const std::size_t plainEntries = SmoothedMap::entriesFor(width, blocksWide, PLAIN_MAP_RADIUS);
    std::unique_ptr<int32_t[]> sums =
        allocateArray<int32_t>(plainEntries + SmoothedMap::entriesFor(width, blocksWide, WHITE_MAP_RADIUS));
    if (!bits || !sums) {
        return;
    }
    plain.place(sums.get(), width, blocksWide);
    white.place(sums.get() + plainEntries, width, blocksWide);

    cleanPlainMask(plainMask, bits.get(), blocksWide, blocksHigh);
    dispatchKernel<KernelFamily::IMAGING, mapBetweenLevels>(image, width, height, plain, white, blocksWide,
                                                            global.dark);
}

}  // namespace

void enhanceContrast(uint8_t* image, int32_t width, int32_t height)
{
    // An empty image has no blocks, and the structure score would divide by 0.
    if (image == nullptr || width < 1 || height < 1) {
        return;
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    int32_t histogram[LEVELS];
    countLevels(image, pixels, histogram);
    const Levels global = walkHistogram(histogram, static_cast<int64_t>(pixels), GLOBAL_FRACTIONS);

    switch (chooseRegime(global)) {
    case Regime::DARK:
        stretchLevels(image, width, height, global.dark, global.body, DARK_BAND_LOW, DARK_BAND_HIGH);
        return;
    case Regime::FAINT:
        stretchLevels(image, width, height, global.dark, global.body, FAINT_BAND_LOW, FAINT_BAND_HIGH);
        return;
    case Regime::SPREAD:
        enhanceSpread(image, width, height, global);
        return;
    }
}

int32_t blockLevels(const uint8_t* image, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    uint8_t* plainMark)
{
    const int32_t left = std::max(x0, 0);
    const int32_t top = std::max(y0, 0);
    const int32_t right = std::min(x1, width);
    const int32_t bottom = std::min(y1, height);

    // Four partial histograms, summed after: on a plain area every pixel hits
    // the same counter, and one histogram would wait on each increment.
    int32_t partial[4][LEVELS] = {};
    int64_t count = 0;
    for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* row = image + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        int32_t x = left;
        for (; x + 4 <= right; x += 4) {
            ++partial[0][row[x]];
            ++partial[1][row[x + 1]];
            ++partial[2][row[x + 2]];
            ++partial[3][row[x + 3]];
        }
        for (; x < right; ++x) {
            ++partial[0][row[x]];
        }
        count += std::max(right - left, 0);
    }
    int32_t histogram[LEVELS];
    for (int32_t v = 0; v < LEVELS; ++v) {
        histogram[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
    }
    const Levels levels = walkHistogram(histogram, count, BLOCK_FRACTIONS);
    const bool plain = levels.body - levels.dark <= PLAIN_MAX_BODY_SPREAD && levels.body > PLAIN_MIN_BODY;
    *plainMark = plain ? PLAIN_MARK : 0;
    return levels.white;
}

void stretchLevels(uint8_t* image, int32_t width, int32_t height, int32_t inLow, int32_t inHigh, int32_t outLow,
                   int32_t outHigh)
{
    if (image == nullptr || width < 1 || height < 1) {
        return;
    }
    const int64_t low = std::max(outLow, 0);
    const int64_t high = std::min(outHigh, 255);

    // One result per level, applied to every pixel. 64 bits: the input bounds
    // may lie anywhere in the 32-bit range.
    uint8_t mapped[LEVELS];
    for (int32_t v = 0; v < LEVELS; ++v) {
        int64_t out;
        if (v <= inLow) {
            out = low;
        } else if (v >= inHigh) {
            out = high;
        } else {
            out = low + (high - low) * (v - int64_t{inLow}) / (int64_t{inHigh} - inLow);
        }
        // An outLow above 255 or an outHigh below 0 gives results that are no
        // level; they are stored as the nearest one, not wrapped.
        mapped[v] = static_cast<uint8_t>(std::clamp<int64_t>(out, 0, 255));
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < pixels; ++i) {
        image[i] = mapped[image[i]];
    }
}

}  // namespace ravkacap
