// A core that answers outside what the simulator ever does: a count that does
// not match the entries, options and type left unwritten. The functions below
// stand in for the simulator's in this test program and forward to it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>

#include "common/simulator_fixture.h"
#include "device/context.h"
#include "device/core_constants.h"

namespace ravkacap::testing {
namespace {

// Faults that the forwarding functions below apply. A default-constructed value lets everything
// through unchanged.
struct CoreFaults {
    std::optional<int> enumCount;  // replaces the count the core answers
    bool silentOption[5] = {};     // the option's value is not written
    bool silentType = false;
};

// Shared between the tests and the extern "C" functions, so a test sets a fault here and the
// library meets it on its next core call.
CoreFaults faults;

// RTLD_NEXT looks for the name in the objects loaded after this one, so it finds the simulator's
// function. Calling the function by name would only reach the definition in this program and
// recurse.
template <typename Function>
Function* simulatorFunction(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace
}  // namespace ravkacap::testing

using ravkacap::testing::faults;
using ravkacap::testing::simulatorFunction;

extern "C" {

// The core still fills the entries as usual. Only the returned count is replaced, so the count and
// the table can disagree.
int MVFPI_EnumDevice(uint16_t vendorId, int reserved, DeviceEntry* entries, int capacity, int flags)
{
    static auto* forward = simulatorFunction<decltype(MVFPI_EnumDevice)>("MVFPI_EnumDevice");
    const int count = forward(vendorId, reserved, entries, capacity, flags);
    return faults.enumCount.value_or(count);
}

int MVFPI_GetOption(void* device, int option, int* value)
{
    static auto* forward = simulatorFunction<decltype(MVFPI_GetOption)>("MVFPI_GetOption");
    int ignored = 0;
    // The range is checked before the array is indexed, so any option outside 0 to 4 is simply
    // forwarded.
    const bool silent = option >= 0 && option < 5 && faults.silentOption[option];
    // A silent read lands in the local, so the core's own result is returned while the caller's
    // variable keeps whatever it held.
    return forward(device, option, silent ? &ignored : value);
}

int MVFPI_GetType(void* device, int* type)
{
    static auto* forward = simulatorFunction<decltype(MVFPI_GetType)>("MVFPI_GetType");
    int ignored = 0;
    return forward(device, faults.silentType ? &ignored : type);
}

}  // extern "C"

namespace ravkacap::testing {
namespace {

class CoreFaultsTest : public SimulatorTest {
protected:
    void TearDown() override
    {
        // Without this, a fault set by one test would still be active in the next.
        faults = {};
        SimulatorTest::TearDown();
    }
};

// Three sensors are attached whatever count the core claims. With a claim of 2 the library must
// return 2 and leave entries[2] zero, so its product code reads 0. Negative claims are treated as
// no entries.
TEST_F(CoreFaultsTest, EnumerationUsesOnlyTheEntriesTheCoreCounts)
{
    mvsimClearDevices();
    for (int i = 0; i < 3; ++i) {
        mvsimAddDevice(static_cast<uint16_t>(0x0301 + i), nullptr, 2);
    }
    const struct {
        int coreCount;
        int expected;
    } cases[] = {{-1, 0}, {-100, 0}, {0, 0}, {1, 1}, {2, 2}};
    for (const auto& c : cases) {
        faults.enumCount = c.coreCount;
        DeviceEntry entries[4] = {};
        EXPECT_EQ(sensorEnumDevices(entries, 4), c.expected) << "core count " << c.coreCount;
        EXPECT_EQ(sensorEntryProductCode(&entries[c.expected]), 0) << "core count " << c.coreCount;
    }
}

TEST_F(CoreFaultsTest, EnumerationReadsNoMoreThanItsTable)
{
    for (int i = 0; i < 130; ++i) {
        mvsimAddDevice(0x0301, nullptr, 2);
    }
    // The claim of 1000 is far beyond the library's table, and the caller has room for 200, so the
    // table size is the only thing left to bound the result.
    faults.enumCount = 1000;
    std::vector<DeviceEntry> entries(200);
    EXPECT_EQ(sensorEnumDevices(entries.data(), 200), MAX_ENUM_ENTRIES);
}

TEST_F(CoreFaultsTest, UnwrittenStatusWordReadsAsZero)
{
    mvsimSetOption(0, 4, 0x1234);
    void* handle = openFirst();
    ASSERT_EQ(sensorGetParameter(handle, SENSOR_PARAM_STATUS_SNAPSHOT), 0x1234);

    // From here the core reports success without writing option 4. The reopen takes a new
    // snapshot, so the 0x1234 held so far must turn into 0 and not survive.
    faults.silentOption[CORE_OPTION_STATUS] = true;
    EXPECT_EQ(sensorStatus(handle), SENSOR_ERR_NOT_READY) << "the core's success is not examined";
    ASSERT_EQ(sensorReOpen(handle), 0);
    EXPECT_EQ(sensorGetParameter(handle, SENSOR_PARAM_STATUS_SNAPSHOT), 0) << "not the old snapshot";
    sensorClose(handle);

    // A first open has no old snapshot to fall back on and must give 0 as well.
    const auto entries = enumerate();
    handle = sensorOpen(&entries[0]);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(sensorGetParameter(handle, SENSOR_PARAM_STATUS_SNAPSHOT), 0);
    sensorClose(handle);
}

TEST_F(CoreFaultsTest, UnwrittenLiveOptionZeroReadsAsZero)
{
    void* handle = openFirst();
    faults.silentOption[CORE_OPTION_CAPABILITY] = true;
    EXPECT_EQ(sensorGetParameter(handle, SENSOR_PARAM_CORE_OPTION0), 0);
    sensorClose(handle);
}

// Option 0 and the type differ from the status word: a silent read leaves the context's field as
// it was. That means 0 in a new record, but the earlier value after a reopen.
TEST_F(CoreFaultsTest, UnwrittenOptionZeroAndTypeKeepWhatTheContextHeld)
{
    mvsimSetType(0, 1);
    const auto entries = enumerate();
    faults.silentOption[CORE_OPTION_CAPABILITY] = true;
    faults.silentType = true;
    void* handle = sensorOpen(&entries[0]);
    ASSERT_NE(handle, nullptr);
    auto& context = *static_cast<SensorContext*>(handle);
    EXPECT_EQ(context.coreOption0, 0) << "a new record starts at 0";
    EXPECT_EQ(context.sensorType, 0);
    EXPECT_EQ(mvsimLineLevel(0, 83), -1) << "line 83 needs option 0 to be 1";

    // A reopen without faults loads 1 into both fields, which gives the silent reopen after it a
    // value other than 0 to keep.
    faults = {};
    ASSERT_EQ(sensorReOpen(handle), 0);
    ASSERT_EQ(context.coreOption0, 1);
    ASSERT_EQ(context.sensorType, 1);
    faults.silentOption[CORE_OPTION_CAPABILITY] = true;
    faults.silentType = true;
    ASSERT_EQ(sensorReOpen(handle), 0);
    EXPECT_EQ(context.coreOption0, 1) << "reopen reads into the context's own field";
    EXPECT_EQ(context.sensorType, 1);
    sensorClose(handle);
}

}  // namespace
}  // namespace ravkacap::testing
