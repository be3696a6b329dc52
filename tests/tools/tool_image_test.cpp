// ravkacap image: every operation through files gives what a direct call of
// its routine gives, and bad input is refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/detector.h"
#include "capture/frame_measures.h"
#include "image_files.h"
#include "imaging/box_mean.h"
#include "imaging/contrast.h"
#include "imaging/geometry.h"
#include "imaging/mask_ops.h"
#include "imaging/morphology.h"
#include "imaging/pixel_ops.h"
#include "imaging/thinning.h"
#include "tool_runner.h"

namespace ravkacap::test {
namespace {

// Runs the image command on small generated pictures in a temporary folder and compares the files
// it writes with what the library routines give in memory. ROUND_TRIPS pairs each command line
// with a function that computes the expected picture, and one loop runs the whole table. The
// generators are deterministic, so a test rebuilds its input in memory instead of reading the
// fixture's file back. The other tests cover printed figures, thresholding at 128, the choice of
// output format, and refusals, where exit status, message and the absence of an output file are
// checked together.
constexpr int WIDTH = 24;
// The two sides differ so that a routine or command that swaps width and height gives a different
// picture. Several expectations below spell the size out, such as the PGM header and the 36 x 30
// scale result, and must change with it.
constexpr int HEIGHT = 20;

// A caller element of even side, not symmetric, as written in CELLS_TEXT.
const char* const CELLS_TEXT = "# an element\n0110\n1 1 1 1\n\n0010\n1000\n";
// The 4 x 4 cells row by row, which the tool must read out of CELLS_TEXT: the comment line and the
// blank line add no row, and "0110" and "1 1 1 1" are both rows of four. Change the two together,
// or the --cells cases compare different elements.
const uint8_t CELLS[16] = {0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0};

// Fills the picture row by row from the top, so pixel (x, y) lands at index y * width + x. The
// level is a plain function pointer, which a lambda converts to only if it captures nothing.
GrayImage makeImage(int width, int height, int (*level)(int x, int y))
{
    GrayImage image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The cast keeps the low 8 bits, so a level function has to stay within 0 to 255; 256
            // would silently become 0.
            image.pixels.push_back(static_cast<unsigned char>(level(x, y)));
        }
    }
    return image;
}

// The refusal tests pass other sizes here to get pictures that are too small or too large. The
// product is taken before the division, so pixel (1, 0) has 37 * 200 / 255 = 29 and the level 49.
GrayImage greyImage(int width = WIDTH, int height = HEIGHT)
{
    // Levels 20 to 220, so that stretch has room to work.
    return makeImage(width, height,
                     [](int x, int y) { return 20 + (((x * 37 + y * 11) ^ (x * y)) & 0xFF) * 200 / 255; });
}

// Dark blocks and stripes, larger than the elements.
GrayImage firstMask()
{
    // Blocks of 6 x 6 dark pixels with gaps of 3 columns and 2 rows. In 20 rows the last row of
    // blocks starts at y 16 and is cut to 4 rows, so dark areas also touch the border.
    return makeImage(WIDTH, HEIGHT, [](int x, int y) { return x % 9 < 6 && y % 8 < 6 ? 0 : 255; });
}

GrayImage secondMask()
{
    // Diagonal stripes, 4 dark and 3 light pixels in each run of 7. They cross the blocks of the
    // first mask, so the pair holds dark on dark, dark on light and light on light, which or, and
    // and diff need to tell themselves apart.
    return makeImage(WIDTH, HEIGHT, [](int x, int y) { return (x + y) % 7 < 4 ? 0 : 255; });
}

// Makes the target for routines that write into a second buffer. It must have the full result size
// beforehand, because the routines get a bare pointer and cannot enlarge the vector.
GrayImage blank(int width, int height)
{
    GrayImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    return image;
}

// The pointer reaches into the vector of the image, so it holds only while the image lives and its
// pixels are not resized.
uint8_t* pixels(GrayImage& image)
{
    return image.pixels.data();
}

