// truth.csv lines from the simulator's truth functions, whichever of them
// the sensor core has.
#include "simulator_truth.h"

#include <gtest/gtest.h>

#include <string>

#include "mvsim.h"

namespace ravkacap::test {
namespace {

// A finger resting on device 2 at frame 41: placement 5, held, heavy, partly
// off the sensor, finger 7 of the pool, a whorl.
int currentTruth(int device, MvsimFrameTruth* out, int size)
{
    if (device != 2 || size != static_cast<int>(sizeof *out)) {
        return -1;
    }
    *out = MvsimFrameTruth{41, 1, 5, MVSIM_PHASE_HELD, MVSIM_PRESS_HEAVY, 1, 7, MVSIM_CLASS_WHORL};
    return 0;
}

// An older simulator: the first six fields only, the rest left as they were.
int basicTruth(int device, MvsimFrameTruth* out)
{
    if (device != 2) {
        return -1;
    }
    out->index = 41;
    out->finger = 1;
    out->placement = 5;
    out->phase = MVSIM_PHASE_HELD;
    out->press = MVSIM_PRESS_HEAVY;
    out->partial = 1;
    return 0;
}

int noFrameYet(int, MvsimFrameTruth*, int)
{
    return -1;
}

struct TruthCase {
    const char* core;
    tool::SimulatorTruth::SizedFunction sized;
    tool::SimulatorTruth::BasicFunction basic;
    bool available;
    std::string line;  // empty: none
};

TEST(SimulatorTruth, LinesFromWhatTheCoreHas)
{
    const TruthCase cases[] = {
        {"current simulator", currentTruth, basicTruth, true, "12,1,5,2,3,1,7,whorl\n"},
        {"older simulator", nullptr, basicTruth, true, "12,1,5,2,3,1,-1,unknown\n"},
        {"no frame delivered yet", noFrameYet, basicTruth, true, ""},
        {"real core", nullptr, nullptr, false, ""},
    };
    for (const TruthCase& c : cases) {
        SCOPED_TRACE(c.core);
        const tool::SimulatorTruth truth(c.sized, c.basic);
        EXPECT_EQ(truth.available(), c.available);
        std::string text = tool::TRUTH_CSV_HEADER;
        EXPECT_EQ(truth.appendLine(2, 12, text), !c.line.empty());
        EXPECT_EQ(text, tool::TRUTH_CSV_HEADER + c.line);
        // Another device's frame the core does not know: nothing added.
        EXPECT_FALSE(truth.appendLine(3, 13, text));
        EXPECT_EQ(text, tool::TRUTH_CSV_HEADER + c.line);
    }
}

}  // namespace
}  // namespace ravkacap::test
