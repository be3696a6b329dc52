// A fixture that gives each test a freshly reset simulator and restores the
// allocation seam afterwards.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "device/context.h"
#include "mvsim.h"
#include "ravkacap.h"

namespace ravkacap::testing {

// Unsets every MVSIM_ variable so that a developer's shell cannot change tests.
void clearSimulatorEnvironment();

// The calls recorded since the last mvsimClearCalls.
std::vector<MvsimCall> recordedCalls();

// Entries of the attached sensors, as the library enumerates them.
std::vector<DeviceEntry> enumerate();

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the first sensor and clears the call log.
    void* openFirst();
};

// A fixture whose tests start with the first sensor open; configureSimulator
// runs before the open.
class OpenSensorTest : public SimulatorTest {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual void configureSimulator() {}

    SensorContext& context() { return *static_cast<SensorContext*>(handle); }

    void* handle = nullptr;
};

}  // namespace ravkacap::testing
