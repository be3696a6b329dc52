/*
 * Checks the image flips, crops and resizes in two ways. Small rasters are compared with expected
 * pixels written out by hand, which pins rounding, padding and row order, as well as what happens
 * on null, empty or oversized input. Larger and random rasters are then run through both the
 * library routine and a plain counterpart. For these, onEveryPath forces one kernel path at a
 * time, a freshly seeded generator produces sizes and contents, and the two results are compared
 * pixel by pixel, for the resizes also with guard bytes around the target. Rasters are byte
 * vectors stored row by row without padding, so pixel (x, y) sits at y * width + x.
 */
#include "imaging/geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/cpu_dispatch.h"
#include "common/failing_new.h"
#include "common/random_raster.h"
#include "imaging/differential_content.h"
#include "imaging/geometry_plain.h"
#include "imaging/plain_geometry.h"

namespace ravkacap {
namespace {

using Raster = std::vector<uint8_t>;

// 1, 2, ... row by row.
Raster countingRaster(int32_t width, int32_t height)
{
    Raster raster(static_cast<std::size_t>(width) * height);
    // The count runs in uint8_t and would wrap to 0 after 255. The largest raster made here has 30
    // pixels (3 x 10), so each value names exactly one pixel and 0 and 255 stay free for unwritten
    // and padded cells.
    std::iota(raster.begin(), raster.end(), uint8_t{1});
    return raster;
}

// The level expected where a target pixel has no source pixel: the padding of fitCentred and the
// border cells of resizeNearest whose rounded position falls outside the source.
constexpr uint8_t W = 255;

// Each of the three operations is its own inverse, so a second call must undo the first. A routine
// that did nothing would pass as well; ExactLayouts and RotateEqualsMirrorThenFlip rule that out.
// The sizes cover odd and even sides, where a middle row or column does or does not exist, and
// single lines. The same image serves all three pairs because each pair has to leave it restored.
TEST(InPlaceRearrangements, TwiceRestoresTheRaster)
{
    for (auto [width, height] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{8, 6}, std::pair{1, 9}, std::pair{9, 1}}) {
        const Raster original = randomRaster(width, height, static_cast<uint32_t>(width * 10 + height));
        Raster image = original;
        flipVertical(image.data(), width, height);
        flipVertical(image.data(), width, height);
        EXPECT_EQ(image, original) << "flip " << width << "x" << height;
        mirrorHorizontal(image.data(), width, height);
        mirrorHorizontal(image.data(), width, height);
        EXPECT_EQ(image, original) << "mirror " << width << "x" << height;
        rotate180(image.data(), width, height);
        rotate180(image.data(), width, height);
        EXPECT_EQ(image, original) << "rotate " << width << "x" << height;
    }
}

// A half turn reverses both axes, so it must equal a mirror followed by a flip. At 3 x 1 the flip
// has no second row to swap with and the turn is a plain reversal of the row.
TEST(InPlaceRearrangements, RotateEqualsMirrorThenFlip)
{
    for (auto [width, height] : {std::pair{7, 5}, std::pair{8, 6}, std::pair{3, 1}}) {
        const Raster original = randomRaster(width, height, 21);
        Raster rotated = original;
        rotate180(rotated.data(), width, height);
        Raster composed = original;
        mirrorHorizontal(composed.data(), width, height);
        flipVertical(composed.data(), width, height);
        EXPECT_EQ(rotated, composed) << width << "x" << height;
        // Guards against the comparison above passing because neither side moved a pixel; it needs
        // a random raster that is not symmetric under a half turn, hence the fixed seed.
        EXPECT_NE(rotated, original);
    }
}

TEST(InPlaceRearrangements, ExactLayouts)
{
    Raster image = countingRaster(3, 3);
    flipVertical(image.data(), 3, 3);
    // With three rows the outer two trade places and the middle row 4, 5, 6 stays where it is.
    EXPECT_EQ(image, (Raster{7, 8, 9, 4, 5, 6, 1, 2, 3}));

    image = countingRaster(3, 2);
    mirrorHorizontal(image.data(), 3, 2);
    EXPECT_EQ(image, (Raster{3, 2, 1, 6, 5, 4}));

    image = countingRaster(2, 2);
    rotate180(image.data(), 2, 2);
    // A half turn is the reversal of the whole pixel sequence, rows included.
    EXPECT_EQ(image, (Raster{4, 3, 2, 1}));
}

// Rows swap in place: there is no buffer that could be missing.
TEST(InPlaceRearrangements, FlipVerticalAllocatesNothing)
{
    // The raster is built before the allocation hook is set, because its own buffer comes from the
    // heap. Nothing but flipVertical may run between setting the hook and reading the count.
    Raster image = randomRaster(300, 41, 2);
    test::failAllocationAt(1);
    flipVertical(image.data(), 300, 41);
    EXPECT_EQ(test::allocationCount(), 0);
    // The setting outlives the call that made it, so it goes back to 0 before other code in the
    // test program allocates.
    test::failAllocationAt(0);
}

TEST(FitCentred, CropsAndPadsEachAxisAroundTheCentre)
{
    const Raster source = countingRaster(4, 4);  // rows 1-4, 5-8, 9-12, 13-16
    struct Case {
        int32_t targetWidth;
        int32_t targetHeight;
        int32_t flip;
        Raster expected;
    };
    // A flip of 1 reverses the source rows inside the window but does not move the window. In the
    // 6 x 7 pair the single white row on top and the two below stay put, while the rows between
    // them run 13, 9, 5, 1 instead of 1, 5, 9, 13.
    const Case cases[] = {
        {2, 2, 0, {6, 7, 10, 11}},
        {2, 2, 1, {10, 11, 6, 7}},
        {6, 7, 0, {W,  W,  W, W, W,  W,  W,  1,  2, 3, 4, W, W, 5, 6, 7, 8, W, W, 9, 10,
                   11, 12, W, W, 13, 14, 15, 16, W, W, W, W, W, W, W, W, W, W, W, W, W}},
        {6, 7, 1, {W, W, W, W, W, W, W, 13, 14, 15, 16, W, W, 9, 10, 11, 12, W, W, 5, 6,
                   7, 8, W, W, 1, 2, 3, 4,  W,  W,  W,  W, W, W, W,  W,  W,  W, W, W, W}},
        {5, 5, 0, {1, 2, 3, 4, W, 5, 6, 7, 8, W, 9, 10, 11, 12, W, 13, 14, 15, 16, W, W, W, W, W, W}},
        {4, 4, 0, countingRaster(4, 4)},
        {4, 4, 1, {13, 14, 15, 16, 9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}},
        // A wider, lower target: crop rows 1..2 (odd surplus left at the end), pad columns.
        {6, 1, 0, {W, 5, 6, 7, 8, W}},
        {3, 3, 0, {1, 2, 3, 5, 6, 7, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        // Filled with 0, which occurs neither in the source nor as padding, so a cell that
        // fitCentred leaves unwritten shows up as a difference.
        Raster target(static_cast<std::size_t>(c.targetWidth) * c.targetHeight, 0);
        fitCentred(source.data(), target.data(), 4, 4, c.targetWidth, c.targetHeight, c.flip);
        EXPECT_EQ(target, c.expected) << c.targetWidth << "x" << c.targetHeight << " flip " << c.flip;
    }
}

// The vertical offset counts from the bottom edge, yet the copied rows keep their top-down order.
// For a window of 2 rows at offset 3 in a height of 10 the first row is 10 - 3 - 2 = 5; columns 1
// and 2 of rows 5 and 6 then give 17, 18, 20, 21.
TEST(CopyWindowBottomUp, AnchorsRowsAtTheBottomEdge)
{
    const Raster source = countingRaster(3, 10);  // row k holds 3k+1 .. 3k+3
    Raster target(2 * 3, 0);
    copyWindowBottomUp(source.data(), target.data(), 3, 10, 0, 0, 3, 2);
    EXPECT_EQ(target, (Raster{25, 26, 27, 28, 29, 30}));  // rows 8 and 9

    Raster window(2 * 2, 0);
    copyWindowBottomUp(source.data(), window.data(), 3, 10, 1, 3, 2, 2);  // rows 5 and 6
    EXPECT_EQ(window, (Raster{17, 18, 20, 21}));
}

// Success is reported as 1. With the last argument set, each level becomes 255 minus itself: the
// top left 2 x 2 window 0, 200, 9, 10 turns into 255, 55, 246, 245. A window as large as the
// source is still accepted.
TEST(CropWindow, CopiesTheWindowAndOptionallyInverts)
{
    const Raster source = {0, 200, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Raster target(4, 0);
    EXPECT_EQ(cropWindow(source.data(), target.data(), 1, 1, 4, 3, 2, 2, 0), 1);
    EXPECT_EQ(target, (Raster{10, 11, 14, 15}));

    EXPECT_EQ(cropWindow(source.data(), target.data(), 0, 0, 4, 3, 2, 2, 1), 1);
    EXPECT_EQ(target, (Raster{255, 55, 246, 245}));

    Raster whole(12, 0);
    EXPECT_EQ(cropWindow(source.data(), whole.data(), 0, 0, 4, 3, 4, 3, 0), 1);
    EXPECT_EQ(whole, source);
}

// A crop wider or higher than the source, or a null pointer, must return 0 and leave the target
// alone. The fill of 77 does not occur among the source levels 1 to 12, so a copied pixel would be
// noticed.
TEST(CropWindow, RejectsNullAndOversizedCropsWithoutWriting)
{
    const Raster source = countingRaster(4, 3);
    Raster target(20, 77);
    const Raster untouched = target;
    EXPECT_EQ(cropWindow(source.data(), target.data(), 0, 0, 4, 3, 5, 1, 0), 0);
    EXPECT_EQ(cropWindow(source.data(), target.data(), 0, 0, 4, 3, 1, 4, 0), 0);
    EXPECT_EQ(cropWindow(nullptr, target.data(), 0, 0, 4, 3, 1, 1, 0), 0);
    EXPECT_EQ(cropWindow(source.data(), nullptr, 0, 0, 4, 3, 1, 1, 0), 0);
    EXPECT_EQ(target, untouched);
}

// resizeNearest returns 0 when it has done its work, unlike cropWindow and scaleNearest, which
// return 1. At equal sizes the scale is 1, so no position rounds past the edge and no white border
// appears.
TEST(ResizeNearest, SameSizeCopies)
{
    for (auto [width, height] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{256, 360}}) {
        const Raster source = randomRaster(width, height, 17);
        Raster target(source.size(), 0);
        EXPECT_EQ(resizeNearest(source.data(), target.data(), width, height, width, height), 0);
        EXPECT_EQ(target, source) << width << "x" << height;
    }
}

// A target index is divided by the scale (target size / source size) and rounded, halves going up;
// columns count from the left and rows from the bottom. A position that lands past the last source
// line gives white.
TEST(ResizeNearest, WorkedLayouts)
{
    struct Case {
        Raster source;
        int64_t sourceWidth;
        int64_t sourceHeight;
        int64_t targetWidth;
        int64_t targetHeight;
        Raster expected;
    };
    // In the first case the scale is 2, so indices 0 to 3 map to 0, 0.5, 1 and 1.5, rounded to 0,
    // 1, 1 and 2. Index 2 lies outside a 2-pixel source, which makes the last column white and, as
    // rows count from the bottom, the top row too.
    const Case cases[] = {
        {{10, 20, 30, 40}, 2, 2, 4, 4, {W, W, W, W, 10, 20, 20, W, 10, 20, 20, W, 30, 40, 40, W}},
        // The single-precision tie 1 / (2 / 3) = 1.5 rounds up to the corners.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3, 2, 2, {1, 3, 7, 9}},
        {{1, 2, 3}, 1, 3, 1, 5, {1, 1, 2, 2, 3}},
        {{1, 2, 3, 4}, 1, 4, 1, 3, {1, 3, 4}},
        {{1, 2, 3, 4}, 4, 1, 3, 1, {1, 2, 4}},
        // 1 / (2 / 7) is 3.5 exactly, but 3.4999998 in single precision:
        // column 3 (and row 3 from the bottom), where double would take 4.
        {{1, 2, 3, 4, 5, 6, 7}, 7, 1, 2, 1, {1, 4}},
        {{1, 2, 3, 4, 5, 6, 7}, 1, 7, 1, 2, {4, 7}},
    };
    for (const Case& c : cases) {
        Raster target(static_cast<std::size_t>(c.targetWidth * c.targetHeight), 0);
        EXPECT_EQ(resizeNearest(c.source.data(), target.data(), c.sourceWidth, c.sourceHeight, c.targetWidth,
                                c.targetHeight),
                  0);
        EXPECT_EQ(target, c.expected) << c.sourceWidth << "x" << c.sourceHeight << " to " << c.targetWidth << "x"
                                      << c.targetHeight;
    }
}

// The arguments after the source size are a divisor and then a multiplier, so 2, 1 halves the
// image. Success is 1 and the new size comes back through the two pointers.
TEST(ScaleNearest, ReportsTheNewSizeAndSamplesFromTheBottom)
{
    const Raster frame(256 * 360, 1);
    Raster half(128 * 180, 0);
    int32_t newWidth = 0;
    int32_t newHeight = 0;
    EXPECT_EQ(scaleNearest(frame.data(), half.data(), 256, 360, 2, 1, &newWidth, &newHeight), 1);
    EXPECT_EQ(newWidth, 128);
    EXPECT_EQ(newHeight, 180);

    // Pixel (x, y) = 10 y + x: rows 1, 3, 5 and columns 0, 2, 4, 6 survive.
    Raster source(8 * 6);
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            source[y * 8 + x] = static_cast<uint8_t>(10 * y + x);
        }
    }
    Raster target(4 * 3, 0);
    EXPECT_EQ(scaleNearest(source.data(), target.data(), 8, 6, 2, 1, &newWidth, &newHeight), 1);
    EXPECT_EQ(newWidth, 4);
    EXPECT_EQ(newHeight, 3);
    // Halving takes every second row counted from the bottom: 0, 2 and 4 from there are rows 5, 3
    // and 1 from the top. Counting from the top would have kept rows 0, 2 and 4.
    EXPECT_EQ(target, (Raster{10, 12, 14, 16, 30, 32, 34, 36, 50, 52, 54, 56}));

    // Enlarging by 3 / 2 truncates the new size.
    Raster larger(10 * 4, 0);
    // The first 21 bytes of the source are read here as a 7 x 3 raster. 7 * 3 / 2 is 10 and 3 * 3
    // / 2 is 4, which is also why the target holds 10 * 4 bytes.
    EXPECT_EQ(scaleNearest(source.data(), larger.data(), 7, 3, 2, 3, &newWidth, &newHeight), 1);
    EXPECT_EQ(newWidth, 10);
    EXPECT_EQ(newHeight, 4);
}

// The new size comes from a division by this argument, so 0 has to be turned away first. The call
// returns 0 and leaves the pixels and both reported sizes as they were.
TEST(ScaleNearest, ZeroDivisorWritesNothing)
{
    const Raster source = countingRaster(4, 4);
    Raster target(16, 77);
    int32_t newWidth = -1;
    int32_t newHeight = -1;
    EXPECT_EQ(scaleNearest(source.data(), target.data(), 4, 4, 0, 1, &newWidth, &newHeight), 0);
    EXPECT_EQ(target, Raster(16, 77));
    EXPECT_EQ(newWidth, -1);
    EXPECT_EQ(newHeight, -1);
}

// Target index i maps to i * (source side - 1) / (target side - 1), so the ends of both rasters
// coincide, and the blend rounds to nearest with halves up. In the first case the centre is 555 /
// 4 = 138.75, giving 139, and the right middle is 355 / 2 = 177.5, giving 178. Shrinking does not
// average: the 4-pixel ramp keeps 0 and 90, and 30 and 60 have no influence.
TEST(ResampleBilinear, WorkedLayouts)
{
    struct Case {
        Raster source;
        int32_t sourceWidth;
        int32_t sourceHeight;
        int32_t targetWidth;
        int32_t targetHeight;
        Raster expected;
    };
    const Case cases[] = {
        {{0, 100, 200, 255}, 2, 2, 3, 3, {0, 50, 100, 100, 139, 178, 200, 228, 255}},
        {{0, 255, 0, 255}, 2, 2, 4, 2, {0, 85, 170, 255, 0, 85, 170, 255}},
        {{0, 10, 20, 30, 40, 50, 60, 70, 80}, 3, 3, 5, 5, {0,  5,  10, 15, 20, 15, 20, 25, 30, 35, 30, 35, 40,
                                                           45, 50, 45, 50, 55, 60, 65, 60, 65, 70, 75, 80}},
        {{9, 1, 4, 200}, 2, 2, 2, 2, {9, 1, 4, 200}},
        // Shrinking a 4 x 1 ramp to its ends.
        {{0, 30, 60, 90, 0, 30, 60, 90}, 4, 2, 2, 2, {0, 90, 0, 90}},
    };
    for (const Case& c : cases) {
        Raster target(static_cast<std::size_t>(c.targetWidth) * c.targetHeight, 0);
        EXPECT_EQ(resampleBilinear(c.source.data(), target.data(), c.sourceWidth, c.sourceHeight, c.targetWidth,
                                   c.targetHeight),
                  0);
        EXPECT_EQ(target, c.expected) << c.sourceWidth << "x" << c.sourceHeight << " to " << c.targetWidth << "x"
                                      << c.targetHeight;
    }
}

// The last target index maps exactly to the last source index, with no fraction to blend. In a 7 x
// 20 target the bottom row starts at 19 * 7, in the 13 x 9 source at 8 * 13.
TEST(ResampleBilinear, KeepsTheSourceCorners)
{
    const Raster source = randomRaster(13, 9, 4);
    Raster target(7 * 20, 0);
    resampleBilinear(source.data(), target.data(), 13, 9, 7, 20);
    EXPECT_EQ(target[0], source[0]);
    EXPECT_EQ(target[6], source[12]);
    EXPECT_EQ(target[19 * 7], source[8 * 13]);
    EXPECT_EQ(target[19 * 7 + 6], source[8 * 13 + 12]);
}

// Row i of the target is exactly source row 2 i, but i x (source height - 1)
// passes 2^31 in the lower half: 32-bit positions would wrap there.
TEST(ResampleBilinear, TallSourcesDoNotOverflowPositions)
{
    const int32_t targetHeight = 40000;
    // Gives 79999 rows, so that i * 79998 / 39999 is exactly 2 i and no blending takes place. The
    // product passes 2^31 from row 26845 on.
    const int32_t sourceHeight = 2 * (targetHeight - 1) + 1;
    Raster source(2 * static_cast<std::size_t>(sourceHeight));
    for (int32_t y = 0; y < sourceHeight; ++y) {
        // Steps of 7 modulo 256 repeat only after 256 rows, so a row taken from a nearby wrong
        // position has a different level. The offset of 100 tells the two columns apart.
        source[2 * y] = static_cast<uint8_t>(y * 7);
        source[2 * y + 1] = static_cast<uint8_t>(y * 7 + 100);
    }
    Raster target(2 * static_cast<std::size_t>(targetHeight), 0);
    resampleBilinear(source.data(), target.data(), 2, sourceHeight, 2, targetHeight);
    for (int32_t i = 0; i < targetHeight; ++i) {
        // Both rasters are 2 pixels wide: target row i starts at 2 i, and source row 2 i starts at
        // 4 i.
        ASSERT_EQ(target[2 * i], source[4 * i]) << "row " << i;
        ASSERT_EQ(target[2 * i + 1], source[4 * i + 1]) << "row " << i;
    }
}

// The return value is 0 here just as after a completed resample, so only the untouched fill of 77
// shows that nothing was done. A target side of 1 has no valid mapping, because the position is
// divided by the target side minus 1.
TEST(ResampleBilinear, NullOrDegenerateTargetsWriteNothing)
{
    const Raster source = countingRaster(3, 3);
    Raster target(16, 77);
    EXPECT_EQ(resampleBilinear(source.data(), target.data(), 3, 3, 1, 4), 0);
    EXPECT_EQ(resampleBilinear(source.data(), target.data(), 3, 3, 4, 1), 0);
    EXPECT_EQ(resampleBilinear(source.data(), target.data(), 3, 3, 0, 0), 0);
    EXPECT_EQ(resampleBilinear(nullptr, target.data(), 3, 3, 4, 4), 0);
    EXPECT_EQ(resampleBilinear(source.data(), nullptr, 3, 3, 4, 4), 0);
    EXPECT_EQ(target, Raster(16, 77));
}

// With no source row or column, the last target row or column would map to
// source index -1; the pointer sits inside a buffer so that a fault only
// shows as written pixels.
TEST(ResampleBilinear, EmptySourceWritesNothing)
{
    const Raster buffer(8, 9);
    const uint8_t* source = buffer.data() + 4;
    Raster target(16, 77);
    EXPECT_EQ(resampleBilinear(source, target.data(), 0, 2, 4, 4), 0);
    EXPECT_EQ(resampleBilinear(source, target.data(), 2, 0, 4, 4), 0);
    EXPECT_EQ(target, Raster(16, 77));
}

// The word-wide and table-driven routines against the plain ones, on every
// path of the image kernels that this processor runs: the in-place
// rearrangements against the standard algorithms, the resizes against the
// library's own pixel-by-pixel versions.

using differential::Content;
using differential::CONTENTS;
using Rng = std::mt19937;

// Both ends are included. Each draw advances the shared generator, so adding or reordering draws
// changes the later sizes and contents of a test. The standard does not fix how the distribution
// uses the generator, so another standard library may give other values from the same seed.
int32_t draw(Rng& rng, int32_t low, int32_t high)
{
    return std::uniform_int_distribution<int32_t>(low, high)(rng);
}

// The narrowing loses nothing as long as sides stay within 32 bits; the longest source side in
// these tests is 70000. Empty sides give an empty raster.
Raster painted(int64_t width, int64_t height, Content content, Rng& rng)
{
    return differential::paint(static_cast<int32_t>(width), static_cast<int32_t>(height), content, rng);
}

std::string nameOf(CpuPath path)
{
    switch (path) {
    case CpuPath::BASELINE:
        return "baseline";
    case CpuPath::AVX2:
        return "avx2";
    case CpuPath::AVX512:
        return "avx512";
    }
    return "?";
}

// Runs check once on each path, forced.
template <typename Check>
void onEveryPath(Check check)
{
    for (const CpuPath path : runnablePaths(KernelFamily::IMAGING)) {
        // Has to be a named object: the path is forced only while it lives, and only on this
        // thread. It ends with the loop body, before the next path is forced.
        const ForcedKernelPath forced(KernelFamily::IMAGING, path);
        SCOPED_TRACE(nameOf(path));
        // A failing ASSERT inside check returns from check alone, so the remaining paths still
        // run. The checks seed their generator inside themselves, which gives each path the same
        // inputs.
        check();
    }
}

// A target with guard bytes on both sides, which no copy may touch.
class GuardedTarget {
public:
    // The buffer holds GUARD bytes, the target, then GUARD bytes again, and is not resized later,
    // so pointers from data() stay valid for the life of the object. With a size of 0 the two
    // guards meet and the target is empty.
    explicit GuardedTarget(std::size_t size) : bytes_(size + 2 * GUARD, GUARD_LEVEL), size_(size) {}

