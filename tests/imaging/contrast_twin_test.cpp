// The fast contrast enhancement against its plain twin: the same bytes on
// every size from 1 x N to 4096 wide, on the simulator's frames of every
// phase of a placement, and on uniform, random, near-black, near-white,
// low-contrast and block-structured images; and the same bytes, or the image
// untouched, when any allocation fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "common/failing_new.h"
#include "common/simulator_fixture.h"
#include "imaging/contrast.h"
#include "imaging/plain_contrast.h"
#include "mvsim.h"
#include "ravkacap.h"

namespace ravkacap::testing {
namespace {

using Raster = std::vector<uint8_t>;
using Rng = std::mt19937;
using plain::Path;

int draw(Rng& rng, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng);
}

uint8_t drawLevel(Rng& rng, int low = 0, int high = 255)
{
    return static_cast<uint8_t>(draw(rng, low, high));
}

struct Size {
    int32_t width, height;
};

std::string describe(Size size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Below the width of 9 the routine is meant for, a single block column or
// row, odd and partial 4 x 4 cells, more than one word of blocks (256
// pixels), the frame and its neighbours, and the limits of 4096 wide and
// 1024 high.
constexpr Size SIZES[] = {{1, 1},     {1, 37},    {37, 1},    {1, 300},   {300, 1},  {2, 2},     {5, 9},
                          {8, 8},     {9, 1},     {9, 5},     {9, 9},     {13, 7},   {17, 33},   {33, 17},
                          {36, 40},   {63, 65},   {64, 64},   {65, 63},   {100, 3},  {127, 129}, {255, 361},
                          {256, 360}, {257, 359}, {260, 364}, {300, 500}, {517, 203}};

constexpr Size LARGE_SIZES[] = {{640, 480}, {4096, 12}, {9, 1024}, {1030, 37}};

// A ridge pattern over a bright, uneven ground: circles of a random period
// around a random core inside an ellipse with a soft edge.
void paintDrawnPrint(Raster& image, Size size, Rng& rng)
{
    const double pi = std::acos(-1.0);
    const double period = draw(rng, 6, 14);
    const double coreX = draw(rng, 0, size.width);
    const double coreY = draw(rng, 0, size.height);
    const double halfWidth = std::max(1.0, size.width * draw(rng, 20, 60) / 100.0);
    const double halfHeight = std::max(1.0, size.height * draw(rng, 20, 60) / 100.0);
    const int ground = draw(rng, 150, 230);
    const int depth = draw(rng, 30, 127);
    for (int32_t y = 0; y < size.height; ++y) {
        for (int32_t x = 0; x < size.width; ++x) {
            const double background = ground + (x * 7 + y * 13 + (x * y) % 5) % 15;
            const double ex = (x - size.width / 2.0) / halfWidth;
            const double ey = (y - size.height / 2.0) / halfHeight;
            const double inside = std::clamp((1.0 - std::sqrt(ex * ex + ey * ey)) * 12.0, 0.0, 1.0);
            const double ridge = 128 + depth * std::cos(2 * pi * std::hypot(x - coreX, y - coreY) / period);
            const double value = std::clamp(background + (ridge - background) * inside, 0.0, 255.0);
            image[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) + static_cast<std::size_t>(x)] =
                static_cast<uint8_t>(std::lround(value));
        }
    }
}

// 16 x 16 cells (the grid shifted or not), each flat and bright, flat at a
// random level, striped across the full range or noisy; the share of
// structured cells is drawn, which puts many images near the point where
// the plain blocks make the image flattened.
void paintCells(Raster& image, Size size, Rng& rng)
{
    const int structuredShare = draw(rng, 0, 100);
    const int32_t shift = draw(rng, 0, 15);
    for (int32_t top = -shift; top < size.height; top += 16) {
        for (int32_t left = -shift; left < size.width; left += 16) {
            const int kind = draw(rng, 0, 99) < structuredShare ? draw(rng, 2, 3) : draw(rng, 0, 1);
            const uint8_t low = kind == 0 ? drawLevel(rng, 190, 255) : drawLevel(rng, 0, 160);
            const uint8_t high = kind == 0 ? drawLevel(rng, low, 255) : drawLevel(rng, low, 255);
            const int period = draw(rng, 2, 12);
            for (int32_t y = std::max(top, 0); y < std::min(top + 16, size.height); ++y) {
                for (int32_t x = std::max(left, 0); x < std::min(left + 16, size.width); ++x) {
                    uint8_t level = low;
                    if (kind == 2) {
                        level = (x + y) % period < period / 2 ? low : high;
                    } else if (kind == 3 || kind == 0) {
                        level = drawLevel(rng, low, kind == 0 ? std::min(255, low + 20) : high);
                    }
                    image[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) +
                          static_cast<std::size_t>(x)] = level;
                }
            }
        }
    }
}

