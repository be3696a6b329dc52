#include "imaging/contrast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/failing_new.h"
#include "common/simulator_fixture.h"
#include "imaging/box_mean.h"
#include "imaging/morphology.h"
#include "mvsim.h"
#include "ravkacap.h"

namespace ravkacap {
namespace {

using Raster = std::vector<uint8_t>;

constexpr int32_t FRAME_WIDTH = 256;
constexpr int32_t FRAME_HEIGHT = 360;
constexpr std::size_t FRAME_PIXELS = static_cast<std::size_t>(FRAME_WIDTH) * FRAME_HEIGHT;

// Circular ridges of period 9 around a core, inside an ellipse with a soft
// edge, on a bright, slightly uneven background. A few dark specks lie deep
// in the background, where nothing else is dark.
Raster drawnFingerprint()
{
    const double pi = std::acos(-1.0);
    Raster image(FRAME_PIXELS);
    for (int32_t y = 0; y < FRAME_HEIGHT; ++y) {
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            const double background = 205 + (x * 7 + y * 13 + (x * y) % 5) % 15;
            const double ex = (x - 128) / 64.0;
            const double ey = (y - 180) / 90.0;
            const double inside = std::clamp((1.0 - std::sqrt(ex * ex + ey * ey)) * 12.0, 0.0, 1.0);
            const double core = std::hypot(x - 120.0, y - 170.0);
            const double ridge = 128 + 110 * std::cos(2 * pi * core / 9.0);
            const double value = background + (ridge - background) * inside;
            image[static_cast<std::size_t>(y) * FRAME_WIDTH + x] = static_cast<uint8_t>(std::lround(value));
        }
    }
    for (int32_t y = 20; y < 23; ++y) {
        for (int32_t x = 20; x < 23; ++x) {
            image[static_cast<std::size_t>(y) * FRAME_WIDTH + x] = 0;
        }
    }
    return image;
}

class Contrast : public testing::SimulatorTest {
protected:
    // The first frame of a resting finger, captured raw through the library.
    Raster restingFinger(uint64_t seed, unsigned fingerClass)
    {
        MvsimScenario scenario;
        mvsimDefaultScenario(&scenario);
        scenario.seed = seed;
        scenario.classes = fingerClass;
        EXPECT_EQ(mvsimSetScenario(0, &scenario), 0);
        void* handle = openFirst();
        if (handle == nullptr) {
            return {};
        }
        EXPECT_EQ(sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW), 0);
        Raster frame(SENSOR_IMAGE_BYTES);
        const int cycle = scenario.emptyFrames + scenario.arrivingFrames + scenario.heldFrames + scenario.liftingFrames;
        for (int i = 0; i < cycle; ++i) {
            MvsimFrameTruth truth{};
            if (sensorCapture(handle, frame.data(), SENSOR_IMAGE_BYTES) != SENSOR_IMAGE_BYTES ||
                mvsimLastFrameTruth(0, &truth) != 0) {
                break;
            }
            if (truth.phase == MVSIM_PHASE_HELD) {
                sensorClose(handle);
                return frame;
            }
        }
        sensorClose(handle);
        ADD_FAILURE() << "no frame of a resting finger, seed " << seed;
        return {};
    }
};

TEST_F(Contrast, UniformImagesTakeTheirRegimesBand)
{
    struct Case {
        uint8_t level;
        uint8_t expected;
    };
    // 0 and 10: dark band (4 to 15); 100: faint band, 238 + 13 * 1 / 2;
    // 255: spread, but every block is plain, so the faint band's top.
    const Case cases[] = {{0, 4}, {10, 4}, {100, 244}, {255, 251}};
    const int32_t sizes[][2] = {{FRAME_WIDTH, FRAME_HEIGHT}, {9, 5}, {37, 23}};
    for (const Case& c : cases) {
        for (const auto& size : sizes) {
            Raster image(static_cast<std::size_t>(size[0]) * size[1], c.level);
            enhanceContrast(image.data(), size[0], size[1]);
            EXPECT_EQ(image, Raster(image.size(), c.expected))
                << "level " << int{c.level} << " on " << size[0] << "x" << size[1];
        }
    }
}

