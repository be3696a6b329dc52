// Contrast enhancement of a full 256 x 360 frame: a resting finger from the
// simulated sensor, which takes the block analysis and the local mapping;
// uniform frames of level 100, only flattened, and of level 255, flattened
// after the block analysis finds every block plain. The counters show the
// heap each call takes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/contrast.h"
#include "mvsim.h"
#include "ravkacap.h"
#include "support/heap_use.h"

namespace {

constexpr int32_t WIDTH = 256;
constexpr int32_t HEIGHT = 360;

// The first frame of a resting finger, captured raw through the library.
std::vector<uint8_t> restingFinger()
{
    mvsimReset();
    std::vector<uint8_t> frame(SENSOR_IMAGE_BYTES);
    DeviceEntry entry;
    if (sensorEnumDevices(&entry, 1) < 1) {
        return {};
    }
    void* handle = sensorOpen(&entry);
    if (handle == nullptr) {
        return {};
    }
    sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW);
    bool held = false;
    for (int i = 0; i < 100 && !held; ++i) {
        MvsimFrameTruth truth{};
        held = sensorCapture(handle, frame.data(), SENSOR_IMAGE_BYTES) == SENSOR_IMAGE_BYTES &&
               mvsimLastFrameTruth(0, &truth) == 0 && truth.phase == MVSIM_PHASE_HELD;
    }
    sensorClose(handle);
    mvsimReset();
    return held ? frame : std::vector<uint8_t>{};
}

// The call works in place: each iteration restores the frame first (a copy
// of 92160 bytes, small beside the enhancement).
void enhance(benchmark::State& state, const std::vector<uint8_t>& source)
{
    if (source.size() != static_cast<std::size_t>(WIDTH) * HEIGHT) {
        state.SkipWithError("no frame");
        return;
    }
    std::vector<uint8_t> image(source.size());
    for (auto _ : state) {
        image = source;
        ravkacap::enhanceContrast(image.data(), WIDTH, HEIGHT);
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    image = source;
    ravkacap::bench::reportHeapUse(
        state, ravkacap::bench::measureHeapUse([&] { ravkacap::enhanceContrast(image.data(), WIDTH, HEIGHT); }));
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

void enhanceFingerprint(benchmark::State& state)
{
    enhance(state, restingFinger());
}
BENCHMARK(enhanceFingerprint)->Unit(benchmark::kMillisecond);

void enhanceUniform(benchmark::State& state)
{
    const auto level = static_cast<uint8_t>(state.range(0));
    enhance(state, std::vector<uint8_t>(static_cast<std::size_t>(WIDTH) * HEIGHT, level));
}
BENCHMARK(enhanceUniform)->Arg(100)->Arg(255)->Unit(benchmark::kMicrosecond);

}  // namespace
