/*
 * Covers the calls that look after a device and do not take images: version, status, handshake,
 * reboot, upgrade, watchdog and log level. The fixture opens the first sensor before each test
 * that uses it and adds a record without the marker, so that a good, a null and a foreign handle
 * can be compared. The error codes for the last two differ between functions, and the tests pin
 * each one down.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/simulator_fixture.h"
#include "device/context.h"
#include "device/handshake.h"
#include "handshake_settings.h"

namespace ravkacap::testing {
namespace {

class MaintenanceTest : public OpenSensorTest {
protected:
    SensorContext stranger{};  // a record without the marker
};

TEST(VersionTest, NeedsTwentyBytes)
{
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    // One byte too few is refused before anything is written, although the text needs only 8
    // bytes: seven characters and the terminator. That is also why buffer[8] is the first byte
    // left alone.
    EXPECT_EQ(sensorGetVersion(buffer, 19), SENSOR_ERR_INVALID);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(sensorGetVersion(nullptr, 32), SENSOR_ERR_INVALID);
    EXPECT_EQ(sensorGetVersion(buffer, 20), 0);
    EXPECT_STREQ(buffer, "2.0.0.1");
    EXPECT_EQ(buffer[8], 'x') << "the rest of the buffer is left alone";
}

TEST_F(MaintenanceTest, StatusAsksTheDeviceNow)
{
    EXPECT_EQ(sensorStatus(handle), 0);
    // Changes the word on the device after the open has taken its snapshot, so the two now
    // disagree and show which one is used.
    mvsimSetOption(0, 4, 0);
    EXPECT_EQ(sensorStatus(handle), SENSOR_ERR_NOT_READY) << "the snapshot is not used";
    EXPECT_NE(sensorGetParameter(handle, SENSOR_PARAM_STATUS_SNAPSHOT), 0) << "nor updated";
    EXPECT_EQ(sensorStatus(nullptr), SENSOR_ERR_NULL);
    EXPECT_EQ(sensorStatus(&stranger), SENSOR_ERR_NOT_CONTEXT);
}

TEST_F(MaintenanceTest, HandshakeAnswer)
{
    const uint32_t mask = settings::HANDSHAKE_MASK;
    const uint32_t multiplier = settings::HANDSHAKE_MULTIPLIER;
    EXPECT_EQ(handshakeMask(), mask);
    EXPECT_EQ(handshakeMultiplier(), multiplier);
    // With challenge 0 the product is 0, its complement is all ones, and the exclusive or with the
    // mask leaves ~mask.
    EXPECT_EQ(static_cast<uint32_t>(sensorCheck(handle, 0)), ~mask);

    // A second handle on the same sensor must give equal answers, so the result depends on the
    // challenge and not on the connection.
    void* second = sensorOpen(&enumerate()[0]);
    for (int challenge : {1, -1, 0x7FFFFFFF, 123456789, static_cast<int>(0x80000000u)}) {
        // Computed unsigned, so the product wraps modulo 2^32 where a signed one could overflow.
        // For challenge -1 the product is minus the multiplier and its complement is the
        // multiplier less 1, which is then combined with the mask.
        const uint32_t expected = ~(static_cast<uint32_t>(challenge) * multiplier) ^ mask;
        EXPECT_EQ(static_cast<uint32_t>(sensorCheck(handle, challenge)), expected) << challenge;
        EXPECT_EQ(sensorCheck(second, challenge), sensorCheck(handle, challenge));
    }
    sensorClose(second);
    // These two codes differ from those of sensorStatus, which answers SENSOR_ERR_NULL for null
    // and SENSOR_ERR_NOT_CONTEXT for an unmarked record.
    EXPECT_EQ(sensorCheck(nullptr, 5), SENSOR_ERR_NOT_READY);
    EXPECT_EQ(sensorCheck(&stranger, 5), SENSOR_ERR_NULL);
}

TEST_F(MaintenanceTest, RebootPassesTheCoreResultThrough)
{
    EXPECT_EQ(sensorReboot(handle), 0);
    EXPECT_EQ(mvsimRebootCount(0), 1);
    EXPECT_EQ(sensorReboot(handle), MVSIM_ERR_NO_DEVICE) << "the old connection is gone";
    EXPECT_EQ(sensorReboot(nullptr), SENSOR_ERR_NULL);
    EXPECT_EQ(sensorReboot(&stranger), SENSOR_ERR_NOT_CONTEXT);
}

TEST_F(MaintenanceTest, RebootExNeedsNoHandle)
{
    const auto entries = enumerate();
    mvsimClearCalls();
    EXPECT_EQ(sensorRebootEx(&entries[0]), 0);
    const auto calls = recordedCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, MVSIM_CALL_REBOOT_EX);
    EXPECT_EQ(calls[0].args[0], 1);
    EXPECT_EQ(mvsimRebootCount(0), 1);

    // A zeroed entry matches no attached sensor, and the core's own error comes back.
    DeviceEntry unknown = {};
    EXPECT_EQ(sensorRebootEx(&unknown), MVSIM_ERR_NO_DEVICE);
    EXPECT_EQ(sensorRebootEx(nullptr), MVSIM_ERR_NO_DEVICE) << "passed to the core unchecked";
}

TEST_F(MaintenanceTest, UpgradePassesTheCoreResultThrough)
{
    const std::vector<unsigned char> payload(1000, 0x5A);
    std::vector<unsigned char> image(payload.size() + MVSIM_FIRMWARE_HEADER_BYTES);
    ASSERT_EQ(mvsimMakeFirmware(payload.data(), static_cast<int>(payload.size()), 42, image.data(),
                                static_cast<int>(image.size())),
              static_cast<int>(image.size()));
    EXPECT_EQ(sensorUpgrade(handle, image.data(), static_cast<int>(image.size())), 0);
    EXPECT_EQ(mvsimFirmwareVersion(0), 42);

    std::vector<unsigned char> corrupt = image;
    // A single flipped payload bit must be enough for refusal, as must an image one byte short or
    // no image at all. The version stays at 42 after all three.
    corrupt[MVSIM_FIRMWARE_HEADER_BYTES + 10] ^= 1;
    EXPECT_EQ(sensorUpgrade(handle, corrupt.data(), static_cast<int>(corrupt.size())), MVSIM_ERR_BAD_FIRMWARE);
    EXPECT_EQ(sensorUpgrade(handle, image.data(), static_cast<int>(image.size()) - 1), MVSIM_ERR_BAD_FIRMWARE);
    EXPECT_EQ(sensorUpgrade(handle, nullptr, 0), MVSIM_ERR_BAD_FIRMWARE);
    EXPECT_EQ(mvsimFirmwareVersion(0), 42);

    // The length of 16 would cut the image short, yet the answer is about the handle, so the
    // handle is checked first.
    EXPECT_EQ(sensorUpgrade(nullptr, image.data(), 16), SENSOR_ERR_NULL);
    EXPECT_EQ(sensorUpgrade(&stranger, image.data(), 16), SENSOR_ERR_NOT_CONTEXT);
}

TEST_F(MaintenanceTest, WatchdogIsNotSupported)
{
    // Neither watchdog call looks at the handle: enabling is unsupported and resetting returns 0,
    // even for null.
    EXPECT_EQ(sensorWDTEnable(handle, 1), SENSOR_ERR_UNSUPPORTED);
    EXPECT_EQ(sensorWDTEnable(nullptr, 0), SENSOR_ERR_UNSUPPORTED);
    EXPECT_EQ(sensorWDTReset(handle), 0);
    EXPECT_EQ(sensorWDTReset(nullptr), 0);
}

TEST_F(MaintenanceTest, LogLevelGoesToTheCore)
{
    sensorSetLogLevel(4);
    EXPECT_EQ(mvsimLogLevel(), 4);
}

}  // namespace
}  // namespace ravkacap::testing