// True when some pixel lies outside both flattening bands (4 to 15 and 238
// to 251): the local mapping ran.
bool leavesTheBands(const Raster& image)
{
    return std::any_of(image.begin(), image.end(), [](uint8_t v) { return v < 4 || (v > 15 && v < 238) || v > 251; });
}

TEST_F(Contrast, TwoLevelImagesTakeTheRegimeOfTheirLevels)
{
    // 40 x 40 pixels, the left half at one level and the right at the other;
    // L is the left level - 1, H and M the right level + 1.
    struct Case {
        uint8_t left, right;
        bool spread;
        uint8_t expectedLeft, expectedRight;  // when flattened
    };
    const Case cases[] = {
        // H = M = 40, L = 19: dark, (19, 40) onto (4, 15).
        {20, 30, false, 4, 9},
        // H = M = 49, L = 29: still dark, (29, 49) onto (4, 15).
        {30, 48, false, 4, 14},
        // H = 50, L = 29: faint, (29, 50) onto (238, 251).
        {30, 49, false, 238, 250},
        // H = 51 above 50 with L = 29: spread.
        {30, 50, true, 0, 0},
        // ...but L = 30 is no longer dark enough: faint.
        {31, 50, false, 238, 250},
        // H = M = 141, L = 119: faint, (119, 141) onto (238, 251).
        {120, 140, false, 238, 250},
        // H = 149, L = 99: a spread of exactly 50 is still faint...
        {100, 148, false, 238, 250},
        // ...and one of 51 is spread.
        {100, 149, true, 0, 0},
    };
    for (const Case& c : cases) {
        Raster image(40 * 40);
        Raster expected(40 * 40);
        for (std::size_t i = 0; i < image.size(); ++i) {
            const bool left = i % 40 < 20;
            image[i] = left ? c.left : c.right;
            expected[i] = left ? c.expectedLeft : c.expectedRight;
        }
        enhanceContrast(image.data(), 40, 40);
        if (c.spread) {
            EXPECT_TRUE(leavesTheBands(image)) << int{c.left} << "/" << int{c.right};
        } else {
            EXPECT_EQ(image, expected) << int{c.left} << "/" << int{c.right};
        }
    }
}

TEST_F(Contrast, ImagesWithMostlyPlainBlocksAreFlattenedAsFaint)
{
    // Level 200 with a black rectangle in the top-left corner: L = 0 and
    // H = M = 201, so the image has spread. A block is structured exactly when
    // more than a fortieth of its window is black. The score m reaches 50 from
    // 4292 plain blocks of the 5760 on, counting the pixels in the sum: the
    // rectangle 263 rows high leaves 4292 plain, one row more leaves 4291.
    // (A sum from 0 would still give 66 at 4292.)
    struct Case {
        int32_t rectangleHeight;
        int plainBlocks;
        bool flattened;
    };
    const Case cases[] = {{263, 4292, true}, {264, 4291, false}};
    for (const Case& c : cases) {
        Raster image(FRAME_PIXELS, 200);
        for (int32_t y = 0; y < c.rectangleHeight; ++y) {
            std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(y) * FRAME_WIDTH, 68, uint8_t{0});
        }
        int plain = 0;
        for (int32_t y = 0; y < FRAME_HEIGHT; y += 4) {
            for (int32_t x = 0; x < FRAME_WIDTH; x += 4) {
                uint8_t mark = 0;
                blockLevels(image.data(), FRAME_WIDTH, FRAME_HEIGHT, std::max(x - 16, 0), std::max(y - 16, 0), x + 16,
                            y + 16, &mark);
                plain += mark == 255 ? 1 : 0;
            }
        }
        ASSERT_EQ(plain, c.plainBlocks) << "rectangle height " << c.rectangleHeight;

        enhanceContrast(image.data(), FRAME_WIDTH, FRAME_HEIGHT);
        if (c.flattened) {
            // (0, 201) onto (238, 251): black to 238, 200 to 238 + 13 * 200 / 201.
            for (const uint8_t v : image) {
                ASSERT_TRUE(v == 238 || v == 250) << int{v};
            }
        } else {
            // Black deep inside the rectangle is at L and far from plain
            // ground: it maps to 0.
            EXPECT_EQ(image[100 * FRAME_WIDTH + 30], 0);
            EXPECT_TRUE(leavesTheBands(image));
        }
    }
}

