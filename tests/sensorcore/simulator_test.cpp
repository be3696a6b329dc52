/*
 * Drives the simulated sensor core through its MVFPI_ functions and checks the results against the
 * mvsim control functions. A typical test enumerates with coreEntries, opens the first entry,
 * makes its calls and closes the handle. The mvsim side changes the device behind that handle or
 * reports what happened to it, and addresses it by index where the core takes an entry or a
 * handle. Settings made through the environment are picked up by mvsimReset, so that call has to
 * follow the setenv calls. A final open-handle count of zero depends on every earlier handle
 * having been closed, even one whose device is gone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/simulator_fixture.h"
#include "mvsensorcore.h"
#include "mvsim.h"

namespace ravkacap::testing {
namespace {

// The vector starts at the 128 entries offered to the call and shrinks to the number found, so its
// size is the device count. The count has to lie between 0 and 128 for the resize to keep just the
// filled entries.
std::vector<DeviceEntry> coreEntries()
{
    std::vector<DeviceEntry> entries(128);
    const int count = MVFPI_EnumDevice(MVSIM_VENDOR_ID, 0, entries.data(), 128, 0);
    entries.resize(static_cast<std::size_t>(count));
    return entries;
}

class SimulatorCoreTest : public SimulatorTest {};

TEST_F(SimulatorCoreTest, DefaultIsOneReadySensorOfTheFamily)
{
    const auto entries = coreEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(sensorEntryProductCode(&entries[0]), MVSIM_DEFAULT_PRODUCT_CODE);
    void* device = MVFPI_Open(&entries[0], 1, 1);
    ASSERT_NE(device, nullptr);
    int value = -1;
    // Option 4 is the readiness that MVSIM_READY sets, and any non-zero value means ready. The
    // return code is what shows that the call answered at all.
    EXPECT_EQ(MVFPI_GetOption(device, 4, &value), 0);
    EXPECT_NE(value, 0);
    EXPECT_EQ(MVFPI_GetOption(device, 0, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(MVFPI_GetType(device, &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_NE(MVFPI_GetOption(device, 3, &value), 0) << "only options 0 and 4 exist";
    MVFPI_Close(device);
}

TEST_F(SimulatorCoreTest, EnvironmentConfiguresTheDevices)
{
    setenv("MVSIM_DEVICES", "3", 1);
    setenv("MVSIM_PRODUCT_CODES", "0x0302,0x0410", 1);
    setenv("MVSIM_TYPE", "1", 1);
    setenv("MVSIM_READY", "0", 1);
    setenv("MVSIM_OPTION0", "0", 1);
    // The variables take effect with the reset, which has to come before the devices are
    // enumerated.
    mvsimReset();
    const auto entries = coreEntries();
    ASSERT_EQ(entries.size(), 3u);
    // Three devices share two codes: the last code of the list serves the devices beyond it, so
    // the third one gets 0x0410 again.
    const uint16_t expected[] = {0x0302, 0x0410, 0x0410};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sensorEntryProductCode(&entries[i]), expected[i]);
    }
    void* device = MVFPI_Open(&entries[0], 1, 1);
    // -1 is none of the values configured above, so the first 0 read below must have come from the
    // core.
    int value = -1;
    MVFPI_GetOption(device, 4, &value);
    EXPECT_EQ(value, 0);
    MVFPI_GetOption(device, 0, &value);
    EXPECT_EQ(value, 0);
    MVFPI_GetType(device, &value);
    EXPECT_EQ(value, 1);
    MVFPI_Close(device);

    // Malformed values keep the defaults.
    setenv("MVSIM_DEVICES", "many", 1);
    setenv("MVSIM_TYPE", "2x", 1);
    // The text "many" is no number, so the count falls back to the default of 1 and does not stay
    // at the 3 of the previous reset.
    mvsimReset();
    EXPECT_EQ(coreEntries().size(), 1u);
}

// Frames and phases of the first device, read through the core.
struct Reading {
    // frames[i] and phases[i] come from the same read.
    std::vector<std::vector<unsigned char>> frames;
    std::vector<int> phases;
};

// The truth is fetched straight after each read because it describes the latest frame. Its index 0
// is the device opened from the first entry. push_back copies the buffer, which the next read
// overwrites.
Reading readFrames(int count)
{
    const auto entries = coreEntries();
    void* device = MVFPI_Open(&entries.at(0), 1, 1);
    Reading reading;
    std::vector<unsigned char> frame(307200);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(MVFPI_GetImage(device, frame.data(), 307200), 0);
        reading.frames.push_back(frame);
        MvsimFrameTruth truth{};
        mvsimLastFrameTruth(0, &truth);
        reading.phases.push_back(truth.phase);
    }
    MVFPI_Close(device);
    return reading;
}

TEST_F(SimulatorCoreTest, EnvironmentChoosesTheFingerScenario)
{
    setenv("MVSIM_SEED", "9", 1);
    setenv("MVSIM_PLACEMENTS", "1", 1);
    // The counts are the empty, arriving, held and lifting frames. 1 + 1 + 2 + 1 makes 5 frames
    // for the single placement, so the last two of the seven reads are empty again.
    setenv("MVSIM_PHASES", "1,1,2,1", 1);
    setenv("MVSIM_CLASSES", "whorl", 1);
    mvsimReset();
    const Reading fromEnvironment = readFrames(7);
    EXPECT_EQ(fromEnvironment.phases,
              (std::vector<int>{MVSIM_PHASE_EMPTY, MVSIM_PHASE_ARRIVING, MVSIM_PHASE_HELD, MVSIM_PHASE_HELD,
                                MVSIM_PHASE_LIFTING, MVSIM_PHASE_EMPTY, MVSIM_PHASE_EMPTY}));

    MvsimScenario same;
    // Starting from the defaults gives the fields that the environment left alone the same values
    // on both sides of the comparison.
    mvsimDefaultScenario(&same);
    same.seed = 9;
    same.placements = 1;
    same.emptyFrames = 1;
    same.arrivingFrames = 1;
    same.heldFrames = 2;
    same.liftingFrames = 1;
    same.classes = MVSIM_CLASS_WHORL;
    // Setting a scenario has to restart the timeline as well, since the seven frames are compared
    // from the first one on.
    ASSERT_EQ(mvsimSetScenario(0, &same), 0);
    // Comparing inside EXPECT_TRUE keeps the frame bytes out of a failure message.
    EXPECT_TRUE(readFrames(7).frames == fromEnvironment.frames) << "the environment's scenario drives the frames";
    same.seed = 10;
    ASSERT_EQ(mvsimSetScenario(0, &same), 0);
    EXPECT_FALSE(readFrames(7).frames == fromEnvironment.frames) << "and its seed matters";
}

TEST_F(SimulatorCoreTest, AnswersOnlyItsVendor)
{
    DeviceEntry entries[4];
    EXPECT_EQ(MVFPI_EnumDevice(MVSIM_VENDOR_ID + 1, 0, entries, 4, 0), 0);
    // Room for no entries gives a count of 0, not an error code.
    EXPECT_EQ(MVFPI_EnumDevice(MVSIM_VENDOR_ID, 0, entries, 0, 0), 0);
}

TEST_F(SimulatorCoreTest, RemovedDeviceStopsWorking)
{
    const auto entries = coreEntries();
    void* device = MVFPI_Open(&entries[0], 1, 1);
    // The device goes while the handle is open. Afterwards the old entry opens to null and the old
    // handle reads an error, but closing it still works and brings the count to zero.
    ASSERT_EQ(mvsimRemoveDevice(0), 0);
    EXPECT_EQ(mvsimDeviceCount(), 0);
    EXPECT_EQ(MVFPI_Open(&entries[0], 1, 1), nullptr);
    std::vector<unsigned char> frame(307200);
    EXPECT_EQ(MVFPI_GetImage(device, frame.data(), 307200), MVSIM_ERR_NO_DEVICE);
    EXPECT_EQ(MVFPI_Close(device), 0) << "a dead device's handle can still be released";
    EXPECT_EQ(mvsimOpenHandleCount(), 0);
}

TEST_F(SimulatorCoreTest, ImageReads)
{
    const auto entries = coreEntries();
    void* device = MVFPI_Open(&entries[0], 1, 1);
    mvsimSetTestPattern(0);
    std::vector<unsigned char> frame(307200);
    // One image takes 92160 bytes. One byte less is refused, while exactly that much is enough for
    // the first image without the second.
    EXPECT_EQ(MVFPI_GetImage(device, frame.data(), 92159), MVSIM_ERR_CAPACITY);
    EXPECT_EQ(MVFPI_GetImage(device, frame.data(), 92160), 0) << "one image fits";
    // The next two reads return 7, and the third works again.
    mvsimFailImages(2, 7);
    EXPECT_EQ(MVFPI_GetImage(device, frame.data(), 307200), 7);
    EXPECT_EQ(MVFPI_GetImage(device, frame.data(), 307200), 7);
    EXPECT_EQ(MVFPI_GetImage(device, frame.data(), 307200), 0);
    MvsimFrameTruth truth{};
    ASSERT_EQ(mvsimLastFrameTruth(0, &truth), 0);
    // Delivered frames are numbered from 0. The 92160-byte read was frame 0, so the read after
    // both failures is frame 1.
    EXPECT_EQ(truth.index, 1) << "failed reads deliver no frame";
    EXPECT_EQ(truth.finger, 0);
    EXPECT_EQ(std::memcmp(frame.data(), frame.data() + 92160, 92160), 0)
        << "the test pattern repeats its image behind the first";
    MVFPI_Close(device);
}

TEST_F(SimulatorCoreTest, SerialNumberRespectsTheCapacity)
{
    mvsimSetSerialNumber(0, "ABCDEFGH", 8);
    const auto entries = coreEntries();
    void* device = MVFPI_Open(&entries[0], 1, 1);
    char text[16];
    // The filling makes bytes that the call left alone visible.
    std::memset(text, 'x', sizeof text);
    MVFPI_GetSerialNumber(device, text, 64);
    EXPECT_STREQ(text, "ABCDEFGH");
    std::memset(text, 'x', sizeof text);
    MVFPI_GetSerialNumber(device, text, 4);
    // Four characters use up the capacity of 4 without a terminator, and the fifth byte is still
    // the filling. The explicit length of 5 is needed because the text has no end mark here.
    EXPECT_EQ(std::string(text, 5), "ABCDx");
    MVFPI_Close(device);
}

TEST_F(SimulatorCoreTest, RebootDropsConnectionsAndResetsLines)
{
    const auto entries = coreEntries();
    void* device = MVFPI_Open(&entries[0], 1, 1);
    MVFPI_SetGPIO(device, 48, 3);
    EXPECT_EQ(mvsimLineLevel(0, 48), 3);
    EXPECT_EQ(MVFPI_Reboot(device), 0);
    // -1 is the level of a line that has not been set since the reboot.
    EXPECT_EQ(mvsimLineLevel(0, 48), -1);
    EXPECT_EQ(MVFPI_SetGPIO(device, 48, 3), MVSIM_ERR_NO_DEVICE);
    void* again = MVFPI_Open(&entries[0], 1, 1);
    EXPECT_EQ(MVFPI_SetGPIO(again, 48, 1), 0);
    // The handle from before the reboot no longer reaches the device, but it has to be closed too
    // for the count to return to zero.
    MVFPI_Close(device);
    MVFPI_Close(again);
    EXPECT_EQ(mvsimOpenHandleCount(), 0);
}

TEST_F(SimulatorCoreTest, FirmwareImagesAreChecked)
{
    const std::vector<unsigned char> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<unsigned char> image(payload.size() + MVSIM_FIRMWARE_HEADER_BYTES);
    EXPECT_EQ(mvsimMakeFirmware(payload.data(), 9, 7, image.data(), static_cast<int>(image.size()) - 1), -1);
    // 9 payload bytes and a 16-byte header make 25. The call above offered 24 and was refused.
    ASSERT_EQ(mvsimMakeFirmware(payload.data(), 9, 7, image.data(), static_cast<int>(image.size())), 25);

    const auto entries = coreEntries();
    void* device = MVFPI_Open(&entries[0], 1, 1);
    struct Case {
        const char* name;
        std::size_t offset;  // byte to corrupt, or none
        int length;
    };
    // Offsets 0, 8 and 12 lie in the 16-byte header and 20 lies in the payload. A length of 24
    // cuts off the last payload byte, and 15 is shorter than the header itself.
    const Case bad[] = {{"magic", 0, 25},    {"version kept, length field", 8, 25}, {"crc", 12, 25},
                        {"payload", 20, 25}, {"truncated", SIZE_MAX, 24},           {"header only", SIZE_MAX, 15}};
    for (const Case& c : bad) {
        auto copy = image;
        if (c.offset != SIZE_MAX) {
            // One flipped bit is enough to spoil the image. It is flipped in a copy, so the
            // original stays good for the upgrade after the loop.
            copy[c.offset] ^= 0x40;
        }
        EXPECT_EQ(MVFPI_UpgradeFirmware(device, copy.data(), c.length), MVSIM_ERR_BAD_FIRMWARE) << c.name;
    }
    EXPECT_EQ(mvsimFirmwareVersion(0), 1);
    EXPECT_EQ(MVFPI_UpgradeFirmware(device, image.data(), 25), 0);
    EXPECT_EQ(mvsimFirmwareVersion(0), 7);

    // The CRC is the common IEEE one.
    const unsigned char text[] = "123456789";
    std::vector<unsigned char> check(9 + MVSIM_FIRMWARE_HEADER_BYTES);
    mvsimMakeFirmware(text, 9, 1, check.data(), static_cast<int>(check.size()));
    // Header bytes 12 to 15 hold the CRC, lowest byte first. The top byte is widened before its
    // shift because 0xCB << 24 does not fit a signed int.
    const uint32_t crc = check[12] | (check[13] << 8) | (check[14] << 16) | (uint32_t{check[15]} << 24);
    // This is the well-known CRC-32 check value for the nine digits; the length of 9 leaves out
    // the literal's terminator.
    EXPECT_EQ(crc, 0xCBF43926u);
    MVFPI_Close(device);
}

TEST_F(SimulatorCoreTest, CallLogRecordsArguments)
{
    const auto entries = coreEntries();
    // Clearing after the enumeration makes the open call 0, followed by the GPIO, log level and
    // close calls.
    mvsimClearCalls();
    void* device = MVFPI_Open(&entries[0], 1, 1);
    MVFPI_SetGPIO(device, 21, 15);
    MVFPI_SetLogLevel(3);
    MVFPI_Close(device);
    const auto calls = recordedCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].function, MVSIM_CALL_SET_GPIO);
    EXPECT_EQ(calls[1].device, 0);
    EXPECT_EQ(calls[1].handle, calls[0].handle);
    EXPECT_EQ(calls[1].args[0], 21);
    EXPECT_EQ(calls[1].args[1], 15);
    EXPECT_EQ(calls[2].args[0], 3);
    EXPECT_EQ(calls[3].function, MVSIM_CALL_CLOSE);
    MvsimCall call{};
    // Four calls take the indices 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(mvsimGetCall(4, &call), -1);
}

// A long run keeps only the newest calls, oldest first, so the log cannot
// grow without bound.
TEST_F(SimulatorCoreTest, CallLogKeepsTheLastCallsAsARing)
{
    mvsimClearCalls();
    const int extra = 5;
    for (int i = 0; i < MVSIM_CALL_LOG_CAPACITY + extra; ++i) {
        // The loop counter as the argument numbers the calls, so args[0] tells which call an entry
        // came from.
        MVFPI_SetLogLevel(i);
    }
    ASSERT_EQ(mvsimCallCount(), MVSIM_CALL_LOG_CAPACITY);
    MvsimCall call{};
    ASSERT_EQ(mvsimGetCall(0, &call), 0);
    // Five calls too many push out the arguments 0 to 4. The oldest one left is 5, and the newest
    // is the capacity plus 4.
    EXPECT_EQ(call.args[0], extra) << "the oldest kept call is the first not dropped";
    ASSERT_EQ(mvsimGetCall(MVSIM_CALL_LOG_CAPACITY - 1, &call), 0);
    EXPECT_EQ(call.args[0], MVSIM_CALL_LOG_CAPACITY + extra - 1);
    EXPECT_EQ(mvsimGetCall(MVSIM_CALL_LOG_CAPACITY, &call), -1);
    mvsimClearCalls();
    EXPECT_EQ(mvsimCallCount(), 0);
}

}  // namespace
}  // namespace ravkacap::testing
