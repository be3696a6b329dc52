/*
 * Runs sensorCapture against the simulator and checks both its result and the bytes it leaves in
 * the caller's buffer. Null pointers and non-positive lengths leave the buffer alone, while later
 * failures leave it zeroed. The tests choose between the raw copy and the finger detector by
 * setting captureMode and sensorType in the context. Detector state also lives there and carries
 * over from one capture to the next within a test. Buffers start as 0xAA, so an untouched byte can
 * be told from a cleared one.
 */
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "capture/detector_frames.h"
#include "common/simulator_fixture.h"
#include "device/context.h"

namespace ravkacap::testing {
namespace {

// The range is half open and must lie within the buffer. An empty range counts as zero, which the
// callers need when the image fills the buffer exactly.
bool allZero(const std::vector<unsigned char>& buffer, std::size_t from, std::size_t to)
{
    return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from),
                       buffer.begin() + static_cast<std::ptrdiff_t>(to), [](unsigned char v) { return v == 0; });
}

class CaptureTest : public OpenSensorTest {
protected:
    void configureSimulator() override { mvsimSetTestPattern(0); }
};

TEST_F(CaptureTest, ArgumentChecksBeforeTheFill)
{
    std::vector<unsigned char> buffer(16, 0xAA);
    EXPECT_EQ(sensorCapture(nullptr, buffer.data(), 16), SENSOR_ERR_INVALID);
    EXPECT_EQ(sensorCapture(handle, nullptr, 92160), SENSOR_ERR_INVALID);
    EXPECT_EQ(sensorCapture(handle, buffer.data(), 0), SENSOR_ERR_INVALID);
    EXPECT_EQ(sensorCapture(handle, buffer.data(), -5), SENSOR_ERR_INVALID);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char v) { return v == 0xAA; }));
    EXPECT_EQ(mvsimCallCount(), 0);
}

TEST_F(CaptureTest, ChecksAfterTheFill)
{
    // One byte less than an image of 256 x 360 = 92160 pixels. The call fails, yet the buffer is
    // cleared first.
    std::vector<unsigned char> buffer(92159, 0xAA);
    EXPECT_EQ(sensorCapture(handle, buffer.data(), 92159), SENSOR_ERR_INVALID);
    EXPECT_TRUE(allZero(buffer, 0, buffer.size()));

    SensorContext stranger{};
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    // A length of 1000 is also too short for an image, so this result shows that the context is
    // checked before the size. Byte 1000 shows that clearing stops at the length passed in.
    EXPECT_EQ(sensorCapture(&stranger, buffer.data(), 1000), SENSOR_ERR_NOT_CONTEXT);
    EXPECT_TRUE(allZero(buffer, 0, 1000));
    EXPECT_EQ(buffer[1000], 0xAA);
    EXPECT_EQ(mvsimCallCount(), 0) << "no frame is read";
}

TEST_F(CaptureTest, CoreFailureLeavesZerosAndTheDetectorAlone)
{
    // Non-zero values make a reset visible: a failed read must not cost a finger the hit it
    // already has.
    context().detectArmed = 1;
    context().detectHits = 1;
    std::vector<unsigned char> buffer(92160, 0xAA);
    mvsimFailImages(1, 3);
    EXPECT_EQ(sensorCapture(handle, buffer.data(), 92160), SENSOR_ERR_DEVICE);
    EXPECT_TRUE(allZero(buffer, 0, buffer.size()));
    EXPECT_EQ(context().detectArmed, 1);
    EXPECT_EQ(context().detectHits, 1);
}

TEST_F(CaptureTest, RawPathHandsOutEveryFrame)
{
    // Mode 1 takes the raw path for each sensor type here, and type 1 takes it in mode 0 too. Mode
    // 0 with type 2 goes to the detector instead, as DetectedPathRunsTheDetector shows.
    const struct {
        int mode;
        int type;
    } cases[] = {{1, 2}, {1, 1}, {1, 0}, {0, 1}};
    for (const auto& c : cases) {
        context().captureMode = c.mode;
        context().sensorType = c.type;
        for (int i = 0; i < 3; ++i) {
            std::vector<unsigned char> buffer(100000, 0xAA);
            // Clearing the record here makes the count below cover a single capture.
            mvsimClearCalls();
            // The result is the image size, not the buffer length; the 7840 bytes behind the image
            // are zeroed.
            ASSERT_EQ(sensorCapture(handle, buffer.data(), 100000), 92160) << c.mode << "/" << c.type;
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 92160, context().rawFrame.get()));
            EXPECT_TRUE(allZero(buffer, 92160, 100000));
            const auto calls = recordedCalls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].function, MVSIM_CALL_GET_IMAGE);
            EXPECT_EQ(calls[0].args[0], FRAME_BUFFER_BYTES);
        }
    }
    EXPECT_EQ(context().detectArmed, 0) << "the raw path leaves the detector alone";
}

// Replays the first images of the given raw buffers, in this order; each
// read brings the next one as its second image.
class ReplayedFrames {
public:
    explicit ReplayedFrames(const std::vector<std::vector<uint8_t>>& frames)
        : folder_(std::filesystem::path(::testing::TempDir()) / ("capture_replay_" + std::to_string(getpid())))
    {
        // Removes what an earlier process with the same id may have left, so that no stale frame
        // joins the replay.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            std::ofstream out(folder_ / ("frame" + std::to_string(i) + ".pgm"), std::ios::binary);
            out << "P5\n" << FRAME_W << " " << FRAME_H << "\n255\n";
            // Writes the first image of the raw buffer and drops the second, because the replay
            // supplies the following file as the second image.
            out.write(reinterpret_cast<const char*>(frames[i].data()), FRAME_PIXELS);
        }
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // here is recorded and the test runs on.
        EXPECT_EQ(mvsimSetReplayFolder(0, folder_.c_str()), 0);
    }
    ~ReplayedFrames() { std::filesystem::remove_all(folder_); }
    // A copy would delete the folder in its destructor while the other object still needs it.
    ReplayedFrames(const ReplayedFrames&) = delete;
    ReplayedFrames& operator=(const ReplayedFrames&) = delete;

