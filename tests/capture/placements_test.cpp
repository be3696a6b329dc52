// Detected capture over simulated finger placements, against the simulator's
// ground truth: each clean placement (full contact, normal or heavy press)
// must give exactly one image, and an empty sensor none. Light presses leave
// bright frames on which the detector may take a new background while the
// finger rests, and a finger mostly off the sensor may never look present, so
// those are only reported.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/simulator_fixture.h"

namespace ravkacap::testing {
namespace {

struct PlacementRun {
    std::map<int, int> imagesPerPlacement;
    std::map<int, bool> clean;
    int imagesOnEmptyFrames = 0;
    int frames = 0;
};

PlacementRun runPlacements(const MvsimScenario& scenario)
{
    EXPECT_EQ(mvsimSetScenario(0, &scenario), 0);
    const auto entries = enumerate();
    void* handle = sensorOpen(&entries.at(0));
    EXPECT_NE(handle, nullptr);
    PlacementRun run;
    const int perPlacement =
        scenario.emptyFrames + scenario.arrivingFrames + scenario.heldFrames + scenario.liftingFrames;
    // Trailing empty frames show that nothing comes after the last lift.
    run.frames = scenario.placements * perPlacement + 10;
    std::vector<unsigned char> image(SENSOR_IMAGE_BYTES);
    for (int i = 0; i < run.frames; ++i) {
        const int result = sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES);
        EXPECT_TRUE(result == 0 || result == SENSOR_IMAGE_BYTES) << result;
        MvsimFrameTruth truth{};
        EXPECT_EQ(mvsimLastFrameTruth(0, &truth), 0);
        if (truth.placement >= 0 && truth.phase != MVSIM_PHASE_EMPTY) {
            run.clean[truth.placement] = truth.partial == 0 && truth.press != MVSIM_PRESS_LIGHT;
        }
        if (result != SENSOR_IMAGE_BYTES) {
            continue;
        }
        if (truth.placement < 0) {
            ++run.imagesOnEmptyFrames;
        } else {
            ++run.imagesPerPlacement[truth.placement];
        }
    }
    sensorClose(handle);
    return run;
}

std::string describe(const PlacementRun& run)
{
    std::string text;
    for (const auto& [placement, clean] : run.clean) {
        const auto found = run.imagesPerPlacement.find(placement);
        text += "placement " + std::to_string(placement) + (clean ? "" : " (light or partial)") + ": " +
                std::to_string(found != run.imagesPerPlacement.end() ? found->second : 0) + "; ";
    }
    return text + "on empty frames: " + std::to_string(run.imagesOnEmptyFrames);
}

class PlacementsTest : public SimulatorTest {};

TEST_F(PlacementsTest, OneImagePerCleanPlacement)
{
    const struct {
        uint64_t seed;
        unsigned classes;
    } cases[] = {{1, 0}, {2, MVSIM_CLASS_ARCH}, {3, MVSIM_CLASS_LOOP}, {4, MVSIM_CLASS_WHORL}};
    for (const auto& c : cases) {
        MvsimScenario scenario;
        mvsimDefaultScenario(&scenario);
        scenario.seed = c.seed;
        scenario.classes = c.classes;
        scenario.placements = 6;
        const PlacementRun run = runPlacements(scenario);
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ": " + describe(run));
        EXPECT_EQ(run.imagesOnEmptyFrames, 0);
        ASSERT_EQ(run.clean.size(), static_cast<size_t>(scenario.placements));
        EXPECT_TRUE(run.clean.at(0)) << "the first placement is always clean";
        for (const auto& [placement, clean] : run.clean) {
            if (clean) {
                const auto found = run.imagesPerPlacement.find(placement);
                EXPECT_EQ(found != run.imagesPerPlacement.end() ? found->second : 0, 1) << "placement " << placement;
            }
        }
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
