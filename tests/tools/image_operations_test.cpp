// The image operations in process: the limits that keep every routine
// within its buffers and its arithmetic, on images too large to pass
// through files in a test, and the text form of caller elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "element_cells.h"
#include "image_operations.h"
#include "imaging/box_mean.h"

namespace ravkacap::test {
namespace {

using tool::ImageOutcome;
using tool::ImageSettings;

// Calls the image operations and the element cell parser directly, often at the last value they
// accept and the first they refuse. uniformImage builds a picture of a single level, so the
// largest sums are easy to work out by hand, and run looks an operation up by name, runs it and
// passes back its result and error text. The error texts are compared too, so a reworded message
// in the tool fails here. The tests share no state and can run in any order.
GrayImage uniformImage(int width, int height, unsigned char level = 100)
{
    GrayImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), level);
    return image;
}

// Success must come with an image or text lines and a refusal with neither. An operation that
// gives up halfway and leaves part of an outcome therefore fails in whichever test called it.
bool run(const char* name, std::vector<GrayImage> inputs, const ImageSettings& settings, std::string& error)
{
    const tool::ImageOperation* operation = tool::findImageOperation(name);
    EXPECT_NE(operation, nullptr) << name;
    ImageOutcome outcome;
    const bool done = tool::runImageOperation(*operation, std::move(inputs), settings, outcome, error);
    EXPECT_EQ(done, outcome.image.width > 0 || !outcome.lines.empty()) << name;
    return done;
}

TEST(ImageOperations, BoxMeanWindowStaysWithinItsSums)
{
    // 255 x 2901 x 2901 is below 2^31, 255 x 2903 x 2901 is not.
    const GrayImage image = uniformImage(2903, 2901);
    ImageSettings settings;
    std::string error;
    settings.radius = 1450;
    EXPECT_TRUE(run("box-mean", {image}, settings, error)) << error;
    // The window side is 2 x radius + 1, cut to the image: radius 1450 covers 2901 x 2901 =
    // 8415801 pixels, radius 1451 covers 2903 columns but only the 2901 rows there are, 8421603.
    // The limit is 2147483647 / 255 rounded down, 8421504. It counts pixels at full white, so this
    // image of level 100 is refused although its own sum would fit.
    settings.radius = 1451;
    EXPECT_FALSE(run("box-mean", {image}, settings, error));
    EXPECT_EQ(error, "a window of radius 1451 on 2903 x 2901 pixels holds 8421603 pixels; box-mean takes at most "
                     "8421504");
}

TEST(ImageOperations, MeanBinarisationStaysWithinItsSum)
{
    // 257 x 65537 = 16843009 pixels of 255 just fit the 32-bit sum.
    std::string error;
    EXPECT_TRUE(run("binarize", {uniformImage(257, 65537, 255)}, {}, error)) << error;
    // 16843009 x 255 is 4294967295, the largest unsigned 32-bit value, so a single further row no
    // longer fits.
    EXPECT_FALSE(run("binarize", {uniformImage(257, 65538, 255)}, {}, error));
    EXPECT_EQ(error, "the image is 257 x 65538 pixels; binarize takes widths from 1 and heights from 1, at most "
                     "16843009 pixels");
    EXPECT_FALSE(run("measure", {uniformImage(257, 65538, 255)}, {}, error));
}

TEST(ImageOperations, ScaleRefusesAProductOutside32Bits)
{
    // The result would be small, but the routine multiplies first.
    ImageSettings settings;
    // 3000 x 1000000 is 3000000000, past 2147483647, although dividing afterwards would give 3000
    // again. With 700000 the product is 2100000000 and passes.
    settings.multiplier = 1000000;
    settings.divisor = 1000000;
    std::string error;
    EXPECT_FALSE(run("scale", {uniformImage(3000, 2)}, settings, error));
    EXPECT_EQ(error, "the factor is too large for a 3000 x 2 image");
    settings.multiplier = 700000;  // 3000 x 700000 fits
    EXPECT_TRUE(run("scale", {uniformImage(3000, 2)}, settings, error)) << error;
}

