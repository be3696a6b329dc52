/*
 * Follows a sensor handle through open, reopen and close, checking the exact order of core calls,
 * the contents of the SensorContext behind the handle, and what is released when a step fails. The
 * call log is the main evidence: a test clears it, runs one library function, and compares the
 * reduced log with an expected list. The simulator's open handle count shows leaks, and its line
 * levels show what the device was left with. Several tests write to the context directly or change
 * the simulated device between calls, to tell kept values from those read again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/failing_new.h"
#include "common/simulator_fixture.h"
#include "device/context.h"

namespace ravkacap::testing {
namespace {

// A compact picture of a core call for order checks.
struct Step {
    MvsimFunction function;
    // These are the call's args[0] and args[1]. The core handle is left out because each open
    // yields a different one, which would spoil comparison with a fixed list.
    int first;
    int second;

    bool operator==(const Step&) const = default;
};

std::vector<Step> steps(const std::vector<MvsimCall>& calls)
{
    std::vector<Step> out;
    for (const MvsimCall& call : calls) {
        out.push_back({call.function, call.args[0], call.args[1]});
    }
    return out;
}

std::string describe(const std::vector<Step>& list)
{
    std::string text;
    for (const Step& step : list) {
        text += std::to_string(step.function) + "(" + std::to_string(step.first) + "," + std::to_string(step.second) +
                ") ";
    }
    return text;
}

// The handle is the context's own address, so the result may be used only until sensorClose frees
// the record.
SensorContext* contextOf(void* handle)
{
    return static_cast<SensorContext*>(handle);
}

class LifecycleTest : public SimulatorTest {};

TEST_F(LifecycleTest, OpenSetsUpTheDeviceInOrder)
{
    struct Case {
        int option0;
        std::vector<Step> expected;
    };
    const Case cases[] = {
        {1,
         {{MVSIM_CALL_OPEN, 1, 1},
          {MVSIM_CALL_SET_GPIO, 49, 1},
          {MVSIM_CALL_SET_GPIO, 48, 3},
          {MVSIM_CALL_GET_OPTION, 0, 0},
          {MVSIM_CALL_SET_GPIO, 83, 1},
          {MVSIM_CALL_GET_OPTION, 4, 0},
          {MVSIM_CALL_GET_SERIAL_NUMBER, 64, 0},
          {MVSIM_CALL_GET_TYPE, 0, 0}}},
        {0,
         {{MVSIM_CALL_OPEN, 1, 1},
          {MVSIM_CALL_SET_GPIO, 49, 1},
          {MVSIM_CALL_SET_GPIO, 48, 3},
          {MVSIM_CALL_GET_OPTION, 0, 0},
          {MVSIM_CALL_GET_OPTION, 4, 0},
          {MVSIM_CALL_GET_SERIAL_NUMBER, 64, 0},
          {MVSIM_CALL_GET_TYPE, 0, 0}}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh device, so the option and line levels of the previous one
        // cannot carry over.
        mvsimReset();
        mvsimSetOption(0, 0, c.option0);
        const auto entries = enumerate();
        ASSERT_EQ(entries.size(), 1u);
        // Drops the enumeration call, so that the log starts with the open itself.
        mvsimClearCalls();
        void* handle = sensorOpen(&entries[0]);
        ASSERT_NE(handle, nullptr);
        const auto actual = steps(recordedCalls());
        EXPECT_EQ(actual, c.expected) << "option 0 = " << c.option0 << ": " << describe(actual);
        sensorClose(handle);
    }
}

TEST_F(LifecycleTest, NewContextHoldsTheSetUp)
{
    // The value is wider than 16 bits on purpose: the snapshot keeps only the low half, so 0x12345
    // is expected back as 0x2345.
    mvsimSetOption(0, 4, 0x12345);
    mvsimSetType(0, 7);
    const auto entries = enumerate();
    void* handle = sensorOpen(&entries[0]);
    ASSERT_NE(handle, nullptr);
    const SensorContext& context = *contextOf(handle);

    EXPECT_EQ(context.marker, SENSOR_CONTEXT_MARKER);
    EXPECT_EQ(context.width, 256);
    EXPECT_EQ(context.height, 360);
    EXPECT_EQ(context.frameBufferSize, FRAME_BUFFER_BYTES);
    EXPECT_EQ(context.captureMode, 0);
    EXPECT_EQ(context.line49Level, 1);
    EXPECT_EQ(context.coreOption0, 1);
    EXPECT_EQ(context.option4Snapshot, 0x2345);
    EXPECT_EQ(context.sensorType, 7);
    EXPECT_STREQ(context.auxText, "");
    EXPECT_EQ(context.detectArmed, 0);
    EXPECT_EQ(context.detectHits, 0);
    EXPECT_EQ(context.detectLastBlocks, 0);
    EXPECT_EQ(context.detectLastContrast, 0);
    EXPECT_EQ(std::memcmp(&context.deviceEntry, &entries[0], sizeof(DeviceEntry)), 0);
    const uint8_t* buffers[] = {context.rawFrame.get(), context.workFrame.get(), context.workFrameCopy.get(),
                                context.backgroundFrame.get(), context.matchMask.get()};
    // Every buffer must exist and be zero over its full length, so nothing left in memory can pass
    // for a frame.
    for (const uint8_t* buffer : buffers) {
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(std::all_of(buffer, buffer + FRAME_BUFFER_BYTES, [](uint8_t v) { return v == 0; }));
    }
    EXPECT_EQ(mvsimLineLevel(0, 49), 1);
    EXPECT_EQ(mvsimLineLevel(0, 48), 3);
    EXPECT_EQ(mvsimLineLevel(0, 83), 1);
    sensorClose(handle);
}

TEST_F(LifecycleTest, SerialNumberIsTerminatedEvenWhenTheCoreFillsAll64Bytes)
{
    const std::string full(64, 'S');
    // With all 64 bytes filled there is no room for a terminator. The context gives up the last
    // character for it, which leaves 63.
    mvsimSetSerialNumber(0, full.data(), 64);
    void* handle = openFirst();
    EXPECT_EQ(std::string(contextOf(handle)->serialNumber), std::string(63, 'S'));
    sensorClose(handle);
}

TEST_F(LifecycleTest, OpenWithNullEntryDoesNotAskTheCore)
{
    mvsimClearCalls();
    EXPECT_EQ(sensorOpen(nullptr), nullptr);
    EXPECT_EQ(mvsimCallCount(), 0);
}

TEST_F(LifecycleTest, FailedCoreOpenLeavesNothingToClose)
{
    const auto entries = enumerate();
    mvsimFailOpens(1);
    mvsimClearCalls();
    EXPECT_EQ(sensorOpen(&entries[0]), nullptr);
    // The single call is the failed open itself: no line is driven and no close is sent for a
    // handle that was never obtained.
    ASSERT_EQ(mvsimCallCount(), 1);
    EXPECT_EQ(mvsimOpenHandleCount(), 0);
}

// Each round makes a later allocation fail, until one round asks for a failure that the open never
// reaches. With six allocations, n = 1 to 6 each fail the open, while at n = 7 the count stays
// below n, the open succeeds and the loop ends.
TEST_F(LifecycleTest, EveryAllocationFailureDuringOpenReleasesEverything)
{
    const auto entries = enumerate();
    int failures = 0;
    for (int n = 1;; ++n) {
        test::failAllocationAt(n);
        void* handle = sensorOpen(&entries[0]);
        const bool failedHere = test::allocationCount() >= n;
        if (!failedHere) {
            ASSERT_NE(handle, nullptr);
            sensorClose(handle);
            break;
        }
        ++failures;
        EXPECT_EQ(handle, nullptr) << "allocation " << n;
        EXPECT_EQ(mvsimOpenHandleCount(), 0) << "allocation " << n;
        EXPECT_NE(mvsimLineLevel(0, 48), 3) << "line 48 left active after allocation " << n;
        // Ends the test if opens keep failing, as the loop has no bound of its own.
        ASSERT_LT(n, 100);
    }
    // The record and five frame buffers.
    EXPECT_EQ(failures, 6);
}

TEST_F(LifecycleTest, CloseDrivesLinesToRestAndReleasesTheCoreHandle)
{
    for (int option0 : {1, 0}) {
        mvsimReset();
        mvsimSetOption(0, 0, option0);
        void* handle = openFirst();
        ASSERT_EQ(mvsimOpenHandleCount(), 1);
        EXPECT_EQ(sensorClose(handle), 0);
        const auto actual = steps(recordedCalls());
        const std::vector<Step> expected = {
            {MVSIM_CALL_SET_GPIO, 48, 0}, {MVSIM_CALL_SET_GPIO, 21, 0}, {MVSIM_CALL_CLOSE, 0, 0}};
        EXPECT_EQ(actual, expected) << "option 0 = " << option0 << ": " << describe(actual);
        EXPECT_EQ(mvsimOpenHandleCount(), 0);
    }
}

TEST_F(LifecycleTest, CloseChecksTheHandle)
{
    EXPECT_EQ(sensorClose(nullptr), SENSOR_ERR_INVALID);
    // Value-initialised, so its marker is 0. Closing such a record returns 0 and does nothing,
    // whereas closing null is an error.
    SensorContext stranger{};
    mvsimClearCalls();
    EXPECT_EQ(sensorClose(&stranger), 0);
    EXPECT_EQ(mvsimCallCount(), 0) << "a record without the marker releases nothing";
}

// A closed handle, or a record that merely carries the marker, is refused
// by every function that checks handles, without its memory being read (the
// sanitiser build would report a read of the freed record).
TEST_F(LifecycleTest, ClosedAndForgedHandlesAreRefused)
{
    // The pointer value is kept after the record is freed, and from here on it may only be
    // compared or passed, not dereferenced.
    void* closed = openFirst();
    ASSERT_EQ(sensorClose(closed), 0);
    SensorContext forged{};
    forged.marker = SENSOR_CONTEXT_MARKER;
    unsigned char image[SENSOR_IMAGE_BYTES];
    const unsigned char firmware[16] = {};
    // Neither pointer is among the open handles: the first was taken out by its close and the
    // second was never entered. A matching marker alone is therefore not enough.
    for (void* handle : {closed, static_cast<void*>(&forged)}) {
        SCOPED_TRACE(handle == closed ? "closed" : "forged");
        mvsimClearCalls();
        EXPECT_EQ(sensorClose(handle), 0) << "releases nothing";
        EXPECT_EQ(sensorReOpen(handle), SENSOR_ERR_NOT_CONTEXT);
        EXPECT_EQ(sensorStatus(handle), SENSOR_ERR_NOT_CONTEXT);
        // sensorCheck has its own code for a handle it does not know, unlike its neighbours, which
        // answer SENSOR_ERR_NOT_CONTEXT.
        EXPECT_EQ(sensorCheck(handle, 5), SENSOR_ERR_NULL);
        EXPECT_EQ(sensorReboot(handle), SENSOR_ERR_NOT_CONTEXT);
        EXPECT_EQ(sensorUpgrade(handle, firmware, 16), SENSOR_ERR_NOT_CONTEXT);
        EXPECT_EQ(sensorCapture(handle, image, SENSOR_IMAGE_BYTES), SENSOR_ERR_NOT_CONTEXT);
        EXPECT_EQ(mvsimCallCount(), 0) << "the core is not asked";
    }
}

TEST_F(LifecycleTest, OpenFailsCleanlyWhenTooManyHandlesAreOpen)
{
    // Fill the table of open handles with stand-ins, leaving one place.
    std::vector<char> standIns(MAX_OPEN_CONTEXTS - 1);
    for (char& standIn : standIns) {
        // One char per place is enough, because registration needs a distinct address and not a
        // real context.
        ASSERT_TRUE(registerContext(&standIn));
    }
    void* last = openFirst();
    ASSERT_NE(last, nullptr);
    const auto entries = enumerate();
    // The core open has already succeeded when the library finds no place, so the refusal must
    // close that core handle again. The count of 1 below is the handle of last.
    EXPECT_EQ(sensorOpen(&entries.at(0)), nullptr) << "no place left";
    EXPECT_EQ(mvsimOpenHandleCount(), 1) << "the refused open released its core handle";
    EXPECT_EQ(sensorClose(last), 0);
    for (char& standIn : standIns) {
        unregisterContext(&standIn);
    }
    void* again = sensorOpen(&entries.at(0));
    EXPECT_NE(again, nullptr);
    sensorClose(again);
    EXPECT_EQ(mvsimOpenHandleCount(), 0);
}

// One combination of capture mode and option 0, with the core calls a reopen must make for it.
struct ReopenCase {
    int mode;
    int option0;
    std::vector<Step> setup;  // after the new open and the old close
};

class ReopenTest : public SimulatorTest, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(ReopenTest, OpensAnewThenClosesTheOldHandleAndSetsUpAgain)
{
    const ReopenCase& c = GetParam();
    mvsimSetOption(0, 0, c.option0);
    void* handle = openFirst();
    ASSERT_NE(handle, nullptr);
    SensorContext& context = *contextOf(handle);
    // The mode and detection fields are set in the record itself, without any core call. They get
    // values other than those of a new context, so that a reopen which reset them would be
    // noticed.
    context.captureMode = c.mode;
    context.detectArmed = 1;
    context.detectHits = 1;
    context.detectLastBlocks = 45;
    context.detectLastContrast = 7100;
    const std::string serial = context.serialNumber;
    const uint8_t* raw = context.rawFrame.get();
    // The type changes on the device after the open, so finding 9 in the context later proves that
    // the reopen read it again.
    mvsimSetType(0, 9);
    mvsimClearCalls();

    ASSERT_EQ(sensorReOpen(handle), 0);
    const auto calls = recordedCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, MVSIM_CALL_OPEN);
    EXPECT_EQ(calls[1].function, MVSIM_CALL_CLOSE);
    // The simulator numbers its handles upwards, so the lower number belongs to the older
    // connection. Opening first is what lets a failed reopen fall back on the old handle.
    EXPECT_LT(calls[1].handle, calls[0].handle) << "the new handle is opened before the old closes";
    // The first two calls are the open and close checked above; the rest is the set-up.
    const auto actual = steps(std::vector<MvsimCall>(calls.begin() + 2, calls.end()));
    EXPECT_EQ(actual, c.setup) << describe(actual);

    EXPECT_EQ(context.captureMode, c.mode);
    EXPECT_EQ(context.detectArmed, 1);
    EXPECT_EQ(context.detectHits, 1);
    EXPECT_EQ(context.detectLastBlocks, 45);
    EXPECT_EQ(context.detectLastContrast, 7100);
    // The expected lists contain no serial number call: the text is kept from the first open, not
    // read again. The frame buffers are likewise kept, which the unchanged pointer below shows.
    EXPECT_EQ(context.serialNumber, serial);
    EXPECT_EQ(context.rawFrame.get(), raw);
    EXPECT_EQ(context.width, 256);
    EXPECT_EQ(context.height, 360);
    EXPECT_EQ(context.sensorType, 9);
    EXPECT_EQ(mvsimOpenHandleCount(), 1);
    EXPECT_EQ(sensorStatus(handle), 0) << "the new handle works";
    sensorClose(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReopenTest,
    ::testing::Values(
        ReopenCase{1,
                   1,
                   {{MVSIM_CALL_SET_GPIO, 49, 1},
                    {MVSIM_CALL_SET_GPIO, 48, 1},
                    {MVSIM_CALL_GET_OPTION, 0, 0},
                    {MVSIM_CALL_SET_GPIO, 21, 15},
                    {MVSIM_CALL_SET_GPIO, 83, 1},
                    {MVSIM_CALL_GET_OPTION, 4, 0},
                    {MVSIM_CALL_GET_TYPE, 0, 0}}},
        ReopenCase{1,
                   0,
                   {{MVSIM_CALL_SET_GPIO, 49, 1},
                    {MVSIM_CALL_SET_GPIO, 48, 1},
                    {MVSIM_CALL_GET_OPTION, 0, 0},
                    {MVSIM_CALL_GET_OPTION, 4, 0},
                    {MVSIM_CALL_GET_TYPE, 0, 0}}},
        ReopenCase{0,
                   1,
                   {{MVSIM_CALL_SET_GPIO, 49, 1},
                    {MVSIM_CALL_SET_GPIO, 48, 3},
                    {MVSIM_CALL_GET_OPTION, 0, 0},
                    {MVSIM_CALL_SET_GPIO, 83, 1},
                    {MVSIM_CALL_GET_OPTION, 4, 0},
                    {MVSIM_CALL_GET_TYPE, 0, 0}}},
        // Mode 2 is detected capture: line 48 goes to 3 and line 21 is left.
        ReopenCase{2,
                   1,
                   {{MVSIM_CALL_SET_GPIO, 49, 1},
                    {MVSIM_CALL_SET_GPIO, 48, 3},
                    {MVSIM_CALL_GET_OPTION, 0, 0},
                    {MVSIM_CALL_SET_GPIO, 83, 1},
                    {MVSIM_CALL_GET_OPTION, 4, 0},
                    {MVSIM_CALL_GET_TYPE, 0, 0}}}),
    [](const ::testing::TestParamInfo<ReopenCase>& named) {
        // Gives names such as Mode1_Option0. Names must be unique within the suite, so a second
        // case with the same mode and option would need something more in its name.
        return "Mode" + std::to_string(named.param.mode) + "_Option" + std::to_string(named.param.option0);
    });

TEST_F(LifecycleTest, ReopenTakesTheDevicesNewOptions)
{
    void* handle = openFirst();
    ASSERT_EQ(contextOf(handle)->coreOption0, 1);
    mvsimSetOption(0, 0, 0);
    // As an int this is negative, and its low half has the top bit set. The snapshot must come
    // back as 0x8001, which is 32769, and not as a sign-extended negative number.
    mvsimSetOption(0, 4, static_cast<int>(0xFFFF8001u));
    mvsimClearCalls();
    ASSERT_EQ(sensorReOpen(handle), 0);
    EXPECT_EQ(contextOf(handle)->coreOption0, 0);
    for (const MvsimCall& call : recordedCalls()) {
        EXPECT_FALSE(call.function == MVSIM_CALL_SET_GPIO && call.args[0] == 83) << "option 0 is no longer 1";
    }
    EXPECT_EQ(sensorGetParameter(handle, SENSOR_PARAM_STATUS_SNAPSHOT), 0x8001) << "low 16 bits, unsigned";
    sensorClose(handle);
}

TEST_F(LifecycleTest, FailedReopenKeepsTheOldHandle)
{
    void* handle = openFirst();
    // Only the next open fails. The reopen tries it before closing anything, so the old connection
    // stays in use and the status call still succeeds.
    mvsimFailOpens(1);
    EXPECT_EQ(sensorReOpen(handle), SENSOR_ERR_DEVICE);
    EXPECT_EQ(mvsimOpenHandleCount(), 1);
    EXPECT_EQ(sensorStatus(handle), 0);
    sensorClose(handle);
}

TEST_F(LifecycleTest, ReopenReconnectsAfterAReboot)
{
    void* handle = openFirst();
    ASSERT_EQ(sensorReboot(handle), 0);
    unsigned char image[SENSOR_IMAGE_BYTES];
    EXPECT_EQ(sensorCapture(handle, image, SENSOR_IMAGE_BYTES), SENSOR_ERR_DEVICE)
        << "the simulated device drops its connections when it reboots";
    // The old connection is dead by now, yet the reopen succeeds because it starts with a new open
    // and does not depend on the old handle.
    ASSERT_EQ(sensorReOpen(handle), 0);
    EXPECT_EQ(sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW), 0);
    EXPECT_EQ(sensorCapture(handle, image, SENSOR_IMAGE_BYTES), SENSOR_IMAGE_BYTES);
    sensorClose(handle);
}

TEST_F(LifecycleTest, ReopenChecksTheHandle)
{
    EXPECT_EQ(sensorReOpen(nullptr), SENSOR_ERR_INVALID);
    SensorContext stranger{};
    mvsimClearCalls();
    // The same unmarked record that sensorClose accepts with 0 is an error here.
    EXPECT_EQ(sensorReOpen(&stranger), SENSOR_ERR_NOT_CONTEXT);
    EXPECT_EQ(mvsimCallCount(), 0);
}

}  // namespace
}  // namespace ravkacap::testing