    uint8_t* data() { return bytes_.data() + GUARD; }
    Raster pixels() const { return Raster(bytes_.begin() + GUARD, bytes_.begin() + GUARD + size_); }
    // Looks at the guards alone; pixels() looks at the target alone. A test needs both to notice
    // wrong pixels as well as writes outside the target.
    bool guardsIntact() const
    {
        const auto intact = [](uint8_t level) { return level == GUARD_LEVEL; };
        return std::all_of(bytes_.begin(), bytes_.begin() + GUARD, intact) &&
               std::all_of(bytes_.end() - GUARD, bytes_.end(), intact);
    }

private:
    // As wide as an AVX-512 register, so a 64-byte store that starts right at the end of the
    // target, or ends right at its start, falls wholly inside the guard.
    static constexpr std::size_t GUARD = 64;
    static constexpr uint8_t GUARD_LEVEL = 7;
    Raster bytes_;
    std::size_t size_;
};

// Lines of one pixel, lengths around the 8-, 32- and 64-byte steps of the
// word loops and their tails, the frame's size, and random ones.
std::vector<std::pair<int32_t, int32_t>> rearrangementSizes(Rng& rng)
{
    std::vector<std::pair<int32_t, int32_t>> sizes = {
        {1, 1},   {1, 2},   {2, 1},   {1, 1000},  {1000, 1},  {7, 3},    {8, 3},  {15, 2}, {16, 5},
        {17, 4},  {31, 3},  {32, 3},  {33, 3},    {63, 2},    {64, 5},   {65, 3}, {95, 2}, {127, 3},
        {128, 2}, {129, 3}, {200, 1}, {256, 360}, {255, 361}, {1023, 2}, {0, 5},  {5, 0},
    };
    for (int trial = 0; trial < 40; ++trial) {
        // The language leaves open which of the two draws runs first, so the random sizes can
        // differ between compilers. The braced lists in resizeCases run their draws left to right.
        sizes.emplace_back(draw(rng, 1, 300), draw(rng, 1, 40));
    }
    return sizes;
}

// The routines work in place, so both copies are reset from the painted raster before each
// operation; otherwise a difference in one would carry into the next. The sizes 0 x 5 and 5 x 0
// require that empty rasters are accepted.
TEST(GeometryMatchesPlain, InPlaceRearrangements)
{
    onEveryPath([] {
        Rng rng(41);
        for (const auto& [width, height] : rearrangementSizes(rng)) {
            for (const Content content : CONTENTS) {
                const Raster original = painted(width, height, content, rng);
                const std::string where = differential::describe(width, height, content);
                Raster ours = original;
                Raster plain = original;
                mirrorHorizontal(ours.data(), width, height);
                plain::mirrorHorizontal(plain.data(), width, height);
                ASSERT_EQ(ours, plain) << "mirror " << where;
                ours = original;
                plain = original;
                rotate180(ours.data(), width, height);
                plain::rotate180(plain.data(), width, height);
                ASSERT_EQ(ours, plain) << "rotate " << where;
                ours = original;
                plain = original;
                flipVertical(ours.data(), width, height);
                plain::flipVertical(plain.data(), width, height);
                ASSERT_EQ(ours, plain) << "flip " << where;
            }
        }
    });
}

// Rows of whole 32-byte blocks 16 bytes off a boundary take their own
// swap: every offset, on widths that keep the rows' alignment and that do
// not.
TEST(GeometryMatchesPlain, FlipVerticalAtEveryAlignment)
{
    onEveryPath([] {
        Rng rng(43);
        // Widths of 256, 128, 160, 96 and 288 are multiples of 32, so all rows share the offset of
        // the first. At 130 each row starts 2 bytes further from a boundary than the one before.
        for (const auto& size : {std::pair{256, 360}, {128, 7}, {160, 4}, {96, 5}, {288, 3}, {130, 4}}) {
            // Plain names: clang 14 does not let lambdas capture bindings.
            const int32_t width = size.first;
            const int32_t height = size.second;
            const Raster original = painted(width, height, Content::Noise, rng);
            EXPECT_EQ(differential::firstMisalignedDifference(
                          original, [&](uint8_t* p) { flipVertical(p, width, height); },
                          [&](uint8_t* p) { plain::flipVertical(p, width, height); }),
                      -1)
                << differential::describe(width, height, Content::Noise);
        }
    });
}

// The sides are 64-bit, so the target area is also multiplied in 64 bits before it becomes a
// buffer size.
struct ResizeCase {
    int64_t sourceWidth, sourceHeight, targetWidth, targetHeight;
};

// Shrinking and enlarging by whole and odd ratios, one-pixel lines, widths
// and heights around the 1024-entry tables, empty sources and targets, and
// random ones.
std::vector<ResizeCase> resizeCases(Rng& rng)
{
    std::vector<ResizeCase> cases = {
        {256, 360, 128, 180},
        {256, 360, 320, 450},
        {256, 360, 256, 360},
        {3, 3, 2, 2},
        {7, 1, 2, 1},
        {1, 7, 1, 2},
        {1, 1, 1, 1},
        {1, 1, 9, 9},
        {1, 300, 1, 77},
        {300, 1, 77, 1},
        {1, 5, 40, 3},
        {5, 1, 3, 40},
        {2000, 3, 1023, 3},
        {2000, 3, 1024, 2},
        {2000, 3, 1025, 2},
        {900, 2, 2100, 3},
        {1500, 2, 3000, 2},
        {4096, 2, 2048, 1},
        {10, 10, 0, 5},
        {10, 10, 5, 0},
        {0, 4, 6, 3},
        {4, 0, 6, 3},
        {64, 64, 63, 65},
        {65, 33, 130, 66},
        {100, 80, 33, 27},
        // Row tables of 1024 target rows: rows repeated across their seam.
        {3, 2000, 2, 1500},
        {2, 900, 3, 2100},
        {5, 1024, 4, 1025},
    };
    for (int trial = 0; trial < 150; ++trial) {
        cases.push_back({draw(rng, 1, 200), draw(rng, 1, 60), draw(rng, 1, 400), draw(rng, 1, 60)});
    }
    return cases;
}

TEST(GeometryMatchesPlain, ResizeNearest)
{
    onEveryPath([] {
        Rng rng(47);
        for (const ResizeCase& c : resizeCases(rng)) {
            for (const Content content : {Content::Noise, Content::Dark, Content::White, Content::Blocks}) {
                const Raster source = painted(c.sourceWidth, c.sourceHeight, content, rng);
                const auto size = static_cast<std::size_t>(c.targetWidth * c.targetHeight);
                GuardedTarget ours(size);
                // Starts at the same level as the guarded target, so a pixel that neither routine
                // writes compares equal, while one that only one of them writes differs unless it
                // is given that very level.
                Raster plain(size, 7);
                EXPECT_EQ(resizeNearest(source.data(), ours.data(), c.sourceWidth, c.sourceHeight, c.targetWidth,
                                        c.targetHeight),
                          0);
                plain::resizeNearest(source.data(), plain.data(), c.sourceWidth, c.sourceHeight, c.targetWidth,
                                     c.targetHeight);
                const std::string where = std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) +
                                          " to " + std::to_string(c.targetWidth) + "x" +
                                          std::to_string(c.targetHeight) + " " + differential::nameOf(content);
                ASSERT_EQ(ours.pixels(), plain) << where;
                ASSERT_TRUE(ours.guardsIntact()) << where;
            }
        }
    });
}

