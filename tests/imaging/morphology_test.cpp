/*
 * Checks the erosion, dilation, stamping, closing and opening of dark pixels, and the making and
 * selection of their structuring elements. A Selection carries the arguments for a call together
 * with the element the call should use, so the same case can drive every routine. Worked examples
 * pin the conventions; direct reference definitions then confirm the routines and the plain
 * version on binary rasters, and the plain twin serves as yardstick for larger sizes, grey pixels,
 * forced processor paths and reduced working storage. Further tests fail allocations one by one
 * through shared state that the fixture resets. The tables of fast and plain routines are walked
 * with one index and must keep the same order.
 */
#include "imaging/morphology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/cpu_dispatch.h"
#include "common/failing_new.h"
#include "common/morphology_reference.h"
#include "imaging/plain_morphology.h"

namespace ravkacap {
namespace {

using reference::discElement;
using reference::ElementCells;
using reference::elementFromRows;
using reference::Raster;

using Routine = int32_t (*)(uint8_t*, uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t);

// The name is there for failure messages, since a function pointer prints as a bare address.
struct NamedRoutine {
    const char* name;
    Routine routine;
};

// The order matters: the comparisons with the plain twin use the index of an entry here to find
// its counterpart in PLAIN_ROUTINES.
const NamedRoutine ALL_ROUTINES[] = {
    {"erodeDark", erodeDark},   {"erodeDarkClipped", erodeDarkClipped},
    {"dilateDark", dilateDark}, {"stampDark", stampDark},
    {"closeDark", closeDark},   {"openDark", openDark},
};

struct FixedElementCase {
    int32_t code;
    std::vector<std::string> rows;
    // The count is written by hand next to the rows, so that a slip in either shows up; for 103 it
    // is 1 + 3 + 5 + 3 + 1 = 13.
    int32_t members;
};

const FixedElementCase FIXED_ELEMENTS[] = {
    {101, {"111", "111", "111"}, 9},
    {102, {"010", "111", "010"}, 5},
    {103, {"00100", "01110", "11111", "01110", "00100"}, 13},
    {104, {"01110", "11111", "11111", "11111", "01110"}, 21},
};

ElementCells fixedElement(int32_t code)
{
    // The lookup goes through the table, so the expected shape and the shape tested by
    // makeStructElement come from one place. An unknown code marks the running test as failed
    // instead of passing with an empty element.
    for (const FixedElementCase& fixed : FIXED_ELEMENTS) {
        if (fixed.code == code) {
            return elementFromRows(fixed.rows);
        }
    }
    ADD_FAILURE() << "no fixed element " << code;
    return {};
}

// How a test asks the raster routines for an element, and the element it
// expects them to use.
struct Selection {
    // Codes 101 to 104 decide alone; code 0 leaves the choice to n and data.
    int32_t code;
    // Side of the element when the code does not name a fixed one.
    int32_t n;
    std::vector<uint8_t> data;  // empty: pass null
    // Kept apart from the arguments, because for fixed codes and discs the call passes no cells
    // from which a test could read the shape.
    ElementCells expected;

    // Turns an empty vector into a null pointer, which asks for a disc of side n instead of caller
    // cells.
    const uint8_t* dataPointer() const { return data.empty() ? nullptr : data.data(); }
};

Selection fixedSelection(int32_t code)
{
    return {code, 0, {}, fixedElement(code)};
}

// Code 0 with a null data pointer and a positive side is the request for a disc.
Selection discSelection(int32_t side)
{
    return {0, side, {}, discElement(side)};
}

// The same cells are both the data handed to the routine and the expected element, so cell values
// other than 1 reach the routine too.
Selection callerSelection(const ElementCells& cells)
{
    return {0, cells.side, cells.cells, cells};
}

Raster whiteRaster(int32_t width, int32_t height)
{
    return Raster(static_cast<std::size_t>(width * height), 255);
}

std::size_t at(int32_t width, int32_t x, int32_t y)
{
    // Rows are stored one after another: (3, 2) in a raster 7 wide is byte 17.
    return static_cast<std::size_t>(y * width + x);
}

using PixelSet = std::set<std::pair<int32_t, int32_t>>;  // (x, y)

// Only bytes of exactly 0 enter the set, so comparing sets says nothing of whether the other
// pixels are grey or white. Tests that care about grey look at the raster itself. Index 17 in a
// raster 7 wide becomes (3, 2).
PixelSet darkPixels(const Raster& raster, int32_t width)
{
    PixelSet dark;
    for (std::size_t i = 0; i < raster.size(); ++i) {
        if (raster[i] == 0) {
            dark.insert({static_cast<int32_t>(i) % width, static_cast<int32_t>(i) / width});
        }
    }
    return dark;
}

// The pixels that the element covers when placed on (x, y), or, mirrored,
// the pixels from which it covers (x, y).
PixelSet placedCells(const ElementCells& element, int32_t x, int32_t y, bool mirrored)
{
    PixelSet cells;
    // The centre cell is side / 2, rounded down. Side 3 reaches from -1 to 1, but side 4 has its
    // centre at 2 and reaches from -2 to 1; mirrored, that becomes -1 to 2. Nothing is clipped to
    // a raster, so tests must place the element where it fits.
    const int32_t h = element.side / 2;
    for (int32_t k = 0; k < element.side; ++k) {
        for (int32_t l = 0; l < element.side; ++l) {
            if (element.isMember(k, l)) {
                cells.insert(mirrored ? std::make_pair(x - (l - h), y - (k - h))
                                      : std::make_pair(x + l - h, y + k - h));
            }
        }
    }
    return cells;
}

// Both corners are included, so (2, 2) to (4, 4) is nine pixels.
PixelSet rectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    PixelSet pixels;
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            pixels.insert({x, y});
        }
    }
    return pixels;
}

Raster randomRaster(std::mt19937& random, int32_t width, int32_t height, int darkPercent, bool withGrey)
{
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> grey(1, 254);
    Raster raster(static_cast<std::size_t>(width * height));
    for (uint8_t& pixel : raster) {
        // One roll decides the kind of pixel. With 50 percent dark and grey wanted, 0 to 49 is
        // dark, 50 to 59 grey and the rest white. From 90 percent dark upwards the grey takes all
        // that is left and no white remains.
        const int roll = percent(random);
        if (roll < darkPercent) {
            pixel = 0;
        } else if (withGrey && roll < darkPercent + 10) {
            pixel = static_cast<uint8_t>(grey(random));
        } else {
            pixel = 255;
        }
    }
    return raster;
}

// Fixed elements, discs and caller elements of odd and even sides.
Selection randomSelection(std::mt19937& random)
{
    // Each of the three kinds is equally likely. Caller elements may be lopsided, miss their
    // centre or have no members at all, which the routines must handle too.
    std::uniform_int_distribution<int> kind(0, 2);
    switch (kind(random)) {
    case 0:
        return fixedSelection(std::uniform_int_distribution<int32_t>(101, 104)(random));
    case 1:
        return discSelection(std::uniform_int_distribution<int32_t>(1, 7)(random));
    default: {
        ElementCells cells;
        cells.side = std::uniform_int_distribution<int32_t>(1, 6)(random);
        std::uniform_int_distribution<int> value(0, 3);
        for (int32_t i = 0; i < cells.side * cells.side; ++i) {
            // The two draws are independent, so a cell is 0 with probability 1/4 + 3/4 x 1/4 =
            // 7/16, and otherwise 60, 120 or 180. Members thus carry values other than 1.
            cells.cells.push_back(static_cast<uint8_t>(value(random) == 0 ? 0 : value(random) * 60));
        }
        return callerSelection(cells);
    }
    }
}

