// The contrast enhancement as plain separate steps, one call per block and
// one full pass per step, on the library's box means and morphology (which
// are proven equal to their own plain twins): the reference that the fast
// enhanceContrast must match byte for byte. It takes its storage from
// std::vector and so never fails for want of memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/box_mean.h"
#include "imaging/contrast_tuning.h"
#include "imaging/morphology.h"

namespace ravkacap::plain {

// Which way a call went, so that a test can show its images took every way.
enum class Path { LEFT_ALONE, DARK, FAINT, MOSTLY_PLAIN, LOCAL_MAPPING, COUNT };

using namespace contrast_tuning;

// Defined below; the spread regime calls both.
inline int32_t blockLevels(const uint8_t* image, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1,
                           int32_t y1, uint8_t* plainMark);
inline void stretchLevels(uint8_t* image, int32_t width, int32_t height, int32_t inLow, int32_t inHigh, int32_t outLow,
                          int32_t outHigh);

inline Levels walkHistogram(const int32_t* histogram, int64_t count, const LevelFractions& fractions)
{
    const int64_t whiteCount = count / fractions.whiteDivisor;
    const int64_t bodyCount = count / fractions.bodyDivisor;
    const int64_t darkCount = count / fractions.darkDivisor;
    Levels levels;

    int64_t sum = 0;
    for (int32_t v = LEVELS - 1; v >= LOWEST_BRIGHT_LEVEL; --v) {
        sum += histogram[v];
        if (sum < whiteCount) {
            levels.white = v;
        }
        if (sum > bodyCount) {
            break;
        }
        levels.body = v;
    }

    sum = 0;
    for (int32_t v = 0; v <= fractions.lastDarkLevel; ++v) {
        sum += histogram[v];
        if (sum > darkCount) {
            break;
        }
        levels.dark = v;
    }
    return levels;
}

inline Regime chooseRegime(const Levels& global)
{
    const int32_t high = global.white;
    const int32_t body = global.body;
    const int32_t low = global.dark;
    if ((low <= SPREAD_NEAR_BLACK && high > SPREAD_WHITE_FLOOR) || high - low > SPREAD_LEVEL_RANGE) {
        return Regime::SPREAD;
    }
    if (high <= DARK_WHITE_CEILING && high - body <= DARK_BODY_SPREAD) {
        return Regime::DARK;
    }
    return Regime::FAINT;
}

// Fills both block maps row by row; returns the sum of the plain marks.
inline int64_t analyseBlocks(const uint8_t* image, int32_t width, int32_t height, uint8_t* plainMask,
                             uint8_t* whiteLevels)
{
    int64_t markSum = 0;
    std::size_t cell = 0;
    for (int32_t y = 0; y < height; y += BLOCK_STEP) {
        for (int32_t x = 0; x < width; x += BLOCK_STEP) {
            const int32_t white =
                blockLevels(image, width, height, std::max(x - BLOCK_REACH, 0), std::max(y - BLOCK_REACH, 0),
                            x + BLOCK_REACH, y + BLOCK_REACH, &plainMask[cell]);
            whiteLevels[cell] = static_cast<uint8_t>(white);
            markSum += plainMask[cell];
            ++cell;
        }
    }
    return markSum;
}

struct CleanupElements {
    StructElement diamond;
    StructElement round;
    StructElement disc;