// scaleNearest is resizeNearest to the size it reports.
TEST(GeometryMatchesPlain, ScaleNearest)
{
    onEveryPath([] {
        Rng rng(53);
        struct Ratio {
            int32_t divisor, multiplier;
        };
        const Ratio ratios[] = {{2, 1}, {1, 2}, {3, 2}, {2, 3}, {4, 1}, {1, 1}, {7, 5}, {5, 7}, {3, 1}};
        for (int trial = 0; trial < 60; ++trial) {
            const int32_t width = trial == 0 ? 256 : draw(rng, 1, 300);
            const int32_t height = trial == 0 ? 360 : draw(rng, 1, 50);
            const Raster source = painted(width, height, Content::Noise, rng);
            for (const Ratio& ratio : ratios) {
                // Multiplying before dividing matters: 256 by 5/7 is 1280 / 7 = 182, while 256 / 7
                // * 5 would be 180. A small side can come out as 0, for example 1 by 1/2; the call
                // must still return 1 and report that size.
                const int32_t expectedWidth = width * ratio.multiplier / ratio.divisor;
                const int32_t expectedHeight = height * ratio.multiplier / ratio.divisor;
                const auto size = static_cast<std::size_t>(expectedWidth) * static_cast<std::size_t>(expectedHeight);
                GuardedTarget ours(size);
                Raster plain(size, 7);
                int32_t ourWidth = 0;
                int32_t ourHeight = 0;
                EXPECT_EQ(scaleNearest(source.data(), ours.data(), width, height, ratio.divisor, ratio.multiplier,
                                       &ourWidth, &ourHeight),
                          1);
                // Uses the size computed here rather than the one reported, so a wrong report
                // cannot shape the raster it is checked against.
                plain::resizeNearest(source.data(), plain.data(), width, height, expectedWidth, expectedHeight);
                EXPECT_EQ(ourWidth, expectedWidth);
                EXPECT_EQ(ourHeight, expectedHeight);
                const std::string where = std::to_string(width) + "x" + std::to_string(height) + " by " +
                                          std::to_string(ratio.multiplier) + "/" + std::to_string(ratio.divisor);
                ASSERT_EQ(ours.pixels(), plain) << where;
                ASSERT_TRUE(ours.guardsIntact()) << where;
            }
        }
    });
}

