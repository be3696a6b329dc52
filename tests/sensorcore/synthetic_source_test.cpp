// The synthetic fingers: a timeline that follows the scenario, frames that
// repeat for a seed, an empty sensor the detector reads as empty, ridges at a
// fingerprint's spacing, and singular points by finger class.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "common/simulator_fixture.h"
#include "frame_source.h"
#include "orientation_field.h"

namespace mvsim {
namespace {

constexpr int W = FRAME_WIDTH;
constexpr int H = FRAME_HEIGHT;

MvsimScenario shortScenario(uint64_t seed, int placements)
{
    MvsimScenario scenario;
    mvsimDefaultScenario(&scenario);
    scenario.seed = seed;
    scenario.placements = placements;
    scenario.emptyFrames = 2;
    scenario.arrivingFrames = 2;
    scenario.heldFrames = 3;
    scenario.liftingFrames = 2;
    return scenario;
}

struct Frame {
    std::vector<uint8_t> raw = std::vector<uint8_t>(RAW_FRAME_BYTES);
    MvsimFrameTruth truth{};

    const uint8_t* one() const { return raw.data(); }
    const uint8_t* two() const { return raw.data() + FRAME_BYTES; }
};

Frame nextFrame(FrameSource& source)
{
    Frame frame;
    source.next(frame.raw.data(), frame.truth);
    return frame;
}

double meanOf(const uint8_t* image)
{
    double sum = 0;
    for (int i = 0; i < FRAME_BYTES; ++i) {
        sum += image[i];
    }
    return sum / FRAME_BYTES;
}

double meanAbsoluteDifference(const uint8_t* a, const uint8_t* b)
{
    double sum = 0;
    for (int i = 0; i < FRAME_BYTES; ++i) {
        sum += std::abs(a[i] - b[i]);
    }
    return sum / FRAME_BYTES;
}

// Distance between ridges along a line through the middle of the image, seen
// as twice the mean run between crossings of the local mean grey.
double apparentPeriod(const uint8_t* image, int dx, int dy)
{
    const int steps = 120;
    int x = W / 2 - dx * steps / 2;
    int y = H / 2 - dy * steps / 2;
    std::vector<int> line;
    for (int i = 0; i < steps; ++i, x += dx, y += dy) {
        line.push_back(image[y * W + x]);
    }
    double mean = 0;
    for (int v : line) {
        mean += v;
    }
    mean /= steps;
    int crossings = 0;
    for (int i = 1; i < steps; ++i) {
        crossings += (line[i - 1] < mean) != (line[i] < mean) ? 1 : 0;
    }
    const double length = std::hypot(dx, dy) * (steps - 1);
    return crossings > 0 ? 2.0 * length / crossings : 1e9;
}

class SyntheticSourceTest : public ravkacap::testing::SimulatorTest {};

TEST_F(SyntheticSourceTest, TimelineFollowsTheScenarioAndEndsEmpty)
{
    const auto source = makeSyntheticSource(shortScenario(5, 2));
    const int expectedPhases[] = {MVSIM_PHASE_EMPTY,   MVSIM_PHASE_EMPTY,   MVSIM_PHASE_ARRIVING,
                                  MVSIM_PHASE_ARRIVING, MVSIM_PHASE_HELD,    MVSIM_PHASE_HELD,
                                  MVSIM_PHASE_HELD,     MVSIM_PHASE_LIFTING, MVSIM_PHASE_LIFTING};
    for (int placement = 0; placement < 2; ++placement) {
        for (int phase : expectedPhases) {
            const Frame frame = nextFrame(*source);
            EXPECT_EQ(frame.truth.phase, phase);
            EXPECT_EQ(frame.truth.placement, phase == MVSIM_PHASE_EMPTY ? -1 : placement);
            if (phase == MVSIM_PHASE_EMPTY) {
                EXPECT_EQ(frame.truth.finger, 0);
                EXPECT_EQ(frame.truth.press, MVSIM_PRESS_NONE);
            } else {
                EXPECT_NE(frame.truth.press, MVSIM_PRESS_NONE);
            }
            if (phase == MVSIM_PHASE_HELD) {
                EXPECT_EQ(frame.truth.finger, 1);
            }
        }
    }
    for (int i = 0; i < 12; ++i) {
        const Frame frame = nextFrame(*source);
        EXPECT_EQ(frame.truth.phase, MVSIM_PHASE_EMPTY) << "after the last placement";
        EXPECT_EQ(frame.truth.finger, 0);
    }
}

TEST_F(SyntheticSourceTest, SameSeedGivesTheSameFramesByteForByte)
{
    const auto first = makeSyntheticSource(shortScenario(11, 1));
    const auto second = makeSyntheticSource(shortScenario(11, 1));
    const auto other = makeSyntheticSource(shortScenario(12, 1));
    bool otherDiffers = false;
    for (int i = 0; i < 9; ++i) {
        const Frame a = nextFrame(*first);
        const Frame b = nextFrame(*second);
        const Frame c = nextFrame(*other);
        EXPECT_EQ(a.raw, b.raw) << "frame " << i;
        otherDiffers = otherDiffers || a.raw != c.raw;
    }
    EXPECT_TRUE(otherDiffers);
}

TEST_F(SyntheticSourceTest, EmptySensorIsBrightAndBinarisesWhite)
{
    const auto source = makeSyntheticSource(shortScenario(3, 1));
    const Frame frame = nextFrame(*source);
    ASSERT_EQ(frame.truth.phase, MVSIM_PHASE_EMPTY);
    const double mean = meanOf(frame.one());
    EXPECT_GT(mean, 195.0);
    EXPECT_LT(mean, 235.0);
    // The detector binarises at its mean less 12: nothing of an empty
    // sensor may fall below that, or it would look like ridges.
    const auto threshold = static_cast<int>(mean) - 12;
    int below = 0;
    for (int i = 0; i < FRAME_BYTES; ++i) {
        below += frame.one()[i] <= threshold ? 1 : 0;
    }
    EXPECT_EQ(below, 0);
    EXPECT_NE(std::memcmp(frame.one(), frame.two(), FRAME_BYTES), 0) << "each image has its own noise";
    for (int i = 2 * FRAME_BYTES; i < RAW_FRAME_BYTES; ++i) {
        ASSERT_EQ(frame.raw[static_cast<size_t>(i)], 0) << "padding at " << i;
    }
}

TEST_F(SyntheticSourceTest, RestingFingerIsDarkWithRidgesAtAFingerprintsSpacing)
{
    const auto source = makeSyntheticSource(shortScenario(21, 1));
    Frame held;
    Frame arriving;
    while (held.truth.phase != MVSIM_PHASE_HELD) {
        held = nextFrame(*source);
        if (held.truth.phase == MVSIM_PHASE_ARRIVING) {
            arriving = held;
        }
    }
    ASSERT_EQ(held.truth.press, MVSIM_PRESS_NORMAL) << "the first placement is a clean one";
    ASSERT_EQ(held.truth.partial, 0);
    EXPECT_LT(meanOf(held.one()), 128.0) << "a pressed finger darkens the sensor";

    // The shortest apparent spacing over four directions is within a few
    // per cent of the true one, which should be 8 to 10 pixels.
    double period = 1e9;
    for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}, std::pair{1, -1}}) {
        period = std::min(period, apparentPeriod(held.one(), dx, dy));
    }
    EXPECT_GT(period, 7.0);
    EXPECT_LT(period, 11.5);

    // Image two is the next exposure: a resting finger differs by noise
    // only, a moving one by more.
    EXPECT_LT(meanAbsoluteDifference(held.one(), held.two()), 3.0);
    EXPECT_GT(meanAbsoluteDifference(arriving.one(), arriving.two()), 5.0);
}

