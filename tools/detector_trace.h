// The library's own finger detector run over recorded frames, one frame per
// capture call as a newly opened sensor in detected mode would, with what it
// measured and decided at each frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ravkacap::tool {

// One frame's row of the trace. The measures are those the detector takes:
// the working frame is the frame binarised at its mean - 12, the match mask
// marks where it equals the background.
struct TraceRow {
    int frame = 0;                 // 0-based, in replay order
    std::string file;              // the frame's file name
    int image = 0;                 // 1 when the detector hands out an image here
    int mean = 0;                  // mean grey level of the frame
    int darkness = 0;              // 255 - binarisation threshold; high on a dark frame
    int contrast = 0;              // mean 16 x 16 block variance of the binarised frame
    int ridgeBlocks = 0;           // its blocks of high variance: ridges seen
    int change = 0;                // block contrast of the match mask: difference from the background
    int changedBlocks = 0;         // the mask's blocks of high variance
    int hits = 0;                  // positive frames counted towards an image, after this frame
    bool armed = false;            // a background is held and the detector watches for a finger
    bool backgroundTaken = false;  // this frame became the background
};

// The measures of one frame of 256 x 360 bytes that need no background,
// as in TraceRow; work is scratch of the frame's size.
struct ImageMeasures {
    int mean = 0;
    int darkness = 0;
    int contrast = 0;
    int ridgeBlocks = 0;
};
ImageMeasures measureImage(const uint8_t* frame, uint8_t* work);

// Whether the detector's rule for a frame without a background takes it for
// a finger: what a tool can tell of a raw frame on its own.
bool showsFinger(const ImageMeasures& measures);

// The detector's levels in detected mode, for plots and docs.
struct TraceLevels {
    int presenceContrast;
    int backgroundContrast;
    int requiredHits;
    int clearChangeMargin;   // change above background contrast + this is a clear change
    int darkFrame;           // darkness above: a dark frame
    int brightFrame;         // darkness below: a bright frame
    int backgroundDarkness;  // a background is taken only at this darkness or less
};
TraceLevels detectorLevels();

// Runs the detector over frames of 256 x 360 bytes each. The raw buffer of
// frame i holds frame i + 1 behind it (the first again after the last), as a
// replay of the folder delivers it. Returns false when the detector's
// buffers cannot be had.
class DetectorTrace {
public:
    DetectorTrace();
    ~DetectorTrace();
    DetectorTrace(const DetectorTrace&) = delete;
    DetectorTrace& operator=(const DetectorTrace&) = delete;

    bool ready() const;
    // One capture call on frame, with next behind it.
    TraceRow step(const uint8_t* frame, const uint8_t* next);

private:
    struct State;
    std::unique_ptr<State> state_;
    int frames_ = 0;
};

}  // namespace ravkacap::tool
