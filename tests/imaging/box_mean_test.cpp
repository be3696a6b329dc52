/*
 * Checks the in-place filters boxMean and mean3x3, and the arithmetic that divides a window sum by
 * its pixel count. Expected images come from directBoxMean, which sums each clipped window
 * literally, from the plain filters, or from values worked out by hand. Because the filters
 * overwrite their input, the tests keep the original and filter a copy. The allocation tests steer
 * a shared failure counter, which their fixture clears afterwards. The last tests skip images and
 * run the division forms over whole ranges of sums, as one wrong reciprocal could hide behind
 * lucky content.
 */
#include "imaging/box_mean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "common/failing_new.h"
#include "common/random_raster.h"
#include "imaging/differential_content.h"
#include "imaging/plain_box_mean.h"
#include "imaging/window_mean.h"

namespace ravkacap {
namespace {

using Raster = std::vector<uint8_t>;

// The definition: truncated mean over the window clipped to the image.
Raster directBoxMean(const Raster& image, int32_t width, int32_t height, int32_t radius)
{
    // The result goes to a separate raster, because later windows still need the unfiltered
    // pixels.
    Raster out(image.size());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            int64_t sum = 0;
            int64_t count = 0;
            // The bounds are computed in 64 bits, so y + radius cannot overflow for a radius near
            // INT32_MAX.
            for (int64_t wy = std::max<int64_t>(0, int64_t{y} - radius);
                 wy <= std::min<int64_t>(height - 1, int64_t{y} + radius); ++wy) {
                for (int64_t wx = std::max<int64_t>(0, int64_t{x} - radius);
                     wx <= std::min<int64_t>(width - 1, int64_t{x} + radius); ++wx) {
                    sum += image[wy * width + wx];
                    ++count;
                }
            }
            // The window always holds its own pixel when the radius is not negative, so count is
            // at least 1.
            out[y * width + x] = static_cast<uint8_t>(sum / count);
        }
    }
    return out;
}

// The failure setting outlives a test. TearDown also runs after a fatal assertion, so an armed
// failure cannot reach the next test; 0 means that no allocation fails.
class BoxMeanAllocation : public testing::Test {
protected:
    void TearDown() override { test::failAllocationAt(0); }
};

TEST(BoxMean, MatchesTheDirectSumOverTheClippedWindow)
{
    std::mt19937 generator(2024);
    std::uniform_int_distribution<int32_t> side(1, 40);
    // Radii reach past the largest side of 40, so some windows cover the whole image.
    std::uniform_int_distribution<int32_t> radiusPick(0, 45);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t width = side(generator);
        const int32_t height = side(generator);
        const int32_t radius = radiusPick(generator);
        const Raster original = randomRaster(width, height, static_cast<uint32_t>(trial));
        Raster image = original;
        boxMean(image.data(), width, height, radius);
        ASSERT_EQ(image, directBoxMean(original, width, height, radius))
            << width << "x" << height << " radius " << radius;
    }
}

TEST(BoxMean, FullSizeFrameAtTheRadiiInUse)
{
    const int32_t width = 256;
    const int32_t height = 360;
    // Away from the borders these radii give windows of 9 x 9 = 81 and 41 x 41 = 1681 pixels.
    for (int32_t radius : {4, 20}) {
        const Raster original = randomRaster(width, height, static_cast<uint32_t>(radius));
        Raster image = original;
        boxMean(image.data(), width, height, radius);
        EXPECT_EQ(image, directBoxMean(original, width, height, radius)) << "radius " << radius;
    }
}

// With radius 0 each window is one pixel, and its sum divided by 1 is the pixel itself.
TEST(BoxMean, RadiusZeroLeavesTheImageUnchanged)
{
    const Raster original = randomRaster(17, 11, 1);
    Raster image = original;
    boxMean(image.data(), 17, 11, 0);
    EXPECT_EQ(image, original);
}