enum Content { DRAWN, CELLS, UNIFORM, RANDOM, NEAR_BLACK, NEAR_WHITE, LOW_CONTRAST, TWO_LEVELS, SPECKS, CONTENTS };

Raster paint(Size size, Content content, Rng& rng)
{
    Raster image(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
    switch (content) {
    case DRAWN:
        paintDrawnPrint(image, size, rng);
        break;
    case CELLS:
        paintCells(image, size, rng);
        break;
    case UNIFORM: {
        const uint8_t levels[] = {0, 10, 100, 255, drawLevel(rng)};
        std::fill(image.begin(), image.end(), levels[draw(rng, 0, 4)]);
        break;
    }
    case RANDOM:
        for (uint8_t& v : image) {
            v = drawLevel(rng);
        }
        break;
    case NEAR_BLACK: {
        const int high = draw(rng, 1, 60);
        for (uint8_t& v : image) {
            v = drawLevel(rng, 0, high);
        }
        break;
    }
    case NEAR_WHITE: {
        const int low = draw(rng, 180, 254);
        for (uint8_t& v : image) {
            v = drawLevel(rng, low, 255);
        }
        break;
    }
    case LOW_CONTRAST: {
        const int base = draw(rng, 20, 235);
        const int spread = draw(rng, 1, 20);
        for (uint8_t& v : image) {
            v = drawLevel(rng, std::max(base - spread, 0), std::min(base + spread, 255));
        }
        break;
    }
    case TWO_LEVELS: {
        const uint8_t first = drawLevel(rng);
        const uint8_t second = drawLevel(rng);
        const int32_t edge = draw(rng, 0, size.width);
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<int32_t>(i % static_cast<std::size_t>(size.width)) < edge ? first : second;
        }
        break;
    }
    case SPECKS: {
        // Bright ground with a few dark specks and lines: plain blocks beside
        // structured ones in every arrangement the clean-up meets.
        std::fill(image.begin(), image.end(), drawLevel(rng, 150, 255));
        for (int n = draw(rng, 1, 40); n > 0; --n) {
            const int32_t x = draw(rng, 0, size.width - 1);
            const int32_t y = draw(rng, 0, size.height - 1);
            const int32_t w = draw(rng, 1, 24);
            const int32_t h = draw(rng, 1, 24);
            const uint8_t level = drawLevel(rng, 0, 60);
            for (int32_t yy = y; yy < std::min(y + h, size.height); ++yy) {
                for (int32_t xx = x; xx < std::min(x + w, size.width); ++xx) {
                    image[static_cast<std::size_t>(yy) * static_cast<std::size_t>(size.width) +
                          static_cast<std::size_t>(xx)] = level;
                }
            }
        }
        break;
    }
    case CONTENTS:
        break;
    }
    return image;
}

using PathTally = std::array<int, static_cast<std::size_t>(Path::COUNT)>;

// Both enhancements of one image; true when they give the same bytes.
::testing::AssertionResult enhanceBoth(const Raster& input, Size size, PathTally& tally)
{
    Raster fast = input;
    Raster expected = input;
    enhanceContrast(fast.data(), size.width, size.height);
    const Path path = plain::enhanceContrast(expected.data(), size.width, size.height);
    ++tally[static_cast<std::size_t>(path)];
    if (fast == expected) {
        return ::testing::AssertionSuccess();
    }
    const auto difference = std::mismatch(fast.begin(), fast.end(), expected.begin());
    const auto at = static_cast<std::size_t>(difference.first - fast.begin());
    return ::testing::AssertionFailure() << describe(size) << " path " << static_cast<int>(path) << ": pixel "
                                         << at % static_cast<std::size_t>(size.width) << ","
                                         << at / static_cast<std::size_t>(size.width) << " is "
                                         << int{*difference.first} << ", the plain steps give "
                                         << int{*difference.second};
}

