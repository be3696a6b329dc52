#include "imaging/thinning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/cpu_dispatch.h"
#include "common/failing_new.h"

namespace ravkacap {
namespace {

using Raster = std::vector<uint8_t>;

// The deletable neighbourhoods, one string of 16 entries per row of the
// table (row r holds the indexes 16r to 16r + 15).
const char* const DELETABLE_ROWS[16] = {
    "0011001111011101", "1100111100000001", "0011001111011101", "1100111100000001",
    "1100110000000000", "0000000000000000", "1100110011011101", "0000000000000000",
    "0011001111011101", "1100111100000001", "0011001111011101", "1100111100000000",
    "1100110000000000", "1100111100000000", "1100110011011100", "1100111011001000",
};

bool deletable(int index)
{
    return DELETABLE_ROWS[index / 16][index % 16] == '1';
}

// Offsets of the neighbours in a 3 x 3 raster, in the order of the index bits.
const int NEIGHBOUR_OFFSETS[8] = {6, 7, 8, 3, 5, 0, 1, 2};

// '#' dark, 'g' grey, anything else white.
Raster fromRows(const std::vector<std::string>& rows)
{
    Raster raster;
    for (const std::string& row : rows) {
        for (char c : row) {
            raster.push_back(c == '#' ? 0 : (c == 'g' ? 128 : 255));
        }
    }
    return raster;
}

TEST(ThinningTest, TableHolds108DeletableEntries)
{
    int count = 0;
    for (int index = 0; index < 256; ++index) {
        EXPECT_EQ(THINNING_DELETION_TABLE[index], deletable(index) ? 1 : 0) << index;
        count += THINNING_DELETION_TABLE[index];
    }
    EXPECT_EQ(count, 108);
    // The isolated pixel and the inner pixels and ends of thin lines.
    for (int kept : {255, 231, 239, 247, 189, 253, 191}) {
        EXPECT_EQ(THINNING_DELETION_TABLE[kept], 0) << kept;
    }
}

// Every neighbourhood of a single interior pixel, each neighbour dark, white
// or grey: only white neighbours set index bits, and the pixel goes when it
// is a candidate of either pass and its entry says so.
TEST(ThinningTest, CentreOfEveryNeighbourhoodFollowsTheTable)
{
    const uint8_t states[3] = {0, 255, 130};
    int configuration[8] = {};
    for (int code = 0; code < 6561; ++code) {
        int rest = code;
        Raster raster(9, 0);
        int index = 0;
        for (int bit = 0; bit < 8; ++bit) {
            configuration[bit] = rest % 3;
            rest /= 3;
            raster[static_cast<std::size_t>(NEIGHBOUR_OFFSETS[bit])] = states[configuration[bit]];
            if (configuration[bit] == 1) {
                index |= 1 << bit;
            }
        }
        const Raster before = raster;
        EXPECT_EQ(thinDark(raster.data(), 3, 3), 1);
        const bool candidate = (index & (2 | 8 | 16 | 64)) != 0;
        Raster expected = before;
        if (candidate && deletable(index)) {
            expected[4] = 255;
        }
        ASSERT_EQ(raster, expected) << "configuration " << code << " index " << index;
    }
}

TEST(ThinningTest, RastersBelowThreePixelsAcrossAreUnchanged)
{
    std::mt19937 random(8);
    std::uniform_int_distribution<int> value(0, 1);
    const std::pair<int32_t, int32_t> sizes[] = {{0, 0}, {1, 1}, {2, 9}, {9, 2}, {1, 5}, {2, 2}};
    for (const auto& [width, height] : sizes) {
        Raster raster(static_cast<std::size_t>(width * height));
        for (uint8_t& pixel : raster) {
            pixel = value(random) == 0 ? 0 : 255;
        }
        const Raster before = raster;
        EXPECT_EQ(thinDark(raster.data(), width, height), 1);
        EXPECT_EQ(raster, before) << width << "x" << height;
    }
}

TEST(ThinningTest, WorkedShapes)
{
    struct Case {
        const char* name;
        int32_t width;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"isolated pixel",
         5,
         {".....", ".....", "..#..", ".....", "....."},
         {".....", ".....", "..#..", ".....", "....."}},
        {"horizontal line",
         8,
         {"........", "........", ".######.", "........", "........"},
         {"........", "........", ".######.", "........", "........"}},
        {"vertical line",
         5,
         {".....", "..#..", "..#..", "..#..", "..#..", "....."},
         {".....", "..#..", "..#..", "..#..", "..#..", "....."}},
        {"3 x 8 bar",
         10,
         {"..........", ".########.", ".########.", ".########.", ".........."},
         {"..........", "..........", "..######..", "..........", ".........."}},
        {"8 x 2 bar",
         4,
         {"....", ".##.", ".##.", ".##.", ".##.", "...."},
         {"....", "..#.", "..#.", "..#.", "..#.", "...."}},
        // Deleting (1, 1) makes (1, 2) an end to keep; judged on the old
        // contents, both would go.
        {"deletion seen by the next row", 4, {"....", ".##.", ".#..", "...."}, {"....", "..#.", ".#..", "...."}},
        // (2, 1) is skipped by the column pass, dark above and below, though
        // its left neighbour has just gone.
        {"column candidate needs white above or below", 5, {"#####", "#####", "#.#.."}, {"#####", "#.#.#", "#.#.."}},
        {"grey below is not white", 5, {"#####", ".####", "..g.."}, {"#####", "..#.#", "..g.."}},
        {"grey at the left is not white", 4, {"....", "g##.", ".#..", "...."}, {"....", "g#..", "....", "...."}},
    };
    for (const Case& c : cases) {
        Raster raster = fromRows(c.before);
        const int32_t height = static_cast<int32_t>(c.before.size());
        EXPECT_EQ(thinDark(raster.data(), c.width, height), 1);
        EXPECT_EQ(raster, fromRows(c.after)) << c.name;
        // The result is stable: thinning it again deletes nothing.
        const Raster thinned = raster;
        thinDark(raster.data(), c.width, height);
        EXPECT_EQ(raster, thinned) << c.name;
    }
}

// On any raster: only dark pixels change, and only to white; the border and
// grey pixels never change; the result is a fixed point.
TEST(ThinningTest, RandomRastersOnlyLoseInteriorDarkPixels)
{
    std::mt19937 random(12);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t width = std::uniform_int_distribution<int32_t>(3, 24)(random);
        const int32_t height = std::uniform_int_distribution<int32_t>(3, 24)(random);
        const int darkPercent = std::uniform_int_distribution<int>(30, 90)(random);
        Raster raster(static_cast<std::size_t>(width * height));
        for (uint8_t& pixel : raster) {
            const int roll = percent(random);
            pixel = roll < darkPercent ? 0 : (roll < darkPercent + 5 ? 100 : 255);
        }
        const Raster before = raster;
        thinDark(raster.data(), width, height);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const std::size_t p = static_cast<std::size_t>(y * width + x);
                const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
                if (border || before[p] != 0) {
                    ASSERT_EQ(raster[p], before[p]) << "trial " << trial << " at " << x << "," << y;
                } else {
                    ASSERT_TRUE(raster[p] == 0 || raster[p] == 255);
                }
            }
        }
        const Raster thinned = raster;
        thinDark(raster.data(), width, height);
        ASSERT_EQ(raster, thinned) << "trial " << trial;
    }
}