TEST(BoxMean, UniformImagesStayUniform)
{
    // The sum is an exact multiple of the count here, which is where a reciprocal slightly too
    // small shows: 255 x 49 / 49 would truncate to 254.
    for (int level : {0, 1, 128, 254, 255}) {
        for (int32_t radius : {1, 3, 20, 100}) {
            Raster image(23 * 19, static_cast<uint8_t>(level));
            boxMean(image.data(), 23, 19, radius);
            EXPECT_EQ(image, Raster(23 * 19, static_cast<uint8_t>(level))) << "level " << level << " radius " << radius;
        }
    }
}

TEST(BoxMean, RadiusCoveringTheImageGivesTheGlobalMean)
{
    const int32_t width = 9;
    const int32_t height = 7;
    const Raster original = randomRaster(width, height, 3);
    int64_t sum = 0;
    for (uint8_t pixel : original) {
        sum += pixel;
    }
    const auto mean = static_cast<uint8_t>(sum / (width * height));
    // Radius 9 already reaches all of the 9 x 7 image from any pixel. The huge radii must give the
    // same mean, which fails if x + radius overflows before it is clipped.
    for (int32_t radius : {9, 50, 1 << 20, INT32_MAX}) {
        Raster image = original;
        boxMean(image.data(), width, height, radius);
        EXPECT_EQ(image, Raster(original.size(), mean)) << "radius " << radius;
    }
}

// One level-36 (or 35) pixel in the corner: corner, edge and inner windows
// divide by 4, 6 and 9.
TEST(BoxMean, RadiusOneDividesByTheClippedWindowSize)
{
    // 36 divides evenly by all three counts. 35 does not: 8.75, 5.83 and 3.89 must become 8, 5 and
    // 3, so a filter that rounds would fail.
    for (auto [level, corner, edge, inner] : {std::array{36, 9, 6, 4}, std::array{35, 8, 5, 3}}) {
        Raster image(5 * 5, 0);
        image[0] = static_cast<uint8_t>(level);
        boxMean(image.data(), 5, 5, 1);
        EXPECT_EQ(image[0], corner);
        EXPECT_EQ(image[1], edge);
        EXPECT_EQ(image[5], edge);
        EXPECT_EQ(image[6], inner);
        // Two columns from the bright pixel, the radius-1 window no longer includes it.
        EXPECT_EQ(image[2], 0);
    }
}

TEST(BoxMean, RowsAndColumnsOfOnePixel)
{
    // The end windows hold two pixels and the inner ones three: (0 + 30) / 2 = 15, (0 + 30 + 60) /
    // 3 = 30, (60 + 90) / 2 = 75.
    Raster row = {0, 30, 60, 90};
    boxMean(row.data(), 4, 1, 1);
    EXPECT_EQ(row, (Raster{15, 30, 60, 75}));

    Raster column = {0, 30, 60, 90};
    boxMean(column.data(), 1, 4, 1);
    EXPECT_EQ(column, (Raster{15, 30, 60, 75}));
}

TEST(BoxMean, TallerThan1024Rows)
{
    const int32_t width = 3;
    const int32_t height = 1500;
    const Raster original = randomRaster(width, height, 8);
    Raster image = original;
    // Radius 2 keeps the window at five rows at most, so it has to slide through all 1500 rows
    // instead of covering them at once.
    boxMean(image.data(), width, height, 2);
    EXPECT_EQ(image, directBoxMean(original, width, height, 2));
}

TEST(BoxMean, RejectedArgumentsWriteNothing)
{
    const Raster original = randomRaster(6, 6, 4);
    Raster image = original;
    boxMean(image.data(), 6, 6, -1);
    boxMean(image.data(), 0, 6, 1);
    boxMean(image.data(), 6, 0, 1);
    // -6 x -6 is 36, the true pixel count, so a check of the product alone would let this call
    // through.
    boxMean(image.data(), -6, -6, 1);
    boxMean(nullptr, 6, 6, 1);
    EXPECT_EQ(image, original);
}

