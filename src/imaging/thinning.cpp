#include "imaging/thinning.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "imaging/raster.h"

namespace ravkacap {

// constexpr, so that the line tables below are made from it at compile time.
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

// Both passes find their candidates from the raster as it was when the pass
// reached the row (or column): a pass changes only the line it walks, and a
// pixel whose predecessor on that line has just gone is skipped anyway. The
// pixels are read 64 at a time as bits (white, dark), a word holding 62
// pixels of a line and one neighbour on either side, and each candidate is
// looked up, in walking order, from the bits of its three lines.

constexpr int32_t LANES = 64;
constexpr int32_t SPAN = LANES - 2;
// Line groups the column pass keeps bits for (2048 rows: 64 columns x 33
// groups x 2 words, 33 KiB on the stack); taller rasters go pixel by pixel.
constexpr int32_t MAX_GROUPS = 33;

// The deletion table indexed by three 3-bit lines of white bits, each
// ordered along the line: in the row pass the rows above, at and below the
// pixel (bit j: column x - 1 + j), in the column pass the columns left, at
// and right of it (bit j: row y - 1 + j). The centre is left out.
struct LineTables {
    uint8_t row[512];
    uint8_t column[512];
};

constexpr LineTables makeLineTables()
{
    LineTables tables{};
    for (int32_t lines = 0; lines < 512; ++lines) {
        const auto bit = [lines](int32_t line, int32_t j) { return (lines >> (3 * line + j)) & 1; };
        // Row pass: line 0 is row y - 1, line 1 row y, line 2 row y + 1.
        const int32_t rowIndex = bit(2, 0) | bit(2, 1) << 1 | bit(2, 2) << 2 | bit(1, 0) << 3 | bit(1, 2) << 4 |
                                 bit(0, 0) << 5 | bit(0, 1) << 6 | bit(0, 2) << 7;
        // Column pass: line 0 is column x - 1, line 1 column x, line 2 column x + 1.
        const int32_t columnIndex = bit(0, 2) | bit(1, 2) << 1 | bit(2, 2) << 2 | bit(0, 1) << 3 | bit(2, 1) << 4 |
                                    bit(0, 0) << 5 | bit(1, 0) << 6 | bit(2, 0) << 7;
        tables.row[lines] = static_cast<uint8_t>(THINNING_DELETION_TABLE[rowIndex]);
        tables.column[lines] = static_cast<uint8_t>(THINNING_DELETION_TABLE[columnIndex]);
    }
    return tables;
}

constexpr LineTables LINE_TABLES = makeLineTables();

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

struct LineBits {
    uint64_t white;
    uint64_t dark;
};

// Bit i set when pixels[i] is white, or dark, for the n <= 64 pixels given
// (the dark bits only when asked for).
template <bool WITH_DARK>
inline LineBits lineBits(const uint8_t* pixels, int32_t n)
{
    alignas(8) uint8_t padded[LANES];
    if (n < LANES) {
        // Grey past the end: neither white nor dark.
        std::memset(padded, 128, sizeof padded);
        std::memcpy(padded, pixels, static_cast<std::size_t>(n));
        pixels = padded;
    }
    LineBits bits{0, 0};
    for (int32_t i = 0; i < LANES / 8; ++i) {
        uint64_t word = 0;
        std::memcpy(&word, pixels + 8 * i, sizeof word);
        bits.white |= packTopBits(whiteBytes(word)) << (8 * i);
        if constexpr (WITH_DARK) {
            bits.dark |= packTopBits(darkBytes(word)) << (8 * i);
        }
    }
    return bits;
}

inline LineBits lineBits(const uint8_t* pixels, int32_t n)
{
    return lineBits<true>(pixels, n);
}

inline uint64_t whiteBits(const uint8_t* pixels, int32_t n)
{
    return lineBits<false>(pixels, n).white;
}

// Bits 1 .. count.
uint64_t innerBits(int32_t count)
{
    return ((uint64_t{1} << count) - 1) << 1;
}

uint32_t line3(uint64_t bits, int32_t i)
{
    return static_cast<uint32_t>(bits >> (i - 1)) & 7U;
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

// Where a pass has to look. The inner pixels are cut into tiles of 62 x 62
// (rows 1 + 62 g .. 62 + 62 g, columns likewise; on wide rasters several
// tile columns share a flag bit). A pixel can only go in a pass if its
// 3 x 3 neighbourhood changed since the pass of the same kind last examined
// it (it was kept then, and the same neighbourhood keeps it). So a deletion
// flags the tiles its neighbourhood touches, and a pass looks only at tiles
// flagged since the last pass of its kind began, or during this one.
constexpr int32_t FLAG_COLUMNS = 64;

class Activity {
public:
    enum Set { ROW_PASS, COLUMN_PASS };

    Activity(int32_t width, int32_t height)
        : groups_((height - 2 + SPAN - 1) / SPAN), tileColumns_((width - 2 + SPAN - 1) / SPAN)
    {
        while (tileColumns_ > (FLAG_COLUMNS << shareShift_)) {
            ++shareShift_;
        }
        tracking_ = groups_ <= MAX_GROUPS;
        std::fill(&since_[0][0], &since_[0][0] + 2 * (MAX_GROUPS + 2), ~uint64_t{0});
    }

    // Rows of flags are kept with one row of margin at either end.
    void startPass(Set kind)
    {
        std::copy(since_[kind], since_[kind] + MAX_GROUPS + 2, start_);
        std::fill(since_[kind], since_[kind] + MAX_GROUPS + 2, uint64_t{0});
        std::fill(now_, now_ + MAX_GROUPS + 2, uint64_t{0});
    }

    // Whether tile group g of word column c may hold a deletion.
    bool active(int32_t g, int32_t c) const
    {
        return !tracking_ || (((start_[g + 1] | now_[g + 1]) >> (c >> shareShift_)) & 1) != 0;
    }

    // The pixel at row r and column i (1 .. 62) of tile group g, word
    // column c was deleted; at a tile's edge its neighbours reach the next.
    void changed(int32_t g, int32_t c, int32_t r, int32_t i)
    {
        if (!tracking_) {
            return;
        }
        const int32_t first = std::max(c - (i == 1 ? 1 : 0), 0) >> shareShift_;
        const int32_t last = std::min(c + (i == SPAN ? 1 : 0), tileColumns_ - 1) >> shareShift_;
        const uint64_t bits = ((uint64_t{2} << last) - 1) & ~((uint64_t{1} << first) - 1);
        for (int32_t row = g + (r == 1 ? 0 : 1); row <= g + (r == SPAN ? 2 : 1); ++row) {
            since_[ROW_PASS][row] |= bits;
            since_[COLUMN_PASS][row] |= bits;
            now_[row] |= bits;
        }
    }

private:
    int32_t groups_;
    int32_t tileColumns_;
    int32_t shareShift_ = 0;
    bool tracking_ = true;
    uint64_t since_[2][MAX_GROUPS + 2];
    uint64_t start_[MAX_GROUPS + 2];
    uint64_t now_[MAX_GROUPS + 2];
};

// White bits whose first and last pixels (the neighbours from the words
// beside) are read again from the n pixels given.
uint64_t withEnds(uint64_t white, const uint8_t* pixels, int32_t n)
{
    white = (white & ~uint64_t{1}) | (pixels[0] == WHITE ? 1 : 0);
    if (n == LANES) {
        constexpr uint64_t LAST = uint64_t{1} << (LANES - 1);
        white = (white & ~LAST) | (pixels[LANES - 1] == WHITE ? LAST : 0);
    }
    return white;
}

// Words of a row the row pass keeps from one row to the next (rows up to
// 64 words, 3970 pixels; on wider rows the words beyond are read afresh).
constexpr int32_t KEPT_WORDS = 64;

bool rowPass(uint8_t* image, int32_t width, int32_t height, Activity& activity)
{
    activity.startPass(Activity::ROW_PASS);
    // The bits of word c of rows kept[c] (as the walk left it) and
    // kept[c] + 1 (untouched yet): the rows above and at the next row's
    // walk, when it comes to that row. The word's end pixels belong to the
    // words beside it, walked before and after: the row above has them read
    // again, and in the walked row a change at the start only skips.
    int32_t kept[KEPT_WORDS];
    LineBits walked[KEPT_WORDS];
    LineBits next[KEPT_WORDS];
    std::fill(kept, kept + KEPT_WORDS, -2);
    bool deleted = false;
    for (int32_t y = 1; y < height - 1; ++y) {
        uint8_t* row = image + static_cast<std::ptrdiff_t>(y) * width;
        const uint8_t* above = row - width;
        const uint8_t* below = row + width;
        const int32_t g = (y - 1) / SPAN;
        int32_t lastDeleted = -2;
        for (int32_t c = 0, x0 = 1; x0 < width - 1; ++c, x0 += SPAN) {
            if (!activity.active(g, c)) {
                continue;
            }
            const int32_t base = x0 - 1;
            const int32_t n = std::min(LANES, width - base);
            const bool keep = c < KEPT_WORDS;
            const bool reuse = keep && kept[c] == y - 1;
            // Deleting a pixel changes only its successor's candidacy, and
            // that one is skipped: the bits of the row hold for the word.
            LineBits line = reuse ? next[c] : lineBits(row + base, n);
            const uint64_t whiteAbove = reuse ? withEnds(walked[c].white, above + base, n) : whiteBits(above + base, n);
            const LineBits lineBelow = lineBits(below + base, n);
            uint64_t bits = line.dark & ((line.white << 1) | (line.white >> 1)) &
                            innerBits(std::min(SPAN, width - 1 - x0));
            const uint64_t white = line.white;
            while (bits != 0) {
                const int32_t i = std::countr_zero(bits);
                bits &= bits - 1;
                const int32_t x = base + i;
                if (x == lastDeleted + 1) {
                    continue;
                }
                const uint32_t lines = line3(whiteAbove, i) | line3(white, i) << 3 | line3(lineBelow.white, i) << 6;
                if (LINE_TABLES.row[lines] != 0) {
                    row[x] = WHITE;
                    line.white |= uint64_t{1} << i;
                    lastDeleted = x;
                    deleted = true;
                    activity.changed(g, c, y - SPAN * g, i);
                }
            }
            if (keep) {
                kept[c] = y;
                walked[c] = line;
                next[c] = lineBelow;
            }
        }
    }
    return deleted;
}

int32_t whiteBit(const uint8_t* image, std::ptrdiff_t p, int32_t weight)
{
    return image[p] == WHITE ? weight : 0;
}

// The neighbour index of the pixel at offset p, which is not on the border.
int32_t neighbourIndex(const uint8_t* image, std::ptrdiff_t p, std::ptrdiff_t width)
{
    const std::ptrdiff_t next = p + width;
    const std::ptrdiff_t previous = p - width;
    return whiteBit(image, next - 1, 1) | whiteBit(image, next, 2) | whiteBit(image, next + 1, 4) |
           whiteBit(image, p - 1, 8) | whiteBit(image, p + 1, 16) | whiteBit(image, previous - 1, 32) |
           whiteBit(image, previous, 64) | whiteBit(image, previous + 1, 128);
}

// The column pass pixel by pixel, for rasters taller than the bit store.
bool columnPassByPixel(uint8_t* image, int32_t width, int32_t height)
{
    bool deleted = false;
    for (int32_t x = 1; x < width - 1; ++x) {
        int32_t y = 1;
        while (y < height - 1) {
            const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(y) * width + x;
            const bool candidate = image[p] == DARK && (image[p + width] == WHITE || image[p - width] == WHITE);
            if (candidate && THINNING_DELETION_TABLE[neighbourIndex(image, p, width)] != 0) {
                image[p] = WHITE;
                deleted = true;
                y += 2;
            } else {
                y += 1;
            }
        }
    }
    return deleted;
}

// Columns are walked in blocks of 62: the bits of a tile group of the
// block (and of its two neighbour columns) are read row by row, 64 rows at
// a time, when the walk first needs them, and turned into bit columns.
// Read then, they are what the raster holds: the columns behind are done,
// the rest untouched. A deletion changes the next column's view, so it is
// written into the column's white bits as well as into the raster.
bool columnPass(uint8_t* image, int32_t width, int32_t height, Activity& activity)
{
    activity.startPass(Activity::COLUMN_PASS);
    const int32_t groups = (height - 2 + SPAN - 1) / SPAN;
    if (groups > MAX_GROUPS) {
        return columnPassByPixel(image, width, height);
    }
    bool deleted = false;
    uint64_t white[LANES][MAX_GROUPS];
    uint64_t candidates[LANES][MAX_GROUPS];
    bool loaded[MAX_GROUPS];
    for (int32_t c = 0, x0 = 1; x0 < width - 1; ++c, x0 += SPAN) {
        const int32_t base = x0 - 1;
        const int32_t n = std::min(LANES, width - base);
        const int32_t count = std::min(SPAN, width - 1 - x0);
        std::fill(loaded, loaded + groups, false);
        const auto load = [&](int32_t g) {
            // Bit r of group g is row SPAN x g + r.
            uint64_t whiteRows[LANES];
            uint64_t darkRows[LANES];
            for (int32_t r = 0; r < LANES; ++r) {
                const int32_t y = SPAN * g + r;
                const LineBits line =
                    y < height ? lineBits(image + static_cast<std::ptrdiff_t>(y) * width + base, n) : LineBits{0, 0};
                whiteRows[r] = line.white;
                darkRows[r] = line.dark;
            }
            transpose64(whiteRows);
            transpose64(darkRows);
            const uint64_t inner = innerBits(std::min(SPAN, height - 2 - SPAN * g));
            for (int32_t k = 0; k <= count + 1; ++k) {
                white[k][g] = whiteRows[k];
                candidates[k][g] = darkRows[k] & ((whiteRows[k] << 1) | (whiteRows[k] >> 1)) & inner;
            }
            loaded[g] = true;
        };
        for (int32_t k = 1; k <= count; ++k) {
            const int32_t x = base + k;
            int32_t lastDeleted = -2;
            for (int32_t g = 0; g < groups; ++g) {
                if (!activity.active(g, c)) {
                    continue;
                }
                if (!loaded[g]) {
                    load(g);
                }
                // Rows already walked in this column are behind the walk.
                uint64_t bits = candidates[k][g];
                while (bits != 0) {
                    const int32_t r = std::countr_zero(bits);
                    bits &= bits - 1;
                    const int32_t y = SPAN * g + r;
                    if (y == lastDeleted + 1) {
                        continue;
                    }
                    const uint32_t lines =
                        line3(white[k - 1][g], r) | line3(white[k][g], r) << 3 | line3(white[k + 1][g], r) << 6;
                    if (LINE_TABLES.column[lines] == 0) {
                        continue;
                    }
                    image[static_cast<std::ptrdiff_t>(y) * width + x] = WHITE;
                    lastDeleted = y;
                    deleted = true;
                    activity.changed(g, c, r, k);
                    // The row also sits at the ends of the neighbouring groups.
                    white[k][g] |= uint64_t{1} << r;
                    if (r == 1 && g > 0) {
                        white[k][g - 1] |= uint64_t{1} << (LANES - 1);
                    }
                    if (r == SPAN && g + 1 < groups) {
                        white[k][g + 1] |= 1;
                    }
                }
            }
        }
    }
    return deleted;
}

}  // namespace

int32_t thinDark(uint8_t* image, int32_t width, int32_t height)
{
    if (width < 3 || height < 3) {
        return 1;
    }
    Activity activity(width, height);
    bool deleted = true;
    while (deleted) {
        const bool rowDeleted = rowPass(image, width, height, activity);
        const bool columnDeleted = columnPass(image, width, height, activity);
        deleted = rowDeleted || columnDeleted;
    }
    return 1;
}

}  // namespace ravkacap