// ASSERT_TRUE leaves just this helper, not its caller, and needs a void function. A failure during
// SetUp still keeps the test body from running, since gtest skips the body after a fatal failure
// there.
void writeImage(const std::string& path, const GrayImage& image)
{
    // The test is case-sensitive and takes every other ending as PGM, unlike the tool, which is
    // expected to accept out.PGM as well.
    const ImageFormat format = path.ends_with(".png") ? ImageFormat::Png : ImageFormat::Pgm;
    std::string error;
    ASSERT_TRUE(writeImageFile(path, format, image, error)) << error;
}

// Uses EXPECT_TRUE because the ASSERT macros cannot return from a function with a result. After a
// failed read the image still goes back to the caller, whose comparisons then normally fail too.
GrayImage readImage(const std::string& path)
{
    GrayImage image;
    std::string error;
    EXPECT_TRUE(readImageFile(path, image, error)) << path << ": " << error;
    return image;
}

// The routine called directly, in place on the first input.
template <auto routine>
GrayImage inPlace(GrayImage a, GrayImage)
{
    // Works on the by-value copy, so the caller's input stays as it was for the later check that
    // the routine changed something. The unnamed second parameter is there to fit the type of
    // RoundTripCase::expected.
    routine(pixels(a), a.width, a.height);
    return a;
}

// A mask combination, into the second input.
template <auto routine>
GrayImage combined(GrayImage a, GrayImage b)
{
    // The result lands in the buffer of b, which is why b is returned. Both are copies, so the
    // caller's masks are untouched.
    routine(pixels(a), pixels(b), nullptr, a.width, a.height);
    return b;
}

using MorphologyRoutine = int32_t (*)(uint8_t*, uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t);

// Covers the elements that need no cell array: a code such as 101 with side 0, or code 0 with a
// side, as in stampDark with 0 and 4 for --disc 4.
template <MorphologyRoutine routine, int32_t code, int32_t side = 0>
GrayImage morphed(GrayImage a, GrayImage)
{
    routine(pixels(a), nullptr, code, a.width, a.height, nullptr, side);
    return a;
}

// The counterpart of morphed for an element given by its cells: code 0, the CELLS array and its
// side of 4. The side must match the array, since the routine sees only a pointer.
template <MorphologyRoutine routine>
GrayImage morphedByCells(GrayImage a, GrayImage)
{
    routine(pixels(a), nullptr, 0, a.width, a.height, CELLS, 4);
    return a;
}

// Brings smooth2x2 down to the three parameters that inPlace calls a routine with, by fixing the
// last argument to null.
void smoothWithoutTable(uint8_t* image, int32_t width, int32_t height)
{
    smooth2x2(image, width, height, nullptr);
}

// One command line and the function that computes its result without the tool. The paths are left
// out of args, because the temporary folder exists only once the fixture does.
struct RoundTripCase {
    std::vector<std::string> args;  // the operation and its options; "{cells}" names the element file
    bool masks;                     // inputs: the two masks, else the grey image
    // A plain function pointer, so the lambdas in the table may not capture. The second image is
    // passed to every function, and those for one-input operations ignore it.
    GrayImage (*expected)(GrayImage first, GrayImage second);
};