TEST_F(Contrast, EmptyImageIsLeftAlone)
{
    // No blocks: the structure score would divide by a zero block count.
    uint8_t sentinel = 255;
    enhanceContrast(&sentinel, 9, 0);
    enhanceContrast(&sentinel, 0, 9);
    enhanceContrast(nullptr, 9, 9);
    EXPECT_EQ(sentinel, 255);
}

// Areas of a print judged by the input in 16 x 16 tiles: structured where
// the levels span widely, plain where they are bright and close together, in
// between otherwise.
enum class Area { BETWEEN, STRUCTURED, PLAIN };

constexpr int32_t TILE = 16;
constexpr int32_t TILES_WIDE = FRAME_WIDTH / TILE;
constexpr int32_t TILES_HIGH = FRAME_HEIGHT / TILE;

std::vector<Area> judgeTiles(const Raster& input)
{
    std::vector<Area> areas(static_cast<std::size_t>(TILES_WIDE * TILES_HIGH));
    for (int32_t ty = 0; ty < TILES_HIGH; ++ty) {
        for (int32_t tx = 0; tx < TILES_WIDE; ++tx) {
            int low = 255;
            int high = 0;
            for (int32_t y = ty * TILE; y < (ty + 1) * TILE; ++y) {
                for (int32_t x = tx * TILE; x < (tx + 1) * TILE; ++x) {
                    const int v = input[static_cast<std::size_t>(y) * FRAME_WIDTH + x];
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            }
            Area& area = areas[static_cast<std::size_t>(ty * TILES_WIDE + tx)];
            if (high - low > 80) {
                area = Area::STRUCTURED;
            } else if (high - low <= 36 && low > 100) {
                area = Area::PLAIN;
            }
        }
    }
    return areas;
}

// A tile deep inside its kind of area: every tile in the image within reach
// is alike. Structured tiles need a wider margin, as the plain mask is
// smoothed over 20 pixels, and none on the border: the mask clean-up counts
// the outside as plain.
bool isDeep(const std::vector<Area>& areas, int32_t tx, int32_t ty)
{
    const Area area = areas[static_cast<std::size_t>(ty * TILES_WIDE + tx)];
    if (area == Area::BETWEEN) {
        return false;
    }
    const int32_t reach = area == Area::STRUCTURED ? 2 : 1;
    if (area == Area::STRUCTURED &&
        (tx < reach || ty < reach || tx + reach >= TILES_WIDE || ty + reach >= TILES_HIGH)) {
        return false;
    }
    for (int32_t ny = std::max(ty - reach, 0); ny <= std::min(ty + reach, TILES_HIGH - 1); ++ny) {
        for (int32_t nx = std::max(tx - reach, 0); nx <= std::min(tx + reach, TILES_WIDE - 1); ++nx) {
            if (areas[static_cast<std::size_t>(ny * TILES_WIDE + nx)] != area) {
                return false;
            }
        }
    }
    return true;
}

// The highest level up to last with at most count / divisor pixels at or
// below it, or 0 when there is none.
int levelWithAtMost(const Raster& input, std::size_t divisor, int last)
{
    std::vector<std::size_t> counts(256);
    for (const uint8_t v : input) {
        ++counts[v];
    }
    std::size_t atOrBelow = 0;
    int level = 0;
    for (int v = 0; v <= last; ++v) {
        atOrBelow += counts[v];
        if (atOrBelow <= input.size() / divisor) {
            level = v;
        }
    }
    return level;
}

void expectEnhancedPrint(const Raster& input, const Raster& image)
{
    // The local mapping ran: not flattened, not left as it was.
    EXPECT_TRUE(leavesTheBands(image));
    EXPECT_NE(image, input);
    EXPECT_LE(*std::max_element(image.begin(), image.end()), 250);

    const std::vector<Area> areas = judgeTiles(input);
    // A hundredth of the image lies at or below this level, so it is at or
    // below L, which allows a fortieth.
    const int bottom = levelWithAtMost(input, 100, 255);
    int structuredTiles = 0;
    int plainTiles = 0;
    int ridgeBottoms = 0;
    for (int32_t ty = 0; ty < TILES_HIGH; ++ty) {
        for (int32_t tx = 0; tx < TILES_WIDE; ++tx) {
            if (!isDeep(areas, tx, ty)) {
                continue;
            }
            int low = 255;
            int high = 0;
            for (int32_t y = ty * TILE; y < (ty + 1) * TILE; ++y) {
                for (int32_t x = tx * TILE; x < (tx + 1) * TILE; ++x) {
                    const std::size_t p = static_cast<std::size_t>(y) * FRAME_WIDTH + x;
                    low = std::min<int>(low, image[p]);
                    high = std::max<int>(high, image[p]);
                    if (areas[static_cast<std::size_t>(ty * TILES_WIDE + tx)] == Area::STRUCTURED &&
                        input[p] <= bottom) {
                        // At or below L the value is u alone, 0 in structure.
                        ++ridgeBottoms;
                        EXPECT_LE(image[p], 10) << "ridge bottom at " << x << "," << y;
                    }
                }
            }
            const std::string where = "tile " + std::to_string(tx) + "," + std::to_string(ty);
            if (areas[static_cast<std::size_t>(ty * TILES_WIDE + tx)] == Area::STRUCTURED) {
                // Ridges go dark and valleys light.
                ++structuredTiles;
                EXPECT_LE(low, 70) << where;
                EXPECT_GE(high, 210) << where;
            } else {
                // Nothing drops far below u, which is near 220 here.
                ++plainTiles;
                EXPECT_GE(low, 200) << where;
            }
        }
    }
    EXPECT_GT(structuredTiles, 0);
    EXPECT_GT(plainTiles, 0) << "the print has no plain ground to judge";
    EXPECT_GT(ridgeBottoms, 0);
}

TEST_F(Contrast, FingerprintRidgesGoDarkAndPlainGroundTowardWhite)
{
    struct Print {
        std::string source;
        Raster pixels;
    };
    std::vector<Print> prints = {{"drawn", drawnFingerprint()}};
    const struct {
        uint64_t seed;
        unsigned fingerClass;
    } fingers[] = {{1, MVSIM_CLASS_ARCH}, {2, MVSIM_CLASS_LOOP}, {3, MVSIM_CLASS_WHORL}};
    for (const auto& finger : fingers) {
        Raster frame = restingFinger(finger.seed, finger.fingerClass);
        prints.push_back({"simulator seed " + std::to_string(finger.seed), std::move(frame)});
    }
    for (const Print& print : prints) {
        SCOPED_TRACE(print.source);
        ASSERT_EQ(print.pixels.size(), FRAME_PIXELS);
        Raster image = print.pixels;
        enhanceContrast(image.data(), FRAME_WIDTH, FRAME_HEIGHT);
        expectEnhancedPrint(print.pixels, image);
    }
}

// A frame with structure taken through the local mapping step by step, with
// the public routines and the morphology in place as a caller would run it.
Raster mappedStepByStep(const Raster& input)
{
    constexpr int32_t BLOCKS_WIDE = FRAME_WIDTH / 4;
    constexpr int32_t BLOCKS_HIGH = FRAME_HEIGHT / 4;
    Raster plain(static_cast<std::size_t>(BLOCKS_WIDE * BLOCKS_HIGH));
    Raster white(plain.size());
    for (int32_t by = 0; by < BLOCKS_HIGH; ++by) {
        for (int32_t bx = 0; bx < BLOCKS_WIDE; ++bx) {
            const int32_t x = bx * 4;
            const int32_t y = by * 4;
            const std::size_t cell = static_cast<std::size_t>(by * BLOCKS_WIDE + bx);
            white[cell] = static_cast<uint8_t>(blockLevels(input.data(), FRAME_WIDTH, FRAME_HEIGHT, std::max(x - 16, 0),
                                                           std::max(y - 16, 0), x + 16, y + 16, &plain[cell]));
        }
    }
    erodeDarkClipped(plain.data(), nullptr, 103, BLOCKS_WIDE, BLOCKS_HIGH, nullptr, 0);
    erodeDark(plain.data(), nullptr, 104, BLOCKS_WIDE, BLOCKS_HIGH, nullptr, 0);
    erodeDark(plain.data(), nullptr, 104, BLOCKS_WIDE, BLOCKS_HIGH, nullptr, 0);
    dilateDark(plain.data(), nullptr, 0, BLOCKS_WIDE, BLOCKS_HIGH, nullptr, 15);
    erodeDarkClipped(plain.data(), nullptr, 104, BLOCKS_WIDE, BLOCKS_HIGH, nullptr, 0);
    mean3x3(plain.data(), BLOCKS_WIDE, BLOCKS_HIGH);

    Raster plainLevels(FRAME_PIXELS);
    Raster whiteLevels(FRAME_PIXELS);
    for (int32_t y = 0; y < FRAME_HEIGHT; ++y) {
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            const std::size_t cell = static_cast<std::size_t>((y / 4) * BLOCKS_WIDE + x / 4);
            plainLevels[static_cast<std::size_t>(y) * FRAME_WIDTH + x] = plain[cell];
            whiteLevels[static_cast<std::size_t>(y) * FRAME_WIDTH + x] = white[cell];
        }
    }
    boxMean(plainLevels.data(), FRAME_WIDTH, FRAME_HEIGHT, 20);
    boxMean(whiteLevels.data(), FRAME_WIDTH, FRAME_HEIGHT, 4);

    const int dark = levelWithAtMost(input, 40, 192);
    Raster out(FRAME_PIXELS);
    for (std::size_t i = 0; i < FRAME_PIXELS; ++i) {
        const int v = input[i];
        const int u = plainLevels[i] * 220 / 255;
        const int t = whiteLevels[i];
        out[i] = static_cast<uint8_t>(v <= dark ? u : v >= t ? 250 : u + (250 - u) * (v - dark) / (t - dark));
    }
    return out;
}