TEST(ImageOperations, RefusesSettingsOutsideTheRoutines)
{
    struct Case {
        const char* operation;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(ImageSettings&);
        const char* error;
    };
    // Sizes that a case leaves alone come from the 20 x 20 image. In the crop case the window
    // reaches from x -1 to the right edge, so the message names a width of 20 - (-1) = 21.
    const Case cases[] = {
        {"erode", [](ImageSettings& s) { s.element.code = 105; }, "the element code must be 101 to 104"},
        {"erode",
         [](ImageSettings& s) {
             // Code 0 gets past the code check in erode, so the side of 0 is what is refused.
             s.element = {0, 0, {}};
         },
         "the element side must be 1 to 99"},
        {"dilate",
         [](ImageSettings& s) {
             // A side of 3 needs 9 cells and only 3 are given.
             s.element = {0, 3, {1, 1, 1}};
         },
         "the element needs side x side cells"},
        {"skeleton",
         [](ImageSettings& s) {
             // The skeleton insists on a coded element: code 0 is refused as such, before the
             // missing cells count.
             s.element = {0, 3, {}};
         },
         "the element code must be 101 to 104"},
        {"levels", [](ImageSettings& s) { s.levels = 256; }, "the level count must be 1 to 255"},
        {"stretch", [](ImageSettings& s) { s.outHigh = 300; }, "levels must be 0 to 255"},
        {"box-mean", [](ImageSettings& s) { s.radius = -1; }, "the radius must be 0 or more"},
        {"scale", [](ImageSettings& s) { s.divisor = 0; }, "the factor needs a multiplier and a divisor of 1 or more"},
        {"fit", [](ImageSettings& s) { s.width = 0; }, "the result would be 0 x 20 pixels"},
        {"resize",
         [](ImageSettings& s) {
             // 2^20 on each side makes 2^40 pixels, more than 32 bits can count.
             s.width = 1 << 20;
             s.height = 1 << 20;
         },
         "the result would be 1048576 x 1048576 pixels"},
        {"crop", [](ImageSettings& s) { s.x = -1; }, "the window of 21 x 20 pixels at x -1, y 0 does not lie inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ImageSettings settings;
        // A valid level count is set before the change, so only the case that spoils it can fail
        // on it.
        settings.levels = 16;
        c.change(settings);
        std::string error;
        EXPECT_FALSE(run(c.operation, {uniformImage(20, 20)}, settings, error));
        // rfind from position 0 matches at the very start or not at all, so this is a prefix test:
        // a message may go on with details the table leaves out.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(ImageOperations, RefusesInputsOfTheWrongCountOrShape)
{
    std::string error;
    EXPECT_FALSE(run("or", {uniformImage(4, 4)}, {}, error));
    EXPECT_EQ(error, "or takes 2 images");
    GrayImage broken = uniformImage(4, 4);
    // Leaves 15 pixels for a 4 x 4 image, so size and data disagree.
    broken.pixels.pop_back();
    EXPECT_FALSE(run("invert", {broken}, {}, error));
    EXPECT_EQ(error, "the image has no valid size");
    EXPECT_EQ(tool::findImageOperation("blur"), nullptr);
}

TEST(ElementCells, ReadsSquareGridsOfZerosAndOnes)
{
    std::vector<uint8_t> cells;
    int32_t side = 0;
    std::string error;
    // One text mixes what the parser has to skip: a comment line, both kinds of line end, blanks
    // and a tab between cells, an empty line and a last row without a line end.
    ASSERT_TRUE(tool::parseElementCells("# cross\r\n010\r\n1 1 1\n\n\t0 1 0", cells, side, error)) << error;
    EXPECT_EQ(side, 3);
    EXPECT_EQ(cells, (std::vector<uint8_t>{0, 1, 0, 1, 1, 1, 0, 1, 0}));
    // Reuses the filled vector, so cells left over from the 3 x 3 grid would show up here.
    ASSERT_TRUE(tool::parseElementCells("1\n", cells, side, error)) << error;
    EXPECT_EQ(side, 1);
    EXPECT_EQ(cells, (std::vector<uint8_t>{1}));
}

TEST(ElementCells, MalformedTextSaysWhere)
{
    const std::string row99(99, '1');
    std::string square100;
    for (int i = 0; i < 100; ++i) {
        // 100 rows of 100 cells are square and well formed, so the size limit alone can refuse
        // them.
        square100 += std::string(100, '0') + "\n";
    }
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "no rows of cells"},
        {"# only a comment\n\n", "no rows of cells"},
        {"01\n12\n", "line 2: '2' is not a cell (use 0 or 1)"},
        {"010\n11\n010\n", "line 2: 2 cells where the first row has 3"},
        {"01\n10\n11\n", "3 rows of 2 cells: the element must be square"},
        {square100, "the element is larger than 99 x 99 cells"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<uint8_t> cells{7};
        // A side that no grid can have, to show that a failed parse leaves the caller's value
        // alone.
        int32_t side = -1;
        std::string error;
        EXPECT_FALSE(tool::parseElementCells(c.text, cells, side, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(side, -1);
    }
    // The largest side accepted, the counterpart of the 100 x 100 case above.
    std::string square99;
    for (int i = 0; i < 99; ++i) {
        square99 += row99 + "\n";
    }
    std::vector<uint8_t> cells;
    int32_t side = 0;
    std::string error;
    EXPECT_TRUE(tool::parseElementCells(square99, cells, side, error)) << error;
    EXPECT_EQ(side, 99);
}

}  // namespace
}  // namespace ravkacap::test