// The routine called directly, on the same input.
const RoundTripCase ROUND_TRIPS[] = {
    {{"enhance"}, false, inPlace<enhanceContrast>},
    {{"stretch"},
     false,
     [](GrayImage a, GrayImage) {
         // Without options the input range is taken from the image itself, its darkest and
         // lightest level, and spread over 0 to 255. The next case gives all four limits instead.
         const auto [low, high] = std::minmax_element(a.pixels.begin(), a.pixels.end());
         stretchLevels(pixels(a), a.width, a.height, *low, *high, 0, 255);
         return a;
     }},
    {{"stretch", "--in-low", "40", "--in-high", "200", "--out-low", "10", "--out-high", "90"},
     false,
     [](GrayImage a, GrayImage) {
         stretchLevels(pixels(a), a.width, a.height, 40, 200, 10, 90);
         return a;
     }},
    {{"box-mean", "--radius", "2"},
     false,
     [](GrayImage a, GrayImage) {
         boxMean(pixels(a), a.width, a.height, 2);
         return a;
     }},
    {{"box-mean"},
     false,
     [](GrayImage a, GrayImage) {
         // The same routine as above with radius 1, which pins the default that applies when
         // --radius is left out.
         boxMean(pixels(a), a.width, a.height, 1);
         return a;
     }},
    {{"mean3x3"}, false, inPlace<mean3x3>},
    {{"levels", "16"},
     false,
     [](GrayImage a, GrayImage) {
         reduceLevels(pixels(a), a.width, a.height, 16);
         return a;
     }},
    {{"invert"}, false, inPlace<invertImage>},
    {{"smooth"}, false, inPlace<smoothWithoutTable>},
    {{"lattice"}, false, inPlace<interpolateLattice>},
    {{"whiten"}, false, inPlace<whitenAboveMean>},
    {{"despike"}, false, inPlace<suppressSpikes>},
    {{"flip"}, false, inPlace<flipVertical>},
    {{"mirror"}, false, inPlace<mirrorHorizontal>},
    {{"rotate180"}, false, inPlace<rotate180>},
    {{"binarize"},
     false,
     [](GrayImage a, GrayImage) {
         // The routine needs somewhere to store this figure. It is dropped here, and
         // BinarizeAndMeasurePrintTheDetectorsFigures compares it with the printed one.
         int32_t darkness = 0;
         binarizeByMean(pixels(a), WIDTH, HEIGHT, DETECT_BINARIZE_OFFSET, &darkness);
         return a;
     }},
    {{"fit", "--width", "30", "--height", "11", "--flip"},
     false,
     [](GrayImage a, GrayImage) {
         // 30 x 11 is wider but lower than the 24 x 20 source, so one run covers a growing and a
         // shrinking side. The final 1 stands for --flip.
         GrayImage t = blank(30, 11);
         fitCentred(pixels(a), pixels(t), a.width, a.height, 30, 11, 1);
         return t;
     }},
    {{"fit", "--height", "25"},
     false,
     [](GrayImage a, GrayImage) {
         // With --width left out, the result keeps the source width of 24 and only the height
         // changes, from 20 to 25.
         GrayImage t = blank(WIDTH, 25);
         fitCentred(pixels(a), pixels(t), a.width, a.height, WIDTH, 25, 0);
         return t;
     }},
    {{"crop", "--x", "3", "--y", "2", "--width", "10", "--height", "7", "--invert"},
     false,
     [](GrayImage a, GrayImage) {
         GrayImage t = blank(10, 7);
         cropWindow(pixels(a), pixels(t), 3, 2, a.width, a.height, 10, 7, 1);
         return t;
     }},
    {{"crop", "--x", "5", "--y", "4"},
     false,  // to the right and bottom edges
     [](GrayImage a, GrayImage) {
         // Without a size the window runs to the far edges: 24 - 5 = 19 columns and 20 - 4 = 16
         // rows.
         GrayImage t = blank(WIDTH - 5, HEIGHT - 4);
         cropWindow(pixels(a), pixels(t), 5, 4, a.width, a.height, t.width, t.height, 0);
         return t;
     }},
    {{"crop", "--from-bottom", "--x", "1", "--y", "3", "--width", "8", "--height", "5"},
     false,
     [](GrayImage a, GrayImage) {
         GrayImage t = blank(8, 5);
         // Note the argument order: the source size comes before the window position here, while
         // cropWindow takes the position first. All are plain integers, so a mix-up would compile.
         copyWindowBottomUp(pixels(a), pixels(t), a.width, a.height, 1, 3, 8, 5);
         return t;
     }},
    {{"resize", "--width", "40", "--height", "13"},
     false,
     [](GrayImage a, GrayImage) {
         GrayImage t = blank(40, 13);
         resizeNearest(pixels(a), pixels(t), a.width, a.height, 40, 13);
         return t;
     }},
    {{"scale", "--factor", "3/2"},
     false,
     [](GrayImage a, GrayImage) {
         // 24 * 3 / 2 = 36 and 20 * 3 / 2 = 30. The target is sized by hand because scaleNearest
         // reports the result size only through its last two arguments, when the buffer must
         // already exist.
         GrayImage t = blank(36, 30);
         int32_t width = 0;
         int32_t height = 0;
         // The factor is passed with its denominator first, so 3/2 becomes 2, 3, and the whole
         // factor 2 in the next case becomes 1, 2.
         scaleNearest(pixels(a), pixels(t), a.width, a.height, 2, 3, &width, &height);
         return t;
     }},
    {{"scale", "--factor", "2"},
     false,
     [](GrayImage a, GrayImage) {
         GrayImage t = blank(48, 40);
         int32_t width = 0;
         int32_t height = 0;
         scaleNearest(pixels(a), pixels(t), a.width, a.height, 1, 2, &width, &height);
         return t;
     }},
    {{"resample", "--width", "11", "--height", "31"},
     false,
     [](GrayImage a, GrayImage) {
         GrayImage t = blank(11, 31);
         resampleBilinear(pixels(a), pixels(t), a.width, a.height, 11, 31);
         return t;
     }},
    {{"erode"}, true, morphed<erodeDark, 101>},
    {{"erode-clipped", "--element", "103"}, true, morphed<erodeDarkClipped, 103>},
    {{"dilate", "--element", "102"}, true, morphed<dilateDark, 102>},
    {{"stamp", "--disc", "4"}, true, morphed<stampDark, 0, 4>},
    {{"open", "--element", "104"}, true, morphed<openDark, 104>},
    {{"close", "--cells", "{cells}"}, true, morphedByCells<closeDark>},
    {{"dilate", "--cells", "{cells}"}, true, morphedByCells<dilateDark>},
    {{"skeleton", "--element", "102"},
     true,
     [](GrayImage a, GrayImage) {
         collectOpeningResidues(pixels(a), 102, a.width, a.height);
         return a;
     }},
    {{"thin"}, true, inPlace<thinDark>},
    {{"or"}, true, combined<orMasks>},
    {{"and"}, true, combined<andMasks>},
    {{"diff"}, true, combined<diffMasks>},
};