    bool complete() const { return diamond.cells && round.cells && disc.cells; }
};

// The morphology sees structured blocks (0) as dark: eroding grows the plain
// areas, dilating shrinks them. Same result as the in-place calls in turn;
// the scratch raster only lets every step read its input whole.
inline void cleanPlainMask(uint8_t* mask, uint8_t* scratch, const CleanupElements& elements, int32_t blocksWide,
                           int32_t blocksHigh)
{
    erodeDarkClippedInto(mask, scratch, elements.diamond, blocksWide, blocksHigh);
    erodeDarkInto(scratch, mask, elements.round, blocksWide, blocksHigh);
    erodeDarkInto(mask, scratch, elements.round, blocksWide, blocksHigh);
    dilateDarkInto(scratch, mask, elements.disc, blocksWide, blocksHigh);
    erodeDarkClippedInto(mask, scratch, elements.round, blocksWide, blocksHigh);
    std::memcpy(mask, scratch, static_cast<std::size_t>(blocksWide) * static_cast<std::size_t>(blocksHigh));
    mean3x3(mask, blocksWide, blocksHigh);
}

// Every block value repeated over its 4 x 4 pixels.
inline void enlargeBlocks(const uint8_t* blocks, int32_t blocksWide, uint8_t* full, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* blockRow = blocks + static_cast<std::size_t>(y / BLOCK_STEP) * blocksWide;
        uint8_t* row = full + static_cast<std::size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            row[x] = blockRow[x / BLOCK_STEP];
        }
    }
}

// Pixels at or below the global dark level take the floor u, 0 deep in
// structure and 220 deep in plain ground; pixels at or above their local
// white level take the top; the rest rise linearly between the two.
inline void mapBetweenLevels(uint8_t* image, std::size_t count, const uint8_t* plainLevels, const uint8_t* whiteLevels,
                             int32_t dark)
{
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t v = image[i];
        const int32_t u = plainLevels[i] * PLAIN_LEVEL / 255;
        const int32_t white = whiteLevels[i];
        int32_t out;
        if (v <= dark) {
            out = u;
        } else if (v >= white) {
            out = TOP_LEVEL;
        } else {
            out = u + (TOP_LEVEL - u) * (v - dark) / (white - dark);
        }
        image[i] = static_cast<uint8_t>(out);
    }
}

// The image has spread: block analysis, clean-up and the local mapping. Every
// buffer is had before the image is first written.
inline void enhanceSpread(uint8_t* image, int32_t width, int32_t height, const Levels& global, Path& path)
{
    const int32_t blocksWide = (width + BLOCK_STEP - 1) / BLOCK_STEP;
    const int32_t blocksHigh = (height + BLOCK_STEP - 1) / BLOCK_STEP;
    const std::size_t cells = static_cast<std::size_t>(blocksWide) * static_cast<std::size_t>(blocksHigh);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

    std::vector<uint8_t> plainMask(cells);
    std::vector<uint8_t> whiteBlocks(cells);
    const int64_t markSum = analyseBlocks(image, width, height, plainMask.data(), whiteBlocks.data());

    // The sum starts at the pixel count, not at 0, and the two divisions
    // truncate in this order.
    const int64_t structureScore = 256 - ((static_cast<int64_t>(pixels) + markSum) / blocksHigh) / blocksWide;
    if (structureScore <= STRUCTURE_SCORE_FLOOR) {
        stretchLevels(image, width, height, global.dark, global.body, FAINT_BAND_LOW, FAINT_BAND_HIGH);
        path = Path::MOSTLY_PLAIN;
        return;
    }

    std::vector<uint8_t> scratch(cells);
    CleanupElements elements;
    elements.diamond = selectStructElement(STRUCT_ELEMENT_DIAMOND_5, nullptr, 0);
    elements.round = selectStructElement(STRUCT_ELEMENT_ROUND_5, nullptr, 0);
    elements.disc = selectStructElement(0, nullptr, CLEANUP_DISC_SIDE);
    std::vector<uint8_t> plainLevels(pixels);
    std::vector<uint8_t> whiteLevels(pixels);

    cleanPlainMask(plainMask.data(), scratch.data(), elements, blocksWide, blocksHigh);
    enlargeBlocks(plainMask.data(), blocksWide, plainLevels.data(), width, height);
    enlargeBlocks(whiteBlocks.data(), blocksWide, whiteLevels.data(), width, height);
    boxMean(plainLevels.data(), width, height, PLAIN_MAP_RADIUS);
    boxMean(whiteLevels.data(), width, height, WHITE_MAP_RADIUS);
    mapBetweenLevels(image, pixels, plainLevels.data(), whiteLevels.data(), global.dark);
    path = Path::LOCAL_MAPPING;
}

