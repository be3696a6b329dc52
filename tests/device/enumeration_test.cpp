/*
 * Checks how sensorEnumDevices filters, limits and copies what the core reports. SetUp removes the
 * sensor that a reset simulator comes with and empties the call log. The tests then add sensors by
 * product code and check the entries returned and, where it matters, the calls that reached the
 * core.
 */
#include <gtest/gtest.h>

#include "common/simulator_fixture.h"
#include "device/core_constants.h"

namespace ravkacap::testing {
namespace {

class EnumerationTest : public SimulatorTest {
protected:
    void SetUp() override
    {
        SimulatorTest::SetUp();
        mvsimClearDevices();
        mvsimClearCalls();
    }
};

TEST_F(EnumerationTest, KeepsOnlyTheFamilyInCoreOrder)
{
    // The codes straddle the accepted range: 0x0300 and 0x03FF are its ends, 0x02FF and 0x0400 lie
    // just outside, and 0x1300 shows that the whole high byte must be 3, not just its low nibble.
    const uint16_t codes[] = {0x02FF, 0x0300, 0x0400, 0x0350, 0x03FF, 0x1300};
    for (uint16_t code : codes) {
        mvsimAddDevice(code, nullptr, 2);
    }
    DeviceEntry entries[8] = {};
    ASSERT_EQ(sensorEnumDevices(entries, 8), 3);
    EXPECT_EQ(sensorEntryProductCode(&entries[0]), 0x0300);
    EXPECT_EQ(sensorEntryProductCode(&entries[1]), 0x0350);
    EXPECT_EQ(sensorEntryProductCode(&entries[2]), 0x03FF);

    const auto calls = recordedCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, MVSIM_CALL_ENUM_DEVICE);
    EXPECT_EQ(calls[0].args[0], SENSOR_VENDOR_ID);
    EXPECT_EQ(calls[0].args[1], 0);
    // The core is asked for a full table and not for the caller's 8, since entries that the filter
    // drops may come before those it keeps.
    EXPECT_EQ(calls[0].args[2], MAX_ENUM_ENTRIES);
    EXPECT_EQ(calls[0].args[3], 0);
}

TEST_F(EnumerationTest, ProductCodeIsLittleEndianBytesTwoAndThree)
{
    mvsimAddDevice(0x0312, nullptr, 2);
    DeviceEntry entry = {};
    ASSERT_EQ(sensorEnumDevices(&entry, 1), 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&entry);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3], 0x03);
    EXPECT_EQ(sensorEntryProductCode(&entry), 0x0312);
}

TEST_F(EnumerationTest, StopsAtMaxAndStillAsksTheCoreForNone)
{
    for (int i = 0; i < 5; ++i) {
        mvsimAddDevice(static_cast<uint16_t>(0x0301 + i), nullptr, 2);
    }
    // The array is larger than the max of 2, so a write past max would show up in entries[2].
    DeviceEntry entries[4] = {};
    ASSERT_EQ(sensorEnumDevices(entries, 2), 2);
    EXPECT_EQ(sensorEntryProductCode(&entries[0]), 0x0301);
    EXPECT_EQ(sensorEntryProductCode(&entries[1]), 0x0302);
    EXPECT_EQ(sensorEntryProductCode(&entries[2]), 0) << "nothing written past max";

    mvsimClearCalls();
    DeviceEntry untouched = {};
    untouched.opaque[0] = 0xAB;
    EXPECT_EQ(sensorEnumDevices(&untouched, 0), 0);
    EXPECT_EQ(sensorEnumDevices(&untouched, -3), 0);
    EXPECT_EQ(untouched.opaque[0], 0xAB);
    EXPECT_EQ(recordedCalls().size(), 2u);
}

TEST_F(EnumerationTest, NoDeviceGivesZero)
{
    DeviceEntry entry = {};
    EXPECT_EQ(sensorEnumDevices(&entry, 1), 0);
}

TEST_F(EnumerationTest, NullArrayIsRejectedWithoutAskingTheCore)
{
    // Null is an error only when max is above 0. With 4 the call is refused before the core is
    // asked; with 0 the core is asked and the result is 0.
    mvsimAddDevice(0x0301, nullptr, 2);
    EXPECT_EQ(sensorEnumDevices(nullptr, 4), SENSOR_ERR_INVALID);
    EXPECT_EQ(sensorEnumDevices(nullptr, 0), 0);
    EXPECT_EQ(recordedCalls().size(), 1u) << "only the max 0 call reaches the core";
}

TEST_F(EnumerationTest, AtMost128EntriesComeFromTheCore)
{
    for (int i = 0; i < 130; ++i) {
        mvsimAddDevice(0x0301, nullptr, 2);
    }
    std::vector<DeviceEntry> entries(200);
    EXPECT_EQ(sensorEnumDevices(entries.data(), 200), MAX_ENUM_ENTRIES);
}

}  // namespace
}  // namespace ravkacap::testing