TEST_F(Contrast, FingerprintsMatchTheStepByStepMapping)
{
    std::vector<Raster> prints = {drawnFingerprint(), restingFinger(1, 0), restingFinger(4, MVSIM_CLASS_WHORL)};
    for (std::size_t i = 0; i < prints.size(); ++i) {
        ASSERT_EQ(prints[i].size(), FRAME_PIXELS) << "print " << i;
        Raster image = prints[i];
        enhanceContrast(image.data(), FRAME_WIDTH, FRAME_HEIGHT);
        const Raster expected = mappedStepByStep(prints[i]);
        EXPECT_EQ(image, expected) << "print " << i << ": first difference at pixel "
                                   << std::mismatch(image.begin(), image.end(), expected.begin()).first - image.begin();
    }
}

TEST_F(Contrast, DarkSpeckInPlainGroundLiftsToThePlainLevel)
{
    Raster image = drawnFingerprint();
    enhanceContrast(image.data(), FRAME_WIDTH, FRAME_HEIGHT);
    // At or below L, so the value is u alone: 220 x a / 255 with a from 253
    // (the 3 x 3 mean inside the mask) to 255 (its edge rows).
    for (int32_t y = 20; y < 23; ++y) {
        for (int32_t x = 20; x < 23; ++x) {
            const int v = image[static_cast<std::size_t>(y) * FRAME_WIDTH + x];
            EXPECT_GE(v, 218) << x << "," << y;
            EXPECT_LE(v, 220) << x << "," << y;
        }
    }
}

