// The operations of 'ravkacap image': each runs one of the library's image
// routines on images read from files. The table is kept apart from the
// command line so that tests can run an operation in process and compare it
// with a direct call of the routine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image_files.h"
#include "options.h"

namespace ravkacap::tool {

// Binary operations read levels below this as dark (0), the others as white
// (255), unless asked to take the input as it is.
inline constexpr int BINARIZE_LEVEL = 128;

// The largest side of a disc or caller element: the cost of the morphology
// grows with the square of it.
inline constexpr int32_t MAX_ELEMENT_SIDE = 99;

// As many pixels as an image file may hold.
inline constexpr long long MAX_RESULT_PIXELS = MAX_IMAGE_FILE_PIXELS;

// The element of the morphology: a fixed element by its code (101 to 104),
// or with code 0 the disc of side `side` (no cells) or the caller's cells
// (side x side bytes, non-zero for a member).
struct ElementChoice {
    int32_t code = 101;
    int32_t side = 0;
    std::vector<uint8_t> cells;
};

// What the options asked for; each operation reads only its own.
struct ImageSettings {
    bool raw = false;  // binary operations: no binarisation first
    ElementChoice element;
    int32_t radius = 1;
    int32_t levels = 0;
    // stretch: the input range defaults to the image's darkest and
    // brightest level.
    std::optional<int32_t> inLow;
    std::optional<int32_t> inHigh;
    int32_t outLow = 0;
    int32_t outHigh = 255;
    // The size of the result; the input's when not given.
    std::optional<int32_t> width;
    std::optional<int32_t> height;
    int32_t x = 0;
    int32_t y = 0;
    bool flip = false;
    bool invert = false;
    bool fromBottom = false;
    int32_t multiplier = 1;
    int32_t divisor = 1;
};

struct ImageOutcome {
    GrayImage image;                 // empty when the operation writes none
    std::vector<std::string> lines;  // what it prints on standard output
};

// The input sizes an operation accepts.
struct SizeLimits {
    int32_t minWidth = 1;
    int32_t maxWidth = INT32_MAX;
    int32_t minHeight = 1;
    int32_t maxHeight = INT32_MAX;
    long long maxPixels = MAX_RESULT_PIXELS;
};

using ImageRunner = bool (*)(std::vector<GrayImage>& inputs, const ImageSettings& settings, ImageOutcome& outcome,
                             std::string& error);

struct ImageOperation {
    std::string_view name;
    int inputCount = 1;            // 2 for the combinations
    bool writesImage = true;       // false for measure, which only prints
    bool takesLevelCount = false;  // "levels C IN OUT"
    bool binary = false;           // inputs are binarised first unless settings.raw
    SizeLimits limits{};
    std::span<const OptionRule> options{};  // those it accepts
    ImageRunner run = nullptr;
};

std::span<const ImageOperation> imageOperations();

// Null for an unknown name.
const ImageOperation* findImageOperation(std::string_view name);

// Checks the inputs (count, sizes against the limits, equal sizes for two),
// binarises them when the operation asks for it, then runs it. On a refusal
// returns false with the reason in error, and outcome is left empty.
bool runImageOperation(const ImageOperation& operation, std::vector<GrayImage> inputs, const ImageSettings& settings,
                       ImageOutcome& outcome, std::string& error);

// Levels below BINARIZE_LEVEL become 0, the others 255.
void binarizeAtLevel(GrayImage& image);

}  // namespace ravkacap::tool
