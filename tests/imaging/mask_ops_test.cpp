/*
 * Checks the pixelwise mask combinations and collectOpeningResidues, which read a byte of exactly
 * 0 as dark. The combinations are compared with a table of single pixels, then with their own
 * separate-output result when the output is null or one of the inputs. The residues are held
 * against small masks worked out by hand, against a skeleton built level by level from reference
 * erosions and dilations, and against the plain twin. Random masks come from fixed seeds, so a
 * failing trial can be run again. Allocation faults are armed through shared test state, which the
 * fixture clears after each test.
 */
#include "imaging/mask_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/failing_new.h"
#include "common/morphology_reference.h"
#include "imaging/plain_morphology.h"

namespace ravkacap {
namespace {

using reference::ElementCells;
using reference::elementFromRows;
using reference::Raster;

using Combination = void (*)(const uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t);

// A test may end with an allocation fault still armed, as the memory failure test does. Disarming
// it here keeps the fault out of whichever test runs next.
class MaskOpsTest : public ::testing::Test {
protected:
    void TearDown() override { test::failAllocationAt(0); }
};

// The grey rows fix the thresholds. The or is dark only where both inputs are 0, the and where
// either is 0. The difference is dark only for 0 against 255: the pair (255, 0) gives 0, while (1,
// 0) and (0, 128) give 255.
TEST_F(MaskOpsTest, CombinationsAtSinglePixels)
{
    struct Case {
        uint8_t a;
        uint8_t b;
        uint8_t orResult;
        uint8_t andResult;
        uint8_t diffResult;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 255},     {0, 255, 255, 0, 0},       {255, 0, 255, 0, 0}, {255, 255, 255, 255, 255},
        {0, 128, 255, 0, 255}, {128, 255, 255, 255, 255}, {1, 0, 255, 0, 255}, {254, 254, 255, 255, 255},
    };
    const int32_t count = static_cast<int32_t>(std::size(cases));
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    for (const Case& c : cases) {
        a.push_back(c.a);
        b.push_back(c.b);
    }
    // The pointer to member picks the column of the case table that belongs to each function, so
    // one loop serves all three.
    const struct {
        Combination combination;
        uint8_t Case::*expected;
    } combinations[] = {{orMasks, &Case::orResult}, {andMasks, &Case::andResult}, {diffMasks, &Case::diffResult}};
    for (const auto& combination : combinations) {
        std::vector<uint8_t> bCopy = b;
        // No expected result is 7, so a pixel the function fails to write shows up as a mismatch.
        std::vector<uint8_t> out(static_cast<std::size_t>(count), 7);
        combination.combination(a.data(), bCopy.data(), out.data(), count, 1);
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(out[static_cast<std::size_t>(i)], cases[i].*combination.expected)
                << "a " << int(cases[i].a) << " b " << int(cases[i].b);
        }
        // With a separate output the second operand must survive, although its pointer is not
        // const because a null output turns it into the destination.
        EXPECT_EQ(bCopy, b);
    }
}

// Pins where the result goes: into the second operand when the output is null, otherwise into the
// output, which may be the same buffer as either input. An input that is not the destination stays
// as it was.
TEST_F(MaskOpsTest, OutputMayBeNullOrAnInput)
{
    std::mt19937 random(4);
    std::uniform_int_distribution<int> pick(0, 2);
    const uint8_t values[3] = {0, 77, 255};
    const int32_t width = 7;
    const int32_t height = 5;
    Raster a(static_cast<std::size_t>(width * height));
    Raster b(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = values[pick(random)];
        b[i] = values[pick(random)];
    }
    for (Combination combination : {orMasks, andMasks, diffMasks}) {
        Raster expected(a.size());
        Raster aCopy = a;
        Raster bCopy = b;
        // The separate-output result serves as the yardstick for the three other ways of calling.
        combination(aCopy.data(), bCopy.data(), expected.data(), width, height);

        Raster intoB = b;
        combination(aCopy.data(), intoB.data(), nullptr, width, height);
        EXPECT_EQ(intoB, expected);
        EXPECT_EQ(aCopy, a);

        Raster intoA = a;
        combination(intoA.data(), bCopy.data(), intoA.data(), width, height);
        EXPECT_EQ(intoA, expected);
        EXPECT_EQ(bCopy, b);

        Raster intoSameB = b;
        combination(aCopy.data(), intoSameB.data(), intoSameB.data(), width, height);
        EXPECT_EQ(intoSameB, expected);
    }
}

