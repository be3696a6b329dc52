// Box means on the fingerprint frame, beside OpenCV's box filter and blur.
// The time per pixel should not grow with the radius or the raster's size
// (boxMean/radii, boxMean/sizes, mean3x3/sizes); the counters show the heap
// each call takes (boxMean: its saved rows and sums, mean3x3: nothing).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/box_mean.h"
#include "support/frames.h"
#include "support/heap_use.h"
#include "support/peer.h"

namespace {

using ravkacap::bench::FRAME_HEIGHT;
using ravkacap::bench::FRAME_WIDTH;

// In place: each iteration works on the previous result, which costs the
// same as the frame itself.
template <typename Filter>
void runInPlace(benchmark::State& state, std::vector<uint8_t> image, int32_t width, int32_t height, Filter filter)
{
    // An empty image has no pixels behind data(), yet width and height would still tell the filter
    // to read them, so the run is reported as an error and ends before the timed loop.
    if (image.empty()) {
        state.SkipWithError("no frame");
        return;
    }
    for (auto _ : state) {
        filter(image.data(), width, height);
        // Nothing reads the filtered pixels, so this barrier makes the compiler treat memory as
        // observed and keep the filter's writes.
        benchmark::ClobberMemory();
    }
    // One extra call after the loop does the heap measurement, which keeps it out of the reported
    // time.
    ravkacap::bench::reportHeapUse(state,
                                   ravkacap::bench::measureHeapUse([&] { filter(image.data(), width, height); }));
    // Items are pixels, so the rate compares directly across raster sizes. iterations() is 64 bits
    // wide and comes first, which keeps the whole product in 64 bits.
    state.SetItemsProcessed(state.iterations() * width * height);
}

void boxMeanOurs(benchmark::State& state, int32_t radius)
{
    // The lambda carries the radius, so runInPlace can call either filter with just pixels, width
    // and height.
    runInPlace(state, ravkacap::bench::fingerprintFrame(), FRAME_WIDTH, FRAME_HEIGHT,
               [radius](uint8_t* pixels, int32_t w, int32_t h) { ravkacap::boxMean(pixels, w, h, radius); });
}

void mean3x3Ours(benchmark::State& state)
{
    runInPlace(state, ravkacap::bench::fingerprintFrame(), FRAME_WIDTH, FRAME_HEIGHT,
               [](uint8_t* pixels, int32_t w, int32_t h) { ravkacap::mean3x3(pixels, w, h); });
}

// The cost per pixel across radii and sizes.
void boxMeanFlat(benchmark::State& state, int32_t radius, int32_t side)
{
    // The raster is built before runInPlace starts its loop, so its cost stays out of the time.
    runInPlace(state, ravkacap::bench::fingerprintRaster(side, side), side, side,
               [radius](uint8_t* pixels, int32_t w, int32_t h) { ravkacap::boxMean(pixels, w, h, radius); });
}

void mean3x3Flat(benchmark::State& state, int32_t side)
{
    runInPlace(state, ravkacap::bench::fingerprintRaster(side, side), side, side,
               [](uint8_t* pixels, int32_t w, int32_t h) { ravkacap::mean3x3(pixels, w, h); });
}

#if RAVKACAP_BENCH_OPENCV
void boxFilterPeer(benchmark::State& state, int32_t radius)
{
    ravkacap::bench::singleThreadedPeer();
    std::vector<uint8_t> image = ravkacap::bench::fingerprintFrame();
    std::vector<uint8_t> out(image.size());
    cv::Mat source = ravkacap::bench::asMat(image, FRAME_WIDTH, FRAME_HEIGHT);
    cv::Mat target = ravkacap::bench::asMat(out, FRAME_WIDTH, FRAME_HEIGHT);
    // A radius counts the pixels on each side of the centre: 4 gives a 9 x 9 window, 20 gives 41 x
    // 41.
    const int side = 2 * radius + 1;
    for (auto _ : state) {
        // Depth -1 keeps the source's depth, anchor (-1, -1) centres the window, true divides the
        // sum by the window's area, and the border mode repeats the edge pixels. The source is not
        // written, so each iteration filters the same frame.
        cv::boxFilter(source, target, -1, cv::Size(side, side), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    state.SetLabel("cv::boxFilter " + std::to_string(side) + " x " + std::to_string(side));
    state.SetItemsProcessed(state.iterations() * FRAME_WIDTH * FRAME_HEIGHT);
}

void blurPeer(benchmark::State& state)
{
    ravkacap::bench::singleThreadedPeer();
    std::vector<uint8_t> image = ravkacap::bench::fingerprintFrame();
    std::vector<uint8_t> out(image.size());
    cv::Mat source = ravkacap::bench::asMat(image, FRAME_WIDTH, FRAME_HEIGHT);
    cv::Mat target = ravkacap::bench::asMat(out, FRAME_WIDTH, FRAME_HEIGHT);
    for (auto _ : state) {
        // cv::blur is the normalized box filter, here with the window of radius 1.
        cv::blur(source, target, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    state.SetLabel("cv::blur 3 x 3");
    state.SetItemsProcessed(state.iterations() * FRAME_WIDTH * FRAME_HEIGHT);
}
#endif

// Initializing this constant runs the lambda, which is what registers the benchmarks. Only radii
// and sides are passed on; the images are built when a benchmark runs.
const bool registered = [] {
    for (const int32_t radius : {4, 20}) {
        const std::string key = "boxMean/r" + std::to_string(radius);
        benchmark::RegisterBenchmark((key + "/ours").c_str(), boxMeanOurs, radius)->Unit(benchmark::kMicrosecond);
#if RAVKACAP_BENCH_OPENCV
        benchmark::RegisterBenchmark((key + "/peer").c_str(), boxFilterPeer, radius)->Unit(benchmark::kMicrosecond);
#endif
    }
    benchmark::RegisterBenchmark("mean3x3/frame/ours", mean3x3Ours)->Unit(benchmark::kMicrosecond);
#if RAVKACAP_BENCH_OPENCV
    benchmark::RegisterBenchmark("mean3x3/frame/peer", blurPeer)->Unit(benchmark::kMicrosecond);
#endif
    for (const int32_t radius : {1, 2, 4, 8, 16, 32, 64}) {
        // The side stays at 256 while the radius grows; the widest window, 2 * 64 + 1 = 129, still
        // fits inside the raster.
        benchmark::RegisterBenchmark(("boxMean/radii/r" + std::to_string(radius) + "/ours").c_str(), boxMeanFlat,
                                     radius, 256)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const int32_t side : {64, 128, 256, 512, 1024}) {
        // Here the radius stays at 4 while the pixel count grows from 4096 to 1048576, so a steady
        // item rate means a steady cost per pixel.
        benchmark::RegisterBenchmark(("boxMean/sizes/" + std::to_string(side) + "/ours").c_str(), boxMeanFlat, 4, side)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("mean3x3/sizes/" + std::to_string(side) + "/ours").c_str(), mean3x3Flat, side)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
