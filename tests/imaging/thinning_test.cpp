#include "imaging/thinning.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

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
        {"isolated pixel", 5, {".....", ".....", "..#..", ".....", "....."},
         {".....", ".....", "..#..", ".....", "....."}},
        {"horizontal line", 8, {"........", "........", ".######.", "........", "........"},
         {"........", "........", ".######.", "........", "........"}},
        {"vertical line", 5, {".....", "..#..", "..#..", "..#..", "..#..", "....."},
         {".....", "..#..", "..#..", "..#..", "..#..", "....."}},
        {"3 x 8 bar", 10, {"..........", ".########.", ".########.", ".########.", ".........."},
         {"..........", "..........", "..######..", "..........", ".........."}},
        {"8 x 2 bar", 4, {"....", ".##.", ".##.", ".##.", ".##.", "...."},
         {"....", "..#.", "..#.", "..#.", "..#.", "...."}},
        // Deleting (1, 1) makes (1, 2) an end to keep; judged on the old
        // contents, both would go.
        {"deletion seen by the next row", 4, {"....", ".##.", ".#..", "...."}, {"....", "..#.", ".#..", "...."}},
        // (2, 1) is skipped by the column pass, dark above and below, though
        // its left neighbour has just gone.
        {"column candidate needs white above or below", 5, {"#####", "#####", "#.#.."},
         {"#####", "#.#.#", "#.#.."}},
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

}  // namespace
}  // namespace ravkacap
