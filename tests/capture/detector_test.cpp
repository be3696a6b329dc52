/*
 * Checks the finger decision rule on plain numbers, then the synthetic frames, then the detector
 * that combines them. The frame checks come first because the detector tests rely on their exact
 * contrasts and block counts. The detector tests feed one frame per step into a shared context,
 * whose armed flag, hit count and last block count carry the state between steps. Normally a
 * bright, empty frame must arm the detector before a finger can count. Completing a detection
 * disarms it again.
 */
#include "capture/detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "capture/detector_frames.h"
#include "capture/frame_measures.h"
#include "common/allocation.h"

namespace ravkacap::testing {
namespace {

// Each limit is tested at its last failing and first passing value. With base levels 7000 and
// 6500, a normal frame needs contrast above 7000 and change above 6500 + 2500 = 9000. Darkness
// above 180 lowers both base levels by 1200, giving 5800 and 5300. Darkness below 80 raises both
// by 800, giving 7800 and 7300. Ten high blocks are needed in each case.
TEST(FingerPresent, DecisionRule)
{
    // One byte serves as both frames, because the rule gets finished measures and no width or
    // height.
    const uint8_t frame = 0;
    const struct {
        int32_t contrast, change, darkness, highBlocks, withoutBackground, expected;
    } cases[] = {
        {7001, 9001, 100, 10, 0, 1}, {7000, 9001, 100, 10, 0, 0},
        {7001, 9000, 100, 10, 0, 0}, {16000, 16000, 100, 9, 0, 0},  // too few high blocks, whatever else
        {5801, 5301, 181, 10, 0, 1},                                // dark frame
        {5801, 5301, 180, 10, 0, 0}, {5800, 5301, 181, 10, 0, 0},
        {5801, 5300, 181, 10, 0, 0}, {7801, 7301, 79, 10, 0, 1},  // bright frame
        {7801, 7301, 80, 10, 0, 0},  {7800, 7301, 79, 10, 0, 0},
        {7801, 7300, 79, 10, 0, 0},  {7001, 0, 100, 10, 1, 1},  // without background: change is not used
        {7000, 0, 100, 10, 1, 0},    {5801, 0, 181, 10, 1, 1},
        {5801, 0, 180, 10, 1, 0},    {16000, 0, 100, 9, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fingerPresent(c.contrast, c.change, c.darkness, c.highBlocks, 7000, 6500, c.withoutBackground, &frame,
                                &frame),
                  c.expected)
            << c.contrast << " " << c.change << " " << c.darkness << " " << c.highBlocks << " " << c.withoutBackground;
    }
    // The margins follow the two base levels, whatever they are.
    const struct {
        // With levels 1000 and 2000 the same margins give 1000 and 4500, then -200 and 800 for
        // dark frames, and 1800 and 2800 for bright ones. A limit may thus go negative, and the
        // comparison must stay signed.
        int32_t contrast, change, darkness, withoutBackground, expected;
    } shifted[] = {
        {1001, 4501, 100, 0, 1}, {1001, 4500, 100, 0, 0}, {1000, 4501, 100, 0, 0}, {-199, 801, 181, 0, 1},
        {-200, 801, 181, 0, 0},  {-199, 800, 181, 0, 0},  {1801, 2801, 79, 0, 1},  {1800, 2801, 79, 0, 0},
        {1801, 2800, 79, 0, 0},  {1001, 0, 100, 1, 1},    {1000, 0, 100, 1, 0},    {-199, 0, 181, 1, 1},
        {-200, 0, 181, 1, 0},
    };
    for (const auto& c : shifted) {
        EXPECT_EQ(fingerPresent(c.contrast, c.change, c.darkness, 10, 1000, 2000, c.withoutBackground, &frame, &frame),
                  c.expected)
            << "levels 1000/2000: " << c.contrast << " " << c.change << " " << c.darkness << " " << c.withoutBackground;
    }
    EXPECT_EQ(fingerPresent(7001, 9001, 100, 10, 0, 7000, 6500, nullptr, &frame), 0);
    EXPECT_EQ(fingerPresent(7001, 9001, 100, 10, 0, 7000, 6500, &frame, nullptr), 0);
}

TEST(DetectorFrames, HaveTheMeasuresTheTestsRelyOn)
{
    struct Case {
        std::vector<uint8_t> raw;
        int32_t high;
        int32_t minimumContrast;
        int32_t maximumContrast;
    };
    const Case cases[] = {
        {fingerFrame(30), 30, 9001, 16257},
        {fingerFrame(85), 85, 9001, 16257},
        {blockFrame(12, 0), 12, 0, 6499},
    };
    for (const Case& c : cases) {
        // Binarising works in place, so it gets a copy of the first image.
        std::vector<uint8_t> work(c.raw.begin(), c.raw.begin() + FRAME_PIXELS);
        int32_t darkness = 0;
        binarizeByMean(work.data(), FRAME_W, FRAME_H, DETECT_BINARIZE_OFFSET, &darkness);
        int32_t contrast = 0;
        int32_t high = 0;
        blockContrast(work.data(), FRAME_W, FRAME_H, 0, &contrast, &high);
        EXPECT_EQ(high, c.high);
        // A sparse block has a variance of about 9906, so 30 striped and 322 sparse blocks average
        // about 10450. The frame with 12 striped blocks and flat ones elsewhere averages about
        // 556, far below 6500.
        EXPECT_GE(contrast, c.minimumContrast);
        EXPECT_LE(contrast, c.maximumContrast);
        EXPECT_GT(darkness, 135) << "never taken as a background";
    }
}

TEST(DetectorFrames, BrightFramesSitOnTheBoundaries)
{
    const struct {
        // The odd block moves the average by single units. With 140 striped blocks, 56 white
        // pixels give (140 * 16257 + 11113 + 211 * 2) / 352, which rounds to 6499; 60 white pixels
        // give 6500.
        int striped, oddWhites;
        int32_t contrast;
    } cases[] = {{140, 56, 6499}, {140, 60, 6500}, {194, 80, 9000}, {194, 81, 9001}};
    for (const auto& c : cases) {
        auto raw = brightFrame(c.striped, c.oddWhites);
        int32_t darkness = 0;
        binarizeByMean(raw.data(), FRAME_W, FRAME_H, DETECT_BINARIZE_OFFSET, &darkness);
        int32_t contrast = 0;
        int32_t high = 0;
        blockContrast(raw.data(), FRAME_W, FRAME_H, 0, &contrast, &high);
        EXPECT_EQ(contrast, c.contrast);
        EXPECT_LE(darkness, 135) << "bright enough to be a background";
    }
}

class DetectorTest : public ::testing::Test {
public:
    // Public so that the stream operator outside the class can name it.
    struct State {
        int32_t armed, hits, lastBlocks;
        bool operator==(const State&) const = default;
    };

protected:
    // Some tests call this again inside a loop to get new buffers. It leaves the detector's flag
    // and counters as they are, so those tests clear them by hand.
    void SetUp() override
    {
        context.marker = SENSOR_CONTEXT_MARKER;
        context.width = FRAME_W;
        context.height = FRAME_H;
        for (FrameBuffer* buffer : {&context.rawFrame, &context.workFrame, &context.workFrameCopy,
                                    &context.backgroundFrame, &context.matchMask}) {
            *buffer = allocateArray<uint8_t>(FRAME_BUFFER_BYTES);
        }
    }