TEST_F(BoxMeanAllocation, BoxMeanLeavesTheImageUnchangedWithoutWorkingStorage)
{
    const Raster original = randomRaster(12, 10, 6);
    Raster image = original;
    // The first run fails nothing and only counts the allocations. The loop then fails each of
    // them in turn, so every point where storage can run out is tried.
    test::failAllocationAt(0);
    boxMean(image.data(), 12, 10, 2);
    const int64_t allocations = test::allocationCount();
    ASSERT_GT(allocations, 0);
    for (int failing = 1; failing <= allocations; ++failing) {
        // The image is restored before the failure is armed, so the copy cannot use up the
        // allocation that is meant to fail inside boxMean.
        image = original;
        test::failAllocationAt(failing);
        boxMean(image.data(), 12, 10, 2);
        EXPECT_EQ(image, original) << "allocation " << failing << " failed";
    }
}

TEST(Mean3x3, MatchesBoxMeanWhereItDividesExactly)
{
    // Where no multiply-and-shift is used (edges, column 1), the values are
    // the radius-1 box mean.
    for (auto [width, height] : {std::pair{3, 1}, std::pair{7, 1}, std::pair{5, 2}, std::pair{11, 9}, std::pair{3, 6},
                                 std::pair{1024, 3}, std::pair{2, 1}, std::pair{2, 5}}) {
        const Raster original = randomRaster(width, height, static_cast<uint32_t>(width * 31 + height));
        const Raster expected = directBoxMean(original, width, height, 1);
        Raster image = original;
        mean3x3(image.data(), width, height);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // Multiply-and-shift applies to inner rows from column 2 to width - 2. In an 11 x
                // 9 image that is rows 1 to 7 and columns 2 to 9, so column 1 divides exactly
                // although its window has all nine pixels. At width 3 no column qualifies.
                const bool shifted = y >= 1 && y <= height - 2 && x >= 2 && x <= width - 2;
                if (!shifted) {
                    ASSERT_EQ(image[y * width + x], expected[y * width + x])
                        << width << "x" << height << " at " << x << "," << y;
                }
            }
        }
    }
}

// Interior pixels: (sum * 113 + 512) >> 10 of the nine neighbours.
TEST(Mean3x3, InteriorUsesTheMultiplier113)
{
    const int32_t width = 10;
    const int32_t height = 8;
    const Raster original = randomRaster(width, height, 99);
    Raster image = original;
    mean3x3(image.data(), width, height);
    for (int32_t y = 1; y <= height - 2; ++y) {
        for (int32_t x = 2; x <= width - 2; ++x) {
            uint32_t sum = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    // The neighbours are read from the original, since image already holds
                    // filtered values.
                    sum += original[(y + dy) * width + x + dx];
                }
            }
            // 113 / 1024 is a little below 1 / 9, and adding 512 rounds to the nearest level
            // instead of truncating.
            EXPECT_EQ(image[y * width + x], (sum * 113 + 512) >> 10) << x << "," << y;
        }
    }
}

TEST(Mean3x3, UniformImagesRunLowInsideWhenBright)
{
    struct Case {
        uint8_t level;
        uint8_t inside;
    };
    // Level 255 sums to 2295, and (2295 x 113 + 512) >> 10 is 253. Level 100 gives 99, while at
    // level 10 the rounding makes up for the small multiplier.
    for (Case c : {Case{255, 253}, Case{100, 99}, Case{10, 10}, Case{0, 0}}) {
        const int32_t width = 6;
        const int32_t height = 5;
        Raster image(width * height, c.level);
        mean3x3(image.data(), width, height);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const bool inside = y >= 1 && y <= height - 2 && x >= 2 && x <= width - 2;
                EXPECT_EQ(image[y * width + x], inside ? c.inside : c.level)
                    << "level " << int{c.level} << " at " << x << "," << y;
            }
        }
    }
}