// The bit-parallel passes, on every kernel path this processor runs,
// against the library's pixel-by-pixel version.

using Rng = std::mt19937;

int32_t draw(Rng& rng, int32_t low, int32_t high)
{
    return std::uniform_int_distribution<int32_t>(low, high)(rng);
}

enum class Content { SPECKLE, STRIPES, DISCS, SQUARE, BLACK, WHITE, GREY };

// Speckle of dark, white and a little grey at a random density; slanted
// stripes a few pixels wide, as on a binarised finger; dark discs on white
// (many iterations, mostly untouched interiors); a solid dark rectangle
// with a white margin of random widths; and flat rasters.
Raster painted(int32_t width, int32_t height, Content content, Rng& rng)
{
    Raster raster(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
    const int32_t darkPercent = draw(rng, 20, 95);
    const int32_t greyPercent = draw(rng, 0, 4);
    const int32_t period = draw(rng, 4, 14);
    const int32_t slope = draw(rng, 0, 3);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t& pixel =
                raster[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
            const int32_t roll = draw(rng, 0, 99);
            switch (content) {
            case Content::SPECKLE:
                pixel = roll < darkPercent ? 0 : (roll < darkPercent + greyPercent ? 90 : 255);
                break;
            case Content::STRIPES:
                pixel = (x + slope * y) % period < period / 2 + 1 ? 0 : 255;
                pixel = roll < greyPercent ? 200 : pixel;
                break;
            case Content::BLACK:
                pixel = 0;
                break;
            case Content::WHITE:
                pixel = 255;
                break;
            case Content::GREY:
                pixel = 128;
                break;
            case Content::DISCS:
            case Content::SQUARE:
                break;
            }
        }
    }
    if (content == Content::DISCS) {
        for (int disc = draw(rng, 1, 4); disc > 0; --disc) {
            const int32_t cx = draw(rng, 0, width - 1);
            const int32_t cy = draw(rng, 0, height - 1);
            const int32_t radius = draw(rng, 1, std::max(width, height) / 2 + 1);
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) {
                        raster[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)] = 0;
                    }
                }
            }
        }
    }
    if (content == Content::SQUARE) {
        const int32_t left = draw(rng, 0, width / 3);
        const int32_t right = width - draw(rng, 0, width / 3);
        const int32_t top = draw(rng, 0, height / 3);
        const int32_t bottom = height - draw(rng, 0, height / 3);
        for (int32_t y = top; y < bottom; ++y) {
            std::fill_n(raster.begin() + static_cast<std::ptrdiff_t>(y) * width + left, right - left, uint8_t{0});
        }
    }
    return raster;
}

