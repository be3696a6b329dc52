/*
 * Gives each test a clean simulator: SetUp strips the MVSIM_ variables before mvsimReset, and
 * TearDown disarms the allocation seam and resets again. openFirst enumerates, opens entry 0 and
 * then clears the call log, so a test sees only the calls it causes itself. OpenSensorTest runs
 * configureSimulator between the reset and the open, and closes its handle before the base
 * teardown.
 */
#include "common/simulator_fixture.h"

#include <cstdlib>
#include <cstring>

#include "common/failing_new.h"

extern char** environ;

namespace ravkacap::testing {

void clearSimulatorEnvironment()
{
    // Names are gathered first because unsetenv may shift environ, and a walk that removed as it
    // went could then skip entries.
    std::vector<std::string> names;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "MVSIM_", 6) == 0) {
            const char* equals = std::strchr(*variable, '=');
            names.emplace_back(*variable, equals != nullptr ? equals - *variable : std::strlen(*variable));
        }
    }
    for (const auto& name : names) {
        unsetenv(name.c_str());
    }
}

std::vector<MvsimCall> recordedCalls()
{
    std::vector<MvsimCall> calls(static_cast<std::size_t>(mvsimCallCount()));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        mvsimGetCall(static_cast<int>(i), &calls[i]);
    }
    return calls;
}

std::vector<DeviceEntry> enumerate()
{
    std::vector<DeviceEntry> entries(128);
    const int count = sensorEnumDevices(entries.data(), static_cast<int>(entries.size()));
    // A negative result is an error code and gives an empty vector.
    entries.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return entries;
}

void SimulatorTest::SetUp()
{
    clearSimulatorEnvironment();
    mvsimReset();
}

void SimulatorTest::TearDown()
{
    test::failAllocationAt(0);
    mvsimReset();
}

void* SimulatorTest::openFirst()
{
    const auto entries = enumerate();
    EXPECT_FALSE(entries.empty());
    if (entries.empty()) {
        return nullptr;
    }
    void* handle = sensorOpen(&entries[0]);
    EXPECT_NE(handle, nullptr);
    mvsimClearCalls();
    return handle;
}

void OpenSensorTest::SetUp()
{
    SimulatorTest::SetUp();
    configureSimulator();
    handle = openFirst();
}

void OpenSensorTest::TearDown()
{
    sensorClose(handle);
    SimulatorTest::TearDown();
}

}  // namespace ravkacap::testing