TEST(Mean3x3, SingleRowAndCorners)
{
    // A single row has no inner rows, so all its means divide exactly: the ends are (0 + 30) / 2 =
    // 15 and (90 + 120) / 2 = 105.
    Raster row = {0, 30, 60, 90, 120};
    mean3x3(row.data(), 5, 1);
    EXPECT_EQ(row, (Raster{15, 30, 60, 90, 105}));

    Raster image = {10, 21, 0, 7, 30, 40, 0, 9, 0, 0, 0, 0, 0, 0, 50, 61};
    mean3x3(image.data(), 4, 4);
    // The corner sums 101, 16 and 111 give 25, 4 and 27. As 111 / 4 is 27.75, corners truncate,
    // unlike the rounded interior.
    EXPECT_EQ(image[0], (10 + 21 + 30 + 40) / 4);
    EXPECT_EQ(image[3], (0 + 7 + 0 + 9) / 4);
    EXPECT_EQ(image[15], (0 + 0 + 50 + 61) / 4);
}

TEST(Mean3x3, WidthsOutsideItsStorageWriteNothing)
{
    for (int32_t width : {0, 1, MEAN3X3_MAX_WIDTH + 1, -3}) {
        const int32_t height = 3;
        // Widths 0 and -3 still get three pixels, so that a stray write would have something to
        // change.
        const int32_t pixels = std::max(width, 1) * height;
        const Raster original = randomRaster(pixels, 1, 5);
        Raster image = original;
        mean3x3(image.data(), width, height);
        EXPECT_EQ(image, original) << "width " << width;
    }
    Raster image = randomRaster(4, 4, 1);
    const Raster original = image;
    mean3x3(image.data(), 4, 0);
    mean3x3(nullptr, 4, 4);
    EXPECT_EQ(image, original);
}

TEST_F(BoxMeanAllocation, Mean3x3AllocatesNothing)
{
    Raster image = randomRaster(256, 360, 12);
    // Setting the failure point also restarts the count, so it comes after the raster has made its
    // own allocation.
    test::failAllocationAt(0);
    mean3x3(image.data(), 256, 360);
    EXPECT_EQ(test::allocationCount(), 0);
}

TEST(Mean3x3, TallerThan1024Rows)
{
    const int32_t width = 4;
    const int32_t height = 1300;
    Raster image(width * height, 90);
    mean3x3(image.data(), width, height);
    // The last row is an edge and keeps 90 exactly. Row 700 is inside and comes out as 89. At
    // width 4, column 2 is the only one that takes the shifted form.
    EXPECT_EQ(image[1299 * width + 2], 90);
    EXPECT_EQ(image[700 * width + 2], (810 * 113 + 512) >> 10);
}

// The differential tests: the library's filters against the plain ones on
// every kind of content and the sizes where vector loops have remainders.

using differential::Content;
using differential::CONTENTS;
using differential::paint;

// Names the failing case. The text streamed into an assertion is built only when it fails, so the
// long sweeps do not pay for it.
std::string where(int32_t width, int32_t height, int32_t radius, Content content)
{
    return differential::describe(width, height, content) + " radius " + std::to_string(radius);
}

struct Size {
    int32_t width, height;
};

// Rows and columns of one pixel, widths around the vector widths and 64,
// the frame, and rasters tall enough to leave the window in the middle.
constexpr Size BOX_SIZES[] = {{1, 1},   {1, 2},    {2, 1},    {1, 77},   {77, 1},   {1, 1100},  {1100, 1},
                              {3, 3},   {5, 31},   {31, 5},   {7, 33},   {33, 7},   {63, 65},   {65, 63},
                              {127, 9}, {129, 40}, {17, 257}, {255, 13}, {257, 30}, {256, 360}, {1030, 5}};

