/*
 * Runs the library's finger detector on frames from memory and notes what it measured and decided.
 * DetectorTrace fills in a SensorContext by hand; step puts two frames into its raw buffer, takes
 * the measures with separate routines and then lets detectFinger decide on that context. The
 * background, the hits and the armed state live on in the context from step to step, so frames
 * must come in order, and ready must have returned true before the first step. measureImage,
 * showsFinger and detectorLevels work without a context.
 */
#include "detector_trace.h"

#include <cstring>

#include "capture/capture.h"
#include "capture/detector.h"
#include "capture/frame_measures.h"
#include "common/allocation.h"
#include "device/context.h"

namespace ravkacap::tool {

namespace {

// 92160 for 256 x 360. The loops and copies below take this length for granted, so frame, next and
// work must each have that many bytes.
constexpr std::size_t IMAGE_BYTES = static_cast<std::size_t>(IMAGE_WIDTH) * IMAGE_HEIGHT;

}  // namespace

ImageMeasures measureImage(const uint8_t* frame, uint8_t* work)
{
    ImageMeasures measures;
    uint64_t sum = 0;
    for (std::size_t i = 0; i < IMAGE_BYTES; ++i) {
        sum += frame[i];
    }
    measures.mean = static_cast<int>(sum / IMAGE_BYTES);
    // binarizeByMean changes its input, so it gets a copy. The binarised frame is left in work,
    // and step reads it there to build the match mask.
    std::memcpy(work, frame, IMAGE_BYTES);
    int32_t darkness = 0;
    binarizeByMean(work, IMAGE_WIDTH, IMAGE_HEIGHT, DETECT_BINARIZE_OFFSET, &darkness);
    int32_t contrast = 0;
    int32_t ridgeBlocks = 0;
    blockContrast(work, IMAGE_WIDTH, IMAGE_HEIGHT, 0, &contrast, &ridgeBlocks);
    measures.darkness = darkness;
    measures.contrast = contrast;
    measures.ridgeBlocks = ridgeBlocks;
    return measures;
}

bool showsFinger(const ImageMeasures& measures)
{
    // Only null checks look at the frames.
    const uint8_t present = 1;
    return fingerPresent(measures.contrast, 0, measures.darkness, measures.ridgeBlocks, CAPTURE_PRESENCE_CONTRAST,
                         CAPTURE_BACKGROUND_CONTRAST, 1, &present, &present) != 0;
}

TraceLevels detectorLevels()
{
    // Filled by position into fields that are all int, so a changed order would still compile;
    // keep it as TraceLevels declares it.
    return {CAPTURE_PRESENCE_CONTRAST,
            CAPTURE_BACKGROUND_CONTRAST,
            CAPTURE_REQUIRED_HITS,
            CLEAR_CHANGE_MARGIN,
            DARK_FRAME,
            BRIGHT_FRAME,
            BACKGROUND_DARKNESS};
}

// A context as sensorOpen leaves it: zeroed buffers, no background, idle.
struct DetectorTrace::State {
    SensorContext context{};
    // Scratch for step's own measures, apart from the context's buffers so that measuring does not
    // disturb what the detector keeps there.
    std::unique_ptr<uint8_t[]> work;
    std::unique_ptr<uint8_t[]> mask;
};

DetectorTrace::DetectorTrace() : state_(std::make_unique<State>())
{
    SensorContext& context = state_->context;
    context.marker = SENSOR_CONTEXT_MARKER;
    context.width = IMAGE_WIDTH;
    context.height = IMAGE_HEIGHT;
    context.captureMode = SENSOR_CAPTURE_DETECTED;
    // step writes two frames into rawFrame, so FRAME_BUFFER_BYTES must be at least 2 x 92160 =
    // 184320. A buffer that could not be had stays null and is found by ready.
    for (FrameBuffer* buffer : {&context.rawFrame, &context.workFrame, &context.workFrameCopy, &context.backgroundFrame,
                                &context.matchMask}) {
        *buffer = allocateArray<uint8_t>(FRAME_BUFFER_BYTES);
    }
    state_->work = allocateArray<uint8_t>(IMAGE_BYTES);
    state_->mask = allocateArray<uint8_t>(IMAGE_BYTES);
}

// Defined here because destroying the unique_ptr needs the full State, which the header just
// declares.
DetectorTrace::~DetectorTrace() = default;

// The constructor does not report a missing buffer, and step does not check for one.
bool DetectorTrace::ready() const
{
    const SensorContext& context = state_->context;
    return context.rawFrame && context.workFrame && context.workFrameCopy && context.backgroundFrame &&
           context.matchMask && state_->work && state_->mask;
}

TraceRow DetectorTrace::step(const uint8_t* frame, const uint8_t* next)
{
    SensorContext& context = state_->context;
    uint8_t* raw = context.rawFrame.get();
    std::memcpy(raw, frame, IMAGE_BYTES);
    std::memcpy(raw + IMAGE_BYTES, next, IMAGE_BYTES);

    // The measures, by the plain routines the detector's fused kernels
    // equal, against the background held before this frame.
    TraceRow row;
    row.frame = frames_++;
    uint8_t* work = state_->work.get();
    const ImageMeasures measures = measureImage(frame, work);
    row.mean = measures.mean;
    uint8_t* mask = state_->mask.get();
    const uint8_t* background = context.backgroundFrame.get();
    // Has to run before detectFinger, which may replace the background with this very frame.
    for (std::size_t i = 0; i < IMAGE_BYTES; ++i) {
        mask[i] = work[i] == background[i] ? 255 : 0;
    }
    int32_t change = 0;
    int32_t changedBlocks = 0;
    blockContrast(mask, IMAGE_WIDTH, IMAGE_HEIGHT, 0, &change, &changedBlocks);
    row.darkness = measures.darkness;
    row.contrast = measures.contrast;
    row.ridgeBlocks = measures.ridgeBlocks;
    row.change = change;
    row.changedBlocks = changedBlocks;

    // The decision is the detector's own, on the raw buffer as the capture
    // passes it.
    const int32_t armedBefore = context.detectArmed;
    row.image = detectFinger(context, raw, IMAGE_WIDTH, IMAGE_HEIGHT, CAPTURE_PRESENCE_CONTRAST,
                             CAPTURE_BACKGROUND_CONTRAST, 0, CAPTURE_REQUIRED_HITS, 0);
    row.hits = context.detectHits;
    row.armed = context.detectArmed != 0;
    // The background is taken when the detector arms and when it hands out
    // an image; both leave this frame's binarisation behind.
    row.backgroundTaken = row.image == 1 || (armedBefore == 0 && context.detectArmed == 1);
    return row;
}

}  // namespace ravkacap::tool
