/*
 * Pins down the three pixel measures that the detector is built on: inversion, binarising by the
 * mean, and block contrast. The first two change the raster in place. The third reads it and
 * returns 1 with two results, or 0 with both left as they were. Small rasters give values that can
 * be worked out by hand, and block frames give known averages at full size.
 */
#include "capture/frame_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "capture/detector_frames.h"

namespace ravkacap::testing {
namespace {

TEST(InvertFrame, ComplementsAndRestores)
{
    std::vector<uint8_t> raster = {0, 200, 255, 1, 128, 77};
    const auto original = raster;
    // Each pixel becomes 255 minus its value, so 200 turns into 55 and a second call restores it.
    // A zero or negative width or a null raster does nothing.
    invertFrame(raster.data(), 3, 2);
    EXPECT_EQ(raster, (std::vector<uint8_t>{255, 55, 0, 254, 127, 178}));
    invertFrame(raster.data(), 3, 2);
    EXPECT_EQ(raster, original);
    invertFrame(raster.data(), 0, 2);
    invertFrame(raster.data(), -3, 2);
    invertFrame(nullptr, 3, 2);
    EXPECT_EQ(raster, original);
}

TEST(BinarizeByMean, ThresholdsAtMeanMinusTwelve)
{
    // The offset is added as an unsigned number, so 100 plus this wraps round to 88. A mean below
    // 12 instead ends near the top of the range, where no pixel can exceed it.
    const uint32_t offset = static_cast<uint32_t>(-12);
    struct Case {
        std::vector<uint8_t> pixels;
        // Darkness is 255 minus the shifted mean, or 267 minus the mean here. The mean is rounded
        // down: 11, 11, 12, 12 average 11.5, count as 11 and give 256.
        int32_t darkness;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        // Mean 100: threshold 88; 88 itself becomes 0.
        {{88, 89, 111, 112}, 167, {0, 255, 255, 255}},
        {{60, 88, 140, 112}, 167, {0, 0, 255, 255}},
        // Mean 5: the threshold wraps and every pixel becomes 0.
        {{5, 5, 5, 5}, 262, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, 267, {0, 0, 0, 0}},
        {{11, 11, 12, 12}, 256, {0, 0, 0, 0}},
        {{200, 200, 200, 200}, 67, {255, 255, 255, 255}},
        {{255, 255, 255, 255}, 12, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        auto raster = c.pixels;
        int32_t darkness = -1;
        binarizeByMean(raster.data(), 2, 2, offset, &darkness);
        EXPECT_EQ(darkness, c.darkness);
        EXPECT_EQ(raster, c.expected) << "darkness " << c.darkness;
    }
}

TEST(BinarizeByMean, LeavesBadArgumentsAlone)
{
    std::vector<uint8_t> raster = {10, 200};
    int32_t darkness = -1;
    binarizeByMean(raster.data(), 0, 2, static_cast<uint32_t>(-12), &darkness);
    binarizeByMean(raster.data(), 2, 0, static_cast<uint32_t>(-12), &darkness);
    // Without a place for the darkness the raster is not binarised either.
    binarizeByMean(raster.data(), 2, 1, static_cast<uint32_t>(-12), nullptr);
    binarizeByMean(nullptr, 2, 1, static_cast<uint32_t>(-12), &darkness);
    EXPECT_EQ(darkness, -1);
    EXPECT_EQ(raster, (std::vector<uint8_t>{10, 200}));
}

TEST(BlockContrast, VarianceOfABinaryBlockDependsOnItsWhiteCount)
{
    // Exceeds 10000 exactly for 49..207 white pixels; 2 at both ends, 16257 at 128.
    for (int k = 0; k <= 256; ++k) {
        // The raster is a single block, so the contrast returned is that block's own value. 48
        // white pixels give about 9906 and 49 about 10064, on either side of the mark.
        std::vector<uint8_t> block(256, 0);
        std::fill(block.begin(), block.begin() + k, 255);
        int32_t contrast = 0;
        int32_t high = -1;
        ASSERT_EQ(blockContrast(block.data(), 16, 16, 0, &contrast, &high), 1);
        EXPECT_EQ(high, (k >= 49 && k <= 207) ? 1 : 0) << "k = " << k;
        if (k == 0 || k == 256) {
            // A flat block measures 2 rather than 0, which is why the full-frame averages below
            // include a 2 for each flat block.
            EXPECT_EQ(contrast, 2);
        }
        if (k == 128) {
            EXPECT_EQ(contrast, 16257);
        }
    }
}

TEST(BlockContrast, FullFrames)
{
    const struct {
        const char* name;
        std::vector<uint8_t> raw;
        int32_t contrast;
        int32_t high;
    } cases[] = {
        {"all black", uniformFrame(0), 2, 0},
        {"all white", uniformFrame(255), 2, 0},
        {"every block half white", blockFrame(BLOCKS, 0), 16257, BLOCKS},
        // (100 * 16257 + 252 * 2 + 176) / 352, rounded to nearest.
        {"100 high blocks", blockFrame(100, 0), 4620, 100},
    };
    for (const auto& c : cases) {
        int32_t contrast = 0;
        int32_t high = 0;
        ASSERT_EQ(blockContrast(c.raw.data(), FRAME_W, FRAME_H, 0, &contrast, &high), 1);
        EXPECT_EQ(contrast, c.contrast) << c.name;
        EXPECT_EQ(high, c.high) << c.name;
    }
}

TEST(BlockContrast, IgnoresThePartialBlockRowsAndHonoursTheMargin)
{
    auto raw = blockFrame(BLOCKS, 0);
    // Rows 352..359 hold no whole block.
    for (int i = 352 * FRAME_W; i < FRAME_PIXELS; ++i) {
        // Uneven values would change the result if these rows were measured. 22 rows of blocks end
        // at 22 * 16 = 352.
        raw[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 37);
    }
    int32_t contrast = 0;
    int32_t high = 0;
    ASSERT_EQ(blockContrast(raw.data(), FRAME_W, FRAME_H, 0, &contrast, &high), 1);
    EXPECT_EQ(contrast, 16257);
    EXPECT_EQ(high, 352);

    // A margin of 8 shifts every block by half a stripe: each block holds 8
    // white columns of one block and none of the next, still 128 of 256.
    ASSERT_EQ(blockContrast(raw.data(), FRAME_W, FRAME_H, 8, &contrast, &high), 1);
    // The margin leaves (256 - 16) / 16 = 15 columns and (360 - 16) / 16 = 21 whole rows of
    // blocks.
    EXPECT_EQ(high, 15 * 21);
}

TEST(BlockContrast, RejectsNullsAndRastersWithoutAWholeBlock)
{
    const auto raw = uniformFrame(0);
    int32_t contrast = 11;
    int32_t high = 22;
    EXPECT_EQ(blockContrast(raw.data(), FRAME_W, FRAME_H, 0, nullptr, &high), 0);
    EXPECT_EQ(blockContrast(raw.data(), FRAME_W, FRAME_H, 0, &contrast, nullptr), 0);
    EXPECT_EQ(blockContrast(nullptr, FRAME_W, FRAME_H, 0, &contrast, &high), 0);
    EXPECT_EQ(blockContrast(raw.data(), 15, 16, 0, &contrast, &high), 0);
    // A margin of 13 on both sides leaves 40 - 26 = 14 pixels, less than one block.
    EXPECT_EQ(blockContrast(raw.data(), 40, 40, 13, &contrast, &high), 0);
    EXPECT_EQ(contrast, 11);
    EXPECT_EQ(high, 22);
}

}  // namespace
}  // namespace ravkacap::testing