TEST(BoxMeanDifferential, MatchesThePlainFilterOnEveryContentAndSize)
{
    // One generator supplies both radii and content, so adding or moving a size changes the random
    // input of those after it.
    std::mt19937 rng(41);
    for (const Size size : BOX_SIZES) {
        const int32_t larger = std::max(size.width, size.height);
        const int32_t drawn = std::uniform_int_distribution<int32_t>(2, 30)(rng);
        // Width - 1 is the smallest radius at which the first column's window reaches the last
        // column: 4 for a width of 5. From the larger side on, every window covers the whole
        // image.
        for (const int32_t radius :
             {0, 1, 2, 4, 20, drawn, size.width - 1, size.height, larger, larger + 1, INT32_MAX}) {
            if (radius < 0) {
                continue;
            }
            for (const Content content : CONTENTS) {
                const Raster original = paint(size.width, size.height, content, rng);
                Raster expected = original;
                plain::boxMean(expected.data(), size.width, size.height, radius);
                // Both filters work in place, so each needs its own copy of the same input.
                Raster image = original;
                boxMean(image.data(), size.width, size.height, radius);
                ASSERT_EQ(image, expected) << where(size.width, size.height, radius, content);
            }
        }
    }
}

// The windows where the division changes form: up to 16384 pixels the single
// precision reciprocal, up to 21845 the centred one, then double precision;
// bright content gives the largest sums each form must divide exactly.
TEST(BoxMeanDifferential, MatchesThePlainFilterWhereTheDivisionChangesForm)
{
    std::mt19937 rng(42);
    struct Case {
        Size size;
        int32_t radius;
    };
    // Radius 63 gives windows up to 127 x 127 = 16129 pixels and 64 up to 129 x 129 = 16641.
    // Radius 73 gives 147 x 147 = 21609 and 74 gives 149 x 149 = 22201. The 40000 x 1 row starts
    // with 20001 pixels and passes 21845 on its way, so the form has to change within one row.
    const Case cases[] = {
        {{300, 140}, 63}, {{300, 140}, 64},  {{131, 131}, 64},   {{400, 200}, 73},   {{400, 200}, 74},
        {{200, 400}, 74}, {{250, 250}, 100}, {{16390, 3}, 8200}, {{3, 16390}, 8200}, {{40000, 1}, 20000},
    };
    for (const Case& c : cases) {
        for (const Content content : {Content::White, Content::Bright, Content::Noise, Content::Blocks}) {
            const Raster original = paint(c.size.width, c.size.height, content, rng);
            Raster expected = original;
            plain::boxMean(expected.data(), c.size.width, c.size.height, c.radius);
            Raster image = original;
            boxMean(image.data(), c.size.width, c.size.height, c.radius);
            ASSERT_EQ(image, expected) << where(c.size.width, c.size.height, c.radius, content);
        }
    }
}

TEST(BoxMeanDifferential, MatchesThePlainFilterOnRandomSizes)
{
    std::mt19937 rng(43);
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t width = std::uniform_int_distribution<int32_t>(1, 300)(rng);
        const int32_t height = std::uniform_int_distribution<int32_t>(1, 120)(rng);
        // With heights up to 120, windows hold at most 141 x 120 = 16920 pixels, so these trials
        // stay mostly in the single-precision form.
        const int32_t radius = std::uniform_int_distribution<int32_t>(0, 70)(rng);
        // Taking the contents in turn, not at random, gives every kind its share of the 300
        // trials.
        const Content content = CONTENTS[trial % std::size(CONTENTS)];
        const Raster original = paint(width, height, content, rng);
        Raster expected = original;
        plain::boxMean(expected.data(), width, height, radius);
        Raster image = original;
        boxMean(image.data(), width, height, radius);
        ASSERT_EQ(image, expected) << where(width, height, radius, content);
    }
}