// --- collectOpeningResidues ---

ElementCells fixedElement(int32_t code)
{
    // Any code other than 101 to 103 gets the shape of 104, so callers here must stay within 101
    // to 104.
    switch (code) {
    case 101:
        return elementFromRows({"111", "111", "111"});
    case 102:
        return elementFromRows({"010", "111", "010"});
    case 103:
        return elementFromRows({"00100", "01110", "11111", "01110", "00100"});
    default:
        return elementFromRows({"01110", "11111", "11111", "11111", "01110"});
    }
}

bool hasDark(const Raster& raster)
{
    for (uint8_t pixel : raster) {
        if (pixel == 0) {
            return true;
        }
    }
    return false;
}

// The skeleton from its definition: the union, over every level X_k = E^k(X)
// that still has a dark pixel, of X_k less its opening D(E(X_k)).
Raster skeletonByDefinition(const Raster& image, int32_t width, int32_t height, int32_t code, int* levels)
{
    const ElementCells element = fixedElement(code);
    // Starts all white; pixels are only ever darkened below, which makes the result a union over
    // the levels.
    Raster skeleton(image.size(), 255);
    Raster level = image;
    *levels = 0;
    // Ends because cells outside the raster count as not dark and each fixed element holds the
    // left neighbour: every erosion drops at least the leftmost dark column. If outside cells
    // counted as dark, an all-dark image would loop forever.
    while (hasDark(level)) {
        const Raster eroded = reference::referenceErode(level, width, height, element, false);
        const Raster opened = reference::referenceDilate(eroded, width, height, element);
        for (std::size_t i = 0; i < level.size(); ++i) {
            // A residue pixel is dark in the level but not restored by the opening, such as a
            // one-pixel tail on a square.
            if (level[i] == 0 && opened[i] != 0) {
                skeleton[i] = 0;
            }
        }
        // The erosion already made for the opening is the next level, so nothing is eroded twice.
        level = eroded;
        // Counts the levels that had a dark pixel; an image without any gives 0.
        ++*levels;
    }
    return skeleton;
}

// Nothing is clipped, so the square must lie wholly inside the raster.
Raster squareOnWhite(int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t side)
{
    Raster raster(static_cast<std::size_t>(width * height), 255);
    for (int32_t y = y0; y < y0 + side; ++y) {
        for (int32_t x = x0; x < x0 + side; ++x) {
            raster[static_cast<std::size_t>(y * width + x)] = 0;
        }
    }
    return raster;
}

TEST_F(MaskOpsTest, SevenSquareKeepsOnlyItsCentre)
{
    const int32_t width = 15;
    const int32_t height = 13;
    const Raster square = squareOnWhite(width, height, 4, 3, 7);
    Raster image = square;
    EXPECT_EQ(collectOpeningResidues(image.data(), 101, width, height), 1);
    Raster centre(image.size(), 255);
    // The square covers columns 4 to 10 and rows 3 to 9, which puts its centre at (7, 6). The
    // squares of 7, 5 and 3 pixels are restored in full by their openings; only the last single
    // pixel leaves a residue.
    centre[static_cast<std::size_t>(6 * width + 7)] = 0;
    EXPECT_EQ(image, centre);

    // The definition walks levels of 7, 5, 3 and 1 pixels across; the last
    // one is the first whose erosion is empty.
    int levels = 0;
    EXPECT_EQ(skeletonByDefinition(square, width, height, 101, &levels), centre);
    EXPECT_EQ(levels, 4);
}