    // One capture-style call on a copy of raw; the copy is kept in `frame`.
    int32_t step(const std::vector<uint8_t>& raw, int32_t requiredHits = 2, int32_t withoutBackground = 0)
    {
        // The detector may move the second image to the front of its input. Working on a copy
        // keeps raw intact and lets the test inspect the result.
        frame = raw;
        return detectFinger(context, frame.data(), FRAME_W, FRAME_H, 7000, 6500, 0, requiredHits, withoutBackground);
    }

    void arm()
    {
        // A failed ASSERT leaves this helper but not the calling test, which then continues with
        // an unarmed detector.
        ASSERT_EQ(step(uniformFrame(200)), 0);
        ASSERT_EQ(context.detectArmed, 1);
    }

    State state() const { return {context.detectArmed, context.detectHits, context.detectLastBlocks}; }

    SensorContext context{};
    std::vector<uint8_t> frame;
};

// GoogleTest uses this to print readable states when a comparison fails.
std::ostream& operator<<(std::ostream& out, const DetectorTest::State& s)
{
    return out << "{armed " << s.armed << ", hits " << s.hits << ", last blocks " << s.lastBlocks << "}";
}

TEST_F(DetectorTest, BrightEmptyFrameBecomesTheBackground)
{
    EXPECT_EQ(step(uniformFrame(200)), 0);
    EXPECT_EQ(state(), (State{1, 0, 0}));
    const uint8_t* background = context.backgroundFrame.get();
    // At mean 200 each pixel lies above the threshold, so the binarised background is white.
    EXPECT_TRUE(std::all_of(background, background + FRAME_PIXELS, [](uint8_t v) { return v == 255; }));
    EXPECT_TRUE(std::all_of(context.workFrameCopy.get(), context.workFrameCopy.get() + FRAME_PIXELS, [](uint8_t v) {
        return v == 200;
    })) << "the copy holds the frame before binarisation";
}

TEST_F(DetectorTest, DarkFrameIsNeverTakenAsBackground)
{
    // The frame is as flat as an empty one, but at mean 100 it is too dark to arm the detector.
    EXPECT_EQ(step(uniformFrame(100)), 0);
    EXPECT_EQ(state(), (State{0, 0, 0}));
    EXPECT_EQ(step(fingerFrame(30)), 0) << "idle: no decision without a background";
    EXPECT_EQ(state(), (State{0, 0, 0}));
}

TEST_F(DetectorTest, ArmedRejectsALowContrastFrameAtOnce)
{
    arm();
    // The value 7 is a marker: building a mask would overwrite it, since a mask byte is not
    // expected to be 7.
    std::memset(context.matchMask.get(), 7, FRAME_BUFFER_BYTES);
    EXPECT_EQ(step(blockFrame(12, 0)), 0);
    EXPECT_EQ(state(), (State{1, 0, 0}));
    EXPECT_EQ(context.matchMask[0], 7) << "no mask is built";
}

TEST_F(DetectorTest, TwoPositiveFramesCompleteADetection)
{
    arm();
    EXPECT_EQ(step(fingerFrame(30)), 0);
    EXPECT_EQ(state(), (State{1, 1, 30}));
    EXPECT_NE(context.detectLastContrast, 0);
    EXPECT_EQ(step(fingerFrame(30)), 1);
    // Completion clears the armed flag, the hits and the stored contrast, but the last block count
    // stays at 30.
    EXPECT_EQ(state(), (State{0, 0, 30}));
    EXPECT_EQ(context.detectLastContrast, 0);
    // The first striped block starts with black columns, while the second image has 77 throughout.
    EXPECT_EQ(frame[0], 0) << "the current image, not the one behind it";
    EXPECT_EQ(std::memcmp(context.backgroundFrame.get(), context.workFrame.get(), FRAME_PIXELS), 0)
        << "the finger becomes the background";

    // A finger that stays yields no second image.
    for (int i = 0; i < 5; ++i) {
        // The detector is idle now, and with a mean of about 56 this frame is too dark to arm it
        // again.
        EXPECT_EQ(step(fingerFrame(30)), 0);
    }
    EXPECT_EQ(context.detectArmed, 0);
}

TEST_F(DetectorTest, SecondImageIsHandedOutWhenTheFirstPositiveHadMoreBlocks)
{
    const struct {
        // The images are swapped only if the first hit had strictly more blocks. With 30 and 30
        // the current image stays.
        int first, second;
        bool swapped;
    } cases[] = {{50, 30, true}, {30, 30, false}, {30, 50, false}};
    for (const auto& c : cases) {
        SetUp();
        context.detectArmed = context.detectHits = context.detectLastBlocks = 0;
        arm();
        ASSERT_EQ(step(fingerFrame(c.first)), 0);
        ASSERT_EQ(step(fingerFrame(c.second, 77)), 1);
        const auto current = fingerFrame(c.second);
        const auto expectedFirst = c.swapped ? std::vector<uint8_t>(FRAME_PIXELS, 77)
                                             : std::vector<uint8_t>(current.begin(), current.begin() + FRAME_PIXELS);
        EXPECT_TRUE(std::equal(expectedFirst.begin(), expectedFirst.end(), frame.begin()))
            << c.first << " then " << c.second;
    }
}

TEST_F(DetectorTest, ACoveredSensorIsHandedOutAtOnce)
{
    arm();
    const auto raw = fingerFrame(85);
    // With 80 or more high blocks one frame is enough. It is never stored as a hit, so the last
    // block count remains 0.
    EXPECT_EQ(step(raw), 1);
    EXPECT_EQ(state(), (State{0, 0, 0}));
    EXPECT_NE(context.detectLastContrast, 0) << "keeps that frame's contrast";
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + FRAME_PIXELS, frame.begin()));
}