TEST(Mean3x3Differential, MatchesThePlainFilterOnEveryContentAndSize)
{
    std::mt19937 rng(44);
    // Width 4 is the first with a multiply-and-shift column and height 3 the first with an inner
    // row, so the lists cover both sides of these limits.
    const int32_t widths[] = {1,  2,  3,  4,   5,   7,   15,  16,  17,   31,   33,
                              63, 64, 65, 127, 129, 255, 256, 257, 1023, 1024, 1025};
    const int32_t heights[] = {1, 2, 3, 4, 5, 9, 64, 97, 1030};
    for (const int32_t width : widths) {
        for (const int32_t height : heights) {
            // This only drops the three widths above 1000 at height 1030, which would take most of
            // the run time.
            if (static_cast<int64_t>(width) * height > 300000) {
                continue;
            }
            for (const Content content : CONTENTS) {
                const Raster original = paint(width, height, content, rng);
                Raster expected = original;
                plain::mean3x3(expected.data(), width, height);
                Raster image = original;
                mean3x3(image.data(), width, height);
                ASSERT_EQ(image, expected) << where(width, height, 1, content);
            }
        }
    }
    const Raster frame = paint(256, 360, Content::Noise, rng);
    Raster expected = frame;
    plain::mean3x3(expected.data(), 256, 360);
    Raster image = frame;
    mean3x3(image.data(), 256, 360);
    EXPECT_EQ(image, expected);
}

// The means along the inner rows are stored from a 32-byte boundary on:
// every offset from one, on widths that keep it (multiples of 32) and that
// move it from row to row.
TEST(Mean3x3Differential, MatchesThePlainFilterAtEveryAlignment)
{
    std::mt19937 rng(46);
    // At width 40 each row starts 8 bytes further from a 32-byte boundary than the row before.
    // Width 3 has no column in the shifted form at all.
    for (const Size size : {Size{256, 360}, Size{64, 5}, Size{40, 9}, Size{3, 4}}) {
        const Raster original = paint(size.width, size.height, Content::Noise, rng);
        // A result of -1 means that the two filters agreed at every offset tried.
        EXPECT_EQ(differential::firstMisalignedDifference(
                      original, [&](uint8_t* p) { mean3x3(p, size.width, size.height); },
                      [&](uint8_t* p) { plain::mean3x3(p, size.width, size.height); }),
                  -1)
            << where(size.width, size.height, 1, Content::Noise);
    }
}

// Every sum a window can have, for every row and column count of the radii
// in use (up to 41 x 41), through each form of the division.
TEST(WindowMean, EveryFormDividesEverySumExactlyForTheRadiiInUse)
{
    for (int32_t rows = 1; rows <= 41; ++rows) {
        // The reciprocal of the window is built from one factor for the rows and one for the
        // columns, so it carries the rounding of both; this is why all shapes are tried and not
        // just all pixel counts.
        const double rowsReciprocal = 1.0 / rows;
        for (int32_t columns = 1; columns <= 41; ++columns) {
            const int32_t pixels = rows * columns;
            const double reciprocal = windowReciprocal(rowsReciprocal, 1.0 / columns);
            const float single = windowReciprocalFloat(rowsReciprocal, 1.0 / columns);
            const float offset = windowOffset(pixels);
            // Errors are counted and asserted once for each shape, because an assertion for each
            // of the roughly 189 million sums would be far too slow.
            int32_t wrong = 0;
            for (int32_t sum = 0; sum <= 255 * pixels; ++sum) {
                const auto exact = static_cast<uint8_t>(sum / pixels);
                wrong += windowMean(sum, reciprocal) != exact;
                wrong += windowMeanFloat(sum, single) != exact;
                wrong += windowMeanCentred(sum, offset, single) != exact;
            }
            ASSERT_EQ(wrong, 0) << rows << " x " << columns;
        }
    }
}