// Twice the winding of the ridge direction around a small circle: +1 for
// each core inside, -1 for each delta.
int poincareIndex(const FingerDesign& design, double cx, double cy, double radius)
{
    const int steps = 64;
    double total = 0;
    double previous = 0;
    for (int i = 0; i <= steps; ++i) {
        const double t = 2.0 * std::numbers::pi * i / steps;
        double cos2 = 0;
        double sin2 = 0;
        doubledRidgeDirection(design, cx + radius * std::cos(t), cy + radius * std::sin(t), cos2, sin2);
        const double angle = std::atan2(sin2, cos2);
        if (i > 0) {
            double step = angle - previous;
            step = std::remainder(step, 2.0 * std::numbers::pi);
            total += step;
        }
        previous = angle;
    }
    return static_cast<int>(std::lround(total / (2.0 * std::numbers::pi)));
}

TEST_F(SyntheticSourceTest, FingerClassesHaveTheirSingularPoints)
{
    const struct {
        unsigned fingerClass;
        int cores;
        int deltas;
    } classes[] = {{MVSIM_CLASS_ARCH, 0, 0}, {MVSIM_CLASS_LOOP, 1, 1}, {MVSIM_CLASS_WHORL, 2, 2}};
    for (const auto& c : classes) {
        for (uint64_t seed = 1; seed <= 5; ++seed) {
            const FingerDesign design = designFinger(seed, c.fingerClass);
            SCOPED_TRACE("class " + std::to_string(c.fingerClass) + " seed " + std::to_string(seed));
            EXPECT_EQ(design.fingerClass, c.fingerClass);
            EXPECT_EQ(design.coreCount, c.cores);
            EXPECT_EQ(design.deltaCount, c.deltas);
            for (int i = 0; i < design.coreCount; ++i) {
                EXPECT_EQ(poincareIndex(design, design.cores[i].x, design.cores[i].y, 3.0), 1) << "core " << i;
            }
            for (int i = 0; i < design.deltaCount; ++i) {
                EXPECT_EQ(poincareIndex(design, design.deltas[i].x, design.deltas[i].y, 3.0), -1) << "delta " << i;
            }
            // Around the whole print the windings cancel: the flow far away
            // is the same for every class.
            EXPECT_EQ(poincareIndex(design, FINGER_CENTER_X, FINGER_CENTER_Y, 600.0), 0);
        }
    }
}

TEST_F(SyntheticSourceTest, PacingHoldsTheFrameRate)
{
    MvsimScenario scenario = shortScenario(1, 1);
    scenario.framesPerSecond = 100;
    ASSERT_EQ(mvsimSetScenario(0, &scenario), 0);
    const auto entries = ravkacap::testing::enumerate();
    void* handle = sensorOpen(&entries.at(0));
    ASSERT_NE(handle, nullptr);
    sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW);
    std::vector<unsigned char> image(SENSOR_IMAGE_BYTES);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES), SENSOR_IMAGE_BYTES);
    }
    // Ten intervals of 10 ms at least; only the lower bound is certain.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    sensorClose(handle);
}

}  // namespace
}  // namespace mvsim