// Calls check(trial, width, height, source, selection) on `trials` rasters
// of 1 to maxSide pixels a side, with some grey, each with a random
// element; one seed gives every run the same cases. It stops at the first
// fatal failure, as a loop in the test would.
template <typename Check>
void forRandomCases(uint32_t seed, int trials, int32_t maxSide, int darkPercent, Check check)
{
    // Size, raster and selection are all drawn from this one generator, so an extra draw anywhere
    // changes every later case of the run.
    std::mt19937 random(seed);
    // An ASSERT inside the check returns only from the check itself, hence the test for a fatal
    // failure before each trial.
    for (int trial = 0; trial < trials && !::testing::Test::HasFatalFailure(); ++trial) {
        const int32_t width = std::uniform_int_distribution<int32_t>(1, maxSide)(random);
        const int32_t height = std::uniform_int_distribution<int32_t>(1, maxSide)(random);
        const Raster source = randomRaster(random, width, height, darkPercent, true);
        const Selection selection = randomSelection(random);
        check(trial, width, height, source, selection);
    }
}

class MorphologyTest : public ::testing::Test {
protected:
    // Clears an armed fault even when a failed ASSERT leaves a test early, so the next test starts
    // with working allocations.
    void TearDown() override { test::failAllocationAt(0); }
};

// --- makeStructElement ---

TEST_F(MorphologyTest, FixedElementsHaveTheirRowsAndIgnoreDataAndN)
{
    // Cells without a member and side 7 would both show in the result if the function looked at
    // them: no fixed element has that side, and each has members.
    const uint8_t data[49] = {};
    for (const FixedElementCase& fixed : FIXED_ELEMENTS) {
        SCOPED_TRACE(fixed.code);
        for (const uint8_t* dataArgument : {static_cast<const uint8_t*>(nullptr), data}) {
            // No element has side -1, so the check of the size also proves that it was written.
            int32_t size = -1;
            std::unique_ptr<uint8_t[]> element = makeStructElement(fixed.code, &size, dataArgument, 7);
            ASSERT_NE(element, nullptr);
            const ElementCells expected = elementFromRows(fixed.rows);
            ASSERT_EQ(size, expected.side);
            EXPECT_EQ(std::vector<uint8_t>(element.get(), element.get() + size * size), expected.cells);
            // Checks the table itself: the rows must have as many members as were counted by hand.
            EXPECT_EQ(expected.memberCount(), fixed.members);
        }
    }
}

TEST_F(MorphologyTest, DiscOfSide15Has149MembersInTheListedColumns)
{
    // Each pair gives the first and last member column of a row. They are the cells within
    // distance 7 of the centre (7, 7): in row 1, six rows up, 49 - 36 = 13 leaves 3 columns on
    // either side, so 4 to 10.
    const std::pair<int32_t, int32_t> columns[15] = {{7, 7},  {4, 10}, {3, 11}, {2, 12}, {1, 13},
                                                     {1, 13}, {1, 13}, {0, 14}, {1, 13}, {1, 13},
                                                     {1, 13}, {2, 12}, {3, 11}, {4, 10}, {7, 7}};
    int32_t size = 0;
    std::unique_ptr<uint8_t[]> disc = makeStructElement(0, &size, nullptr, 15);
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(size, 15);
    int32_t members = 0;
    for (int32_t k = 0; k < 15; ++k) {
        for (int32_t l = 0; l < 15; ++l) {
            const bool inRow = l >= columns[k].first && l <= columns[k].second;
            // Members of a disc are 255 and all other cells 0, so the comparison covers the stored
            // value as well as the shape.
            EXPECT_EQ(disc[static_cast<std::size_t>(k * 15 + l)], inRow ? 255 : 0) << "cell " << k << "," << l;
            members += inRow ? 1 : 0;
        }
    }
    EXPECT_EQ(members, 149);
}