// Up to each form's limit the sums next to every multiple of the count
// (where a low product would truncate wrongly), for all row and column
// counts that give such windows, and a few whole ranges at the limits.
TEST(WindowMean, EachFormDividesExactlyUpToItsLimit)
{
    // Returns how many sums near a multiple of the pixel count come out wrong. Form 0 is single
    // precision, 1 the centred one and 2 double precision.
    auto checkBoundaries = [](int32_t rows, int32_t columns, int form) {
        const int32_t pixels = rows * columns;
        const double reciprocal = windowReciprocal(1.0 / rows, 1.0 / columns);
        const float single = windowReciprocalFloat(1.0 / rows, 1.0 / columns);
        const float offset = form == 1 ? windowOffset(pixels) : 0.0f;
        int32_t wrong = 0;
        for (int64_t quotient = 0; quotient <= 255; ++quotient) {
            // For 9 pixels and quotient 4 these are the sums 35, 36, 37 and 44, which must give 3,
            // 4, 4 and 4: the last sum of the level below, then the first two and the last of this
            // one.
            for (const int64_t remainder : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{pixels} - 1}) {
                // This needs 64 bits: for the largest windows, 255 x pixels is just below 2^31,
                // and adding a remainder would overflow. Sums that no window can have are skipped
                // before the cast back.
                const int64_t wide = quotient * pixels + remainder;
                if (wide < 0 || wide > int64_t{255} * pixels) {
                    continue;
                }
                const auto sum = static_cast<int32_t>(wide);
                const uint8_t got = form == 0   ? windowMeanFloat(sum, single)
                                    : form == 1 ? windowMeanCentred(sum, offset, single)
                                                : windowMean(sum, reciprocal);
                wrong += got != sum / pixels;
            }
        }
        return wrong;
    };
    for (int32_t rows = 1; rows <= 147; ++rows) {
        for (int32_t columns = 1; columns <= 147 && rows * columns <= WINDOW_MEAN_CENTRED_PIXELS; ++columns) {
            // Small windows go through both forms, so the centred one is proven over its full
            // range and not only above the single-precision limit.
            if (rows * columns <= WINDOW_MEAN_FLOAT_PIXELS) {
                ASSERT_EQ(checkBoundaries(rows, columns, 0), 0) << rows << " x " << columns << " single";
            }
            ASSERT_EQ(checkBoundaries(rows, columns, 1), 0) << rows << " x " << columns << " centred";
        }
    }
    std::mt19937 rng(45);
    for (int trial = 0; trial < 20000; ++trial) {
        // Any window the caller may pass: 255 x its pixel count below 2^31.
        const int32_t rows = std::uniform_int_distribution<int32_t>(1, 8421504)(rng);
        // The upper bound keeps rows x columns within 8421504, and 255 x 8421504 = 2147483520
        // still fits an int32_t. Above half that many rows, only one column is left.
        const int32_t columns = std::uniform_int_distribution<int32_t>(1, 8421504 / rows)(rng);
        ASSERT_EQ(checkBoundaries(rows, columns, 2), 0) << rows << " x " << columns << " double";
    }
    // 128 x 128 and 1 x 16384 sit exactly on the first limit, 5 x 4369 and 1 x 21845 on the
    // second. 148 x 148 = 21904 is the first square beyond it.
    for (const auto [rows, columns, form] :
         {std::array{128, 128, 0}, std::array{1, 16384, 0}, std::array{147, 147, 1}, std::array{5, 4369, 1},
          std::array{1, 21845, 1}, std::array{148, 148, 2}}) {
        const int32_t pixels = rows * columns;
        const double reciprocal = windowReciprocal(1.0 / rows, 1.0 / columns);
        const float single = windowReciprocalFloat(1.0 / rows, 1.0 / columns);
        const float offset = form == 1 ? windowOffset(pixels) : 0.0f;
        int32_t wrong = 0;
        // Here every sum is tried, not only those next to a multiple, which backs up the sampling
        // in checkBoundaries.
        for (int32_t sum = 0; sum <= 255 * pixels; ++sum) {
            const uint8_t got = form == 0   ? windowMeanFloat(sum, single)
                                : form == 1 ? windowMeanCentred(sum, offset, single)
                                            : windowMean(sum, reciprocal);
            wrong += got != sum / pixels;
        }
        ASSERT_EQ(wrong, 0) << rows << " x " << columns << " form " << form;
    }
}

}  // namespace
}  // namespace ravkacap
