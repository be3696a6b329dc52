#include "imaging/box_mean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "common/allocation.h"
#include "common/random_raster.h"

namespace ravkacap {
namespace {

using Raster = std::vector<uint8_t>;

// The definition: truncated mean over the window clipped to the image.
Raster directBoxMean(const Raster& image, int32_t width, int32_t height, int32_t radius)
{
    Raster out(image.size());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            int64_t sum = 0;
            int64_t count = 0;
            for (int64_t wy = std::max<int64_t>(0, int64_t{y} - radius);
                 wy <= std::min<int64_t>(height - 1, int64_t{y} + radius); ++wy) {
                for (int64_t wx = std::max<int64_t>(0, int64_t{x} - radius);
                     wx <= std::min<int64_t>(width - 1, int64_t{x} + radius); ++wx) {
                    sum += image[wy * width + wx];
                    ++count;
                }
            }
            out[y * width + x] = static_cast<uint8_t>(sum / count);
        }
    }
    return out;
}

class BoxMeanAllocation : public testing::Test {
protected:
    void TearDown() override { failAllocationAt(0); }
};

TEST(BoxMean, MatchesTheDirectSumOverTheClippedWindow)
{
    std::mt19937 generator(2024);
    std::uniform_int_distribution<int32_t> side(1, 40);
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
    for (int32_t radius : {4, 20}) {
        const Raster original = randomRaster(width, height, static_cast<uint32_t>(radius));
        Raster image = original;
        boxMean(image.data(), width, height, radius);
        EXPECT_EQ(image, directBoxMean(original, width, height, radius)) << "radius " << radius;
    }
}

TEST(BoxMean, RadiusZeroLeavesTheImageUnchanged)
{
    const Raster original = randomRaster(17, 11, 1);
    Raster image = original;
    boxMean(image.data(), 17, 11, 0);
    EXPECT_EQ(image, original);
}

TEST(BoxMean, UniformImagesStayUniform)
{
    for (int level : {0, 1, 128, 254, 255}) {
        for (int32_t radius : {1, 3, 20, 100}) {
            Raster image(23 * 19, static_cast<uint8_t>(level));
            boxMean(image.data(), 23, 19, radius);
            EXPECT_EQ(image, Raster(23 * 19, static_cast<uint8_t>(level)))
                << "level " << level << " radius " << radius;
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
    for (auto [level, corner, edge, inner] : {std::array{36, 9, 6, 4}, std::array{35, 8, 5, 3}}) {
        Raster image(5 * 5, 0);
        image[0] = static_cast<uint8_t>(level);
        boxMean(image.data(), 5, 5, 1);
        EXPECT_EQ(image[0], corner);
        EXPECT_EQ(image[1], edge);
        EXPECT_EQ(image[5], edge);
        EXPECT_EQ(image[6], inner);
        EXPECT_EQ(image[2], 0);
    }
}

TEST(BoxMean, RowsAndColumnsOfOnePixel)
{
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
    boxMean(image.data(), -6, -6, 1);
    boxMean(nullptr, 6, 6, 1);
    EXPECT_EQ(image, original);
}

TEST_F(BoxMeanAllocation, BoxMeanLeavesTheImageUnchangedWithoutWorkingStorage)
{
    const Raster original = randomRaster(12, 10, 6);
    Raster image = original;
    failAllocationAt(0);
    boxMean(image.data(), 12, 10, 2);
    const int64_t allocations = allocationCount();
    ASSERT_GT(allocations, 0);
    for (int failing = 1; failing <= allocations; ++failing) {
        image = original;
        failAllocationAt(failing);
        boxMean(image.data(), 12, 10, 2);
        EXPECT_EQ(image, original) << "allocation " << failing << " failed";
    }
}

TEST(Mean3x3, MatchesBoxMeanWhereItDividesExactly)
{
    // Where no multiply-and-shift is used (edges, column 1), the values are
    // the radius-1 box mean.
    for (auto [width, height] : {std::pair{3, 1}, std::pair{7, 1}, std::pair{5, 2}, std::pair{11, 9},
                                 std::pair{3, 6}, std::pair{1024, 3}, std::pair{2, 1}, std::pair{2, 5}}) {
        const Raster original = randomRaster(width, height, static_cast<uint32_t>(width * 31 + height));
        const Raster expected = directBoxMean(original, width, height, 1);
        Raster image = original;
        mean3x3(image.data(), width, height);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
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
                    sum += original[(y + dy) * width + x + dx];
                }
            }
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
    Raster row = {0, 30, 60, 90, 120};
    mean3x3(row.data(), 5, 1);
    EXPECT_EQ(row, (Raster{15, 30, 60, 90, 105}));

    Raster image = {10, 21, 0, 7,
                    30, 40, 0, 9,
                    0, 0, 0, 0,
                    0, 0, 50, 61};
    mean3x3(image.data(), 4, 4);
    EXPECT_EQ(image[0], (10 + 21 + 30 + 40) / 4);
    EXPECT_EQ(image[3], (0 + 7 + 0 + 9) / 4);
    EXPECT_EQ(image[15], (0 + 0 + 50 + 61) / 4);
}

TEST(Mean3x3, WidthsOutsideItsStorageWriteNothing)
{
    for (int32_t width : {0, 1, MEAN3X3_MAX_WIDTH + 1, -3}) {
        const int32_t height = 3;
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
    failAllocationAt(0);
    mean3x3(image.data(), 256, 360);
    EXPECT_EQ(allocationCount(), 0);
}

TEST(Mean3x3, TallerThan1024Rows)
{
    const int32_t width = 4;
    const int32_t height = 1300;
    Raster image(width * height, 90);
    mean3x3(image.data(), width, height);
    EXPECT_EQ(image[1299 * width + 2], 90);
    EXPECT_EQ(image[700 * width + 2], (810 * 113 + 512) >> 10);
}

}  // namespace
}  // namespace ravkacap