TEST_F(Contrast, FailedAllocationLeavesTheImageUnchanged)
{
    // A fingerprint takes the full local mapping; a uniform white image stops
    // after the block analysis (every block plain).
    const Raster inputs[] = {drawnFingerprint(), Raster(FRAME_PIXELS, 255)};
    for (const Raster& original : inputs) {
        Raster done = original;
        enhanceContrast(done.data(), FRAME_WIDTH, FRAME_HEIGHT);
        ASSERT_NE(done, original);

        // Fail the first allocation, then the second, ... until the call
        // makes fewer allocations than the one set to fail.
        int failing = 1;
        for (;; ++failing) {
            Raster image = original;
            test::failAllocationAt(failing);
            enhanceContrast(image.data(), FRAME_WIDTH, FRAME_HEIGHT);
            const bool failed = test::allocationCount() >= failing;
            test::failAllocationAt(0);
            if (!failed) {
                EXPECT_EQ(image, done) << "nothing failed";
                break;
            }
            EXPECT_EQ(image, original) << "allocation " << failing;
        }
        EXPECT_GT(failing, 1);
    }
}

TEST_F(Contrast, BlockLevelsLooksOnlyInsideItsClippedWindow)
{
    // A 64 x 48 image at level 100 is one plain block anywhere (body 101,
    // dark 99). A full dark line that crosses the window sets its dark level
    // to 0 and makes it structured; one just outside changes nothing.
    constexpr int32_t WIDTH = 64;
    constexpr int32_t HEIGHT = 48;
    struct Window {
        int32_t x0, y0, x1, y1;            // arguments
        int32_t left, top, right, bottom;  // pixels looked at, inclusive
    };
    const Window windows[] = {
        {0, 0, 16, 16, 0, 0, 15, 15},      // top-left grid point: 16 x 16
        {16, 8, 48, 40, 16, 8, 47, 39},    // grid point (32, 24): 32 x 32
        {44, 28, 76, 60, 44, 28, 63, 47},  // grid point (60, 44): clipped to 20 x 20
        {-5, -3, 10, 12, 0, 0, 9, 11},     // negative starts count as 0
    };
    for (const Window& w : windows) {
        struct Line {
            bool vertical;
            int32_t at;
            bool inside;
        };
        const Line lines[] = {
            {true, w.left, true},      {true, w.right, true},        {false, w.top, true},
            {false, w.bottom, true},   {true, w.left - 1, false},    {true, w.right + 1, false},
            {false, w.top - 1, false}, {false, w.bottom + 1, false},
        };
        const std::string where = std::to_string(w.x0) + "," + std::to_string(w.y0) + " to " + std::to_string(w.x1) +
                                  "," + std::to_string(w.y1);
        Raster image(WIDTH * HEIGHT, 100);
        uint8_t mark = 7;
        EXPECT_EQ(blockLevels(image.data(), WIDTH, HEIGHT, w.x0, w.y0, w.x1, w.y1, &mark), 101) << where;
        EXPECT_EQ(mark, 255) << where;
        for (const Line& line : lines) {
            if (line.at < 0 || line.at >= (line.vertical ? WIDTH : HEIGHT)) {
                continue;
            }
            Raster lined(WIDTH * HEIGHT, 100);
            for (int32_t i = 0; i < (line.vertical ? HEIGHT : WIDTH); ++i) {
                const int32_t x = line.vertical ? line.at : i;
                const int32_t y = line.vertical ? i : line.at;
                lined[static_cast<std::size_t>(y) * WIDTH + x] = 0;
            }
            blockLevels(lined.data(), WIDTH, HEIGHT, w.x0, w.y0, w.x1, w.y1, &mark);
            EXPECT_EQ(mark, line.inside ? 0 : 255) << where << (line.vertical ? " column " : " row ") << line.at;
        }
    }
}

