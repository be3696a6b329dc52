/*
 * Checks the in-place operations on 8-bit rasters in two ways. The first tests use small rasters
 * with results worked out by hand, which pin down rounding, border pixels, rejected arguments and
 * the order in which pixels are read and written. The differential tests then copy one painted
 * raster twice, run the plain twin on one copy and the fast operation on the other, and compare
 * all the bytes. The random generators have fixed seeds and are handed on by reference, so a run
 * repeats the same sequence of draws.
 */
#include "imaging/pixel_ops.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/random_raster.h"
#include "imaging/differential_content.h"
#include "imaging/plain_pixel_ops.h"

namespace ravkacap {
namespace {

using Raster = std::vector<uint8_t>;

// All 256 levels as a 16 x 16 raster.
Raster levelRamp()
{
    // Each byte equals its own index, so after a per-level operation image[v] is simply the output
    // for input level v.
    Raster ramp(256);
    std::iota(ramp.begin(), ramp.end(), 0);
    return ramp;
}

TEST(ReduceLevels, OutOfRangeCountsChangeNothing)
{
    // 129 is the first count above the accepted 128. From there up to 255, 256 / levels would
    // truncate to a divisor of 1, and 0 would leave nothing to divide by.
    for (int32_t levels : {0, 256, -1, 129, 200, 255}) {
        Raster image = levelRamp();
        reduceLevels(image.data(), 16, 16, levels);
        EXPECT_EQ(image, levelRamp()) << "levels " << levels;
    }
}

// The divisor is 256 / levels, truncated, and each output is input / divisor, truncated again. For
// 3 levels the divisor is 85, so 84 gives 0, 85 gives 1 and 255 gives 3: four different outputs,
// not three. For 100 levels the divisor is 2, the same as for 128, and 255 gives 127.
TEST(ReduceLevels, DivisorIsTruncatedOnce)
{
    struct Case {
        int32_t levels;
        std::vector<std::pair<int, int>> inputToOutput;
        int highestLevel;
    };
    const Case cases[] = {
        {1, {{0, 0}, {128, 0}, {255, 0}}, 0}, {16, {{255, 15}, {15, 0}, {16, 1}}, 15},
        {3, {{84, 0}, {85, 1}, {255, 3}}, 3}, {100, {{1, 0}, {2, 1}, {255, 127}}, 127},
        {128, {{1, 0}, {255, 127}}, 127},
    };
    for (const Case& c : cases) {
        Raster image = levelRamp();
        reduceLevels(image.data(), 16, 16, c.levels);
        for (auto [input, output] : c.inputToOutput) {
            EXPECT_EQ(image[input], output) << "levels " << c.levels << ", input " << input;
        }
        // The last ramp pixel is input 255. Division never reverses the order of levels, so its
        // output is the highest one in the image.
        EXPECT_EQ(image.back(), c.highestLevel) << "levels " << c.levels;
    }
}

TEST(InvertImage, MapsEachLevelToItsComplementAndTwiceRestores)
{
    Raster image = levelRamp();
    invertImage(image.data(), 16, 16);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(image[v], 255 - v);
    }
    invertImage(image.data(), 16, 16);
    EXPECT_EQ(image, levelRamp());
}

TEST(Smooth2x2, TwoByTwoChangesOnlyTheFirstPixel)
{
    struct Case {
        std::array<uint8_t, 4> pixels;
        uint8_t expectedFirst;
    };
    // The mean of the four pixels is rounded with halves going up: (0 + 0 + 1 + 1 + 2) / 4 is 1,
    // (0 + 0 + 0 + 1 + 2) / 4 is 0, and 10 + 20 + 30 + 41 + 2 = 103 gives 25.
    const Case cases[] = {
        {{0, 1, 1, 1}, 1}, {{0, 0, 0, 1}, 0}, {{0, 0, 1, 1}, 1}, {{255, 255, 255, 255}, 255}, {{10, 20, 30, 41}, 25},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 4> image = c.pixels;
        smooth2x2(image.data(), 2, 2, nullptr);
        EXPECT_EQ(image[0], c.expectedFirst);
        EXPECT_EQ(image[1], c.pixels[1]);
        EXPECT_EQ(image[2], c.pixels[2]);
        EXPECT_EQ(image[3], c.pixels[3]);
    }
}

// Every output must come from the unfiltered image, as if filtered into a copy.
TEST(Smooth2x2, MatchesTheFilterAppliedToACopy)
{
    const int32_t width = 13;
    const int32_t height = 9;
    const Raster original = randomRaster(width, height, 7);
    Raster expected = original;
    // The loops stop one short in both directions, so the last row and column keep the original
    // bytes copied into expected. A pixel depends only on itself and on pixels to the right and
    // below, which is why a pass from the top left can work in place.
    for (int32_t y = 0; y + 1 < height; ++y) {
        for (int32_t x = 0; x + 1 < width; ++x) {
            auto at = [&](int32_t px, int32_t py) { return original[py * width + px]; };
            expected[y * width + x] =
                static_cast<uint8_t>((at(x, y) + at(x + 1, y) + at(x, y + 1) + at(x + 1, y + 1) + 2) / 4);
        }
    }
    Raster image = original;
    smooth2x2(image.data(), width, height, nullptr);
    EXPECT_EQ(image, expected);
}

TEST(Smooth2x2, TableMapsTheMeans)
{
    const int32_t width = 5;
    const int32_t height = 4;
    std::array<uint8_t, 256> toZero{};
    Raster image = randomRaster(width, height, 3);
    // With the low bit set no pixel is 0, so a 0 afterwards can only come from the table, and an
    // untouched border pixel cannot be mistaken for a mapped one.
    for (uint8_t& pixel : image) {
        pixel = static_cast<uint8_t>(pixel | 1);  // no zero to start with
    }
    const Raster original = image;
    smooth2x2(image.data(), width, height, toZero.data());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const bool lastRowOrColumn = x == width - 1 || y == height - 1;
            EXPECT_EQ(image[y * width + x], lastRowOrColumn ? original[y * width + x] : 0) << x << "," << y;
        }
    }

    std::array<uint8_t, 256> reversed{};
    for (int v = 0; v < 256; ++v) {
        reversed[v] = static_cast<uint8_t>(255 - v);
    }
    // The all-zero table gives 0 for any index, so it cannot show which entry was read. Here the
    // rounded mean is 5 / 4 = 1, and entry 1 of the reversed table is 254.
    std::array<uint8_t, 4> small = {0, 1, 1, 1};
    smooth2x2(small.data(), 2, 2, reversed.data());
    EXPECT_EQ(small[0], 254);
}

