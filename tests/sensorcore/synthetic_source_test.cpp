// The synthetic fingers: a timeline that follows the scenario, frames that
// repeat for a seed, an empty sensor the detector reads as empty, ridges at a
// fingerprint's spacing, and singular points by finger class.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numbers>
#include <vector>

#include "common/simulator_fixture.h"
#include "frame_source.h"
#include "orientation_field.h"

namespace mvsim {
namespace {

constexpr int W = FRAME_WIDTH;
constexpr int H = FRAME_HEIGHT;

// One placement takes 2 + 2 + 3 + 2 = 9 frames, a number that the tests' loop counts rely on. A
// placements value of 0 sets no end to the timeline.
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

// raw holds two images, one after the other, and then zero padding, as the source writes them. The
// pointers from one() and two() point into raw, so they last no longer than the Frame.
struct Frame {
    std::vector<uint8_t> raw = std::vector<uint8_t>(RAW_FRAME_BYTES);
    MvsimFrameTruth truth{};

    const uint8_t* one() const { return raw.data(); }
    const uint8_t* two() const { return raw.data() + FRAME_BYTES; }
};

Frame nextFrame(FrameSource& source)
{
    Frame frame;
    // The source fills the pixels and the truth in the same call, so the two describe the same
    // frame.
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
        // The bytes are promoted to int before the subtraction, so 10 - 200 gives -190 and does
        // not wrap around.
        sum += std::abs(a[i] - b[i]);
    }
    return sum / FRAME_BYTES;
}

// Distance between ridges along a line through the middle of the image, seen
// as twice the mean run between crossings of the local mean grey.
double apparentPeriod(const uint8_t* image, int dx, int dy)
{
    const int steps = 120;
    // Starting 60 steps before the centre puts the middle of the walk on it. All 120 points have
    // to lie inside the image, as the reads are not bounds-checked.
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
        // A crossing is a pair of neighbouring points on different sides of the mean. A ridge and
        // the valley next to it give two crossings per period, hence the factor of 2 below.
        crossings += (line[i - 1] < mean) != (line[i] < mean) ? 1 : 0;
    }
    // A diagonal step covers about 1.41 pixels, so the length is scaled to pixels. For example, 26
    // crossings on a horizontal line of 119 pixels give a period of 2 * 119 / 26, about 9.2.
    const double length = std::hypot(dx, dy) * (steps - 1);
    // A line without crossings gets a huge period, so a caller that takes the smallest of several
    // directions passes over it.
    return crossings > 0 ? 2.0 * length / crossings : 1e9;
}

class SyntheticSourceTest : public ravkacap::testing::SimulatorTest {};

