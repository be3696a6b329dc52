// Detected capture over simulated finger placements, against the simulator's
// ground truth. A placement does not always give exactly one image. What
// the checks below claim follows from the detector's rules and held for the
// placements bench/placements_survey measured, but for one light press in
// about 250 that refreshed its background twice while landing and gave
// three images:
// - an empty sensor gives none;
// - a full-contact press gives at most two; a second one only after the
//   detector took a new background from a frame showing the finger, which
//   differed clearly from the frame of the first image: for a normal press
//   always while the finger was still arriving, for a light one also while
//   it rested;
// - a full-contact normal press gives at least one;
// - a full-contact press that gives none never had a frame counted as a
//   finger: its ridges had too little contrast for the detector.
// The survey gives how often each case comes. The cases below include
// seeds whose first placements show a second image (a normal and a light
// press); a heavy press with none is too rare now to find in a short run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/simulator_fixture.h"

namespace ravkacap::testing {
namespace {

struct PlacementRecord {
    int press = MVSIM_PRESS_NONE;
    bool partial = false;
    int images = 0;
    // New backgrounds taken on frames showing the finger since the
    // placement's first image, and those among them while it arrived.
    int rearmsAfterImage = 0;
    int rearmsArrivingAfterImage = 0;
    // When the second image came, if one did.
    int rearmsBeforeSecondImage = 0;
    int rearmsArrivingBeforeSecondImage = 0;
    bool counted = false;  // a frame was counted as a finger
};

struct PlacementRun {
    std::map<int, PlacementRecord> placements;
    int imagesOnEmptyFrames = 0;
};

PlacementRun runPlacements(const MvsimScenario& scenario)
{
    EXPECT_EQ(mvsimSetScenario(0, &scenario), 0);
    const auto entries = enumerate();
    void* handle = sensorOpen(&entries.at(0));
    EXPECT_NE(handle, nullptr);
    const SensorContext& context = *static_cast<const SensorContext*>(handle);
    PlacementRun run;
    const int perPlacement =
        scenario.emptyFrames + scenario.arrivingFrames + scenario.heldFrames + scenario.liftingFrames;
    // Trailing empty frames show that nothing comes after the last lift.
    const int frames = scenario.placements * perPlacement + 10;
    std::vector<unsigned char> image(SENSOR_IMAGE_BYTES);
    for (int i = 0; i < frames; ++i) {
        const int armedBefore = context.detectArmed;
        const int hitsBefore = context.detectHits;
        const int result = sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES);
        EXPECT_TRUE(result == 0 || result == SENSOR_IMAGE_BYTES) << result;
        MvsimFrameTruth truth{};
        EXPECT_EQ(mvsimLastFrameTruth(0, &truth), 0);
        if (truth.placement < 0) {
            run.imagesOnEmptyFrames += result == SENSOR_IMAGE_BYTES ? 1 : 0;
            continue;
        }
        PlacementRecord& record = run.placements[truth.placement];
        record.press = truth.press;
        record.partial = truth.partial != 0;
        record.counted = record.counted || context.detectHits > hitsBefore || result == SENSOR_IMAGE_BYTES;
        if (armedBefore == 0 && context.detectArmed == 1 && truth.finger == 1 && record.images > 0) {
            ++record.rearmsAfterImage;
            record.rearmsArrivingAfterImage += truth.phase == MVSIM_PHASE_ARRIVING ? 1 : 0;
        }
        if (result == SENSOR_IMAGE_BYTES && ++record.images == 2) {
            record.rearmsBeforeSecondImage = record.rearmsAfterImage;
            record.rearmsArrivingBeforeSecondImage = record.rearmsArrivingAfterImage;
        }
    }
    sensorClose(handle);
    return run;
}

std::string describe(const PlacementRun& run)
{
    std::string text;
    for (const auto& [placement, record] : run.placements) {
        text += "placement " + std::to_string(placement) + " (" + mvsimPressName(record.press) +
                (record.partial ? ", partial" : "") + "): " + std::to_string(record.images) + "; ";
    }
    return text + "on empty frames: " + std::to_string(run.imagesOnEmptyFrames);
}

class PlacementsTest : public SimulatorTest {};

TEST_F(PlacementsTest, ImagesPerPlacementFollowTheDetectorsRules)
{
    const struct {
        uint64_t seed;
        unsigned classes;
        int placements;
        int secondImages;  // full-contact placements of the case that give two
        int noImages;      // full-contact placements of the case that give none
    } cases[] = {
        {1, 0, 6, 0, 0},
        {2, MVSIM_CLASS_ARCH, 6, 1, 0},  // placement 5 light with two
        {3, MVSIM_CLASS_LOOP, 6, 0, 0},
        {4, MVSIM_CLASS_WHORL, 6, 0, 0},
        {11, 0, 2, 1, 0},  // placement 1 normal with two
        {6, 0, 2, 1, 0},   // placement 1 light with two
    };
    for (const auto& c : cases) {
        MvsimScenario scenario;
        mvsimDefaultScenario(&scenario);
        scenario.seed = c.seed;
        scenario.classes = c.classes;
        scenario.placements = c.placements;
        const PlacementRun run = runPlacements(scenario);
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ": " + describe(run));
        EXPECT_EQ(run.imagesOnEmptyFrames, 0);
        ASSERT_EQ(run.placements.size(), static_cast<size_t>(scenario.placements));
        const PlacementRecord& first = run.placements.at(0);
        EXPECT_TRUE(first.press == MVSIM_PRESS_NORMAL && !first.partial) << "the first placement is always clean";
        int secondImages = 0;
        int noImages = 0;
        for (const auto& [placement, record] : run.placements) {
            SCOPED_TRACE("placement " + std::to_string(placement));
            if (record.partial) {
                continue;
            }
            EXPECT_LE(record.images, 2);
            if (record.images == 2) {
                EXPECT_GE(record.rearmsBeforeSecondImage, 1) << "a second image needs a new background";
            }
            if (record.press == MVSIM_PRESS_NORMAL) {
                EXPECT_GE(record.images, 1);
                if (record.images == 2) {
                    EXPECT_GE(record.rearmsArrivingBeforeSecondImage, 1) << "taken while the finger arrived";
                }
            }
            if (record.images == 0) {
                EXPECT_FALSE(record.counted) << "a finger frame was counted, yet no image came";
            }
            secondImages += record.images == 2 ? 1 : 0;
            noImages += record.images == 0 ? 1 : 0;
        }
        // The cases are chosen to show each outcome; a change to the
        // simulator's frames or the detector moves these.
        EXPECT_EQ(secondImages, c.secondImages);
        EXPECT_EQ(noImages, c.noImages);
        std::printf("[ counts   ] seed %llu: %s\n", static_cast<unsigned long long>(c.seed), describe(run).c_str());
    }
}

TEST_F(PlacementsTest, RawModeHandsOutEveryFrame)
{
    MvsimScenario scenario;
    mvsimDefaultScenario(&scenario);
    scenario.placements = 1;
    mvsimSetScenario(0, &scenario);
    void* handle = openFirst();
    sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW);
    std::vector<unsigned char> image(SENSOR_IMAGE_BYTES);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES), SENSOR_IMAGE_BYTES);
    }
    sensorClose(handle);
}

}  // namespace
}  // namespace ravkacap::testing