TEST(ContrastTwin, MatchesThePlainStepsOnEverySizeAndContent)
{
    Rng rng(31);
    PathTally tally{};
    for (const Size size : SIZES) {
        for (int content = 0; content < CONTENTS; ++content) {
            for (int round = 0; round < 3; ++round) {
                const Raster input = paint(size, static_cast<Content>(content), rng);
                ASSERT_TRUE(enhanceBoth(input, size, tally)) << "content " << content << ", round " << round;
            }
        }
    }
    for (std::size_t path = 1; path < tally.size(); ++path) {
        EXPECT_GT(tally[path], 0) << "path " << path << " never taken";
    }
}

TEST(ContrastTwin, MatchesThePlainStepsOnLargeImages)
{
    Rng rng(32);
    PathTally tally{};
    for (const Size size : LARGE_SIZES) {
        for (const Content content : {DRAWN, CELLS, SPECKS, RANDOM, NEAR_WHITE}) {
            const Raster input = paint(size, content, rng);
            ASSERT_TRUE(enhanceBoth(input, size, tally)) << "content " << content;
        }
    }
    EXPECT_GT(tally[static_cast<std::size_t>(Path::LOCAL_MAPPING)], 0);
}

TEST(ContrastTwin, LeavesEmptyImagesAlone)
{
    uint8_t sentinel = 77;
    for (const Size size : {Size{0, 9}, Size{9, 0}, Size{-4, 9}, Size{9, -4}}) {
        enhanceContrast(&sentinel, size.width, size.height);
        EXPECT_EQ(sentinel, 77) << describe(size);
    }
}

class ContrastTwinOnFrames : public SimulatorTest {
protected:
    // Raw frames of every phase of a few placements: empty sensor, finger
    // arriving, resting and lifting.
    std::vector<Raster> placementFrames(uint64_t seed, unsigned fingerClass)
    {
        MvsimScenario scenario;
        mvsimDefaultScenario(&scenario);
        scenario.seed = seed;
        scenario.classes = fingerClass;
        scenario.placements = 2;
        EXPECT_EQ(mvsimSetScenario(0, &scenario), 0);
        std::vector<Raster> frames;
        void* handle = openFirst();
        if (handle == nullptr) {
            ADD_FAILURE() << "no sensor";
            return frames;
        }
        EXPECT_EQ(sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW), 0);
        const int cycle = scenario.placements * (scenario.emptyFrames + scenario.arrivingFrames + scenario.heldFrames +
                                                 scenario.liftingFrames);
        for (int i = 0; i < cycle; ++i) {
            Raster frame(SENSOR_IMAGE_BYTES);
            if (sensorCapture(handle, frame.data(), SENSOR_IMAGE_BYTES) != SENSOR_IMAGE_BYTES) {
                ADD_FAILURE() << "capture " << i << " failed";
                break;
            }
            frames.push_back(std::move(frame));
        }
        sensorClose(handle);
        return frames;
    }
};

constexpr Size FRAME = {256, 360};

// A window of the frame, every other tile mirrored when it is larger.
Raster cutFrom(const Raster& frame, Size size, int32_t left, int32_t top)
{
    Raster out(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
    for (int32_t y = 0; y < size.height; ++y) {
        const int32_t fy = (y + top) % (2 * FRAME.height);
        const int32_t sy = fy < FRAME.height ? fy : 2 * FRAME.height - 1 - fy;
        for (int32_t x = 0; x < size.width; ++x) {
            const int32_t fx = (x + left) % (2 * FRAME.width);
            const int32_t sx = fx < FRAME.width ? fx : 2 * FRAME.width - 1 - fx;
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) + static_cast<std::size_t>(x)] =
                frame[static_cast<std::size_t>(sy) * FRAME.width + static_cast<std::size_t>(sx)];
        }
    }
    return out;
}