TEST_F(SyntheticSourceTest, TimelineFollowsTheScenarioAndEndsEmpty)
{
    const auto source = makeSyntheticSource(shortScenario(5, 2));
    const int expectedPhases[] = {MVSIM_PHASE_EMPTY,    MVSIM_PHASE_EMPTY,   MVSIM_PHASE_ARRIVING,
                                  MVSIM_PHASE_ARRIVING, MVSIM_PHASE_HELD,    MVSIM_PHASE_HELD,
                                  MVSIM_PHASE_HELD,     MVSIM_PHASE_LIFTING, MVSIM_PHASE_LIFTING};
    for (int placement = 0; placement < 2; ++placement) {
        for (int phase : expectedPhases) {
            const Frame frame = nextFrame(*source);
            EXPECT_EQ(frame.truth.phase, phase);
            // Placements are numbered from 0, and empty frames belong to none, even those between
            // two placements.
            EXPECT_EQ(frame.truth.placement, phase == MVSIM_PHASE_EMPTY ? -1 : placement);
            if (phase == MVSIM_PHASE_EMPTY) {
                EXPECT_EQ(frame.truth.finger, 0);
                EXPECT_EQ(frame.truth.press, MVSIM_PRESS_NONE);
            } else {
                EXPECT_NE(frame.truth.press, MVSIM_PRESS_NONE);
            }
            // The finger flag is pinned down for held frames and empty ones; while a finger
            // arrives or lifts, either value is accepted.
            if (phase == MVSIM_PHASE_HELD) {
                EXPECT_EQ(frame.truth.finger, 1);
            }
        }
    }
    // Twelve frames are more than the nine of a whole placement, so a third placement would show
    // up here.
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
    // Nine frames cover a whole placement, so the comparison takes in the empty sensor, the moving
    // finger and the resting one. The three sources advance in step.
    for (int i = 0; i < 9; ++i) {
        const Frame a = nextFrame(*first);
        const Frame b = nextFrame(*second);
        const Frame c = nextFrame(*other);
        EXPECT_EQ(a.raw, b.raw) << "frame " << i;
        // One differing frame is enough to show that the seed matters; the others may agree.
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
    // The cast drops the fraction, so a mean of 215.7 gives a threshold of 203. A pixel equal to
    // the threshold counts as below it.
    int below = 0;
    for (int i = 0; i < FRAME_BYTES; ++i) {
        below += frame.one()[i] <= threshold ? 1 : 0;
    }
    EXPECT_EQ(below, 0);
    EXPECT_NE(std::memcmp(frame.one(), frame.two(), FRAME_BYTES), 0) << "each image has its own noise";
    for (int i = 2 * FRAME_BYTES; i < RAW_FRAME_BYTES; ++i) {
        // ASSERT stops at the first bad byte, which keeps a broken padding from producing a
        // message for each one.
        ASSERT_EQ(frame.raw[static_cast<size_t>(i)], 0) << "padding at " << i;
    }
}

TEST_F(SyntheticSourceTest, RestingFingerIsDarkWithRidgesAtAFingerprintsSpacing)
{
    const auto source = makeSyntheticSource(shortScenario(21, 1));
    Frame held;
    Frame arriving;
    // The truth starts zeroed, and the loop relies on that phase not being the held one. With this
    // scenario it stops at the fifth frame, and arriving then holds the second of the two arriving
    // frames.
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
    // A line that crosses the ridges at a slant sees them further apart, so the smallest value is
    // the closest to the truth. The directions are 45 degrees apart, so one lies within 22.5
    // degrees of the perpendicular and reads at most about 8 per cent too much: 10 pixels become
    // 10.8, still under the limit.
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
    // Ridges have no forward or backward end, so a direction and its opposite are the same.
    // Doubling the angle makes them equal, and that is why one core turns the doubled angle by a
    // full circle, though the ridge itself turns by half of one.
    const int steps = 64;
    double total = 0;
    double previous = 0;
    // The loop includes i == steps, which repeats the starting point and closes the circle; the
    // first point merely sets previous.
    for (int i = 0; i <= steps; ++i) {
        const double t = 2.0 * std::numbers::pi * i / steps;
        double cos2 = 0;
        double sin2 = 0;
        doubledRidgeDirection(design, cx + radius * std::cos(t), cy + radius * std::sin(t), cos2, sin2);
        const double angle = std::atan2(sin2, cos2);
        if (i > 0) {
            double step = angle - previous;
            // atan2 jumps from pi to -pi. The remainder takes the short way round: a step from 3.1
            // to -3.1 is -6.2, which becomes about 0.08. This holds as long as the true change
            // between two points stays below pi.
            step = std::remainder(step, 2.0 * std::numbers::pi);
            total += step;
        }
        previous = angle;
    }
    // Around a closed circle the sum is a whole number of turns apart from rounding errors, so
    // rounding to the nearest integer loses nothing.
    return static_cast<int>(std::lround(total / (2.0 * std::numbers::pi)));
}

TEST_F(SyntheticSourceTest, FingerClassesHaveTheirSingularPoints)
{
    // Each class has as many deltas as cores, which is what lets the winding around the whole
    // print come to 0.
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
                // A radius of 3 pixels has to enclose this one point and no other; a delta inside
                // the same circle would cancel the core.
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

// The held frame of each placement, with its truth.
std::vector<Frame> heldFrames(FrameSource& source, int placements)
{
    std::vector<Frame> held;
    // -1 is no placement number, so the first held frame is taken. After that, the further held
    // frames of the same placement are passed over.
    int last = -1;
    // The loop ends only when enough placements have come, so the source must have at least that
    // many to give.
    while (static_cast<int>(held.size()) < placements) {
        Frame frame = nextFrame(source);
        if (frame.truth.phase == MVSIM_PHASE_HELD && frame.truth.placement != last) {
            last = frame.truth.placement;
            held.push_back(std::move(frame));
        }
    }
    return held;
}

// How well the middle of image a shows up in image b: the best normalised
// correlation of a 96 x 96 patch over turns and shifts of b, as far as a
// placement turns and moves a finger.
double bestMatch(const uint8_t* a, const uint8_t* b)
{
    constexpr int HALF = 48;
    constexpr int CX = W / 2;
    constexpr int CY = H / 2;
    // The patch is cut from a once, row by row, and reused for every turn and shift tried on b.
    std::vector<double> patch;
    for (int dy = -HALF; dy < HALF; ++dy) {
        for (int dx = -HALF; dx < HALF; ++dx) {
            patch.push_back(a[(CY + dy) * W + CX + dx]);
        }
    }
    // Turns the patch offsets about the centre, shifts them and reads the nearest pixel of b. The
    // step thins out the samples: 3 uses 32 x 32 points, 1 uses all 96 x 96.
    auto correlation = [&](double turn, int tx, int ty, int step) {
        const double c = std::cos(turn);
        const double s = std::sin(turn);
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        int n = 0;
        for (int dy = -HALF; dy < HALF; dy += step) {
            for (int dx = -HALF; dx < HALF; dx += step) {
                const int x = CX + tx + static_cast<int>(std::lround(c * dx - s * dy));
                const int y = CY + ty + static_cast<int>(std::lround(s * dx + c * dy));
                // Points that fall outside b are left out of the sums and of n, so the correlation
                // covers just the overlap.
                if (x < 0 || x >= W || y < 0 || y >= H) {
                    continue;
                }
                // The offsets run from -48 to 47, so adding 48 gives the row and column in the
                // 96-wide patch. The corner (-48, -48) is element 0.
                const double va = patch[static_cast<size_t>((dy + HALF) * 2 * HALF + dx + HALF)];
                const double vb = b[y * W + x];
                sa += va;
                sb += vb;
                saa += va * va;
                sbb += vb * vb;
                sab += va * vb;
                ++n;
            }
        }
        // Neither term is divided by n. The factors cancel in the quotient, which therefore lies
        // between -1 and 1 apart from rounding.
        const double cov = sab - sa * sb / n;
        const double var = (saa - sa * sa / n) * (sbb - sb * sb / n);
        // A uniform area has no variance and would lead to a division by zero; it counts as no
        // match.
        return var > 0 ? cov / std::sqrt(var) : 0.0;
    };
    double best = -1;
    double bestTurn = 0;
    int bestX = 0;
    int bestY = 0;
    // The coarse search uses every third pixel and shifts of 3 pixels, since trying each position
    // at full detail would cost far more.
    for (double turn = -0.45; turn <= 0.45; turn += 0.05) {
        for (int ty = -36; ty <= 36; ty += 3) {
            for (int tx = -36; tx <= 36; tx += 3) {
                const double r = correlation(turn, tx, ty, 3);
                if (r > best) {
                    best = r;
                    bestTurn = turn;
                    bestX = tx;
                    bestY = ty;
                }
            }
        }
    }
    // Starts again at -1 because the coarse score came from fewer samples and cannot be compared
    // with a full one. Shifts of up to 2 pixels and turns of up to half a coarse step fill the
    // gaps around the best coarse position.
    double refined = -1;
    // The limit of 0.026 lets the last turn at 0.025 run in spite of rounding, so five turns are
    // tried.
    for (double turn = bestTurn - 0.025; turn <= bestTurn + 0.026; turn += 0.0125) {
        for (int ty = bestY - 2; ty <= bestY + 2; ++ty) {
            for (int tx = bestX - 2; tx <= bestX + 2; ++tx) {
                refined = std::max(refined, correlation(turn, tx, ty, 1));
            }
        }
    }
    return refined;
}

TEST_F(SyntheticSourceTest, PlacementsOfAFingerShowItsOwnPrint)
{
    // Two fingers, each placed several times with its own turn, shift,
    // press and skin stretch: every placement of a finger matches that
    // finger's first one better than any placement of the other finger.
    MvsimScenario scenario = shortScenario(31, 0);
    // The second argument is the number of fingers in the pool, which is why the ids below are 0
    // and 1. The scenario has no last placement, so the pool can deliver all eight.
    const auto source = makeSyntheticSource(scenario, 2);
    const std::vector<Frame> held = heldFrames(*source, 8);
    // These point into held, which is not changed after this, so they stay valid.
    const Frame* first[2] = {nullptr, nullptr};
    for (const Frame& frame : held) {
        ASSERT_TRUE(frame.truth.fingerId == 0 || frame.truth.fingerId == 1);
        // A partial print makes a poor reference, so each finger is represented by its first full
        // placement.
        if (first[frame.truth.fingerId] == nullptr && frame.truth.partial == 0) {
            first[frame.truth.fingerId] = &frame;
        }
    }
    ASSERT_TRUE(first[0] != nullptr && first[1] != nullptr);
    double worstSame = 1;
    double bestOther = -1;
    for (const Frame& frame : held) {
        if (frame.truth.partial != 0) {
            continue;
        }
        const int id = frame.truth.fingerId;
        // The reference compared with itself would match perfectly and say nothing, so it is left
        // out here. It still takes part in the comparison with the other finger.
        if (&frame != first[id]) {
            worstSame = std::min(worstSame, bestMatch(first[id]->one(), frame.one()));
        }
        bestOther = std::max(bestOther, bestMatch(first[1 - id]->one(), frame.one()));
    }
    std::printf("[ matches  ] same finger at worst %.2f, other finger at best %.2f\n", worstSame, bestOther);
    // Even the weakest match within a finger has to beat the strongest one across fingers, by a
    // clear margin and not by chance.
    EXPECT_GT(worstSame, bestOther + 0.1);
}

TEST_F(SyntheticSourceTest, ClassesComeAsOftenAsAmongPeople)
{
    int counts[5] = {};
    constexpr int FINGERS = 4000;
    for (uint64_t seed = 1; seed <= FINGERS; ++seed) {
        // Class 0 leaves the choice to the seed. The class values serve as indices, so they have
        // to stay below 5.
        ++counts[designFinger(seed, 0).fingerClass];
    }
    // With 4000 fingers the share of loops scatters by about 0.0075, so 0.03 is four times that.
    // The arches scatter less, at about 0.0035, and have a tighter limit. The seeds are fixed, so
    // the outcome is the same on each run.
    EXPECT_NEAR(counts[MVSIM_CLASS_LOOP] / double(FINGERS), 0.65, 0.03);
    EXPECT_NEAR(counts[MVSIM_CLASS_WHORL] / double(FINGERS), 0.30, 0.03);
    EXPECT_NEAR(counts[MVSIM_CLASS_ARCH] / double(FINGERS), 0.05, 0.015);
    // Fingers of one class differ in their outline and flow, not only in
    // where their singular points lie.
    const FingerDesign a = designFinger(1, MVSIM_CLASS_LOOP);
    const FingerDesign b = designFinger(2, MVSIM_CLASS_LOOP);
    EXPECT_NE(a.outline.halfWidth, b.outline.halfWidth);
    // The differences at two places are added, so the flow may agree at one of them without
    // failing the test.
    EXPECT_GT(std::fabs(ridgeAngleAt(a, 60, 400) - ridgeAngleAt(b, 60, 400)) +
                  std::fabs(ridgeAngleAt(a, 320, 80) - ridgeAngleAt(b, 320, 80)),
              0.02);
}

TEST_F(SyntheticSourceTest, FingerPoolNamesTheFingerOfEveryFrame)
{
    const auto entries = ravkacap::testing::enumerate();
    MvsimScenario scenario = shortScenario(8, 24);
    ASSERT_EQ(mvsimSetScenario(0, &scenario), 0);
    // Refused are a negative size, one above the maximum, and a device that does not exist.
    EXPECT_EQ(mvsimSetFingerPool(0, -1), -1);
    EXPECT_EQ(mvsimSetFingerPool(0, MVSIM_MAX_FINGERS + 1), -1);
    EXPECT_EQ(mvsimSetFingerPool(7, 3), -1);
    ASSERT_EQ(mvsimSetFingerPool(0, 3), 0);
    void* core = MVFPI_Open(&entries.at(0), 1, 1);
    ASSERT_NE(core, nullptr);
    std::vector<uint8_t> raw(RAW_FRAME_BYTES);
    std::map<int, int> classOf;
    std::map<int, int> fingerOfPlacement;
    // 24 placements of 9 frames are 216 reads, the whole scenario.
    for (int i = 0; i < 24 * 9; ++i) {
        ASSERT_EQ(MVFPI_GetImage(core, raw.data(), RAW_FRAME_BYTES), 0);
        MvsimFrameTruth truth;
        ASSERT_EQ(mvsimGetFrameTruth(0, &truth, sizeof truth), 0);
        EXPECT_EQ(truth.fingerId == -1, truth.finger == 0) << "frame " << i;
        if (truth.finger == 0) {
            EXPECT_EQ(truth.fingerClass, 0);
            continue;
        }
        ASSERT_GE(truth.fingerId, 0);
        ASSERT_LT(truth.fingerId, 3);
        EXPECT_TRUE(truth.fingerClass == MVSIM_CLASS_ARCH || truth.fingerClass == MVSIM_CLASS_LOOP ||
                    truth.fingerClass == MVSIM_CLASS_WHORL);
        // emplace stores the class the first time an id comes up and leaves the stored one alone
        // afterwards. Its result points to the stored entry either way, so this compares each
        // frame with the first one of that finger.
        EXPECT_EQ(classOf.emplace(truth.fingerId, truth.fingerClass).first->second, truth.fingerClass);
        EXPECT_EQ(fingerOfPlacement.emplace(truth.placement, truth.fingerId).first->second, truth.fingerId)
            << "one finger per placement";
    }
    EXPECT_EQ(classOf.size(), 3u) << "every finger of the pool comes in 24 placements";

    // A program built before the identities passes the smaller structure:
    // neither function writes past it.
    MvsimFrameTruth old;
    std::memset(&old, 0x55, sizeof old);
    ASSERT_EQ(mvsimLastFrameTruth(0, &old), 0);
    EXPECT_EQ(old.fingerId, 0x55555555);
    std::memset(&old, 0x55, sizeof old);
    ASSERT_EQ(mvsimGetFrameTruth(0, &old, MVSIM_FRAME_TRUTH_BASIC_SIZE), 0);
    EXPECT_EQ(old.fingerId, 0x55555555);
    // The basic part is still filled in: index 215 is the last of the 216 frames, counted from 0.
    EXPECT_EQ(old.index, 24 * 9 - 1);
    EXPECT_EQ(mvsimGetFrameTruth(0, &old, MVSIM_FRAME_TRUTH_BASIC_SIZE - 1), -1);

    // Without a pool each new finger takes the next number.
    ASSERT_EQ(mvsimSetFingerPool(0, 0), 0);
    int highest = -1;
    for (int i = 0; i < 24 * 9; ++i) {
        ASSERT_EQ(MVFPI_GetImage(core, raw.data(), RAW_FRAME_BYTES), 0);
        MvsimFrameTruth truth;
        ASSERT_EQ(mvsimGetFrameTruth(0, &truth, sizeof truth), 0);
        // A new id may be at most one above the highest so far. Empty frames report -1 and pass as
        // well, and starting highest at -1 makes 0 the first id allowed.
        EXPECT_LE(truth.fingerId, highest + 1);
        highest = std::max(highest, truth.fingerId);
    }
    // An id above 5 means at least seven fingers, more than the pool of 3 could have given.
    EXPECT_GT(highest, 5);
    MVFPI_Close(core);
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
    // The clock starts after the open, so the time taken to set up the device does not help to
    // reach the lower bound.
    const auto start = std::chrono::steady_clock::now();
    // Eleven captures have ten intervals between them, 100 ms at 100 frames per second; the check
    // allows 5 ms less. Two of the captures come after the single placement has ended, so empty
    // frames are paced too.
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES), SENSOR_IMAGE_BYTES);
    }
    // Ten intervals of 10 ms at least; only the lower bound is certain.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    sensorClose(handle);
}

}  // namespace
}  // namespace mvsim