// '#' dark, 'g' grey, anything else white.
Raster maskFromRows(const std::vector<std::string>& rows)
{
    // Rows are joined end to end, so they must all have the same length: the tests take the width
    // from the first one.
    Raster raster;
    for (const std::string& row : rows) {
        for (char c : row) {
            raster.push_back(c == '#' ? 0 : (c == 'g' ? 128 : 255));
        }
    }
    return raster;
}

TEST_F(MaskOpsTest, SmallMasksWithElement101)
{
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        // The tail is the first level's residue, the centre the last level;
        // grey pixels come out white.
        {"square with a tail and grey pixels",
         {"g........", ".#####...", ".#####...", ".######.g", ".#####...", ".#####...", "......g.."},
         {".........", ".........", ".........", "...#..#..", ".........", ".........", "........."}},
        // Cells outside the raster count as not dark, so the corner block
        // erodes to its centre, not toward the corner.
        {"block in the corner",
         {"###..", "###..", "###..", ".....", "....."},
         {".....", ".#...", ".....", ".....", "....."}},
    };
    for (const Case& c : cases) {
        const int32_t width = static_cast<int32_t>(c.before[0].size());
        const int32_t height = static_cast<int32_t>(c.before.size());
        Raster image = maskFromRows(c.before);
        EXPECT_EQ(collectOpeningResidues(image.data(), 101, width, height), 1);
        EXPECT_EQ(image, maskFromRows(c.after)) << c.name;
    }
}

// A lone dark pixel erodes to nothing at once, so it is its own residue and stays. The bytes 1,
// 128 and 254 come out as 255, also in the mask that has no dark pixel to work on.
TEST_F(MaskOpsTest, WithoutAFoldOnlyExactZeroStaysDark)
{
    const int32_t width = 6;
    const int32_t height = 5;
    Raster single(static_cast<std::size_t>(width * height), 255);
    single[8] = 0;
    single[3] = 128;
    single[20] = 1;
    Raster noDark(single.size(), 255);
    noDark[4] = 254;
    for (const Raster& input : {single, noDark}) {
        Raster image = input;
        collectOpeningResidues(image.data(), 101, width, height);
        for (std::size_t i = 0; i < input.size(); ++i) {
            EXPECT_EQ(image[i], input[i] == 0 ? 0 : 255) << i;
        }
    }
}

TEST_F(MaskOpsTest, ResiduesMatchTheSkeletonDefinitionOnRandomMasks)
{
    std::mt19937 random(31);
    int multiLevel = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t width = std::uniform_int_distribution<int32_t>(1, 20)(random);
        const int32_t height = std::uniform_int_distribution<int32_t>(1, 20)(random);
        const int32_t code = std::uniform_int_distribution<int32_t>(101, 104)(random);
        // The share starts at 40 because sparse masks vanish after one erosion; at 100 the mask is
        // wholly dark and gives the most levels for its size.
        const int darkPercent = std::uniform_int_distribution<int>(40, 100)(random);
        std::uniform_int_distribution<int> percent(0, 99);
        Raster input(static_cast<std::size_t>(width * height));
        for (uint8_t& pixel : input) {
            pixel = percent(random) < darkPercent ? 0 : 255;
        }
        int levels = 0;
        const Raster expected = skeletonByDefinition(input, width, height, code, &levels);
        // Trials with three levels or more are counted, so that the check after the loop fails if
        // the random masks become too shallow to test the repetition.
        multiLevel += levels >= 3 ? 1 : 0;
        Raster image = input;
        collectOpeningResidues(image.data(), code, width, height);
        ASSERT_EQ(image, expected) << "trial " << trial << " code " << code;
    }
    EXPECT_GT(multiLevel, 30);  // the masks exercise deep recursions too
}

// Codes on both sides of 101 to 104 leave the image alone, yet the return value is still 1. A
// caller cannot tell from it that nothing was done.
TEST_F(MaskOpsTest, CodesOutsideTheFixedElementsLeaveTheImage)
{
    const int32_t width = 12;
    const int32_t height = 12;
    const Raster square = squareOnWhite(width, height, 2, 2, 7);
    for (int32_t code : {0, 100, 105, 1098, -3}) {
        Raster image = square;
        EXPECT_EQ(collectOpeningResidues(image.data(), code, width, height), 1);
        EXPECT_EQ(image, square) << code;
    }
}