TEST_F(Contrast, BlockLevelsUsesTheBlockFractions)
{
    // A 32 x 32 block (1024 pixels) at 100 with some pixels at 200. The white
    // level counts fewer than 1024 / 30 = 34 pixels above it, the body level
    // at most 1024 / 10 = 102 (the whole-image fractions would be 68 and 341).
    struct Case {
        int brightPixels;
        int32_t white;
        uint8_t mark;
    };
    const Case cases[] = {
        {33, 101, 255},   // under the white fraction: white and body at 101
        {34, 201, 255},   // the white level stays above the 200s
        {102, 201, 255},  // body still 101: plain
        {103, 201, 0},    // body 201, 102 above the dark level: structured
    };
    for (const Case& c : cases) {
        Raster image(32 * 32, 100);
        std::fill_n(image.begin(), c.brightPixels, uint8_t{200});
        uint8_t mark = 7;
        EXPECT_EQ(blockLevels(image.data(), 32, 32, 0, 0, 32, 32, &mark), c.white) << c.brightPixels;
        EXPECT_EQ(mark, c.mark) << c.brightPixels;
    }
    // Dark pixels: more than 1024 / 40 = 25 at 0 pull the dark level down to
    // 0 (structured); 25 leave it at 99.
    for (const int darkPixels : {25, 26}) {
        Raster image(32 * 32, 100);
        std::fill_n(image.begin(), darkPixels, uint8_t{0});
        uint8_t mark = 7;
        blockLevels(image.data(), 32, 32, 0, 0, 32, 32, &mark);
        EXPECT_EQ(mark, darkPixels == 25 ? 255 : 0) << darkPixels;
    }
}