// Gives each test its own set of input files. The first mask is a PNG and the others are PGM, so
// both readers are used by the ordinary cases.
class ToolImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeImage(greyPath, greyImage());
        writeImage(firstMaskPath, firstMask());
        writeImage(secondMaskPath, secondMask());
        // strlen leaves out the closing zero byte, so the element file holds nothing but text.
        writeFileBytes(cellsPath, std::vector<unsigned char>(CELLS_TEXT, CELLS_TEXT + std::strlen(CELLS_TEXT)));
    }

    // Must stay the first member: the paths below are initialised from it, and members are
    // initialised in the order of their declaration.
    TemporaryFolder folder;
    const std::string greyPath = folder.file("grey.pgm");
    const std::string firstMaskPath = folder.file("first.png");
    const std::string secondMaskPath = folder.file("second.pgm");
    const std::string cellsPath = folder.file("cells.txt");
    const std::string outPath = folder.file("out.png");
};

TEST_F(ToolImage, EveryOperationEqualsItsRoutine)
{
    for (const RoundTripCase& c : ROUND_TRIPS) {
        std::vector<std::string> args{"image"};
        std::string name;
        for (const std::string& arg : c.args) {
            // Puts the real path of the element file in place of the marker. The trace name keeps
            // the marker, so it reads the same in every run.
            args.push_back(arg == "{cells}" ? cellsPath : arg);
            name += arg + " ";
        }
        SCOPED_TRACE(name);
        // The masks flag cannot decide this, since erode and thin also work on masks but take one
        // file.
        const bool twoInputs = c.args[0] == "or" || c.args[0] == "and" || c.args[0] == "diff";
        args.push_back(c.masks ? firstMaskPath : greyPath);
        if (twoInputs) {
            args.push_back(secondMaskPath);
        }
        args.push_back(outPath);
        // Removes the result of the previous case, so that a run which writes nothing cannot pass
        // on an old file.
        std::filesystem::remove(outPath);

        const ToolRun run = runTool(args);
        // Ends the whole loop at the first failing command, as there would be no picture to
        // compare. The checks further down use EXPECT and let the later cases run.
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const GrayImage input = c.masks ? firstMask() : greyImage();
        // Grey cases get an empty second image, which their functions never look at. For a
        // two-input operation the check below also compares with the second mask, because a result
        // equal to either input would not show that the two were combined.
        const GrayImage expected = c.masks ? c.expected(input, secondMask()) : c.expected(input, {});
        // A fixture on which the routine changes nothing would prove nothing.
        EXPECT_FALSE(expected.pixels == input.pixels || (twoInputs && expected.pixels == secondMask().pixels));
        const GrayImage written = readImage(outPath);
        EXPECT_EQ(written.width, expected.width);
        EXPECT_EQ(written.height, expected.height);
        // The size is compared separately above, as equal pixel vectors alone would not tell 24 x
        // 20 from 20 x 24.
        EXPECT_TRUE(written.pixels == expected.pixels) << "pixels differ from the routine's";
    }
}