TEST_F(MaskOpsTest, MemoryFailureLeavesTheImage)
{
    const int32_t width = 12;
    const int32_t height = 12;
    const Raster square = squareOnWhite(width, height, 2, 2, 7);
    Raster image = square;
    // Argument 0 lets every allocation succeed, and this run only serves to count them. The loop
    // below then fails the first, the second and so on up to that count.
    test::failAllocationAt(0);
    collectOpeningResidues(image.data(), 102, width, height);
    const int64_t allocations = test::allocationCount();
    ASSERT_GE(allocations, 1);
    for (int failing = 1; failing <= allocations; ++failing) {
        // The image is restored before the fault is armed, so the copy cannot use up the
        // allocation that is meant to fail.
        image = square;
        test::failAllocationAt(failing);
        EXPECT_EQ(collectOpeningResidues(image.data(), 102, width, height), 1);
        EXPECT_EQ(image, square) << "allocation " << failing;
    }
}

// Against the plain twin: sizes around the packing's group of eight rows and
// the vector widths, single rows and columns; masks of blobs deep enough for
// many levels, with grey pixels and arbitrary bytes too.
TEST_F(MaskOpsTest, ResiduesMatchThePlainTwin)
{
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1},   {1, 40},   {40, 1},  {7, 9},   {8, 8},
                                                 {9, 17},  {31, 7},   {33, 24}, {63, 15}, {64, 16},
                                                 {65, 23}, {130, 11}, {17, 70}, {257, 5}, {96, 96}};
    std::mt19937 random(45);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int round = 0; round < 4; ++round) {
        for (const auto& [width, height] : sizes) {
            const int32_t code = std::uniform_int_distribution<int32_t>(101, 104)(random);
            // Kind 0 is arbitrary bytes, 1 and 3 are discs alone, and 2 is discs sprinkled with
            // grey.
            const int kind = percent(random) % 4;
            Raster input(static_cast<std::size_t>(width * height), 255);
            if (kind == 0) {
                for (uint8_t& pixel : input) {
                    pixel = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
                }
            } else {
                // Dark discs of random radius, now and then a grey pixel.
                for (int blob = 0; blob < 6; ++blob) {
                    const int32_t cx = std::uniform_int_distribution<int32_t>(0, width - 1)(random);
                    const int32_t cy = std::uniform_int_distribution<int32_t>(0, height - 1)(random);
                    const int32_t r = std::uniform_int_distribution<int32_t>(1, 12)(random);
                    // The bounds are clipped to the raster, so discs may be cut by its edges and
                    // leave dark pixels on the border.
                    for (int32_t y = std::max(0, cy - r); y <= std::min(height - 1, cy + r); ++y) {
                        for (int32_t x = std::max(0, cx - r); x <= std::min(width - 1, cx + r); ++x) {
                            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                                input[static_cast<std::size_t>(y * width + x)] = 0;
                            }
                        }
                    }
                }
                if (kind == 2) {
                    for (uint8_t& pixel : input) {
                        if (percent(random) < 3) {
                            // Gives 1 to 100, which is neither dark nor white; about 3 pixels in
                            // 100 are hit, inside and outside the discs.
                            pixel = static_cast<uint8_t>(1 + percent(random));
                        }
                    }
                }
            }
            // Both versions work in place, so each gets its own copy of the input.
            Raster expected = input;
            plain::collectOpeningResidues(expected.data(), code, width, height);
            Raster actual = input;
            EXPECT_EQ(collectOpeningResidues(actual.data(), code, width, height), 1);
            ASSERT_EQ(actual, expected) << width << "x" << height << " code " << code << " kind " << kind;
        }
    }
}

}  // namespace
}  // namespace ravkacap
