// The simulator's exported functions answer with a failure result, never an
// exception, when memory runs out. This program's operator new
// (common/failing_new.h) can be told to fail the nth allocation, which reaches
// the simulator's library too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <vector>

#include "common/failing_new.h"
#include "common/simulator_fixture.h"
#include "mvsensorcore.h"
#include "mvsim.h"

namespace ravkacap::testing {
namespace {

// A session of a core user and of a test: devices, an open, frames of a
// synthetic finger, options, serial, firmware, reboot, and the control calls.
void useTheSimulator()
{
    mvsimReset();
    const int added = mvsimAddDevice(0x0302, "OOM-1", 2);
    DeviceEntry entries[4] = {};
    const int count = MVFPI_EnumDevice(MVSIM_VENDOR_ID, 0, entries, 4, 0);
    void* device = count > 0 ? MVFPI_Open(&entries[0], 1, 1) : nullptr;
    static unsigned char frame[307200];
    for (int i = 0; i < 8; ++i) {
        MVFPI_GetImage(device, frame, sizeof frame);
    }
    int value = 0;
    MVFPI_GetOption(device, 4, &value);
    MVFPI_SetGPIO(device, 21, 1);
    char serial[64];
    MVFPI_GetSerialNumber(device, serial, sizeof serial);
    unsigned char firmware[64];
    const unsigned char payload[4] = {1, 2, 3, 4};
    const int length = mvsimMakeFirmware(payload, 4, 7, firmware, sizeof firmware);
    MVFPI_UpgradeFirmware(device, firmware, length);
    MVFPI_Reboot(device);
    MVFPI_Close(device);
    MVFPI_RebootEx(&entries[0], 0);
    MvsimScenario scenario;
    mvsimDefaultScenario(&scenario);
    mvsimSetScenario(added, &scenario);
    mvsimSetSerialNumber(added, "OOM-2", 5);
    mvsimSetTestPattern(added);
    MvsimCall call{};
    mvsimGetCall(0, &call);
    MvsimFrameTruth truth{};
    mvsimLastFrameTruth(0, &truth);
    mvsimRemoveDevice(added);
}

class SimulatorOutOfMemoryTest : public SimulatorTest {
protected:
    void TearDown() override
    {
        test::failAllocationAt(0);
        SimulatorTest::TearDown();
    }
};

TEST_F(SimulatorOutOfMemoryTest, EveryAllocationCanFailWithoutAnException)
{
    long failing = 0;
    for (;; ++failing) {
        test::failAllocationAt(failing + 1, test::Allocations::ANY);
        EXPECT_NO_THROW(useTheSimulator()) << "allocation " << failing;
        const bool failed = test::allocationHasFailed();
        test::failAllocationAt(0);
        if (!failed) {
            break;
        }
        // Afterwards the simulator works as before.
        mvsimReset();
        ASSERT_EQ(mvsimDeviceCount(), 1) << "after allocation " << failing << " failed";
    }
    std::printf("[ failures ] %ld allocations failed one at a time\n", failing);
    EXPECT_GT(failing, 20) << "the session allocates; the seam must reach it";
}

TEST_F(SimulatorOutOfMemoryTest, FailedImageReadReportsOutOfMemory)
{
    DeviceEntry entry{};
    ASSERT_EQ(MVFPI_EnumDevice(MVSIM_VENDOR_ID, 0, &entry, 1, 0), 1);
    void* device = MVFPI_Open(&entry, 1, 1);
    std::vector<unsigned char> frame(307200);
    // The first read grows the finger's master print.
    test::failAllocationAt(1, test::Allocations::ANY);
    const int result = MVFPI_GetImage(device, frame.data(), 307200);
    test::failAllocationAt(0);
    EXPECT_EQ(result, MVSIM_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(MVFPI_GetImage(device, frame.data(), 307200), 0) << "the next read works";
    MVFPI_Close(device);
}

TEST_F(SimulatorOutOfMemoryTest, AFingerThatCannotBeGrownIsNotCounted)
{
    // Placements start every 9 frames; the first frame of each is made to
    // run out of memory while its finger's print grows. The placement is
    // tried again on the next frame, and the fingers keep consecutive
    // numbers: none was counted for a print that never came.
    MvsimScenario scenario;
    mvsimDefaultScenario(&scenario);
    scenario.seed = 4;
    scenario.placements = 12;
    scenario.emptyFrames = 2;
    scenario.arrivingFrames = 2;
    scenario.heldFrames = 3;
    scenario.liftingFrames = 2;
    ASSERT_EQ(mvsimSetScenario(0, &scenario), 0);
    DeviceEntry entry{};
    ASSERT_EQ(MVFPI_EnumDevice(MVSIM_VENDOR_ID, 0, &entry, 1, 0), 1);
    void* device = MVFPI_Open(&entry, 1, 1);
    std::vector<unsigned char> frame(307200);
    std::set<int> fingers;
    for (int i = 0; i < 12 * 9; ++i) {
        if (i % 9 == 0 && i > 0) {
            test::failAllocationAt(2, test::Allocations::ANY);
        }
        MVFPI_GetImage(device, frame.data(), 307200);
        test::failAllocationAt(0);
        MvsimFrameTruth truth;
        if (mvsimGetFrameTruth(0, &truth, sizeof truth) == 0 && truth.fingerId >= 0) {
            fingers.insert(truth.fingerId);
        }
    }
    MVFPI_Close(device);
    ASSERT_FALSE(fingers.empty());
    EXPECT_EQ(*fingers.rbegin() + 1, static_cast<int>(fingers.size())) << "a finger number was skipped";
}

}  // namespace
}  // namespace ravkacap::testing