TEST_F(MorphologyTest, SmallDiscsMatchTheFixedShapes)
{
    struct Case {
        int32_t side;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {1, {"1"}},
        {2, {"01", "11"}},  // c = 1: the centre (1, 1) and its upper and left neighbours
        {3, FIXED_ELEMENTS[1].rows},
        {5, FIXED_ELEMENTS[2].rows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        int32_t size = 0;
        std::unique_ptr<uint8_t[]> disc = makeStructElement(0, &size, nullptr, c.side);
        ASSERT_NE(disc, nullptr);
        ASSERT_EQ(size, c.side);
        ElementCells expected = elementFromRows(c.rows);
        // A disc stores 255 for a member, so the expected cells are brought to that value whatever
        // non-zero value the row helper uses.
        for (uint8_t& cell : expected.cells) {
            cell = cell != 0 ? 255 : 0;
        }
        EXPECT_EQ(std::vector<uint8_t>(disc.get(), disc.get() + size * size), expected.cells);
    }
}

// Values such as 7 and 200 are kept, not turned into 255. The input is changed after the call to
// show that the element has storage of its own and does not depend on the caller's buffer.
TEST_F(MorphologyTest, CallerCellsAreCopiedAsGiven)
{
    uint8_t data[4] = {0, 7, 200, 0};
    int32_t size = 0;
    std::unique_ptr<uint8_t[]> element = makeStructElement(0, &size, data, 2);
    ASSERT_NE(element, nullptr);
    data[1] = 0;
    EXPECT_EQ(size, 2);
    EXPECT_EQ(std::vector<uint8_t>(element.get(), element.get() + 4), (std::vector<uint8_t>{0, 7, 200, 0}));
}

// makeStructElement is stricter than the raster routines. Here the codes 100, 50, -1 and 1099 give
// null even with a usable side, whereas the routines let the side decide for codes outside the
// fixed range. The size must keep its old value, so callers have to test the pointer before they
// read it.
TEST_F(MorphologyTest, UnrecognisedRequestsGiveNullAndLeaveTheSize)
{
    const uint8_t data[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const std::pair<int32_t, int32_t> requests[] = {
        {100, 3}, {105, 3}, {1098, 3}, {1099, 3}, {1, 3}, {-1, 3}, {50, 3}, {0, 0}, {0, -3},
    };
    for (const auto& [code, n] : requests) {
        SCOPED_TRACE(::testing::PrintToString(code) + " " + ::testing::PrintToString(n));
        for (const uint8_t* dataArgument : {static_cast<const uint8_t*>(nullptr), data}) {
            int32_t size = 77;
            EXPECT_EQ(makeStructElement(code, &size, dataArgument, n), nullptr);
            EXPECT_EQ(size, 77);
        }
    }
}

TEST_F(MorphologyTest, MakeStructElementGivesNullWhenMemoryFails)
{
    const uint8_t data[4] = {1, 1, 1, 1};
    const std::pair<int32_t, const uint8_t*> requests[] = {{101, nullptr}, {104, nullptr}, {0, nullptr}, {0, data}};
    for (const auto& [code, dataArgument] : requests) {
        // Only the first allocation is made to fail, once for each way of building an element: two
        // fixed codes, a disc and caller cells. The size stays at 77 as it does for an
        // unrecognised request.
        test::failAllocationAt(1);
        int32_t size = 77;
        EXPECT_EQ(makeStructElement(code, &size, dataArgument, 2), nullptr) << code;
        EXPECT_EQ(size, 77);
    }
}

// --- element selection, seen through stampDark of a single dark pixel ---

TEST_F(MorphologyTest, RoutinesSelectTheElementByCodeThenSide)
{
    // Full cells of side 7 next to code 102 would darken 49 pixels if they won over the code; the
    // cross darkens five.
    const std::vector<uint8_t> full7(49, 1);
    const ElementCells ell = elementFromRows({"100", "100", "111"});
    const ElementCells pair = elementFromRows({"10", "01"});
    const Selection cases[] = {
        {102, 7, full7, fixedElement(102)},  // a code in range wins over data and n
        {104, 3, ell.cells, fixedElement(104)},
        {50, 7, {}, discElement(7)},  // below the range: the disc of side n
        {0, 15, {}, discElement(15)},
        {100, 5, {}, discElement(5)},
        {-4, 3, ell.cells, ell},      // caller cells
        {1099, 2, pair.cells, pair},  // above the range: n decides
    };
    // Around (15, 14) the largest element, side 15, covers columns 8 to 22 and rows 7 to 21.
    // Nothing reaches the border, so the whole shape can be read off.
    const int32_t width = 31;
    const int32_t height = 29;
    for (const Selection& selection : cases) {
        SCOPED_TRACE(::testing::PrintToString(selection.code) + " " + ::testing::PrintToString(selection.n));
        Raster raster = whiteRaster(width, height);
        raster[at(width, 15, 14)] = 0;
        // Stamping draws the element as it stands, while dilation would mirror it, so the dark
        // pixels can be compared directly even for the lopsided elements.
        EXPECT_EQ(stampDark(raster.data(), nullptr, selection.code, width, height, selection.dataPointer(),
                            selection.n),
                  1);
        EXPECT_EQ(darkPixels(raster, width), placedCells(selection.expected, 15, 14, false));
    }
}

TEST_F(MorphologyTest, WithoutAnElementTheOutputIsACopyOfTheSource)
{
    const std::vector<uint8_t> full3(9, 1);
    // There are two ways to have no element: a code such as 105, which is refused although side 3
    // and full cells are given, and a code that leaves the choice to a side of zero or less.
    const Selection noElement[] = {
        {105, 3, full3, {}}, {1098, 0, {}, {}},    {0, 0, full3, {}},
        {0, -3, {}, {}},     {2000, 0, full3, {}}, {-1, -1, {}, {}},
    };
    std::mt19937 random(11);
    const int32_t width = 9;
    const int32_t height = 7;
    // The grey pixels matter: a stamp that ran after all would turn them into 0 or 255, and the
    // result would no longer be a copy.
    const Raster source = randomRaster(random, width, height, 50, true);
    for (const NamedRoutine& routine : ALL_ROUTINES) {
        for (const Selection& selection : noElement) {
            SCOPED_TRACE(std::string(routine.name) + " " + ::testing::PrintToString(selection.code));
            Raster inPlace = source;
            EXPECT_EQ(routine.routine(inPlace.data(), nullptr, selection.code, width, height, selection.dataPointer(),
                                      selection.n),
                      1);
            EXPECT_EQ(inPlace, source);
            Raster src = source;
            // The source is made of 0, 255 and grey; a plain fill of 9 shows whether the copy
            // really reached the destination.
            Raster dst(source.size(), 9);
            EXPECT_EQ(routine.routine(src.data(), dst.data(), selection.code, width, height, selection.dataPointer(),
                                      selection.n),
                      1);
            EXPECT_EQ(dst, source);
            EXPECT_EQ(src, source);
        }
    }
}

// --- worked examples ---

TEST_F(MorphologyTest, SingleDarkPixelUnderEachElement)
{
    // The last element has members at offsets (-1, -1), (0, -1) and (0, 0). From the pixel (20,
    // 18) stamping darkens (19, 17), (20, 17) and (20, 18); dilation darkens (21, 19), (20, 19)
    // and (20, 18).
    const Selection cases[] = {
        fixedSelection(101),
        fixedSelection(102),
        fixedSelection(103),
        fixedSelection(104),
        discSelection(1),
        discSelection(15),
        callerSelection(elementFromRows({"1111", "1111", "1111", "1111"})),
        callerSelection(elementFromRows({"110", "010", "000"})),  // asymmetric: dilation mirrors it
    };
    // Large enough that the disc of side 15, reaching 7 pixels each way, stays clear of the
    // border, since the routines differ in how they treat it.
    const int32_t width = 41;
    const int32_t height = 37;
    const int32_t x = 20;
    const int32_t y = 18;
    for (const Selection& selection : cases) {
        SCOPED_TRACE(::testing::PrintToString(selection.code) + " side " +
                     ::testing::PrintToString(selection.expected.side));
        Raster single = whiteRaster(width, height);
        single[at(width, x, y)] = 0;
        // A lone pixel survives erosion only if the element asks for nothing beyond that pixel. In
        // this list that is the disc of side 1.
        const bool onlyTheCentre = selection.expected.memberCount() == 1 && selection.expected.side == 1;
        const PixelSet keptByErosion = onlyTheCentre ? PixelSet{{x, y}} : PixelSet{};
        for (Routine erode : {erodeDark, erodeDarkClipped}) {
            Raster raster = single;
            erode(raster.data(), nullptr, selection.code, width, height, selection.dataPointer(), selection.n);
            EXPECT_EQ(darkPixels(raster, width), keptByErosion);
        }
        Raster dilated = single;
        dilateDark(dilated.data(), nullptr, selection.code, width, height, selection.dataPointer(), selection.n);
        // Mirrored, because a pixel turns dark when the element placed on that pixel touches the
        // dark one, which reverses the offsets.
        EXPECT_EQ(darkPixels(dilated, width), placedCells(selection.expected, x, y, true));
        Raster stamped = single;
        stampDark(stamped.data(), nullptr, selection.code, width, height, selection.dataPointer(), selection.n);
        EXPECT_EQ(darkPixels(stamped, width), placedCells(selection.expected, x, y, false));
    }
}

TEST_F(MorphologyTest, SingleDarkPixelBecomesCrossOrSquare)
{
    const int32_t width = 7;
    const int32_t height = 7;
    const PixelSet cross = {{3, 2}, {2, 3}, {3, 3}, {4, 3}, {3, 4}};
    const PixelSet square = rectangle(2, 2, 4, 4);
    // Both elements are symmetric, so dilation and stamping must give the same pixels and one
    // expected set serves both.
    for (Routine grow : {dilateDark, stampDark}) {
        for (const auto& [code, expected] : {std::make_pair(102, cross), std::make_pair(101, square)}) {
            Raster raster = whiteRaster(width, height);
            raster[at(width, 3, 3)] = 0;
            grow(raster.data(), nullptr, code, width, height, nullptr, 0);
            EXPECT_EQ(darkPixels(raster, width), expected) << code;
        }
    }
}

TEST_F(MorphologyTest, EvenSidedElementReachesFurtherBeforeThePixel)
{
    // Side 4 puts the centre at cell 2, with two cells before it and one after it.
    const std::vector<uint8_t> full4(16, 1);
    const int32_t width = 12;
    const int32_t height = 11;
    const int32_t x = 6;
    const int32_t y = 5;

    Raster dilated = whiteRaster(width, height);
    dilated[at(width, x, y)] = 0;
    dilateDark(dilated.data(), nullptr, 0, width, height, full4.data(), 4);
    // Dilation mirrors the element, so from (6, 5) it reaches one pixel back and two forward:
    // columns 5 to 8 and rows 4 to 7.
    EXPECT_EQ(darkPixels(dilated, width), rectangle(x - 1, y - 1, x + 2, y + 2));

    Raster stamped = whiteRaster(width, height);
    stamped[at(width, x, y)] = 0;
    stampDark(stamped.data(), nullptr, 0, width, height, full4.data(), 4);
    // Stamping does not mirror and reaches two back and one forward: columns 4 to 7 and rows 3 to
    // 6.
    EXPECT_EQ(darkPixels(stamped, width), rectangle(x - 2, y - 2, x + 1, y + 1));

    // The element placed on (x, y) covers rows y - 2 to y + 1 and columns
    // x - 2 to x + 1: of a block exactly that size only (x, y) survives.
    Raster block = whiteRaster(width, height);
    for (const auto& [px, py] : rectangle(x - 2, y - 2, x + 1, y + 1)) {
        block[at(width, px, py)] = 0;
    }
    erodeDark(block.data(), nullptr, 0, width, height, full4.data(), 4);
    EXPECT_EQ(darkPixels(block, width), (PixelSet{{x, y}}));
}

TEST_F(MorphologyTest, AllDarkRaster)
{
    const int32_t width = 13;
    const int32_t height = 10;
    const Raster allDark(static_cast<std::size_t>(width * height), 0);
    for (int32_t code = 101; code <= 104; ++code) {
        SCOPED_TRACE(code);
        // The width of the border that erosion takes away: 1 for codes 101 and 102, 2 for 103 and
        // 104. On this raster that leaves columns 1 to 11 and rows 1 to 8, or columns 2 to 10 and
        // rows 2 to 7.
        const int32_t h = fixedElement(code).side / 2;
        const PixelSet interior = rectangle(h, h, width - 1 - h, height - 1 - h);
        // erodeDark counts cells outside the raster as not dark, so pixels near the edge are lost.
        // Closing loses the same frame: its dilation cannot grow past the raster, and its erosion
        // then strips the edge.
        for (Routine frameMaker : {erodeDark, closeDark}) {
            Raster raster = allDark;
            frameMaker(raster.data(), nullptr, code, width, height, nullptr, 0);
            EXPECT_EQ(darkPixels(raster, width), interior);
        }
        // The clipped erosion does not hold cells outside the raster against a pixel, so nothing
        // changes.
        for (Routine keeper : {erodeDarkClipped, dilateDark}) {
            Raster raster = allDark;
            keeper(raster.data(), nullptr, code, width, height, nullptr, 0);
            EXPECT_EQ(raster, allDark);
        }
    }
}

// The square on (4, 0) would need a row above the raster. Stamping then leaves nothing, not even
// the pixel itself, while dilation darkens the part that lies inside: columns 3 to 5 of rows 0 and
// 1.
TEST_F(MorphologyTest, DarkPixelInTheFirstRowIsNotStampedButDilates)
{
    const int32_t width = 8;
    const int32_t height = 6;
    Raster stamped = whiteRaster(width, height);
    stamped[at(width, 4, 0)] = 0;
    Raster dilated = stamped;
    stampDark(stamped.data(), nullptr, 101, width, height, nullptr, 0);
    EXPECT_EQ(stamped, whiteRaster(width, height));
    dilateDark(dilated.data(), nullptr, 101, width, height, nullptr, 0);
    EXPECT_EQ(darkPixels(dilated, width), rectangle(3, 0, 5, 1));
}

TEST_F(MorphologyTest, GreyPixelsAreNeitherDarkNorWhite)
{
    const int32_t width = 9;
    const int32_t height = 9;
    // A dark cross survives erosion by the cross at its centre only; a grey
    // arm takes that away.
    Raster cross = whiteRaster(width, height);
    for (const auto& [x, y] : PixelSet{{4, 3}, {3, 4}, {4, 4}, {5, 4}, {4, 5}}) {
        cross[at(width, x, y)] = 0;
    }
    Raster eroded = cross;
    erodeDark(eroded.data(), nullptr, 102, width, height, nullptr, 0);
    EXPECT_EQ(darkPixels(eroded, width), (PixelSet{{4, 4}}));
    // The right arm turns grey, which erosion reads as not dark. The centre loses its support and
    // the raster has no dark pixel left.
    cross[at(width, 5, 4)] = 128;
    eroded = cross;
    erodeDark(eroded.data(), nullptr, 102, width, height, nullptr, 0);
    EXPECT_EQ(darkPixels(eroded, width), PixelSet{});
    // The grey arm itself keeps its value: erosion changes dark pixels to white but does not touch
    // grey.
    EXPECT_EQ(eroded[at(width, 5, 4)], 128);

    Raster raster = whiteRaster(width, height);
    raster[at(width, 4, 4)] = 0;
    raster[at(width, 5, 4)] = 128;  // in the dilation's reach: stays grey
    raster[at(width, 1, 1)] = 1;    // grey among white: darkens nothing
    Raster dilated = raster;
    dilateDark(dilated.data(), nullptr, 102, width, height, nullptr, 0);
    // Built from the input, so the comparison covers the grey pixels too. Three neighbours of (4,
    // 4) turn dark, the fourth stays 128, and the 1 at (1, 1) stays alone.
    Raster expected = raster;
    for (const auto& [x, y] : PixelSet{{4, 3}, {3, 4}, {4, 5}}) {
        expected[at(width, x, y)] = 0;
    }
    EXPECT_EQ(dilated, expected);

    // Properties on random rasters with grey.
    const auto check = [](int, int32_t w, int32_t hgt, const Raster& source, const Selection& selection) {
        // Closing and opening are left out here; they are compared with these routines run one
        // after the other in a test of their own.
        for (Routine keepsGrey : {erodeDark, erodeDarkClipped, dilateDark}) {
            Raster out = source;
            keepsGrey(out.data(), nullptr, selection.code, w, hgt, selection.dataPointer(), selection.n);
            for (std::size_t i = 0; i < source.size(); ++i) {
                if (source[i] != 0 && source[i] != 255) {
                    ASSERT_EQ(out[i], source[i]);
                }
            }
        }
        Raster stamped = source;
        stampDark(stamped.data(), nullptr, selection.code, w, hgt, selection.dataPointer(), selection.n);
        // Stamping does not carry the source over: its output holds only 0 and 255, so grey pixels
        // come out as one or the other.
        for (uint8_t pixel : stamped) {
            ASSERT_TRUE(pixel == 0 || pixel == 255);
        }
    };
    forRandomCases(5, 200, 12, 45, check);
}

TEST_F(MorphologyTest, ElementWithoutMembers)
{
    // The cells are passed as data with side 3, so this is a valid element with nothing in it.
    // That differs from having no element, where stamping would copy the source.
    const std::vector<uint8_t> empty(9, 0);
    std::mt19937 random(3);
    const int32_t width = 10;
    const int32_t height = 8;
    const Raster source = randomRaster(random, width, height, 50, false);
    // Erosion has no cell that could fail and dilation no cell that could touch, so neither
    // changes a pixel.
    for (Routine unchanged : {erodeDark, erodeDarkClipped, dilateDark}) {
        Raster raster = source;
        unchanged(raster.data(), nullptr, 0, width, height, empty.data(), 3);
        EXPECT_EQ(raster, source);
    }
    Raster stamped = source;
    stampDark(stamped.data(), nullptr, 0, width, height, empty.data(), 3);
    // With no cell to draw, what remains of the stamp's output is the white it is drawn on.
    EXPECT_EQ(stamped, whiteRaster(width, height));
}

// --- properties ---

TEST_F(MorphologyTest, MatchesTheDirectDefinitionOnBinaryRasters)
{
    std::mt19937 random(2024);
    for (int trial = 0; trial < 600; ++trial) {
        const int32_t width = std::uniform_int_distribution<int32_t>(1, 14)(random);
        const int32_t height = std::uniform_int_distribution<int32_t>(1, 14)(random);
        const int darkPercent = std::uniform_int_distribution<int>(20, 95)(random);
        // Without grey, since only binary rasters are compared with the reference functions here;
        // the tests against the plain twin bring the grey in.
        const Raster source = randomRaster(random, width, height, darkPercent, false);
        const Selection selection = randomSelection(random);
        SCOPED_TRACE("trial " + ::testing::PrintToString(trial));
        const auto run = [&](Routine routine) {
            Raster out = source;
            routine(out.data(), nullptr, selection.code, width, height, selection.dataPointer(), selection.n);
            return out;
        };
        const ElementCells& element = selection.expected;
        // The last argument says whether cells outside the raster count as dark: false matches
        // erodeDark, true the clipped erosion.
        const Raster erodedOutside = reference::referenceErode(source, width, height, element, false);
        const Raster erodedInside = reference::referenceErode(source, width, height, element, true);
        const Raster dilated = reference::referenceDilate(source, width, height, element);
        // Stamping has a reference of its own, because it does not mirror the element and treats
        // the border differently from dilation.
        const Raster stamped = reference::referenceStamp(source, width, height, element);
        ASSERT_EQ(run(erodeDark), erodedOutside);
        ASSERT_EQ(run(erodeDarkClipped), erodedInside);
        ASSERT_EQ(run(dilateDark), dilated);
        ASSERT_EQ(run(stampDark), stamped);
        // The plain version, which the fast paths are compared with below.
        const StructElement cells = selectStructElement(selection.code, selection.dataPointer(), selection.n);
        const auto plainRun = [&](DarkOperation operation) {
            // The fill 0x5A is neither dark nor white, so a pixel that the plain version leaves
            // unwritten cannot match a binary reference.
            Raster out(source.size(), 0x5A);
            applyDarkOperationPlain(operation, source.data(), out.data(), cells, width, height);
            return out;
        };
        // Tying the plain version to the definition gives the later comparisons their worth: they
        // use plain code as yardstick on sizes and elements beyond those tried here.
        ASSERT_EQ(plainRun(DarkOperation::ERODE), erodedOutside);
        ASSERT_EQ(plainRun(DarkOperation::ERODE_CLIPPED), erodedInside);
        ASSERT_EQ(plainRun(DarkOperation::DILATE), dilated);
        ASSERT_EQ(plainRun(DarkOperation::STAMP), stamped);
    }
}

TEST_F(MorphologyTest, InPlaceEqualsSeparateDestination)
{
    // Three ways of calling must agree: a null destination, a separate one, and the source passed
    // as its own destination. An implementation that overwrote pixels it still had to read would
    // differ in the first or last.
    const auto check = [](int trial, int32_t width, int32_t height, const Raster& source, const Selection& selection) {
        for (const NamedRoutine& routine : ALL_ROUTINES) {
            SCOPED_TRACE(std::string(routine.name) + " trial " + ::testing::PrintToString(trial));
            Raster inPlace = source;
            routine.routine(inPlace.data(), nullptr, selection.code, width, height, selection.dataPointer(),
                            selection.n);
            Raster src = source;
            Raster dst(source.size(), 17);
            routine.routine(src.data(), dst.data(), selection.code, width, height, selection.dataPointer(),
                            selection.n);
            ASSERT_EQ(dst, inPlace);
            // With a separate destination the source must stay as it was, although its pointer is
            // not const.
            ASSERT_EQ(src, source);
            Raster sameAsSource = source;
            routine.routine(sameAsSource.data(), sameAsSource.data(), selection.code, width, height,
                            selection.dataPointer(), selection.n);
            ASSERT_EQ(sameAsSource, inPlace);
        }
    };
    forRandomCases(77, 150, 16, 55, check);
}

TEST_F(MorphologyTest, CloseAndOpenAreTheTwoCompositions)
{
    // Grey pixels are included, so the composed routines must treat them between the two steps as
    // the single routines do.
    const auto check = [](int trial, int32_t width, int32_t height, const Raster& source, const Selection& selection) {
        const struct {
            Routine composed;
            Routine first;
            Routine second;
        } compositions[] = {{closeDark, dilateDark, erodeDark}, {openDark, erodeDark, dilateDark}};
        for (const auto& composition : compositions) {
            Raster src = source;
            Raster composed(source.size(), 3);
            composition.composed(src.data(), composed.data(), selection.code, width, height, selection.dataPointer(),
                                 selection.n);
            Raster stepwise(source.size(), 3);
            src = source;
            // The first step writes into a separate raster and the second works on it in place.
            // This leans on in-place calls being equal to calls with a destination, which the test
            // before this one checks.
            composition.first(src.data(), stepwise.data(), selection.code, width, height, selection.dataPointer(),
                              selection.n);
            composition.second(stepwise.data(), nullptr, selection.code, width, height, selection.dataPointer(),
                               selection.n);
            ASSERT_EQ(composed, stepwise) << "trial " << trial;
        }
    };
    forRandomCases(9, 150, 16, 50, check);
}

TEST_F(MorphologyTest, MemoryFailureLeavesACopyOfTheSource)
{
    std::mt19937 random(21);
    const int32_t width = 12;
    const int32_t height = 9;
    const Raster source = randomRaster(random, width, height, 60, true);
    // One selection for each way of getting an element: a fixed code, a disc and caller cells.
    const Selection selections[] = {fixedSelection(103), discSelection(5),
                                    callerSelection(elementFromRows({"11", "01"}))};
    for (const NamedRoutine& routine : ALL_ROUTINES) {
        for (const Selection& selection : selections) {
            for (bool inPlace : {true, false}) {
                SCOPED_TRACE(std::string(routine.name) + (inPlace ? " in place" : " separate"));
                // Count the allocations of a successful call, then fail each.
                Raster src = source;
                Raster dst(source.size(), 0);
                // Must stand directly before the call. The rasters and the trace text above
                // allocate as well, and their allocations must not enter the count.
                test::failAllocationAt(0);
                routine.routine(src.data(), inPlace ? nullptr : dst.data(), selection.code, width, height,
                                selection.dataPointer(), selection.n);
                const int64_t allocations = test::allocationCount();
                // Without at least one allocation the loop below would not run and the test would
                // pass without trying anything.
                ASSERT_GE(allocations, 1);
                for (int failing = 1; failing <= allocations; ++failing) {
                    // The rasters are refilled before the fault is armed. Their sizes do not
                    // change, so they reuse their storage, and the fault is left for the routine.
                    src = source;
                    dst.assign(source.size(), 0);
                    test::failAllocationAt(failing);
                    EXPECT_EQ(routine.routine(src.data(), inPlace ? nullptr : dst.data(), selection.code, width, height,
                                              selection.dataPointer(), selection.n),
                              1);
                    // In place this is the result itself, so a routine may not have begun to
                    // overwrite the raster when an allocation fails. With a separate destination
                    // it shows that the source was left alone. The return value is 1 either way
                    // and does not report the failure.
                    EXPECT_EQ(src, source) << "allocation " << failing;
                    if (!inPlace) {
                        EXPECT_EQ(dst, source) << "allocation " << failing;
                    }
                }
                // Disarmed at once, since the next round allocates trace text and rasters before
                // it sets the fault again.
                test::failAllocationAt(0);
            }
        }
    }
}

// Rasters whose working storage does not fit on the stack take it from the
// heap: failing that allocation leaves the copy too.
TEST_F(MorphologyTest, MemoryFailureOnLargeRastersLeavesACopyOfTheSource)
{
    std::mt19937 random(22);
    const int32_t width = 300;
    const int32_t height = 200;
    const Raster source = randomRaster(random, width, height, 70, true);
    // A disc is built from its side alone, which is why the calls below can pass null for the
    // data.
    const Selection selection = discSelection(15);
    for (const NamedRoutine& routine : ALL_ROUTINES) {
        for (bool inPlace : {true, false}) {
            SCOPED_TRACE(std::string(routine.name) + (inPlace ? " in place" : " separate"));
            Raster src = source;
            Raster dst(source.size(), 0);
            // Starts the count anew after the rasters are built, so that only the routine's own
            // allocations are numbered.
            test::failAllocationAt(0);
            routine.routine(src.data(), inPlace ? nullptr : dst.data(), selection.code, width, height, nullptr,
                            selection.n);
            const int64_t allocations = test::allocationCount();
            ASSERT_GE(allocations, 2);  // the element and the working storage
            // Failing each allocation in turn covers a failure at the first one, the element, as
            // well as a later one, when the element exists but the working storage does not.
            for (int failing = 1; failing <= allocations; ++failing) {
                src = source;
                dst.assign(source.size(), 0);
                test::failAllocationAt(failing);
                EXPECT_EQ(routine.routine(src.data(), inPlace ? nullptr : dst.data(), selection.code, width, height,
                                          nullptr, selection.n),
                          1);
                EXPECT_EQ(src, source) << "allocation " << failing;
                if (!inPlace) {
                    EXPECT_EQ(dst, source) << "allocation " << failing;
                }
            }
            test::failAllocationAt(0);
        }
    }
}

// --- the packed routines against the plain twin ---

// Widths around the vector sizes, heights around the packed groups of eight
// rows, single rows and columns, and rasters larger than the elements and
// smaller than them.
constexpr std::pair<int32_t, int32_t> DIFFERENTIAL_SIZES[] = {
    {1, 1},   {1, 37},  {37, 1}, {2, 9},   {7, 7},   {8, 8},   {9, 5},   {15, 16}, {16, 15}, {17, 3},
    {31, 9},  {33, 12}, {63, 5}, {64, 6},  {65, 4},  {100, 3}, {127, 3}, {128, 4}, {129, 5}, {200, 2},
    {255, 2}, {257, 3}, {3, 70}, {1, 200}, {300, 1}, {40, 40}, {23, 61}, {70, 2},  {6, 130}, {513, 2},
};

// Dense and sparse dark, runs of dark and white, all one level, with or
// without grey: edges of every length reach the elements' runs.
Raster differentialRaster(std::mt19937& random, int32_t width, int32_t height)
{
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Of the eight outcomes, one each is all dark, all white and arbitrary bytes, two are runs,
    // and three are independent random pixels.
    std::uniform_int_distribution<int> pick(0, 7);
    switch (pick(random)) {
    case 0:
        return Raster(count, 0);
    case 1:
        return Raster(count, 255);
    case 2: {
        Raster raster(count);
        std::uniform_int_distribution<int> any(0, 255);
        for (uint8_t& pixel : raster) {
            // Each byte value is equally likely, so about one pixel in 256 is dark and nearly all
            // the rest are grey.
            pixel = static_cast<uint8_t>(any(random));
        }
        return raster;
    }
    case 3:
    case 4: {
        // Horizontal runs of random length, now and then grey.
        Raster raster(count);
        std::uniform_int_distribution<int> runLength(1, 40);
        std::uniform_int_distribution<int> percent(0, 99);
        // Half of the run rasters have no grey at all; the others have about 8 pixels in 100
        // replaced.
        const int greyPercent = pick(random) < 4 ? 0 : 8;
        std::size_t i = 0;
        uint8_t value = 0;
        while (i < count) {
            // The index runs over the whole raster, not row by row, so a run may continue into the
            // next row. In narrow rasters one run fills several rows. The last run is cut at the
            // end of the raster.
            const std::size_t end = std::min(count, i + static_cast<std::size_t>(runLength(random)));
            for (; i < end; ++i) {
                // Grey pixels lie between 1 and 100 and do not end the run; the pixels after them
                // go on with its value.
                raster[i] = percent(random) < greyPercent ? static_cast<uint8_t>(1 + percent(random)) : value;
            }
            // Swaps 0 and 255, so dark and white runs alternate, beginning with dark.
            value = static_cast<uint8_t>(255 - value);
        }
        return raster;
    }
    default:
        return randomRaster(random, width, height, std::uniform_int_distribution<int>(5, 98)(random), pick(random) < 4);
    }
}

// Every kind of selection: fixed codes, discs small and large, caller
// elements full, empty, sparse, asymmetric, of odd and even sides.
Selection differentialSelection(std::mt19937& random)
{
    std::uniform_int_distribution<int> kind(0, 9);
    // In ten draws, three are fixed codes, two are discs and five are caller cells, of which one
    // uses a code other than 0.
    const int chosen = kind(random);
    if (chosen <= 2) {
        return fixedSelection(std::uniform_int_distribution<int32_t>(101, 104)(random));
    }
    if (chosen <= 4) {
        // The sides mix odd and even and go up to 33, larger than many of the rasters, so that
        // elements overhang on both sides at once.
        const int32_t sides[] = {1, 2, 3, 4, 6, 7, 9, 15, 16, 21, 33};
        return discSelection(sides[std::uniform_int_distribution<std::size_t>(0, std::size(sides) - 1)(random)]);
    }
    ElementCells cells;
    cells.side = std::uniform_int_distribution<int32_t>(1, 13)(random);
    const int fill = std::uniform_int_distribution<int>(0, 4)(random);  // 0: empty, 4: full
    std::uniform_int_distribution<int> percent(0, 99);
    for (int32_t i = 0; i < cells.side * cells.side; ++i) {
        // The fill level gives members in steps of 25 percent: level 0 lets no roll through, level
        // 2 about half of them, and level 4 takes every cell.
        const bool member = fill == 4 || percent(random) < fill * 25;
        // Members get odd values from 1 to 199, so a routine that looked for 1 or 255 instead of
        // non-zero would be caught.
        cells.cells.push_back(member ? static_cast<uint8_t>(1 + percent(random) * 2) : 0);
    }
    Selection selection = callerSelection(cells);
    if (chosen == 9) {
        selection.code = -7;  // outside the range of codes: the side decides
    }
    return selection;
}

std::string describeCase(const char* routine, int32_t width, int32_t height, const Selection& selection)
{
    // Gives what is needed to recognise a failing case. The side is taken from the expected
    // element, because n is 0 for fixed codes.
    return std::string(routine) + " " + std::to_string(width) + "x" + std::to_string(height) + " code " +
           std::to_string(selection.code) + " side " + std::to_string(selection.expected.side);
}

// Must list the routines in the order of ALL_ROUTINES. The tests use one index for both tables,
// and a swapped pair would compare different operations.
const NamedRoutine PLAIN_ROUTINES[] = {
    {"erodeDark", plain::erodeDark},   {"erodeDarkClipped", plain::erodeDarkClipped},
    {"dilateDark", plain::dilateDark}, {"stampDark", plain::stampDark},
    {"closeDark", plain::closeDark},   {"openDark", plain::openDark},
};

// Six rounds over thirty sizes give 180 random cases, each run through all six routines in the
// three ways of passing a destination. Every result is held against one in-place run of the plain
// twin.
TEST_F(MorphologyTest, RoutinesMatchThePlainTwinInPlaceAndIntoADestination)
{
    std::mt19937 random(4404);
    for (int round = 0; round < 6; ++round) {
        for (const auto& [width, height] : DIFFERENTIAL_SIZES) {
            // One raster and one selection serve all six routines, so each of them works on a
            // fresh copy below.
            const Raster source = differentialRaster(random, width, height);
            const Selection selection = differentialSelection(random);
            for (std::size_t r = 0; r < std::size(ALL_ROUTINES); ++r) {
                SCOPED_TRACE(describeCase(ALL_ROUTINES[r].name, width, height, selection));
                Raster expected = source;
                PLAIN_ROUTINES[r].routine(expected.data(), nullptr, selection.code, width, height,
                                          selection.dataPointer(), selection.n);
                Raster inPlace = source;
                ALL_ROUTINES[r].routine(inPlace.data(), nullptr, selection.code, width, height, selection.dataPointer(),
                                        selection.n);
                ASSERT_EQ(inPlace, expected);
                // Passing the source as its own destination is a case apart from passing null, and
                // both must end in the same raster.
                Raster same = source;
                ALL_ROUTINES[r].routine(same.data(), same.data(), selection.code, width, height,
                                        selection.dataPointer(), selection.n);
                ASSERT_EQ(same, expected);
                Raster src = source;
                Raster dst(source.size(), 0x5A);
                ALL_ROUTINES[r].routine(src.data(), dst.data(), selection.code, width, height, selection.dataPointer(),
                                        selection.n);
                ASSERT_EQ(dst, expected);
                // Also guards the rounds that follow: the routine may not use the source as
                // scratch space.
                ASSERT_EQ(src, source);
            }
        }
    }
}

// Long runs: a disc of side 99 needs levels up to 64 pixels, moves by more
// than a group of rows, and a ring of many groups.
TEST_F(MorphologyTest, LargeDiscMatchesThePlainTwin)
{
    std::mt19937 random(99);
    // In the rasters 64 wide or 40 high the disc does not fit inside anywhere. In 99 x 99 it fits
    // only around the centre pixel, and in the others it has some room to move.
    const std::pair<int32_t, int32_t> sizes[] = {{150, 110}, {64, 120}, {301, 40}, {99, 99}, {700, 140}};
    for (const auto& [width, height] : sizes) {
        // At 97 percent dark with grey, the rolls 97 to 99 all become grey, so this raster has no
        // white yet.
        Raster source = randomRaster(random, width, height, 97, true);
        for (int i = 0; i < 6; ++i) {  // white holes and bars, so erosions keep some dark
            const int32_t x = std::uniform_int_distribution<int32_t>(0, width - 1)(random);
            for (int32_t y = 0; y < height; ++y) {
                // Whole columns turn white. A column may be drawn twice, so there are up to six of
                // them.
                source[static_cast<std::size_t>(y * width + x)] = 255;
            }
        }
        const Selection selection = discSelection(99);
        for (std::size_t r = 0; r < std::size(ALL_ROUTINES); ++r) {
            SCOPED_TRACE(describeCase(ALL_ROUTINES[r].name, width, height, selection));
            Raster expected = source;
            PLAIN_ROUTINES[r].routine(expected.data(), nullptr, selection.code, width, height, nullptr, selection.n);
            Raster actual = source;
            ALL_ROUTINES[r].routine(actual.data(), nullptr, selection.code, width, height, nullptr, selection.n);
            ASSERT_EQ(actual, expected);
        }
    }
}

// Rasters too large to be packed whole go through the window of rows.
TEST_F(MorphologyTest, LargeRastersMatchThePlainTwin)
{
    std::mt19937 random(900);
    // A disc, a fixed shape and a lopsided element of even side with gaps in its rows, so the
    // window of rows meets both simple and broken runs.
    const Selection selections[] = {
        discSelection(9), fixedSelection(104),
        callerSelection(elementFromRows({"011100", "111111", "001110", "100001", "111000", "010101"}))};
    for (const Selection& selection : selections) {
        const int32_t width = 901;
        const int32_t height = 480;
        const StructElement element = selectStructElement(selection.code, selection.dataPointer(), selection.n);
        // A size of 0 means that the raster is not packed whole. The check keeps the test honest:
        // if the limit were raised, it would fail here and not go on to test the other path
        // unnoticed.
        ASSERT_EQ(darkOperationWholeBytes(element, width, height), 0u);
        const Raster source = differentialRaster(random, width, height);
        for (std::size_t r = 0; r < std::size(ALL_ROUTINES); ++r) {
            SCOPED_TRACE(describeCase(ALL_ROUTINES[r].name, width, height, selection));
            Raster expected = source;
            PLAIN_ROUTINES[r].routine(expected.data(), nullptr, selection.code, width, height, selection.dataPointer(),
                                      selection.n);
            Raster actual = source;
            ALL_ROUTINES[r].routine(actual.data(), nullptr, selection.code, width, height, selection.dataPointer(),
                                    selection.n);
            ASSERT_EQ(actual, expected);
        }
    }
}

// The 3 x 3 square and cross have a kernel of their own from 16 pixels wide,
// on every path this processor runs: widths around its vectors of 16, 32
// and 64 bytes (one vector, one and a byte, overlapping last vectors, a last
// column just after a middle strip), heights from one row (the stamp's
// border rows meet) to several bands of rows, the fixed codes and the same
// cells given by the caller.
TEST_F(MorphologyTest, SmallElementsMatchThePlainTwinAroundTheVectorWidths)
{
    const std::vector<std::string> square = {"111", "111", "111"};
    const std::vector<std::string> cross = {"010", "111", "010"};
    // Each shape comes once by code and once as caller cells, and both must give the plain twin's
    // result.
    const Selection selections[] = {fixedSelection(101), fixedSelection(102), callerSelection(elementFromRows(square)),
                                    callerSelection(elementFromRows(cross))};
    // Begins at 15, one below the smallest width of the special kernel, so the switch between the
    // two methods is crossed as well.
    const int32_t widths[] = {15, 16, 17, 20,  31,  32,  33,  34,  47,  48,  63,  64,
                              65, 66, 96, 100, 127, 128, 129, 130, 192, 256, 257, 2100};
    for (const CpuPath path : runnablePaths(KernelFamily::IMAGING)) {
        // A named object, so that it lasts until the end of the loop body; a temporary would be
        // gone before the first routine ran.
        const ForcedKernelPath forced(KernelFamily::IMAGING, path);
        SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)));
        // Seeded again for each path, so all paths get the same rasters and selections, and a
        // failure on only one of them points to that path.
        std::mt19937 random(3303);
        for (int round = 0; round < 3; ++round) {
            for (const int32_t width : widths) {
                // The middle round takes 60 to 140 rows, to span several bands; the other two take
                // 1 to 11, where the border rows lie close together.
                const bool tall = round == 1;
                const int32_t height = tall ? std::uniform_int_distribution<int32_t>(60, 140)(random)
                                            : std::uniform_int_distribution<int32_t>(1, 11)(random);
                const Raster source = differentialRaster(random, width, height);
                const Selection& selection = selections[std::uniform_int_distribution<std::size_t>(0, 3)(random)];
                for (std::size_t r = 0; r < std::size(ALL_ROUTINES); ++r) {
                    SCOPED_TRACE(describeCase(ALL_ROUTINES[r].name, width, height, selection));
                    Raster expected = source;
                    PLAIN_ROUTINES[r].routine(expected.data(), nullptr, selection.code, width, height,
                                              selection.dataPointer(), selection.n);
                    Raster inPlace = source;
                    ALL_ROUTINES[r].routine(inPlace.data(), nullptr, selection.code, width, height,
                                            selection.dataPointer(), selection.n);
                    ASSERT_EQ(inPlace, expected);
                    Raster src = source;
                    // The fill 0x5A lets pixels that a kernel skips show up, for example at the
                    // end of a row.
                    Raster dst(source.size(), 0x5A);
                    ALL_ROUTINES[r].routine(src.data(), dst.data(), selection.code, width, height,
                                            selection.dataPointer(), selection.n);
                    ASSERT_EQ(dst, expected);
                    ASSERT_EQ(src, source);
                }
            }
        }
    }
}