TEST_F(ContrastTwinOnFrames, MatchesThePlainStepsOnSimulatedPlacements)
{
    Rng rng(33);
    PathTally tally{};
    const struct {
        uint64_t seed;
        unsigned fingerClass;
    } fingers[] = {{1, MVSIM_CLASS_ARCH}, {2, MVSIM_CLASS_LOOP}, {3, MVSIM_CLASS_WHORL}, {4, 0}};
    for (const auto& finger : fingers) {
        const std::vector<Raster> frames = placementFrames(finger.seed, finger.fingerClass);
        ASSERT_FALSE(frames.empty());
        for (std::size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE("seed " + std::to_string(finger.seed) + ", frame " + std::to_string(f));
            ASSERT_TRUE(enhanceBoth(frames[f], FRAME, tally));
            // The same content lighter, darker or with less contrast, and
            // cut to other sizes.
            Raster changed = frames[f];
            const int scale = draw(rng, 20, 100);
            const int offset = draw(rng, -60, 120);
            for (uint8_t& v : changed) {
                v = static_cast<uint8_t>(std::clamp(v * scale / 100 + offset, 0, 255));
            }
            ASSERT_TRUE(enhanceBoth(changed, FRAME, tally)) << "scale " << scale << ", offset " << offset;
            if (f % 4 == 0) {
                const Size size = SIZES[static_cast<std::size_t>(draw(rng, 0, std::size(SIZES) - 1))];
                const Raster cut = cutFrom(frames[f], size, draw(rng, 0, FRAME.width), draw(rng, 0, FRAME.height));
                ASSERT_TRUE(enhanceBoth(cut, size, tally)) << "cut to " << describe(size);
            }
        }
    }
    EXPECT_GT(tally[static_cast<std::size_t>(Path::LOCAL_MAPPING)], 0);
    EXPECT_GT(tally[static_cast<std::size_t>(Path::MOSTLY_PLAIN)] + tally[static_cast<std::size_t>(Path::FAINT)], 0);
}

// The kernel divides window sums and spans in single precision. Division is
// monotone in the dividend, so it truncates to the integer quotient for every
// dividend up to 256 times the divisor when it does at q * d - 1 and q * d for
// every quotient q: the cases checked here. The divisors are every window
// pixel count of the two maps (rows and columns 1 to 41) and every range of
// the final mapping (1 to 255).
TEST(ContrastTwin, SinglePrecisionDivisionTruncatesToTheIntegerQuotient)
{
    std::vector<int32_t> divisors;
    for (int32_t rows = 1; rows <= 41; ++rows) {
        for (int32_t columns = 1; columns <= 41; ++columns) {
            divisors.push_back(rows * columns);
        }
    }
    for (int32_t range = 1; range <= 255; ++range) {
        divisors.push_back(range);
    }
    int failures = 0;
    for (const int32_t d : divisors) {
        for (int32_t q = 1; q <= 256; ++q) {
            for (const int32_t s : {q * d - 1, q * d}) {
                const auto quotient = static_cast<int32_t>(static_cast<float>(s) / static_cast<float>(d));
                if (quotient != s / d && ++failures < 10) {
                    ADD_FAILURE() << s << " / " << d << " gives " << quotient;
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// Every allocation of a call, failed in turn, leaves the image exactly as it
// was; with none failing the result is the plain steps'. Images that take
// the local mapping, images flattened after the block analysis and some only
// flattened, at sizes with few block columns, many and more than one word of
// them.
TEST_F(ContrastTwinOnFrames, FailedAllocationLeavesTheImageUnchangedAtEverySize)
{
    Rng rng(34);
    const std::vector<Raster> frames = placementFrames(5, 0);
    ASSERT_FALSE(frames.empty());
    const Raster& held = frames[frames.size() / 4];
    const Size sizes[] = {{9, 9}, {37, 23}, {256, 360}, {300, 130}, {640, 200}};
    for (const Size size : sizes) {
        Raster white(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height), 255);
        for (const Raster& original : {cutFrom(held, size, 0, 0), paint(size, DRAWN, rng), white}) {
            Raster expected = original;
            const Path path = plain::enhanceContrast(expected.data(), size.width, size.height);
            int failing = 1;
            for (;; ++failing) {
                Raster image = original;
                test::failAllocationAt(failing);
                enhanceContrast(image.data(), size.width, size.height);
                const bool failed = test::allocationCount() >= failing;
                test::failAllocationAt(0);
                if (!failed) {
                    EXPECT_EQ(image, expected) << describe(size) << ": nothing failed";
                    break;
                }
                EXPECT_EQ(image, original)
                    << describe(size) << ", path " << static_cast<int>(path) << ": allocation " << failing;
            }
            // Only the spread regime takes storage; flattening takes none.
            const bool spread = path == Path::MOSTLY_PLAIN || path == Path::LOCAL_MAPPING;
            EXPECT_EQ(failing > 1, spread) << describe(size) << ", path " << static_cast<int>(path);
        }
    }
}

}  // namespace
}  // namespace ravkacap::testing