constexpr Content CONTENTS[] = {Content::SPECKLE, Content::STRIPES, Content::SQUARE, Content::DISCS,
                                Content::BLACK,   Content::WHITE,   Content::GREY};

// Thins a copy of the raster on each kernel path and by pixel, and expects
// the same bytes.
void expectMatchesPlain(const Raster& raster, int32_t width, int32_t height, const std::string& what)
{
    Raster plain = raster;
    thinDarkByPixel(plain.data(), width, height);
    for (const CpuPath path : runnablePaths(KernelFamily::IMAGING)) {
        const ForcedKernelPath forced(KernelFamily::IMAGING, path);
        Raster ours = raster;
        EXPECT_EQ(thinDark(ours.data(), width, height), 1);
        ASSERT_EQ(ours, plain) << what << " on path " << static_cast<int>(path);
    }
}

// Widths and heights around the 64 pixels a word holds and its multiples,
// and lines too thin to thin.
TEST(ThinningMatchesPlain, OddSizesAndContents)
{
    Rng rng(61);
    std::vector<std::pair<int32_t, int32_t>> sizes = {
        {1, 1},   {1, 40},  {40, 1},  {2, 30},  {30, 2},    {3, 3},     {3, 50},  {50, 3},    {4, 4},
        {61, 9},  {62, 9},  {63, 9},  {64, 9},  {65, 9},    {66, 9},    {123, 5}, {124, 6},   {125, 7},
        {126, 4}, {127, 3}, {128, 5}, {9, 61},  {9, 62},    {9, 63},    {9, 64},  {9, 65},    {9, 66},
        {7, 124}, {5, 126}, {6, 127}, {4, 128}, {256, 360}, {255, 361}, {67, 67}, {200, 130},
    };
    for (int trial = 0; trial < 40; ++trial) {
        sizes.emplace_back(draw(rng, 3, 200), draw(rng, 3, 200));
    }
    for (const auto& [width, height] : sizes) {
        for (const Content content : CONTENTS) {
            expectMatchesPlain(painted(width, height, content, rng), width, height,
                               std::to_string(width) + "x" + std::to_string(height) + " content " +
                                   std::to_string(static_cast<int>(content)));
        }
    }
}