TEST(StretchLevels, MapsLevelsBetweenTheBounds)
{
    struct Point {
        uint8_t in, out;
    };
    struct Case {
        int32_t inLow, inHigh, outLow, outHigh;
        std::vector<Point> points;
    };
    const Case cases[] = {
        {99, 101, 238, 251, {{0, 238}, {99, 238}, {100, 244}, {101, 251}, {255, 251}}},
        // Out-of-range bounds are clamped before mapping.
        {0, 255, 0, 300, {{0, 0}, {128, 128}, {255, 255}}},
        {0, 255, -5, 255, {{0, 0}, {128, 128}, {255, 255}}},
        // outLow above 255 and outHigh below 0 are kept: results that are
        // levels follow them, the others become 0 or 255 (300 would wrap to
        // 44, -5 to 251).
        {0, 10, 300, 0, {{0, 255}, {2, 240}, {5, 150}, {10, 0}}},
        {10, 20, 100, -5, {{0, 100}, {15, 48}, {19, 6}, {30, 0}}},
        {10, 20, 100, -100, {{15, 0}, {19, 0}, {255, 0}}},
        // Falling output: the division truncates toward zero, 10 - 10/3 = 7.
        {0, 3, 10, 0, {{0, 10}, {1, 7}, {2, 4}, {3, 0}}},
        // Empty input range: no division, only the two ends.
        {100, 100, 10, 20, {{0, 10}, {100, 10}, {101, 20}, {255, 20}}},
        {150, 50, 10, 20, {{50, 10}, {150, 10}, {151, 20}}},
        // Bounds far outside 0 to 255 take no overflow.
        {-2147483647 - 1, 2147483647, 0, 255, {{0, 127}, {255, 127}}},
    };
    for (const Case& c : cases) {
        Raster image;
        for (const Point& p : c.points) {
            image.push_back(p.in);
        }
        stretchLevels(image.data(), static_cast<int32_t>(image.size()), 1, c.inLow, c.inHigh, c.outLow, c.outHigh);
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(int{image[i]}, int{c.points[i].out})
                << c.inLow << "," << c.inHigh << " -> " << c.outLow << "," << c.outHigh << " at "
                << int{c.points[i].in};
        }
    }
}

}  // namespace
}  // namespace ravkacap