TEST_F(DetectorTest, AFingerSeenOnceThatChangesIsHandedOut)
{
    const struct {
        // A first hit of at least 40 blocks is handed out when the next frame loses contrast,
        // although two hits are required. With 39 the detector keeps waiting. Unlike a normal
        // completion, this path also clears the last block count.
        int firstBlocks;
        int32_t result;
        State after;
    } cases[] = {{45, 1, {0, 0, 0}}, {40, 1, {0, 0, 0}}, {39, 0, {1, 1, 39}}};
    for (const auto& c : cases) {
        SetUp();
        context.detectArmed = context.detectHits = context.detectLastBlocks = 0;
        arm();
        ASSERT_EQ(step(fingerFrame(c.firstBlocks)), 0);
        const int32_t firstContrast = context.detectLastContrast;
        EXPECT_EQ(step(blockFrame(12, 0)), c.result) << c.firstBlocks;
        EXPECT_EQ(state(), c.after) << c.firstBlocks;
        EXPECT_EQ(context.detectLastContrast, c.result == 1 ? 0 : firstContrast) << c.firstBlocks;
    }
}

TEST_F(DetectorTest, NonPositiveFramesBetweenPositivesDoNotResetTheCount)
{
    arm();
    ASSERT_EQ(step(fingerFrame(30)), 0);
    EXPECT_EQ(step(blockFrame(12, 0)), 0);
    // This bright frame would become the background if the detector were idle, and that would
    // clear the hits. While armed it does not.
    EXPECT_EQ(step(uniformFrame(200)), 0);
    EXPECT_EQ(state(), (State{1, 1, 30}));
    EXPECT_EQ(step(fingerFrame(30)), 1);
}