// The building blocks, from the stack and with every amount of working
// storage from the full one down to none (fewer levels, more copies of each,
// then pixel by pixel).
TEST_F(MorphologyTest, SingleOperationsMatchThePlainTwinWithAnyWorkingStorage)
{
    using Into = void (*)(const uint8_t*, uint8_t*, const StructElement&, int32_t, int32_t);
    const struct {
        const char* name;
        DarkOperation operation;
        // Called without any storage argument, so the function has to find its own.
        Into fast;
        // The plain counterpart of the same operation; it provides the expected raster for every
        // amount of storage.
        Into plainInto;
    } operations[] = {
        {"erode", DarkOperation::ERODE, erodeDarkInto, plain::erodeDarkInto},
        {"erodeClipped", DarkOperation::ERODE_CLIPPED, erodeDarkClippedInto, plain::erodeDarkClippedInto},
        {"dilate", DarkOperation::DILATE, dilateDarkInto, plain::dilateDarkInto},
        {"stamp", DarkOperation::STAMP, stampDarkInto, plain::stampDarkInto},
    };
    std::mt19937 random(4405);
    for (int round = 0; round < 3; ++round) {
        for (const auto& [width, height] : DIFFERENTIAL_SIZES) {
            const Raster source = differentialRaster(random, width, height);
            const Selection selection = differentialSelection(random);
            const StructElement element = selectStructElement(selection.code, selection.dataPointer(), selection.n);
            // Every selection drawn here names an element, even if that element has no members; a
            // null pointer would mean that there is none.
            ASSERT_NE(element.cells, nullptr);
            // Depends on the element and the width but not on the height, since it is the size for
            // a window of rows.
            const std::size_t full = darkOperationWorkspaceBytes(element, width);
            for (const auto& operation : operations) {
                SCOPED_TRACE(describeCase(operation.name, width, height, selection));
                Raster expected(source.size(), 0x11);
                operation.plainInto(source.data(), expected.data(), element, width, height);
                // Filled differently from the expected raster, so a pixel that both versions leave
                // out cannot pass as equal.
                Raster out(source.size(), 0x22);
                operation.fast(source.data(), out.data(), element, width, height);
                ASSERT_EQ(out, expected);
                // The whole raster packed, the window of rows at full speed
                // (below the whole size), then ever less storage.
                const std::size_t whole = darkOperationWholeBytes(element, width, height);
                // One byte more than the larger need, so that even the largest exact amount can
                // start away from the beginning of the buffer.
                const std::size_t most = std::max(full, whole) + 1;
                std::vector<uint8_t> workspace(most);
                std::vector<std::size_t> budgets = {most, whole};
                // The window runs at full speed only if its size is below that of the whole
                // raster, or if the whole raster is not packed at all. Otherwise this amount would
                // not select it.
                if (whole == 0 || full < whole) {
                    budgets.push_back(full);
                }
                // Starts below the whole size and shrinks by a third each time, rounding down:
                // 100, 66, 44, 29, 19, 12, 8, 5, 3, 2, 1. From 1 the next value is 0, which ends
                // the loop.
                for (std::size_t bytes = (whole == 0 ? full : std::min(full, whole - 1)); bytes > 0;
                     bytes = bytes * 2 / 3) {
                    budgets.push_back(bytes);
                }
                // With no storage at all the operation must still give the full result, only more
                // slowly.
                budgets.push_back(0);
                // The storage handed over is the tail of the buffer, so it ends where the vector
                // ends: a write past its end leaves the vector, where a memory checker can see it.
                // The start moves with the amount, which varies the alignment.
                for (const std::size_t bytes : budgets) {
                    // Filled anew for each amount, or the correct pixels of the previous run could
                    // hide some that this one fails to write.
                    out.assign(source.size(), 0x33);
                    // Off by one byte from any alignment the caller might give.
                    applyDarkOperation(operation.operation, source.data(), out.data(), element, width, height,
                                       workspace.data() + (most - bytes), bytes);
                    ASSERT_EQ(out, expected) << bytes << " of " << full << " / " << whole << " bytes";
                }
            }
        }
    }
}

}  // namespace
}  // namespace ravkacap
