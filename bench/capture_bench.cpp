// The capture path: one frame per call, no allocation. Each benchmark reports
// heap allocations per call made by the library and the simulated core. The
// fraction in BM_SensorCapture is the simulator's call log growing: the bare
// core read of BM_CoreGetImage shows the same, so the library adds none.
// The counting operator new pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "../tests/capture/plain_detector.h"
#include "capture/detector.h"
#include "common/allocation.h"
#include "device/context.h"
#include "mvsensorcore.h"
#include "mvsim.h"
#include "ravkacap.h"

namespace {

std::atomic<long> heapAllocations{0};

}  // namespace

void* operator new(std::size_t size)
{
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size != 0 ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

using ravkacap::SensorContext;

// A context holding a finger-like frame: stripes of period 8.
void prepareStripedContext(SensorContext& context)
{
    context.marker = ravkacap::SENSOR_CONTEXT_MARKER;
    context.width = 256;
    context.height = 360;
    for (auto* buffer : {&context.rawFrame, &context.workFrame, &context.workFrameCopy,
                         &context.backgroundFrame, &context.matchMask}) {
        *buffer = ravkacap::allocateArray<uint8_t>(ravkacap::FRAME_BUFFER_BYTES);
    }
    for (int i = 0; i < 92160; ++i) {
        context.rawFrame[i] = ((i % 256) / 4) % 2 ? 230 : 40;
    }
}

// A detected-mode step that measures the frame and its mask, with detect
// one of detectFinger or the plain steps it must match.
template <typename Detect>
void runDetectorStep(benchmark::State& state, Detect detect)
{
    SensorContext context{};
    prepareStripedContext(context);
    const long before = heapAllocations.load();
    for (auto _ : state) {
        context.detectArmed = 1;
        context.detectHits = 0;
        benchmark::DoNotOptimize(detect(context, context.rawFrame.get(), 256, 360, 7000, 6500, 0, 2, 0));
    }
    state.counters["allocations/call"] =
        benchmark::Counter(static_cast<double>(heapAllocations.load() - before) /
                           static_cast<double>(state.iterations()));
    state.SetBytesProcessed(state.iterations() * 92160);
}

void BM_DetectFinger(benchmark::State& state)
{
    runDetectorStep(state, [](auto&&... arguments) { return ravkacap::detectFinger(arguments...); });
}
BENCHMARK(BM_DetectFinger);

// The same step as separate plain passes: the reference the fused one replaces.
void BM_DetectFingerPlain(benchmark::State& state)
{
    runDetectorStep(state, [](auto&&... arguments) {
        return ravkacap::testing::plainDetectFinger(arguments...);
    });
}
BENCHMARK(BM_DetectFingerPlain);

// sensorCapture end to end on the simulator's test pattern.
void BM_SensorCapture(benchmark::State& state)
{
    mvsimReset();
    mvsimSetTestPattern(0);
    DeviceEntry entry{};
    sensorEnumDevices(&entry, 1);
    void* handle = sensorOpen(&entry);
    sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, static_cast<int>(state.range(0)));
    std::vector<unsigned char> image(SENSOR_IMAGE_BYTES);
    const long before = heapAllocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES));
    }
    state.counters["allocations/call"] =
        benchmark::Counter(static_cast<double>(heapAllocations.load() - before) /
                           static_cast<double>(state.iterations()));
    sensorClose(handle);
}
BENCHMARK(BM_SensorCapture)->Arg(SENSOR_CAPTURE_RAW)->Arg(SENSOR_CAPTURE_DETECTED)->ArgName("mode");

// The core read alone, on the core handle behind a context: the simulator's
// own share of the allocations above.
void BM_CoreGetImage(benchmark::State& state)
{
    mvsimReset();
    mvsimSetTestPattern(0);
    DeviceEntry entry{};
    sensorEnumDevices(&entry, 1);
    void* handle = sensorOpen(&entry);
    void* core = static_cast<SensorContext*>(handle)->coreHandle;
    std::vector<unsigned char> raw(ravkacap::FRAME_BUFFER_BYTES);
    const long before = heapAllocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(MVFPI_GetImage(core, raw.data(), ravkacap::FRAME_BUFFER_BYTES));
    }
    state.counters["allocations/call"] =
        benchmark::Counter(static_cast<double>(heapAllocations.load() - before) /
                           static_cast<double>(state.iterations()));
    sensorClose(handle);
}
BENCHMARK(BM_CoreGetImage);

}  // namespace