TEST_F(DetectorTest, OneRequiredHitAnswersOnTheFirstPositiveWithoutSwapping)
{
    arm();
    // More blocks than the 30 of the coming frame would cause a swap if two hits were required.
    // With one, the current image stays in front and the 60 is kept.
    context.detectLastBlocks = 60;
    EXPECT_EQ(step(fingerFrame(30), 1), 1);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(state(), (State{0, 0, 60}));
}

TEST_F(DetectorTest, WithoutBackgroundDecidesFromTheFrameAlone)
{
    // There is no call to arm first: in this mode hits count without a background, and a frame
    // that would otherwise arm the detector does not.
    EXPECT_EQ(step(uniformFrame(200), 2, 1), 0);
    EXPECT_EQ(context.detectArmed, 0) << "never refreshes";
    EXPECT_EQ(step(fingerFrame(30), 2, 1), 0);
    EXPECT_EQ(context.detectHits, 1);
    EXPECT_EQ(step(fingerFrame(30), 2, 1), 1);
}

TEST_F(DetectorTest, BackgroundNeedsAMeanOfAtLeast132)
{
    // At a binarising offset of -12 darkness is 267 minus the mean: 132 gives 135, the highest
    // value accepted, and 131 gives 136.
    for (const uint8_t level : {uint8_t{132}, uint8_t{131}}) {
        SetUp();
        context.detectArmed = 0;
        EXPECT_EQ(step(uniformFrame(level)), 0);
        EXPECT_EQ(context.detectArmed, level == 132 ? 1 : 0) << "mean " << int{level};
    }
}

// With a white background the mask is the binarised frame itself, so the
// change equals the contrast.
TEST_F(DetectorTest, IdleRefreshesOnLowContrastOrALargeChange)
{
    const struct {
        int striped, oddWhites;
        bool refreshed;
    } cases[] = {
        {140, 56, true},   // contrast 6499
        {140, 60, false},  // contrast 6500: not below
        {194, 80, false},  // change 9000: not above
        {194, 81, true},   // change 9001
    };
    for (const auto& c : cases) {
        SetUp();
        std::memset(context.backgroundFrame.get(), 255, FRAME_BUFFER_BYTES);
        context.detectArmed = 0;
        // These values show what a refresh touches: the hits and the contrast go to 0, the last
        // block count stays. Without a refresh all three stay.
        context.detectHits = 1;
        context.detectLastBlocks = 30;
        context.detectLastContrast = 123;
        EXPECT_EQ(step(brightFrame(c.striped, c.oddWhites)), 0);
        const State expected = c.refreshed ? State{1, 0, 30} : State{0, 1, 30};
        EXPECT_EQ(state(), expected) << c.striped << "/" << c.oddWhites;
        EXPECT_EQ(context.detectLastContrast, c.refreshed ? 0 : 123);
        EXPECT_EQ(std::memcmp(context.backgroundFrame.get(), context.workFrame.get(), FRAME_PIXELS) == 0, c.refreshed);
    }
}

