/*
 * Runs image operations picked from a fixed table that pairs a name with size limits, accepted
 * options and a runner. runImageOperation is the gate: it checks the number, shape and size of the
 * inputs, turns them into pure 0 and 255 where the operation asks for it, and only then calls the
 * runner. A runner checks the settings it uses, calls one or two pixel routines and hands back a
 * raster, printed lines or both. Runners index their inputs and read pixels without further
 * checks, so they rely on that gate having run first. In-place runners overwrite their input and
 * move it out, while the geometry runners allocate a target through makeResult.
 */
#include "image_operations.h"

#include <algorithm>
#include <utility>

#include "capture/detector.h"
#include "capture/frame_measures.h"
#include "imaging/box_mean.h"
#include "imaging/contrast.h"
#include "imaging/geometry.h"
#include "imaging/mask_ops.h"
#include "imaging/morphology.h"
#include "imaging/pixel_ops.h"
#include "imaging/thinning.h"

namespace ravkacap::tool {

namespace {

// Shared by binarize and measure, which both start with binarizeByMean and so need the same cap on
// pixels.
constexpr long long MAX_MEAN_SUM_PIXELS = BINARIZE_MEAN_MAX_PIXELS;

// Takes long long so that refused sizes, which can be negative or beyond 32 bits, are printed as
// they were computed.
std::string sizeText(long long width, long long height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

bool hasShape(const GrayImage& image)
{
    // Both sides are tested as positive before the casts, since a negative int turned into size_t
    // would become a huge number. The equality also guarantees at least one pixel, which
    // runStretch needs.
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

std::string rangeText(const char* what, int32_t minimum, int32_t maximum)
{
    // INT32_MAX stands for no upper bound and is not printed: a minimum of 3 gives "widths from
    // 3", while 1 to 255 gives "widths 1 to 255".
    if (maximum == INT32_MAX) {
        return std::string(what) + " from " + std::to_string(minimum);
    }
    return std::string(what) + " " + std::to_string(minimum) + " to " + std::to_string(maximum);
}

bool withinLimits(const ImageOperation& operation, const GrayImage& image, std::string& error)
{
    const SizeLimits& limits = operation.limits;
    // Widened before multiplying: 65536 x 65536 is 2^32 and would not fit in an int.
    const long long pixels = static_cast<long long>(image.width) * image.height;
    if (image.width >= limits.minWidth && image.width <= limits.maxWidth && image.height >= limits.minHeight &&
        image.height <= limits.maxHeight && pixels <= limits.maxPixels) {
        return true;
    }
    error = "the image is " + sizeText(image.width, image.height) + " pixels; " + std::string(operation.name) +
            " takes " + rangeText("widths", limits.minWidth, limits.maxWidth) + " and " +
            rangeText("heights", limits.minHeight, limits.maxHeight);
    // The pixel cap is mentioned only when the operation sets one tighter than the general limit.
    if (limits.maxPixels < MAX_RESULT_PIXELS) {
        error += ", at most " + std::to_string(limits.maxPixels) + " pixels";
    }
    return false;
}

// Checks a result size before its raster is made, so that no routine is
// handed a target it could overrun.
bool makeResult(long long width, long long height, GrayImage& result, std::string& error)
{
    // The sides are tested first, so the product is formed only from positive values. Callers pass
    // values that fit in 32 bits, which keeps the product below 2^62 and inside long long.
    if (width < 1 || height < 1 || width * height > MAX_RESULT_PIXELS) {
        error = "the result would be " + sizeText(width, height) + " pixels: it needs at least 1 x 1 and at most " +
                std::to_string(MAX_RESULT_PIXELS) + " pixels";
        return false;
    }
    result.width = static_cast<int>(width);
    result.height = static_cast<int>(height);
    // The raster starts all white, so a pixel that a routine leaves unwritten comes out as 255.
    result.pixels.assign(static_cast<std::size_t>(width * height), 255);
    return true;
}

// Moves the raster out, leaving the caller's image without its pixels, so it has to be a runner's
// last step. The constant true lets runners end with a single return.
bool keepResult(GrayImage& image, ImageOutcome& outcome)
{
    outcome.image = std::move(image);
    return true;
}

// --- Operations that rewrite one image in place ---

template <auto routine>
bool runInPlace(std::vector<GrayImage>& inputs, const ImageSettings&, ImageOutcome& outcome, std::string&)
{
    GrayImage& image = inputs[0];
    routine(image.pixels.data(), image.width, image.height);
    return keepResult(image, outcome);
}

// Gives smooth2x2 the three-parameter form that runInPlace calls, with a null fourth argument.
void smoothWithoutTable(uint8_t* image, int32_t width, int32_t height)
{
    smooth2x2(image, width, height, nullptr);
}

bool runLevels(std::vector<GrayImage>& inputs, const ImageSettings& settings, ImageOutcome& outcome, std::string& error)
{
    // The settings default to 0 levels, so a caller that never sets a count is refused here and no
    // default is assumed.
    if (settings.levels < 1 || settings.levels > 255) {
        error = "the level count must be 1 to 255";
        return false;
    }
    GrayImage& image = inputs[0];
    reduceLevels(image.pixels.data(), image.width, image.height, settings.levels);
    return keepResult(image, outcome);
}

bool runStretch(std::vector<GrayImage>& inputs, const ImageSettings& settings, ImageOutcome& outcome,
                std::string& error)
{
    GrayImage& image = inputs[0];
    // The iterators are dereferenced below, which needs a non-empty image; hasShape has already
    // ensured that.
    const auto [darkest, brightest] = std::minmax_element(image.pixels.begin(), image.pixels.end());
    const int32_t inLow = settings.inLow.value_or(*darkest);
    const int32_t inHigh = settings.inHigh.value_or(*brightest);
    // Limits taken from the image are bytes and pass anyway, so this test matters for the values
    // given by the caller.
    for (int32_t level : {inLow, inHigh, settings.outLow, settings.outHigh}) {
        if (level < 0 || level > 255) {
            error = "levels must be 0 to 255";
            return false;
        }
    }
    stretchLevels(image.pixels.data(), image.width, image.height, inLow, inHigh, settings.outLow, settings.outHigh);
    return keepResult(image, outcome);
}

bool runBoxMean(std::vector<GrayImage>& inputs, const ImageSettings& settings, ImageOutcome& outcome,
                std::string& error)
{
    GrayImage& image = inputs[0];
    // Radius 0 is accepted and means a window of one pixel, as the side is 2 x 0 + 1 = 1.
    if (settings.radius < 0) {
        error = "the radius must be 0 or more";
        return false;
    }
    // The running sums are 32-bit: 255 x the pixels of the largest window
    // must stay below 2^31.
    const long long side = 2LL * settings.radius + 1;
    // A window cannot hold more than the image, so each side is clipped to it. On 4000 x 3000
    // pixels, radius 1000 gives 2001 x 2001 = 4,004,001 pixels and passes, while radius 2000 is
    // clipped to 4000 x 3000 = 12,000,000 and is refused.
    const long long window = std::min<long long>(side, image.width) * std::min<long long>(side, image.height);
    if (255 * window >= (1LL << 31)) {
        // The limit printed is (2^31 - 1) / 255 = 8,421,504 pixels, the largest window that passes
        // the test above.
        error = "a window of radius " + std::to_string(settings.radius) + " on " + sizeText(image.width, image.height) +
                " pixels holds " + std::to_string(window) + " pixels; box-mean takes at most " +
                std::to_string(((1LL << 31) - 1) / 255);
        return false;
    }
    boxMean(image.pixels.data(), image.width, image.height, settings.radius);
    return keepResult(image, outcome);
}

// Yields both kinds of result: the binarised image and a printed line with the darkness that
// binarizeByMean reports.
bool runBinarize(std::vector<GrayImage>& inputs, const ImageSettings&, ImageOutcome& outcome, std::string&)
{
    GrayImage& image = inputs[0];
    int32_t darkness = 0;
    binarizeByMean(image.pixels.data(), static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                   DETECT_BINARIZE_OFFSET, &darkness);
    outcome.lines.push_back("darkness " + std::to_string(darkness));
    return keepResult(image, outcome);
}

// The detector's view of a frame: binarised at its mean, then measured in
// 16 x 16 blocks over the whole frame.
bool runMeasure(std::vector<GrayImage>& inputs, const ImageSettings&, ImageOutcome& outcome, std::string& error)
{
    GrayImage& image = inputs[0];
    int32_t darkness = 0;
    // Overwrites the runner's own copy of the frame, and blockContrast then measures this
    // two-level version. The order matters: the contrast is not that of the original grey levels.
    binarizeByMean(image.pixels.data(), static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                   DETECT_BINARIZE_OFFSET, &darkness);
    int32_t contrast = 0;
    int32_t highBlocks = 0;
    if (blockContrast(image.pixels.data(), image.width, image.height, 0, &contrast, &highBlocks) != 1) {
        error = "no 16 x 16 block to measure";
        return false;
    }
    outcome.lines.push_back("darkness " + std::to_string(darkness));
    outcome.lines.push_back("contrast " + std::to_string(contrast));
    outcome.lines.push_back("high blocks " + std::to_string(highBlocks));
    // The outcome's image stays empty, in step with writesImage = false in the table.
    return true;
}

// --- Binary operations ---

bool checkElement(const ElementChoice& element, bool fixedOnly, std::string& error)
{
    // A fixed code is accepted at once; side and cells are not looked at.
    if (element.code >= STRUCT_ELEMENT_SQUARE_3 && element.code <= STRUCT_ELEMENT_ROUND_5) {
        return true;
    }
    // Code 0 asks for a disc or the caller's own cells, which fixedOnly rules out for the
    // skeleton.
    if (fixedOnly || element.code != 0) {
        error = "the element code must be 101 to 104";
        return false;
    }
    // Checked before the cell count, so that the side is known to be positive when it is cast and
    // squared below.
    if (element.side < 1 || element.side > MAX_ELEMENT_SIDE) {
        error = "the element side must be 1 to " + std::to_string(MAX_ELEMENT_SIDE);
        return false;
    }
    // No cells means the disc of this side and is valid. Otherwise the count must match exactly:
    // side 3 needs 9 cells.
    if (!element.cells.empty() &&
        element.cells.size() != static_cast<std::size_t>(element.side) * static_cast<std::size_t>(element.side)) {
        error = "the element needs side x side cells";
        return false;
    }
    return true;
}

using MorphologyRoutine = int32_t (*)(uint8_t*, uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t);

// One runner for the whole morphology family: the routine is a template argument, so each table
// entry gets its own plain function pointer of type ImageRunner.
template <MorphologyRoutine routine>
bool runMorphology(std::vector<GrayImage>& inputs, const ImageSettings& settings, ImageOutcome& outcome,
                   std::string& error)
{
    const ElementChoice& element = settings.element;
    if (!checkElement(element, false, error)) {
        return false;
    }
    GrayImage& image = inputs[0];
    // Null cells with code 0 select the disc of the given side. With a fixed code the side is
    // passed as 0, whatever the settings hold.
    routine(image.pixels.data(), nullptr, element.code, image.width, image.height,
            element.cells.empty() ? nullptr : element.cells.data(), element.code == 0 ? element.side : 0);
    return keepResult(image, outcome);
}

bool runSkeleton(std::vector<GrayImage>& inputs, const ImageSettings& settings, ImageOutcome& outcome,
                 std::string& error)
{
    // Only fixed elements are allowed, because collectOpeningResidues is handed a code alone and
    // has no parameter for a side or cells.
    if (!checkElement(settings.element, true, error)) {
        return false;
    }
    GrayImage& image = inputs[0];
    collectOpeningResidues(image.pixels.data(), settings.element.code, image.width, image.height);
    return keepResult(image, outcome);
}

// The combinations write into their second mask.
template <auto routine>
bool runCombination(std::vector<GrayImage>& inputs, const ImageSettings&, ImageOutcome& outcome, std::string&)
{
    // The size of the second mask serves for both, as runImageOperation refuses two inputs of
    // different sizes.
    GrayImage& second = inputs[1];
    routine(inputs[0].pixels.data(), second.pixels.data(), nullptr, second.width, second.height);
    return keepResult(second, outcome);
}

// --- Geometry into a new raster ---

// The result of --width x --height, each the source's when not given.
bool makeSizedResult(const GrayImage& source, const ImageSettings& settings, GrayImage& target, std::string& error)
{
    // Each side falls back on its own, so the proportions are not kept: a 640 x 480 source with
    // only a width of 320 gives 320 x 480.
    return makeResult(settings.width.value_or(source.width), settings.height.value_or(source.height), target, error);
}

bool runFit(std::vector<GrayImage>& inputs, const ImageSettings& settings, ImageOutcome& outcome, std::string& error)
{
    const GrayImage& source = inputs[0];
    GrayImage target;
    if (!makeSizedResult(source, settings, target, error)) {
        return false;
    }
    // The source and target are separate rasters, each passed with its own size. The target's
    // sides come from makeSizedResult, so they match the memory allocated.
    fitCentred(source.pixels.data(), target.pixels.data(), source.width, source.height, target.width, target.height,
               settings.flip ? 1 : 0);
    return keepResult(target, outcome);
}

bool runCrop(std::vector<GrayImage>& inputs, const ImageSettings& settings, ImageOutcome& outcome, std::string& error)
{
    const GrayImage& source = inputs[0];
    // Held as long long so that x + width in the check below cannot overflow, even for values near
    // INT32_MAX.
    const long long x = settings.x;
    const long long y = settings.y;
    // Without a width the window runs to the right edge: x 600 in a 640-pixel row leaves 40. An x
    // of 700 leaves -60, which the width < 1 test then refuses. The height works the same way.
    const long long width = settings.width ? *settings.width : source.width - x;
    const long long height = settings.height ? *settings.height : source.height - y;
    // The routines check at most the window's size, never its position.
    if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > source.width || y + height > source.height) {
        error = "the window of " + sizeText(width, height) + " pixels at x " + std::to_string(x) + ", y " +
                std::to_string(y) + " does not lie inside the " + sizeText(source.width, source.height) + " image";
        return false;
    }
    GrayImage target;
    // The window lies inside a source that already met the pixel limit, so here the call serves
    // mainly to allocate the target.
    if (!makeResult(width, height, target, error)) {
        return false;
    }
    // The two routines order their arguments differently: copyWindowBottomUp takes the source size
    // before the position, cropWindow the position before the source size. All are plain integers,
    // so the compiler would not notice a swap.
    if (settings.fromBottom) {
        copyWindowBottomUp(source.pixels.data(), target.pixels.data(), source.width, source.height, settings.x,
                           settings.y, target.width, target.height);
    } else {
        cropWindow(source.pixels.data(), target.pixels.data(), settings.x, settings.y, source.width, source.height,
                   target.width, target.height, settings.invert ? 1 : 0);
    }
    return keepResult(target, outcome);
}

bool runResize(std::vector<GrayImage>& inputs, const ImageSettings& settings, ImageOutcome& outcome, std::string& error)
{
    const GrayImage& source = inputs[0];
    GrayImage target;
    if (!makeSizedResult(source, settings, target, error)) {
        return false;
    }
    // Scales to exactly the requested sides; each axis has its own ratio when only one of them is
    // changed.
    resizeNearest(source.pixels.data(), target.pixels.data(), source.width, source.height, target.width, target.height);
    return keepResult(target, outcome);
}

bool runScale(std::vector<GrayImage>& inputs, const ImageSettings& settings, ImageOutcome& outcome, std::string& error)
{
    const GrayImage& source = inputs[0];
    // Both must be positive: the divisor is divided by below, and a multiplier of 0 would leave no
    // pixels.
    if (settings.multiplier < 1 || settings.divisor < 1) {
        error = "the factor needs a multiplier and a divisor of 1 or more";
        return false;
    }
    // The routine multiplies in 32 bits before it divides.
    const long long widened = static_cast<long long>(source.width) * settings.multiplier;
    // Each side is checked by itself, since either one may overflow: 40000 pixels times 60000 is
    // 2.4 billion, above INT32_MAX.
    const long long heightened = static_cast<long long>(source.height) * settings.multiplier;
    if (widened > INT32_MAX || heightened > INT32_MAX) {
        error = "the factor is too large for a " + sizeText(source.width, source.height) + " image";
        return false;
    }
    GrayImage target;
    // Multiplies first, then divides rounding down: 3/2 turns 640 x 480 into 960 x 720, and 1/2
    // turns a side of 5 into 2. A side that falls to 0, such as 3 pixels at 1/4, is refused by
    // makeResult.
    if (!makeResult(widened / settings.divisor, heightened / settings.divisor, target, error)) {
        return false;
    }
    int32_t newWidth = 0;
    int32_t newHeight = 0;
    // The divisor comes before the multiplier in this call. The size reported through the last two
    // arguments is not read, as the target already carries the one computed above.
    scaleNearest(source.pixels.data(), target.pixels.data(), source.width, source.height, settings.divisor,
                 settings.multiplier, &newWidth, &newHeight);
    return keepResult(target, outcome);
}

bool runResample(std::vector<GrayImage>& inputs, const ImageSettings& settings, ImageOutcome& outcome,
                 std::string& error)
{
    const GrayImage& source = inputs[0];
    // Worked out here and not through makeSizedResult, because the sides must be tested against 2
    // before a raster is made.
    const long long width = settings.width.value_or(source.width);
    const long long height = settings.height.value_or(source.height);
    // With one row or column the target's corners would coincide.
    if (width < 2 || height < 2) {
        error = "resample needs a result of at least 2 x 2 pixels, not " + sizeText(width, height);
        return false;
    }
    GrayImage target;
    if (!makeResult(width, height, target, error)) {
        return false;
    }
    resampleBilinear(source.pixels.data(), target.pixels.data(), source.width, source.height, target.width,
                     target.height);
    return keepResult(target, outcome);
}

// --- The table ---

constexpr OptionRule FORMAT_OPTION{"--format", true};
// The second field is true for the options that carry a value, such as --width, and false for
// plain switches such as --raw.
constexpr OptionRule RAW_OPTION{"--raw", false};
constexpr OptionRule ELEMENT_OPTION{"--element", true};
constexpr OptionRule WIDTH_OPTION{"--width", true};
constexpr OptionRule HEIGHT_OPTION{"--height", true};

// These arrays need static storage: the table keeps spans that point into them and copies nothing.
constexpr OptionRule PLAIN_OPTIONS[] = {FORMAT_OPTION};
// Operations marked binary in the table offer --raw, since that setting only has an effect where
// inputs would be binarised.
constexpr OptionRule BINARY_OPTIONS[] = {FORMAT_OPTION, RAW_OPTION};
constexpr OptionRule MORPHOLOGY_OPTIONS[] =
    {FORMAT_OPTION, RAW_OPTION, ELEMENT_OPTION, {"--disc", true}, {"--cells", true}};
// Leaves out --disc and --cells, in line with runSkeleton, which accepts only the fixed elements.
constexpr OptionRule SKELETON_OPTIONS[] = {FORMAT_OPTION, RAW_OPTION, ELEMENT_OPTION};
constexpr OptionRule STRETCH_OPTIONS[] =
    {FORMAT_OPTION, {"--in-low", true}, {"--in-high", true}, {"--out-low", true}, {"--out-high", true}};
constexpr OptionRule BOX_MEAN_OPTIONS[] = {FORMAT_OPTION, {"--radius", true}};
constexpr OptionRule SIZE_OPTIONS[] = {FORMAT_OPTION, WIDTH_OPTION, HEIGHT_OPTION};
constexpr OptionRule FIT_OPTIONS[] = {FORMAT_OPTION, WIDTH_OPTION, HEIGHT_OPTION, {"--flip", false}};
constexpr OptionRule CROP_OPTIONS[] = {FORMAT_OPTION, WIDTH_OPTION,        HEIGHT_OPTION,           {"--x", true},
                                       {"--y", true}, {"--invert", false}, {"--from-bottom", false}};
constexpr OptionRule SCALE_OPTIONS[] = {FORMAT_OPTION, {"--factor", true}};

constexpr SizeLimits ENHANCE_SIZES{ENHANCE_MIN_WIDTH, ENHANCE_MAX_WIDTH, ENHANCE_MIN_HEIGHT, ENHANCE_MAX_HEIGHT};
// The skeleton's rounds grow with the side, so its work with the cube of the
// side: an all-dark 2048 x 2048 raster takes some 20 s, 8192 x 8192 about
// 25 minutes. Capped where the worst case still ends in seconds.
constexpr long long MAX_SKELETON_PIXELS = 2048LL * 2048;
// The sides are free and only their product is capped, so a long narrow image of up to 4,194,304
// pixels is accepted.
constexpr SizeLimits SKELETON_SIZES{1, INT32_MAX, 1, INT32_MAX, MAX_SKELETON_PIXELS};
// Rows must be at least 3 pixels wide, but a single row is enough.
constexpr SizeLimits MEAN3X3_SIZES{3, MEAN3X3_MAX_WIDTH, 1, INT32_MAX};
constexpr SizeLimits BINARIZE_SIZES{1, INT32_MAX, 1, INT32_MAX, MAX_MEAN_SUM_PIXELS};
// Each side must hold at least one block, so that blockContrast has something to measure. The
// pixel cap is there because the frame is binarised at its mean first.
constexpr SizeLimits MEASURE_SIZES{MEASURE_BLOCK_SIDE, INT32_MAX, MEASURE_BLOCK_SIDE, INT32_MAX, MAX_MEAN_SUM_PIXELS};

// Fields left out keep the defaults of ImageOperation: one input, an image written, no
// binarisation and the widest size limits. Designated initialisers must follow the order of the
// struct's members, so a new field has to be placed accordingly. Names must be unique, as the
// lookup returns the first match.
const ImageOperation OPERATIONS[] = {
    {.name = "enhance", .limits = ENHANCE_SIZES, .options = PLAIN_OPTIONS, .run = runInPlace<enhanceContrast>},
    {.name = "stretch", .options = STRETCH_OPTIONS, .run = runStretch},
    {.name = "erode", .binary = true, .options = MORPHOLOGY_OPTIONS, .run = runMorphology<erodeDark>},
    {.name = "erode-clipped", .binary = true, .options = MORPHOLOGY_OPTIONS, .run = runMorphology<erodeDarkClipped>},
    {.name = "dilate", .binary = true, .options = MORPHOLOGY_OPTIONS, .run = runMorphology<dilateDark>},
    {.name = "stamp", .binary = true, .options = MORPHOLOGY_OPTIONS, .run = runMorphology<stampDark>},
    {.name = "open", .binary = true, .options = MORPHOLOGY_OPTIONS, .run = runMorphology<openDark>},
    {.name = "close", .binary = true, .options = MORPHOLOGY_OPTIONS, .run = runMorphology<closeDark>},
    {.name = "skeleton", .binary = true, .limits = SKELETON_SIZES, .options = SKELETON_OPTIONS, .run = runSkeleton},
    {.name = "thin", .binary = true, .options = BINARY_OPTIONS, .run = runInPlace<thinDark>},
    {.name = "or", .inputCount = 2, .binary = true, .options = BINARY_OPTIONS, .run = runCombination<orMasks>},
    {.name = "and", .inputCount = 2, .binary = true, .options = BINARY_OPTIONS, .run = runCombination<andMasks>},
    {.name = "diff", .inputCount = 2, .binary = true, .options = BINARY_OPTIONS, .run = runCombination<diffMasks>},
    {.name = "box-mean", .options = BOX_MEAN_OPTIONS, .run = runBoxMean},
    {.name = "mean3x3", .limits = MEAN3X3_SIZES, .options = PLAIN_OPTIONS, .run = runInPlace<mean3x3>},
    {.name = "levels", .takesLevelCount = true, .options = PLAIN_OPTIONS, .run = runLevels},
    {.name = "invert", .options = PLAIN_OPTIONS, .run = runInPlace<invertImage>},
    {.name = "smooth", .options = PLAIN_OPTIONS, .run = runInPlace<smoothWithoutTable>},
    {.name = "lattice", .options = PLAIN_OPTIONS, .run = runInPlace<interpolateLattice>},
    {.name = "whiten", .options = PLAIN_OPTIONS, .run = runInPlace<whitenAboveMean>},
    {.name = "despike", .options = PLAIN_OPTIONS, .run = runInPlace<suppressSpikes>},
    {.name = "flip", .options = PLAIN_OPTIONS, .run = runInPlace<flipVertical>},
    {.name = "mirror", .options = PLAIN_OPTIONS, .run = runInPlace<mirrorHorizontal>},
    {.name = "rotate180", .options = PLAIN_OPTIONS, .run = runInPlace<rotate180>},
    {.name = "fit", .options = FIT_OPTIONS, .run = runFit},
    {.name = "crop", .options = CROP_OPTIONS, .run = runCrop},
    {.name = "resize", .options = SIZE_OPTIONS, .run = runResize},
    {.name = "scale", .options = SCALE_OPTIONS, .run = runScale},
    {.name = "resample", .options = SIZE_OPTIONS, .run = runResample},
    {.name = "binarize", .limits = BINARIZE_SIZES, .options = PLAIN_OPTIONS, .run = runBinarize},
    {.name = "measure", .writesImage = false, .limits = MEASURE_SIZES, .options = {}, .run = runMeasure},
};

}  // namespace

// The span views a static table, so it and the entries in it stay valid for the whole run of the
// program.
std::span<const ImageOperation> imageOperations()
{
    return OPERATIONS;
}

// Compares whole names exactly, case included, and returns a pointer into the static table that
// the caller must not free.
const ImageOperation* findImageOperation(std::string_view name)
{
    for (const ImageOperation& operation : OPERATIONS) {
        if (operation.name == name) {
            return &operation;
        }
    }
    return nullptr;
}

void binarizeAtLevel(GrayImage& image)
{
    for (unsigned char& pixel : image.pixels) {
        // 127 becomes 0 and 128 becomes 255. Running it again changes nothing, since 0 and 255 map
        // to themselves.
        pixel = pixel < BINARIZE_LEVEL ? 0 : 255;
    }
}

// Takes the inputs by value because runners overwrite them and move them out. A caller that still
// needs its images passes a copy; one that does not can move them in.
bool runImageOperation(const ImageOperation& operation, std::vector<GrayImage> inputs, const ImageSettings& settings,
                       ImageOutcome& outcome, std::string& error)
{
    // Cleared before the first check, so that a refusal never leaves the result of an earlier run
    // in place.
    outcome = ImageOutcome{};
    if (inputs.size() != static_cast<std::size_t>(operation.inputCount)) {
        error = std::string(operation.name) + " takes " + std::to_string(operation.inputCount) + " image" +
                (operation.inputCount == 1 ? "" : "s");
        return false;
    }
    // The shape comes first for each image, so the limits are compared with sides that are known
    // to match the pixel data.
    for (const GrayImage& image : inputs) {
        if (!hasShape(image)) {
            error = "the image has no valid size";
            return false;
        }
        if (!withinLimits(operation, image, error)) {
            return false;
        }
    }
    if (inputs.size() == 2 && (inputs[0].width != inputs[1].width || inputs[0].height != inputs[1].height)) {
        error = "the images differ in size: " + sizeText(inputs[0].width, inputs[0].height) + " and " +
                sizeText(inputs[1].width, inputs[1].height);
        return false;
    }
    // Done after all the size checks, so refused inputs cost no pass over their pixels. With raw
    // set, the routine receives the grey levels as they were read.
    if (operation.binary && !settings.raw) {
        for (GrayImage& image : inputs) {
            binarizeAtLevel(image);
        }
    }
    // The runner fills a local outcome, so whatever it stored before failing is dropped and the
    // caller's stays empty.
    ImageOutcome result;
    if (!operation.run(inputs, settings, result, error)) {
        return false;
    }
    outcome = std::move(result);
    return true;
}

}  // namespace ravkacap::tool