TEST(Smooth2x2, SingleRowOrColumnChangesNothing)
{
    // In a raster one pixel wide or high no pixel has both a right and a lower neighbour, so there
    // is no 2 x 2 block to average.
    for (auto [width, height] : {std::pair{1, 6}, std::pair{6, 1}}) {
        const Raster original = randomRaster(width, height, 11);
        Raster image = original;
        smooth2x2(image.data(), width, height, nullptr);
        EXPECT_EQ(image, original) << width << "x" << height;
    }
}

TEST(InterpolateLattice, FillsGapsThatHaveBothRowNeighbours)
{
    // 4 x 2: only (1, 0) and (2, 1) are gaps with two neighbours.
    Raster image = {10, 200, 30, 40, 50, 60, 250, 80};
    interpolateLattice(image.data(), 4, 2);
    EXPECT_EQ(image, (Raster{10, 20, 30, 40, 50, 60, 70, 80}));

    // 5 x 2: also (3, 0); not (0, 1) nor (4, 1), which lack a neighbour.
    image = {10, 200, 31, 200, 50, 250, 70, 250, 90, 250};
    interpolateLattice(image.data(), 5, 2);
    // The means truncate: (10 + 31) / 2 is 20 and (31 + 50) / 2 is 40. In the second row only (2,
    // 1) has both neighbours, giving (70 + 90) / 2 = 80.
    EXPECT_EQ(image, (Raster{10, 20, 31, 40, 50, 250, 70, 80, 90, 250}));
}