TEST_F(ToolImage, BinarizeAndMeasurePrintTheDetectorsFigures)
{
    GrayImage frame = greyImage();
    int32_t darkness = 0;
    binarizeByMean(pixels(frame), WIDTH, HEIGHT, DETECT_BINARIZE_OFFSET, &darkness);
    int32_t contrast = 0;
    int32_t highBlocks = 0;
    // Has to follow binarizeByMean: that call changed frame in place, so the contrast is measured
    // on the black and white picture, as the measure command is expected to do.
    ASSERT_EQ(blockContrast(pixels(frame), WIDTH, HEIGHT, 0, &contrast, &highBlocks), 1);

    const ToolRun binarized = runTool({"image", "binarize", greyPath, outPath});
    ASSERT_EQ(binarized.exitStatus, 0) << binarized.err;
    // The picture goes to outPath, so standard output carries the figure alone.
    EXPECT_EQ(binarized.out, "darkness " + std::to_string(darkness) + "\n");

    const ToolRun measured = runTool({"image", "measure", greyPath});
    ASSERT_EQ(measured.exitStatus, 0) << measured.err;
    EXPECT_EQ(measured.out, "darkness " + std::to_string(darkness) + "\ncontrast " + std::to_string(contrast) +
                                "\nhigh blocks " + std::to_string(highBlocks) + "\n");
}

TEST_F(ToolImage, BinaryOperationsBinarizeAt128UnlessRaw)
{
    // A grey ramp: erosion counts grey as not dark, so binarising first
    // changes the result.
    const GrayImage ramp = makeImage(WIDTH, HEIGHT, [](int x, int y) { return (x * 11 + y * 3) % 256; });
    const std::string rampPath = folder.file("ramp.pgm");
    writeImage(rampPath, ramp);

    GrayImage thresholded = ramp;
    for (unsigned char& pixel : thresholded.pixels) {
        // The limit belongs to the light side: 127 becomes 0 and 128 becomes 255.
        pixel = pixel < 128 ? 0 : 255;
    }
    GrayImage raw = ramp;
    erodeDark(pixels(thresholded), nullptr, 101, WIDTH, HEIGHT, nullptr, 0);
    erodeDark(pixels(raw), nullptr, 101, WIDTH, HEIGHT, nullptr, 0);
    // If both ways gave the same picture, the two runs below could not show whether --raw has any
    // effect, so the test stops here.
    ASSERT_FALSE(thresholded.pixels == raw.pixels);

    ASSERT_EQ(runTool({"image", "erode", rampPath, outPath}).exitStatus, 0);
    EXPECT_TRUE(readImage(outPath).pixels == thresholded.pixels);
    // Writes over the file of the run before. An output left unchanged would still hold the
    // thresholded picture and fail the comparison with raw.
    ASSERT_EQ(runTool({"image", "erode", "--raw", rampPath, outPath}).exitStatus, 0);
    EXPECT_TRUE(readImage(outPath).pixels == raw.pixels);
}

