// Geometric transforms on the fingerprint frame, beside cv::resize and
// cv::flip, and their time per pixel across sizes (ROUTINE/sizes/<side>).
// The in-place routines work on the previous result, which costs the same.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/geometry.h"
#include "support/frames.h"
#include "support/peer.h"

namespace {

using ravkacap::bench::FRAME_HEIGHT;
using ravkacap::bench::FRAME_WIDTH;

using InPlace = void (*)(uint8_t*, int32_t, int32_t);

void inPlaceOurs(benchmark::State& state, InPlace routine, int32_t width, int32_t height)
{
    // Both dimensions must match to get the frame: a 256 x 256 raster shares the frame's width but
    // not its height, so it takes the other branch.
    std::vector<uint8_t> image = width == FRAME_WIDTH && height == FRAME_HEIGHT
                                     ? ravkacap::bench::fingerprintFrame()
                                     : ravkacap::bench::fingerprintRaster(width, height);
    // Without pixels the routine would still be told to work on width x height of them, so the run
    // ends with an error before timing.
    if (image.empty()) {
        state.SkipWithError("no frame");
        return;
    }
    for (auto _ : state) {
        routine(image.data(), width, height);
        // The rearranged pixels are not read afterwards; the barrier keeps the compiler from
        // dropping the writes.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

// Copies from a source into a target; items are target pixels.
enum class Copy { SCALE_HALF, NEAREST, BILINEAR };

// The target size sets the buffer and the item count in each mode, but SCALE_HALF does not pass it
// to its routine. Callers must therefore give half the source's width and height for that mode.
void copyOurs(benchmark::State& state, Copy copy, int32_t width, int32_t height, int32_t targetWidth,
              int32_t targetHeight)
{
    const std::vector<uint8_t> source =
        width == FRAME_WIDTH && height == FRAME_HEIGHT
            ? ravkacap::bench::fingerprintFrame()
            : ravkacap::bench::fingerprintRaster(width, height);
    if (source.empty()) {
        state.SkipWithError("no frame");
        return;
    }
    // Allocated once, outside the loop, so only the copy is timed. Widening both factors first
    // makes the product a size_t.
    std::vector<uint8_t> target(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight));
    int32_t newWidth = 0;
    int32_t newHeight = 0;
    for (auto _ : state) {
        // The mode is fixed for the whole run, so this adds one predictable branch per iteration,
        // small beside the work on a whole image.
        switch (copy) {
        case Copy::SCALE_HALF:
            // The scale is fixed by the arguments 2 and 1, and the routine gets pointers through
            // which to report the resulting size.
            ravkacap::scaleNearest(source.data(), target.data(), width, height, 2, 1, &newWidth, &newHeight);
            break;
        case Copy::NEAREST:
            ravkacap::resizeNearest(source.data(), target.data(), width, height, targetWidth, targetHeight);
            break;
        case Copy::BILINEAR:
            ravkacap::resampleBilinear(source.data(), target.data(), width, height, targetWidth, targetHeight);
            break;
        }
        // Exposing the pointer makes the target's bytes reachable from outside, so the barrier
        // after it covers them and the writes have to happen.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * targetWidth * targetHeight);
}

#if RAVKACAP_BENCH_OPENCV
// The code follows cv::flip: 0 turns the image upside down, a positive code mirrors it left to
// right, and a negative one does both, which is a half turn.
void flipPeer(benchmark::State& state, int code)
{
    ravkacap::bench::singleThreadedPeer();
    std::vector<uint8_t> image = ravkacap::bench::fingerprintFrame();
    std::vector<uint8_t> out(image.size());
    cv::Mat source = ravkacap::bench::asMat(image, FRAME_WIDTH, FRAME_HEIGHT);
    cv::Mat target = ravkacap::bench::asMat(out, FRAME_WIDTH, FRAME_HEIGHT);
    for (auto _ : state) {
        // Unlike the in-place routines, this reads one buffer and writes another, so the input is
        // the same in each iteration.
        cv::flip(source, target, code);
        benchmark::ClobberMemory();
    }
    state.SetLabel("cv::flip " + std::to_string(code));
    state.SetItemsProcessed(state.iterations() * FRAME_WIDTH * FRAME_HEIGHT);
}

void resizePeer(benchmark::State& state, int interpolation, int32_t targetWidth, int32_t targetHeight)
{
    ravkacap::bench::singleThreadedPeer();
    std::vector<uint8_t> image = ravkacap::bench::fingerprintFrame();
    std::vector<uint8_t> out(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight));
    cv::Mat source = ravkacap::bench::asMat(image, FRAME_WIDTH, FRAME_HEIGHT);
    cv::Mat target = ravkacap::bench::asMat(out, targetWidth, targetHeight);
    for (auto _ : state) {
        // With an explicit size given, the two zero scale factors are derived from it.
        cv::resize(source, target, cv::Size(targetWidth, targetHeight), 0, 0, interpolation);
        benchmark::ClobberMemory();
    }
    // Anything but INTER_NEAREST is labelled linear, which holds for the two modes registered
    // below; another mode would need its own label.
    state.SetLabel(std::string(interpolation == cv::INTER_NEAREST ? "cv::resize nearest " : "cv::resize linear ") +
                   std::to_string(targetWidth) + " x " + std::to_string(targetHeight));
    // Target pixels are counted, as in copyOurs, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * targetWidth * targetHeight);
}
#endif

// Each side doubles the one before, so the pixel count grows fourfold per step, from 4096 to
// 1048576. All are multiples of 4, which keeps the halves and the 5 / 4 enlargements below exact.
constexpr int32_t SIDES[] = {64, 128, 256, 512, 1024};

// The lambda runs when this constant is initialized and registers each benchmark; images are built
// only inside the benchmark functions.
const bool registered = [] {
    struct Rearrangement {
        const char* name;
        InPlace routine;
        int flipCode;
    };
    // Each routine is paired with the cv::flip code of the same rearrangement; a wrong code would
    // time a different operation as its peer.
    const Rearrangement rearrangements[] = {
        {"mirrorHorizontal", ravkacap::mirrorHorizontal, 1},
        {"flipVertical", ravkacap::flipVertical, 0},
        {"rotate180", ravkacap::rotate180, -1},
    };
    for (const Rearrangement& r : rearrangements) {
        const std::string key = std::string(r.name) + "/frame";
        benchmark::RegisterBenchmark((key + "/ours").c_str(), inPlaceOurs, r.routine, FRAME_WIDTH, FRAME_HEIGHT)
            ->Unit(benchmark::kMicrosecond);
#if RAVKACAP_BENCH_OPENCV
        benchmark::RegisterBenchmark((key + "/peer").c_str(), flipPeer, r.flipCode)->Unit(benchmark::kMicrosecond);
#endif
        // The size series has no peer: flipPeer works on the frame only.
        for (const int32_t side : SIDES) {
            benchmark::RegisterBenchmark((std::string(r.name) + "/sizes/" + std::to_string(side) + "/ours").c_str(),
                                         inPlaceOurs, r.routine, side, side)
                ->Unit(benchmark::kMicrosecond);
        }
    }

    struct Resize {
        const char* key;
        Copy copy;
        int32_t targetWidth;
        int32_t targetHeight;
    };
    // Half the frame is 128 x 180, and 320 x 450 is 5 / 4 of 256 x 360, the same ratio as the
    // enlargements in the size series.
    const Resize resizes[] = {
        {"scaleNearest/half", Copy::SCALE_HALF, FRAME_WIDTH / 2, FRAME_HEIGHT / 2},
        {"resizeNearest/half", Copy::NEAREST, FRAME_WIDTH / 2, FRAME_HEIGHT / 2},
        {"resizeNearest/320x450", Copy::NEAREST, 320, 450},
        {"resampleBilinear/320x450", Copy::BILINEAR, 320, 450},
        {"resampleBilinear/half", Copy::BILINEAR, FRAME_WIDTH / 2, FRAME_HEIGHT / 2},
    };
    for (const Resize& r : resizes) {
        const std::string key = r.key;
        benchmark::RegisterBenchmark((key + "/ours").c_str(), copyOurs, r.copy, FRAME_WIDTH, FRAME_HEIGHT,
                                     r.targetWidth, r.targetHeight)
            ->Unit(benchmark::kMicrosecond);
#if RAVKACAP_BENCH_OPENCV
        // Both SCALE_HALF and NEAREST map to INTER_NEAREST, so scaleNearest/half and
        // resizeNearest/half are set beside the same OpenCV call.
        benchmark::RegisterBenchmark((key + "/peer").c_str(), resizePeer,
                                     r.copy == Copy::BILINEAR ? cv::INTER_LINEAR : cv::INTER_NEAREST, r.targetWidth,
                                     r.targetHeight)
            ->Unit(benchmark::kMicrosecond);
#endif
    }
    // Across sizes: halving, and enlarging by 5 / 4.
    const auto sized = [](const char* routine, int32_t side) {
        // For example, "scaleNearest" and 64 give "scaleNearest/sizes/64/ours".
        std::string name = routine;
        name += "/sizes/";
        name += std::to_string(side);
        name += "/ours";
        return name;
    };
    for (const int32_t side : SIDES) {
        // The target must be exactly half here, because copyOurs leaves the ratio to the fixed
        // arguments of scaleNearest.
        benchmark::RegisterBenchmark(sized("scaleNearest", side).c_str(), copyOurs, Copy::SCALE_HALF, side, side,
                                     side / 2, side / 2)
            ->Unit(benchmark::kMicrosecond);
        // Multiplying before dividing matters in integers: 64 * 5 / 4 is 80, while 5 / 4 alone
        // would be 1 and leave the size unchanged.
        benchmark::RegisterBenchmark(sized("resizeNearest", side).c_str(), copyOurs, Copy::NEAREST, side, side,
                                     side * 5 / 4, side * 5 / 4)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(sized("resampleBilinear", side).c_str(), copyOurs, Copy::BILINEAR, side, side,
                                     side * 5 / 4, side * 5 / 4)
            ->Unit(benchmark::kMicrosecond);
    }
    // Enlarging 1024 x 1024 to either side of D = (target width - 1) x
    // (target height - 1) = 2^22, where the 32-bit division once ended.
    for (const int32_t side : {2048, 2050}) {
        // Side 2048 gives D = 2047 * 2047 = 4190209, just below 2^22 = 4194304, and side 2050
        // gives 2049 * 2049 = 4198401, just above. The pixel counts are nearly equal, so a gap
        // between the two rates would point to the arithmetic rather than the size.
        benchmark::RegisterBenchmark(("resampleBilinear/large/1024to" + std::to_string(side) + "/ours").c_str(),
                                     copyOurs, Copy::BILINEAR, 1024, 1024, side, side)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