// Many small rasters across the edges of 64-pixel words and tiles, where a
// deletion must reach the bits that the neighbouring word or tile keeps of
// the same pixel.
TEST(ThinningMatchesPlain, SpeckleAcrossWordEdges)
{
    Rng rng(73);
    const int32_t lengths[] = {63, 64, 65, 66, 125, 126, 127, 128};
    for (int trial = 0; trial < 1000; ++trial) {
        const bool tall = trial % 2 == 0;
        const int32_t across = draw(rng, 3, 120);
        const int32_t along = trial % 3 == 0 ? draw(rng, 58, 134) : lengths[draw(rng, 0, 7)];
        const int32_t width = tall ? across : along;
        const int32_t height = tall ? along : across;
        expectMatchesPlain(painted(width, height, Content::SPECKLE, rng), width, height,
                           "trial " + std::to_string(trial) + ", " + std::to_string(width) + "x" +
                               std::to_string(height));
    }
}

// Heights past 2048 rows (where an earlier column pass went pixel by
// pixel), and lines past 4096 pixels, 64 words, whose flags take a second
// flag word, in rows and in columns.
TEST(ThinningMatchesPlain, TallAndWideRasters)
{
    Rng rng(67);
    const std::pair<int32_t, int32_t> sizes[] = {{5, 2048},  {70, 2048}, {5, 2049}, {66, 2049}, {3, 2100},
                                                 {20, 2600}, {3970, 6},  {3971, 9}, {4100, 24}, {8200, 5},
                                                 {6, 4097},  {9, 4160},  {67, 4300}};
    for (const auto& [width, height] : sizes) {
        for (const Content content : {Content::SPECKLE, Content::STRIPES, Content::DISCS, Content::SQUARE}) {
            expectMatchesPlain(painted(width, height, content, rng), width, height,
                               std::to_string(width) + "x" + std::to_string(height) + " content " +
                                   std::to_string(static_cast<int>(content)));
        }
    }
}

// A dark disc takes one iteration per rim it loses: many passes in which
// only a few pixels change.
TEST(ThinningMatchesPlain, ManyIterations)
{
    Rng rng(71);
    for (const int32_t side : {90, 160}) {
        Raster ours(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 255);
        const int32_t centre = side / 2;
        for (int32_t y = 0; y < side; ++y) {
            for (int32_t x = 0; x < side; ++x) {
                const int32_t r2 = (x - centre) * (x - centre) + (y - centre) * (y - centre);
                if (r2 <= (centre - 3) * (centre - 3)) {
                    ours[static_cast<std::size_t>(y * side + x)] = draw(rng, 0, 999) == 0 ? 128 : 0;
                }
            }
        }
        Raster plain = ours;
        EXPECT_GT(thinDarkByPixel(plain.data(), side, side), side / 8);
        expectMatchesPlain(ours, side, side, "disc " + std::to_string(side));
    }
}

// Without memory for its bit planes, thinDark thins pixel by pixel, to the
// same result.
TEST(ThinningMatchesPlain, WithoutWorkingStorage)
{
    Rng rng(79);
    for (const Content content : {Content::SPECKLE, Content::SQUARE}) {
        const Raster raster = painted(90, 70, content, rng);
        Raster plain = raster;
        thinDarkByPixel(plain.data(), 90, 70);
        Raster ours = raster;
        test::failAllocationAt(1);
        EXPECT_EQ(thinDark(ours.data(), 90, 70), 1);
        const bool failed = test::allocationHasFailed();
        test::failAllocationAt(0);
        EXPECT_TRUE(failed);
        EXPECT_EQ(ours, plain) << static_cast<int>(content);
    }
}

}  // namespace
}  // namespace ravkacap