private:
    std::filesystem::path folder_;
};

// Background, a finger of 50 high blocks, a raw read, then one of 30: the
// detection hands out the image stored behind the last frame, and the raw
// read in between leaves the count alone.
TEST_F(CaptureTest, DetectedImageIsTheRawBufferAsTheDetectorLeftIt)
{
    // The fifth frame is never read as a first image. It is there to be the second image of the
    // fourth read.
    const ReplayedFrames replay({uniformFrame(200), fingerFrame(50), uniformFrame(60), fingerFrame(30),
                                 uniformFrame(77)});
    context().captureMode = SENSOR_CAPTURE_DETECTED;
    context().sensorType = 2;
    std::vector<unsigned char> buffer(100000, 0xAA);
    EXPECT_EQ(sensorCapture(handle, buffer.data(), 100000), 0);
    // The 50 high blocks count as the first hit. They stay under the 80 that would hand the image
    // out at once.
    EXPECT_EQ(sensorCapture(handle, buffer.data(), 100000), 0);
    EXPECT_EQ(context().detectHits, 1);

    context().captureMode = SENSOR_CAPTURE_RAW;
    EXPECT_EQ(sensorCapture(handle, buffer.data(), 100000), 92160);
    EXPECT_EQ(buffer[0], 60);
    EXPECT_EQ(context().detectArmed, 1);
    EXPECT_EQ(context().detectHits, 1);
    EXPECT_EQ(context().detectLastBlocks, 50);

    context().captureMode = SENSOR_CAPTURE_DETECTED;
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    EXPECT_EQ(sensorCapture(handle, buffer.data(), 100000), 92160);
    // The first hit had 50 blocks and this one has 30, so the detector moves the second image to
    // the front. That image is the fifth replayed frame, at level 77.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 92160, [](unsigned char v) { return v == 77; }));
    EXPECT_TRUE(allZero(buffer, 92160, 100000));
    EXPECT_EQ(context().detectArmed, 0);
}

TEST_F(CaptureTest, DetectedPathRunsTheDetector)
{
    for (int mode : {0, 2, -1}) {
        context().captureMode = mode;
        context().sensorType = 2;
        // An earlier round may have armed the detector, so each mode starts idle.
        context().detectArmed = 0;
        // The copy is cleared so that its match with the raw frame below can only come from this
        // round's detector run.
        std::fill(context().workFrameCopy.get(), context().workFrameCopy.get() + 92160, 0);
        std::vector<unsigned char> buffer(92160, 0xAA);
        const int result = sensorCapture(handle, buffer.data(), 92160);
        EXPECT_EQ(result, 0) << "mode " << mode << ": a test pattern is no finger";
        EXPECT_TRUE(allZero(buffer, 0, buffer.size()));
        EXPECT_TRUE(std::equal(context().workFrameCopy.get(), context().workFrameCopy.get() + 92160,
                               context().rawFrame.get()))
            << "mode " << mode << ": the detector saw the frame";
    }
}

// The capture writes each byte of the buffer once: whatever the outcome,
// the bytes that were there before must not show through, before or behind
// the image, for a buffer of exactly one image and for a longer one.
TEST_F(CaptureTest, EveryOutcomeLeavesOnlyTheImageAndZeros)
{
    // The values index the expected array below, so both must keep the same order.
    enum Outcome { NOT_CONTEXT, SHORT, CORE_FAILS, KEPT, RAW_IMAGE };
    for (const Outcome outcome : {NOT_CONTEXT, SHORT, CORE_FAILS, KEPT, RAW_IMAGE}) {
        for (const int length : {92160, 100000}) {
            const int used = outcome == SHORT ? 92159 : length;
            context().captureMode = outcome == RAW_IMAGE ? SENSOR_CAPTURE_RAW : SENSOR_CAPTURE_DETECTED;
            context().sensorType = 2;
            context().detectArmed = 0;
            if (outcome == CORE_FAILS) {
                // Requested anew for each length, since each round makes its own capture.
                mvsimFailImages(1, 3);
            }
            SensorContext stranger{};
            void* target = outcome == NOT_CONTEXT ? static_cast<void*>(&stranger) : handle;
            // The extra byte is a guard behind the longest length passed in. For SHORT, the byte
            // at 92159 takes that part.
            std::vector<unsigned char> buffer(static_cast<std::size_t>(length) + 1, 0xAA);
            const int result = sensorCapture(target, buffer.data(), used);
            const int expected[] = {SENSOR_ERR_NOT_CONTEXT, SENSOR_ERR_INVALID, SENSOR_ERR_DEVICE, 0, 92160};
            EXPECT_EQ(result, expected[outcome]) << outcome << " / " << length;
            // Without an image this is 0: the comparison with the raw frame then covers nothing,
            // and the zero check covers the whole length in use.
            const std::size_t imageEnd = result == 92160 ? 92160 : 0;
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(imageEnd),
                                   context().rawFrame.get()))
                << outcome << " / " << length;
            EXPECT_TRUE(allZero(buffer, imageEnd, static_cast<std::size_t>(used))) << outcome << " / " << length;
            EXPECT_EQ(buffer[static_cast<std::size_t>(used)], 0xAA) << outcome << " / " << length << ": overrun";
        }
    }
}

}  // namespace
}  // namespace ravkacap::testing
