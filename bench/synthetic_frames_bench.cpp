// What the simulated sensor costs per raw frame, through the core's own
// MVFPI_GetImage: every placement a new finger or a recent one (the
// default, where a new finger's master print is grown now and then), and a
// pool of fingers that the cache keeps once each has been seen. Figures are
// per frame, the growing of prints included.
#include <benchmark/benchmark.h>

#include <vector>

#include "mvsim.h"

namespace {

void* openSimulated(int pool)
{
    mvsimReset();
    mvsimClearDevices();
    mvsimAddDevice(MVSIM_DEFAULT_PRODUCT_CODE, nullptr, 2);
    MvsimScenario scenario;
    mvsimDefaultScenario(&scenario);
    scenario.seed = 7;
    mvsimSetScenario(0, &scenario);
    mvsimSetFingerPool(0, pool);
    DeviceEntry entries[4];
    if (MVFPI_EnumDevice(MVSIM_VENDOR_ID, 0, entries, 4, 0) < 1) {
        return nullptr;
    }
    return MVFPI_Open(&entries[0], 1, 1);
}

void syntheticFrames(benchmark::State& state)
{
    const int pool = static_cast<int>(state.range(0));
    void* device = openSimulated(pool);
    if (device == nullptr) {
        state.SkipWithError("no simulated device");
        return;
    }
    std::vector<unsigned char> frame(MVFPI_FRAME_BYTES);
    // A pool's fingers are seen once before timing, as in a long session.
    for (int i = 0; pool > 0 && i < pool * 200; ++i) {
        MVFPI_GetImage(device, frame.data(), MVFPI_FRAME_BYTES);
    }
    for (auto _ : state) {
        MVFPI_GetImage(device, frame.data(), MVFPI_FRAME_BYTES);
        benchmark::DoNotOptimize(frame.data());
    }
    MVFPI_Close(device);
}

}  // namespace

// Endless placements take a new finger in three of five: about one master
// print every 33 frames with the default phases.
BENCHMARK(syntheticFrames)->Name("syntheticFrame/newFingers")->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK(syntheticFrames)->Name("syntheticFrame/pool10")->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(2.0);