TEST_F(ToolImage, OutputFormatFollowsTheNameOrFormat)
{
    // The upper-case ending checks that the tool ignores case when it takes the format from the
    // name.
    const std::string pgmPath = folder.file("out.PGM");
    ASSERT_EQ(runTool({"image", "invert", greyPath, pgmPath}).exitStatus, 0);
    const std::string header = "P5\n24 20\n255\n";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(readFileBytes(pgmPath).data()), header.size()), header);

    // This ending names no format, so --format has to decide.
    const std::string otherPath = folder.file("out.image");
    ASSERT_EQ(runTool({"image", "invert", "--format", "png", greyPath, otherPath}).exitStatus, 0);
    // The second byte is enough to tell the formats apart: a PGM file has its 'P' first and '5'
    // here.
    EXPECT_EQ(readFileBytes(otherPath)[1], 'P');  // "\x89PNG"

    GrayImage inverted = greyImage();
    invertImage(pixels(inverted), WIDTH, HEIGHT);
    EXPECT_TRUE(readImage(pgmPath).pixels == inverted.pixels);
    EXPECT_TRUE(readImage(otherPath).pixels == inverted.pixels);
}

TEST_F(ToolImage, MalformedInputIsRefusedAndNothingWritten)
{
    std::vector<unsigned char> png = readFileBytes(firstMaskPath);
    // Keeps the intact start of a real PNG, so the file is recognised as one and the reading must
    // fail further in.
    png.resize(png.size() / 2);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    // The truncated PGM promises 4 x 4 = 16 pixels and holds 3. The last entry has a full PNG
    // signature but stops within the first chunk.
    const Case cases[] = {
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"empty", {}},
        {"truncated pgm", {'P', '5', '\n', '4', ' ', '4', '\n', '2', '5', '5', '\n', 1, 2, 3}},
        {"pgm without maximum", {'P', '5', '\n', '4', ' ', '4', '\n'}},
        {"truncated png", png},
        {"png signature only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}},
    };
    const std::string badPath = folder.file("bad.img");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(badPath, c.bytes);
        // Each bad file is tried as the sole input and as the second of two. In the diff the first
        // input is good, so the refusal has to come after one successful read and must name the
        // second path.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"image", "invert", badPath, outPath},
              std::vector<std::string>{"image", "diff", firstMaskPath, badPath, outPath}}) {
            const ToolRun run = runTool(args);
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(run.out, "");
            // rfind with position 0 matches only at the start, so this checks the beginning of the
            // message and leaves the reader's own reason open.
            EXPECT_EQ(run.err.rfind("ravkacap: cannot read " + badPath + ": ", 0), 0u) << run.err;
            EXPECT_FALSE(std::filesystem::exists(outPath));
        }
    }
    const ToolRun missing = runTool({"image", "invert", folder.file("missing.png"), outPath});
    EXPECT_EQ(missing.err, "ravkacap: cannot read " + folder.file("missing.png") + ": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(outPath));
}