inline Path enhanceContrast(uint8_t* image, int32_t width, int32_t height)
{
    Path path = Path::LEFT_ALONE;
    // An empty image has no blocks, and the structure score would divide by 0.
    if (image == nullptr || width < 1 || height < 1) {
        return path;
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    int32_t histogram[LEVELS] = {};
    for (std::size_t i = 0; i < pixels; ++i) {
        ++histogram[image[i]];
    }
    const Levels global = walkHistogram(histogram, static_cast<int64_t>(pixels), GLOBAL_FRACTIONS);

    switch (chooseRegime(global)) {
    case Regime::DARK:
        stretchLevels(image, width, height, global.dark, global.body, DARK_BAND_LOW, DARK_BAND_HIGH);
        path = Path::DARK;
        return path;
    case Regime::FAINT:
        stretchLevels(image, width, height, global.dark, global.body, FAINT_BAND_LOW, FAINT_BAND_HIGH);
        path = Path::FAINT;
        return path;
    case Regime::SPREAD:
        enhanceSpread(image, width, height, global, path);
        return path;
    }
    return path;
}

inline int32_t blockLevels(const uint8_t* image, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1,
                           int32_t y1, uint8_t* plainMark)
{
    const int32_t left = std::max(x0, 0);
    const int32_t top = std::max(y0, 0);
    const int32_t right = std::min(x1, width);
    const int32_t bottom = std::min(y1, height);

    // Four partial histograms, summed after: on a plain area every pixel hits
    // the same counter, and one histogram would wait on each increment.
    int32_t partial[4][LEVELS] = {};
    int64_t count = 0;
    for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* row = image + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        int32_t x = left;
        for (; x + 4 <= right; x += 4) {
            ++partial[0][row[x]];
            ++partial[1][row[x + 1]];
            ++partial[2][row[x + 2]];
            ++partial[3][row[x + 3]];
        }
        for (; x < right; ++x) {
            ++partial[0][row[x]];
        }
        count += std::max(right - left, 0);
    }
    int32_t histogram[LEVELS];
    for (int32_t v = 0; v < LEVELS; ++v) {
        histogram[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
    }
    const Levels levels = walkHistogram(histogram, count, BLOCK_FRACTIONS);
    const bool plain = levels.body - levels.dark <= PLAIN_MAX_BODY_SPREAD && levels.body > PLAIN_MIN_BODY;
    *plainMark = plain ? PLAIN_MARK : 0;
    return levels.white;
}

inline void stretchLevels(uint8_t* image, int32_t width, int32_t height, int32_t inLow, int32_t inHigh, int32_t outLow,
                          int32_t outHigh)
{
    if (image == nullptr || width < 1 || height < 1) {
        return;
    }
    const int64_t low = std::max(outLow, 0);
    const int64_t high = std::min(outHigh, 255);

    // One result per level, applied to every pixel. 64 bits: the input bounds
    // may lie anywhere in the 32-bit range.
    uint8_t mapped[LEVELS];
    for (int32_t v = 0; v < LEVELS; ++v) {
        int64_t out;
        if (v <= inLow) {
            out = low;
        } else if (v >= inHigh) {
            out = high;
        } else {
            out = low + (high - low) * (v - int64_t{inLow}) / (int64_t{inHigh} - inLow);
        }
        // An outLow above 255 or an outHigh below 0 gives results that are no
        // level; they are stored as the nearest one, not wrapped.
        mapped[v] = static_cast<uint8_t>(std::clamp<int64_t>(out, 0, 255));
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < pixels; ++i) {
        image[i] = mapped[image[i]];
    }
}

}  // namespace ravkacap::plain