TEST(InterpolateLattice, KeepsSamplesAndTruncatesMeans)
{
    const int32_t width = 7;
    const int32_t height = 5;
    const Raster original = randomRaster(width, height, 5);
    Raster image = original;
    interpolateLattice(image.data(), width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t before = original[y * width + x];
            // Gaps are the pixels where x + y is odd. Their row neighbours have an even sum and
            // are never written, so every mean can be taken from the original whatever the order
            // of the pass.
            const bool gap = (x + y) % 2 == 1 && x > 0 && x < width - 1;
            const int expected = gap ? (original[y * width + x - 1] + original[y * width + x + 1]) / 2 : before;
            EXPECT_EQ(image[y * width + x], expected) << x << "," << y;
        }
    }
}

TEST(WhitenAboveMean, WhitensAtOrAboveTheTruncatedMean)
{
    struct Case {
        Raster pixels;
        Raster expected;
    };
    // A pixel equal to the mean turns white too: 10 + 11 + 12 + 13 = 46 gives a mean of 11, so 11
    // becomes 255 and only 10 is kept.
    const Case cases[] = {
        {{77, 77, 77, 77}, {255, 255, 255, 255}}, {{0, 100, 100, 0}, {0, 255, 255, 0}},
        {{1, 2, 2, 2}, {255, 255, 255, 255}},  // mean 7 / 4 truncates to 1, not 2
        {{0, 0, 0, 3}, {255, 255, 255, 255}},  // mean 0: every level is at or above it
        {{10, 11, 12, 13}, {10, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        Raster image = c.pixels;
        whitenAboveMean(image.data(), 2, 2);
        EXPECT_EQ(image, c.expected);
    }
}

// The pixel sum of a large bright image exceeds 32 bits.
TEST(WhitenAboveMean, SumsLargeImagesWithoutOverflow)
{
    // The 19,360,000 pixels average 227.5 and sum to 4,404,400,000, past the unsigned 32-bit limit
    // of 4,294,967,295. A wrapped sum would give a mean of 5 and turn the 200s white, which the
    // checks on odd indexes would catch.
    const int32_t side = 4400;
    Raster image(static_cast<size_t>(side) * side, 200);
    for (size_t i = 0; i < image.size(); i += 2) {
        image[i] = 255;
    }
    whitenAboveMean(image.data(), side, side);
    EXPECT_EQ(image[0], 255);
    EXPECT_EQ(image[1], 200);
    EXPECT_EQ(image[image.size() - 1], 200);
}

TEST(WhitenAboveMean, EmptyImageIsLeftAlone)
{
    // With no pixels there is no count to divide the sum by. The pointer still refers to a real
    // byte, so a stray write would show.
    uint8_t pixel = 9;
    whitenAboveMean(&pixel, 0, 1);
    whitenAboveMean(&pixel, 1, 0);
    EXPECT_EQ(pixel, 9);
}

TEST(SuppressSpikes, PullsInnerPixelsIntoTheirNeighboursRange)
{
    struct Case {
        Raster row;
        Raster expected;
    };
    // Rows are worked from left to right on already corrected values. In {10, 30, 20, 25} the 30
    // is pulled down to 20, and the next pixel, 20, then lies between 20 and 25 and stays. Against
    // the original 30 it would have been raised to 25. Equal neighbours allow a difference of up
    // to 10, so 60 between two 50s stays and 61 becomes 50.
    const Case cases[] = {
        {{10, 40, 20}, {10, 20, 20}},  // a < c, m above c
        {{20, 5, 40}, {20, 20, 40}},   // a < c, m below a
        {{20, 30, 40}, {20, 30, 40}},  // inside the range
        {{40, 50, 20}, {40, 40, 20}},  // a > c, m above a
        {{40, 10, 20}, {40, 20, 20}},  // a > c, m below c
        {{50, 60, 50}, {50, 60, 50}},  // equal neighbours: 10 tolerated
        {{50, 40, 50}, {50, 40, 50}},
        {{50, 61, 50}, {50, 50, 50}},
        {{50, 39, 50}, {50, 50, 50}},
        {{10, 30, 20, 25}, {10, 20, 20, 25}},  // left neighbour already corrected
        {{0, 255, 0, 255, 0}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Raster image = c.row;
        EXPECT_EQ(suppressSpikes(image.data(), static_cast<int32_t>(image.size()), 1), 1);
        EXPECT_EQ(image, c.expected);
    }
}

TEST(SuppressSpikes, RowsAreIndependent)
{
    // Read as one row of eight, the 10 that ends the first row would lie between 20 and 50 and be
    // raised to 20. It must stay 10, since row ends have no neighbour on one side.
    Raster image = {10, 40, 20, 10, 50, 61, 50, 50};
    EXPECT_EQ(suppressSpikes(image.data(), 4, 2), 1);
    EXPECT_EQ(image, (Raster{10, 20, 20, 10, 50, 50, 50, 50}));
}

TEST(SuppressSpikes, NarrowImagesChangeNothingAndNullIsRejected)
{
    // The same four bytes serve as 2 x 2 and as 1 x 4. Neither shape has an inner pixel, though as
    // a single row of four the 255 at index 1 would be pulled down to 0.
    Raster image = {0, 255, 0, 255};
    EXPECT_EQ(suppressSpikes(image.data(), 2, 2), 1);
    EXPECT_EQ(suppressSpikes(image.data(), 1, 4), 1);
    EXPECT_EQ(image, (Raster{0, 255, 0, 255}));
    EXPECT_EQ(suppressSpikes(nullptr, 3, 1), 0);
}

// The differential tests: every operation against its plain twin, in place
// (the only way the operations work), on every kind of content, on rows and
// columns of one pixel, widths on either side of the vector widths and of
// 64, the frame, and rasters longer than the kernels' stretches.

using differential::Content;
using differential::CONTENTS;

struct Size {
    int32_t width, height;
};

constexpr Size PIXEL_SIZES[] = {{1, 1},   {1, 2},    {2, 1},    {2, 2},    {1, 77},   {77, 1},   {2, 300},   {300, 2},
                                {3, 3},   {5, 31},   {31, 5},   {15, 17},  {16, 16},  {17, 15},  {33, 7},    {63, 65},
                                {64, 64}, {65, 63},  {127, 9},  {129, 40}, {255, 13}, {257, 30}, {256, 360}, {512, 9},
                                {513, 4}, {1030, 5}, {1025, 3}, {7, 600},  {40, 520}};

using Operation = std::function<void(uint8_t*, int32_t, int32_t)>;

// Both operations take only the raster and its size. Further arguments, such as a table or a level
// count, have to be bound by a lambda.
struct Twins {
    const char* name;
    Operation fast;
    Operation plain;
};

// ASSERT_EQ returns from this function at the first mismatch, which limits the output to one
// failure per pair. The caller's loop still goes on to the next pair.
void expectTwinsAgree(const Twins& twins, std::mt19937& rng)
{
    for (const Size size : PIXEL_SIZES) {
        for (const Content content : CONTENTS) {
            const Raster original = differential::paint(size.width, size.height, content, rng);
            Raster expected = original;
            twins.plain(expected.data(), size.width, size.height);
            Raster image = original;
            twins.fast(image.data(), size.width, size.height);
            ASSERT_EQ(image, expected) << twins.name << " " << differential::describe(size.width, size.height, content);
        }
    }
}

TEST(PixelOpsDifferential, EveryOperationMatchesItsPlainTwin)
{
    std::mt19937 rng(51);
    std::array<uint8_t, 256> table{};
    for (uint8_t& entry : table) {
        // The distribution draws int and the result is narrowed, because the standard does not
        // allow uint8_t as its result type.
        entry = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
    }
    // The table lambdas capture by reference, so table must outlive this array. The fast
    // suppressSpikes wrapper also expects a return value of 1 for each raster.
    const Twins twins[] = {
        {"invertImage", invertImage, plain::invertImage},
        {"smooth2x2", [](uint8_t* p, int32_t w, int32_t h) { smooth2x2(p, w, h, nullptr); },
         [](uint8_t* p, int32_t w, int32_t h) { plain::smooth2x2(p, w, h, nullptr); }},
        {"smooth2x2 with a table", [&](uint8_t* p, int32_t w, int32_t h) { smooth2x2(p, w, h, table.data()); },
         [&](uint8_t* p, int32_t w, int32_t h) { plain::smooth2x2(p, w, h, table.data()); }},
        {"interpolateLattice", interpolateLattice, plain::interpolateLattice},
        {"whitenAboveMean", whitenAboveMean, plain::whitenAboveMean},
        {"suppressSpikes", [](uint8_t* p, int32_t w, int32_t h) { EXPECT_EQ(suppressSpikes(p, w, h), 1); },
         [](uint8_t* p, int32_t w, int32_t h) { plain::suppressSpikes(p, w, h); }},
    };
    for (const Twins& pair : twins) {
        expectTwinsAgree(pair, rng);
    }
}

// Every level count, accepted or not, on every level and on the sizes.
TEST(PixelOpsDifferential, ReduceLevelsMatchesForEveryCount)
{
    std::mt19937 rng(52);
    // The range covers the accepted counts 1 to 128 and goes past both ends, so the twins must
    // also agree on which counts leave the image alone.
    for (int32_t levels = -1; levels <= 257; ++levels) {
        Raster image = levelRamp();
        Raster expected = image;
        plain::reduceLevels(expected.data(), 16, 16, levels);
        reduceLevels(image.data(), 16, 16, levels);
        ASSERT_EQ(image, expected) << "levels " << levels;
    }
    // These counts give divisors of 256, 128, 85, 16, 2 and 2: both extremes, powers of two and
    // one divisor that is not.
    for (const int32_t levels : {1, 2, 3, 16, 100, 128}) {
        expectTwinsAgree({"reduceLevels", [levels](uint8_t* p, int32_t w, int32_t h) { reduceLevels(p, w, h, levels); },
                          [levels](uint8_t* p, int32_t w, int32_t h) { plain::reduceLevels(p, w, h, levels); }},
                         rng);
    }
}

// The vector loop starts at a 32-byte boundary: every offset from one, on
// rasters shorter than a vector, around its width and the frame.
TEST(PixelOpsDifferential, ReduceLevelsMatchesAtEveryAlignment)
{
    std::mt19937 rng(53);
    for (const Size size : {Size{1, 1}, Size{31, 1}, Size{33, 2}, Size{65, 3}, Size{256, 360}}) {
        const Raster original = differential::paint(size.width, size.height, Content::Noise, rng);
        for (const int32_t levels : {2, 16, 100}) {
            // The expected -1 means that no difference was found. The callbacks receive only a
            // pointer, which lets the helper choose where the raster starts, while size and count
            // come from the captures.
            EXPECT_EQ(differential::firstMisalignedDifference(
                          original, [&](uint8_t* p) { reduceLevels(p, size.width, size.height, levels); },
                          [&](uint8_t* p) { plain::reduceLevels(p, size.width, size.height, levels); }),
                      -1)
                << differential::describe(size.width, size.height, Content::Noise) << " levels " << levels;
        }
    }
}

TEST(PixelOpsDifferential, EmptyAndNullRastersAreLeftAlone)
{
    Raster image = {1, 2, 3, 4};
    // For -2 x -2 the product is 4, the true length of the buffer, so a check on the pixel count
    // alone would let it through. Each side has to be tested by itself.
    for (const Size size : {Size{0, 4}, Size{4, 0}, Size{-2, -2}, Size{-1, 3}}) {
        invertImage(image.data(), size.width, size.height);
        smooth2x2(image.data(), size.width, size.height, nullptr);
        interpolateLattice(image.data(), size.width, size.height);
        whitenAboveMean(image.data(), size.width, size.height);
        // 16 is an accepted count and would turn all four pixels into 0, so only the size can be
        // what keeps them unchanged.
        reduceLevels(image.data(), size.width, size.height, 16);
        // An empty raster still returns 1; the 0 is for a null pointer, as the last check shows.
        EXPECT_EQ(suppressSpikes(image.data(), size.width, size.height), 1);
    }
    EXPECT_EQ(image, (Raster{1, 2, 3, 4}));
    invertImage(nullptr, 4, 4);
    EXPECT_EQ(suppressSpikes(nullptr, 4, 4), 0);
}

}  // namespace
}  // namespace ravkacap