TEST_F(ToolImage, RefusalsWriteNothing)
{
    const std::string tinyPath = folder.file("tiny.pgm");      // too narrow to enhance, too small to measure
    const std::string narrowPath = folder.file("narrow.pgm");  // too narrow for mean3x3
    // 8 is one below the smallest width enhance takes, 9. The size also serves the case of two
    // images that differ in size.
    writeImage(tinyPath, greyImage(8, 12));
    writeImage(narrowPath, greyImage(2, 5));
    // One row more than the skeleton takes: its work grows with the cube of the side.
    const std::string hugePath = folder.file("huge.pgm");
    // 2048 * 2049 = 4196352 pixels, which is 2048 more than the limit of 4194304.
    writeImage(hugePath, greyImage(2048, 2049));
    const std::string badCellsPath = folder.file("bad-cells.txt");
    writeFileBytes(badCellsPath, {'0', '1', '\n', '1', '\n'});
    struct Case {
        std::vector<std::string> args;  // OUT is added
        int status;
        std::string error;
    };
    // Status 2 stands for a command line that is wrong in itself, status 1 for a proper command
    // whose files or sizes do not fit. The window at x 20 with width 5 ends at 25, past the 24
    // columns; --y 20 leaves 20 - 20 = 0 rows; a factor of 1/25 brings 24 and 20 both down to 0.
    const Case cases[] = {
        {{"invert", "--radius", "2", greyPath}, 2, "ravkacap image: unknown option --radius for invert"},
        {{"skeleton", "--disc", "3", firstMaskPath}, 2, "ravkacap image: unknown option --disc for skeleton"},
        {{"blur", greyPath}, 2, "ravkacap image: unknown operation 'blur'"},
        {{"invert"}, 2, "ravkacap image: missing argument for invert"},
        {{"levels", "256", greyPath}, 2, "ravkacap image: bad level count '256'"},
        {{"box-mean", "--radius", "-1", greyPath}, 2, "ravkacap image: bad radius '-1'"},
        {{"erode", "--element", "105", firstMaskPath}, 2, "ravkacap image: bad element '105'"},
        {{"erode", "--disc", "100", firstMaskPath}, 2, "ravkacap image: bad disc '100'"},
        {{"erode", "--disc", "3", "--element", "101", firstMaskPath},
         2,
         "ravkacap image: give one of --element, --disc and --cells"},
        {{"scale", "--factor", "2/0", greyPath}, 2, "ravkacap image: bad factor '2/0'"},
        {{"crop", "--invert", "--from-bottom", greyPath}, 2, "ravkacap image: --invert and --from-bottom"},
        {{"invert", "--format", "jpg", greyPath}, 2, "ravkacap image: unknown format 'jpg'"},
        {{"erode", "--cells", badCellsPath, firstMaskPath},
         1,
         "ravkacap: cannot read the element " + badCellsPath + ": line 2: 1 cells where the first row has 2"},
        {{"enhance", tinyPath},
         1,
         "ravkacap: image enhance " + tinyPath + ": the image is 8 x 12 pixels; enhance takes widths 9 to 4096"},
        {{"mean3x3", narrowPath}, 1, "ravkacap: image mean3x3 " + narrowPath + ": the image is 2 x 5 pixels"},
        {{"skeleton", hugePath},
         1,
         "ravkacap: image skeleton " + hugePath +
             ": the image is 2048 x 2049 pixels; skeleton takes widths from 1 "
             "and heights from 1, at most 4194304 pixels"},
        {{"crop", "--x", "20", "--width", "5", greyPath},
         1,
         "ravkacap: image crop " + greyPath + ": the window of 5 x 20 pixels at x 20, y 0 does not lie inside"},
        {{"crop", "--y", "20", greyPath}, 1, "ravkacap: image crop " + greyPath + ": the window of 24 x 0"},
        {{"scale", "--factor", "1/25", greyPath},
         1,
         "ravkacap: image scale " + greyPath + ": the result would be 0 x 0 pixels"},
        {{"resample", "--width", "1", greyPath},
         1,
         "ravkacap: image resample " + greyPath + ": resample needs a result of at least 2 x 2"},
        {{"and", firstMaskPath, tinyPath},
         1,
         "ravkacap: image and " + firstMaskPath + " " + tinyPath + ": the images differ in size: 24 x 20 and 8 x 12"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"image"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The output path goes last in every case, so the lone "invert" ends up with one path
        // where it needs two and is reported as missing an argument.
        args.push_back(outPath);
        SCOPED_TRACE(c.error);
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
        // The file is never removed between the cases, so once one case writes it, the later ones
        // fail here too; look at the first failure.
        EXPECT_FALSE(std::filesystem::exists(outPath));
    }
    // Stands outside the table because measure takes no output path, which the loop would add.
    const ToolRun measured = runTool({"image", "measure", tinyPath});
    EXPECT_EQ(measured.exitStatus, 1);
    EXPECT_EQ(measured.err.rfind("ravkacap: image measure " + tinyPath + ": the image is 8 x 12 pixels", 0), 0u)
        << measured.err;
}

}  // namespace
}  // namespace ravkacap::test