TEST_F(DetectorTest, EarlyRejectionOnlyBelowTheBackgroundContrast)
{
    const struct {
        int oddWhites;
        bool rejected;
    } cases[] = {{56, true}, {60, false}};  // contrast 6499, 6500
    for (const auto& c : cases) {
        SetUp();
        context.detectArmed = context.detectHits = context.detectLastBlocks = 0;
        arm();
        std::memset(context.matchMask.get(), 7, FRAME_BUFFER_BYTES);
        EXPECT_EQ(step(brightFrame(140, c.oddWhites)), 0);
        // The state is the same in both cases, because a contrast of 6500 is still too low for a
        // finger. The mask alone tells whether the frame got past the early check.
        EXPECT_EQ(state(), (State{1, 0, 0}));
        EXPECT_EQ(context.matchMask[0] == 7, c.rejected) << "contrast 649" << (c.rejected ? 9 : 0);
    }
}

TEST_F(DetectorTest, CoveredNeedsEightyHighBlocks)
{
    const struct {
        // At 79 the frame counts as an ordinary first hit; at 80 it is handed out at once.
        int high;
        int32_t result;
        State after;
    } cases[] = {{79, 0, {1, 1, 79}}, {80, 1, {0, 0, 0}}};
    for (const auto& c : cases) {
        SetUp();
        context.detectArmed = context.detectHits = context.detectLastBlocks = 0;
        arm();
        EXPECT_EQ(step(fingerFrame(c.high)), c.result) << c.high;
        EXPECT_EQ(state(), c.after) << c.high;
    }
}

TEST_F(DetectorTest, DetectionNeedsTheHitCountToEqualTheRequiredHits)
{
    arm();
    // The next hit makes the count 3, which is not equal to 2, so nothing completes. The hit after
    // that makes it 4 and matches the 4 required then.
    context.detectHits = 2;
    EXPECT_EQ(step(fingerFrame(30), 2), 0) << "a count already past 2 does not complete";
    EXPECT_EQ(state(), (State{1, 3, 30}));
    EXPECT_EQ(step(fingerFrame(30), 4), 1);
    EXPECT_EQ(state(), (State{0, 0, 30}));
}

TEST_F(DetectorTest, WithoutBackgroundAChangedFingerNeedsTheArmedState)
{
    // 45 blocks are enough for the path that hands out a changed finger, but this mode never armed
    // the detector, so the hit just stays stored.
    EXPECT_EQ(step(fingerFrame(45), 2, 1), 0);
    EXPECT_EQ(state(), (State{0, 1, 45}));
    EXPECT_EQ(step(blockFrame(12, 0), 2, 1), 0);
    EXPECT_EQ(state(), (State{0, 1, 45}));
}

TEST_F(DetectorTest, NullFrameChangesNothing)
{
    arm();
    EXPECT_EQ(detectFinger(context, nullptr, FRAME_W, FRAME_H, 7000, 6500, 0, 2, 0), 0);
    EXPECT_EQ(state(), (State{1, 0, 0}));
}

TEST_F(DetectorTest, InversionMeasuresTheInvertedFrame)
{
    // Inverted, a dark frame of 55 reads as the bright 200 and arms.
    frame = uniformFrame(55);
    EXPECT_EQ(detectFinger(context, frame.data(), FRAME_W, FRAME_H, 7000, 6500, 1, 2, 0), 0);
    EXPECT_EQ(context.detectArmed, 1);
    EXPECT_EQ(context.workFrameCopy[0], 200);
    EXPECT_EQ(frame[0], 55) << "the raw buffer is not inverted";
}

}  // namespace
}  // namespace ravkacap::testing