struct BilinearCase {
    int32_t sourceWidth, sourceHeight, targetWidth, targetHeight;
};

// A failing ASSERT leaves only this helper, so the caller goes on to its next case. Target sides
// must be at least 2, since resampleBilinear writes nothing for smaller ones.
void expectBilinearMatchesPlain(const BilinearCase& c, Content content, Rng& rng)
{
    const Raster source = painted(c.sourceWidth, c.sourceHeight, content, rng);
    const auto size = static_cast<std::size_t>(c.targetWidth) * static_cast<std::size_t>(c.targetHeight);
    GuardedTarget ours(size);
    Raster plain(size, 7);
    EXPECT_EQ(resampleBilinear(source.data(), ours.data(), c.sourceWidth, c.sourceHeight, c.targetWidth,
                               c.targetHeight),
              0);
    plain::resampleBilinear(source.data(), plain.data(), c.sourceWidth, c.sourceHeight, c.targetWidth, c.targetHeight);
    const std::string where =
        std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + " to " + std::to_string(c.targetWidth) +
        "x" + std::to_string(c.targetHeight) + " " + differential::nameOf(content);
    ASSERT_EQ(ours.pixels(), plain) << where;
    ASSERT_TRUE(ours.guardsIntact()) << where;
}

// Besides random sizes: halving widths that leave 16 or 4 columns after
// the runs of 32 (whose groups' loads lie side by side), targets of two
// pixels across, sources wider than a
// row blend holds (5000 columns into 700), targets wider than a column
// table, column groups whose pairs spread past one 16-byte load (shrinking
// by more than two), sources narrower than a load, and D = (target width -
// 1)(target height - 1) on both sides of 2^16, where narrow shrinking
// targets stop blending rows in single precision; shrinking to 256 x 257 on bright content puts
// quotients just below a level, where the row blend's single-precision
// estimate is one too high.
TEST(GeometryMatchesPlain, ResampleBilinear)
{
    onEveryPath([] {
        Rng rng(59);
        // For the limit of 2^16 = 65536, a target of 256 x 257 gives D = 255 * 256 = 65280, just
        // below, and 257 x 257 gives 256 * 256, exactly on it; 33 x 2049 reaches the same value
        // with 32 * 2048. The widths 48 and 100 are the halvings that leave 16 and 4 columns after
        // runs of 32.
        std::vector<BilinearCase> cases = {
            {256, 360, 320, 450}, {256, 360, 128, 180}, {2, 2, 3, 3},         {1, 1, 2, 2},      {1, 9, 2, 30},
            {9, 1, 30, 2},        {1, 300, 2, 77},      {300, 1, 77, 2},      {5000, 3, 700, 2}, {5000, 2, 2, 2},
            {3000, 2, 4001, 3},   {40, 3, 1100, 2},     {513, 2, 513, 2},     {2, 513, 2, 513},  {17, 23, 511, 2},
            {17, 23, 512, 2},     {17, 23, 514, 3},     {256, 360, 100, 90},  {15, 9, 40, 9},    {16, 9, 40, 9},
            {256, 360, 256, 257}, {256, 360, 257, 257}, {300, 200, 257, 256}, {31, 7, 33, 2049}, {300, 400, 256, 257},
            {400, 300, 256, 257}, {96, 40, 48, 20},     {200, 30, 100, 15},
        };
        for (int trial = 0; trial < 150; ++trial) {
            cases.push_back({draw(rng, 1, 120), draw(rng, 1, 40), draw(rng, 2, 300), draw(rng, 2, 40)});
        }
        for (const BilinearCase& c : cases) {
            for (const Content content : {Content::Noise, Content::White, Content::Blocks, Content::Bright}) {
                expectBilinearMatchesPlain(c, content, rng);
            }
        }
    });
}

// Large targets, on noise alone: D on both sides of 2^22 (the old 32-bit
// limit) and of 2^23, where the sums leave ints for double precision, and a
// source so tall that positions outgrow 32 bits.
TEST(GeometryMatchesPlain, ResampleBilinearLargeTargets)
{
    onEveryPath([] {
        Rng rng(61);
        // D is 2048 * 2048 = 2^22 exactly, then 2049 * 2048 just above it; 2048 * 4095 just below
        // 2^23, then 2048 * 4096 exactly on it. A blend with weights adding up to D can reach 255
        // D, and 255 * 2^23 = 2139095040 still fits below 2^31. In the last case the row position
        // reaches 39999 * 69999 = 2799890001, which does not.
        const BilinearCase cases[] = {
            {3, 3, 2049, 2049}, {3, 3, 2050, 2049}, {40, 30, 2049, 4096}, {40, 30, 2049, 4097}, {2, 70000, 2, 40000},
        };
        for (const BilinearCase& c : cases) {
            expectBilinearMatchesPlain(c, Content::Noise, rng);
        }
    });
}

}  // namespace
}  // namespace ravkacap
