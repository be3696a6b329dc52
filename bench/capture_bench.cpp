// sensorCapture's own cost, beside a memcpy of one image.
//
// What is measured: the library's share of a capture, without the core's.
// The simulator renders its fingers while it is read, which costs far more
// than the library and varies with the frame, so subtracting a separately
// timed core read would leave mostly noise. Instead this program defines
// MVFPI_GetImage itself, which the library's static layers bind to ahead of
// the simulator's: while a frame ring is active, a read copies the next
// pre-rendered raw buffer (307200 bytes, read from the simulator's default
// finger placements before timing) into the library's raw buffer and times
// that copy. Each capture is timed by hand and the copy's time taken off
// (UseManualTime; the report reads that time): what is left is the
// library's work on real frames, with the raw buffer hot in cache and the
// context's other buffers as the core's copy of 307200 bytes from a cold
// ring left them (partly evicted), as after a real core read. Two clock
// reads fall inside what is left, some tens of nanoseconds, so the figures
// err on the slow side. Pausing the benchmark clock instead would cost
// several hundred nanoseconds per call. Outside a ring the calls go on to
// the simulator.
//
// sensorCapture/detected runs the detector over the placements in order
// (empty sensor, finger arriving, held, lifting), so the mix of early
// rejections, full measures and detections is that of a real poll loop;
// sensorCapture/raw hands every frame out. The peer of both is a memcpy of
// the 92160 bytes that a successful capture must copy out anyway.
//
// Each capture benchmark also counts the heap allocations per call (none
// expected: the core stub allocates nothing either). The counting operator
// new pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

using Clock = std::chrono::steady_clock;

// Pre-rendered raw buffers handed out in turn by MVFPI_GetImage below.
struct FrameRing {
    std::vector<std::vector<unsigned char>> frames;
    std::size_t next = 0;
    // How long the last read took.
    Clock::duration coreTime{};
};

FrameRing* activeRing = nullptr;

using GetImage = int (*)(void*, unsigned char*, int);

GetImage simulatorGetImage()
{
    static const GetImage next = reinterpret_cast<GetImage>(dlsym(RTLD_NEXT, "MVFPI_GetImage"));
    return next;
}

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

extern "C" int MVFPI_GetImage(void* device, unsigned char* frame, int capacity)
{
    FrameRing* ring = activeRing;
    if (ring == nullptr) {
        const GetImage next = simulatorGetImage();
        return next != nullptr ? next(device, frame, capacity) : -1;
    }
    const std::vector<unsigned char>& raw = ring->frames[ring->next];
    ring->next = (ring->next + 1) % ring->frames.size();
    if (frame == nullptr || capacity < static_cast<int>(raw.size())) {
        return MVSIM_ERR_CAPACITY;
    }
    const Clock::time_point start = Clock::now();
    std::memcpy(frame, raw.data(), raw.size());
    ring->coreTime = Clock::now() - start;
    return 0;
}

namespace {

using ravkacap::SensorContext;

constexpr int IMAGE_BYTES = SENSOR_IMAGE_BYTES;
// Placements of the simulator's default scenario in the ring: 20 frames each.
constexpr int RING_PLACEMENTS = 3;

// The raw buffers of the first placements of the simulator's default
// sensor, read once per program through the simulator itself.
const std::vector<std::vector<unsigned char>>& simulatedFrames()
{
    static const std::vector<std::vector<unsigned char>> frames = [] {
        std::vector<std::vector<unsigned char>> read;
        mvsimReset();
        MvsimScenario scenario;
        mvsimDefaultScenario(&scenario);
        DeviceEntry entry{};
        if (sensorEnumDevices(&entry, 1) != 1) {
            return read;
        }
        void* handle = sensorOpen(&entry);
        if (handle == nullptr) {
            return read;
        }
        void* core = static_cast<SensorContext*>(handle)->coreHandle;
        const int count = RING_PLACEMENTS * (scenario.emptyFrames + scenario.arrivingFrames + scenario.heldFrames +
                                             scenario.liftingFrames);
        for (int f = 0; f < count; ++f) {
            read.emplace_back(static_cast<std::size_t>(ravkacap::FRAME_BUFFER_BYTES));
            if (MVFPI_GetImage(core, read.back().data(), ravkacap::FRAME_BUFFER_BYTES) != 0) {
                read.clear();
                break;
            }
        }
        sensorClose(handle);
        return read;
    }();
    return frames;
}

// sensorCapture in one capture mode on a context whose core reads come from
// the ring of simulated frames.
void sensorCaptureOurs(benchmark::State& state, int mode)
{
    FrameRing ring;
    ring.frames = simulatedFrames();
    if (ring.frames.empty()) {
        state.SkipWithError("the simulator gave no frames");
        return;
    }
    mvsimReset();
    DeviceEntry entry{};
    sensorEnumDevices(&entry, 1);
    void* handle = sensorOpen(&entry);
    if (handle == nullptr) {
        state.SkipWithError("no sensor");
        return;
    }
    sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, mode);
    std::vector<unsigned char> image(IMAGE_BYTES);
    activeRing = &ring;
    long handedOut = 0;
    const long before = heapAllocations.load();
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const int result = sensorCapture(handle, image.data(), IMAGE_BYTES);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
        const Clock::duration library = Clock::now() - start - ring.coreTime;
        state.SetIterationTime(std::chrono::duration<double>(library).count());
        handedOut += result == IMAGE_BYTES;
    }
    const long allocations = heapAllocations.load() - before;
    activeRing = nullptr;
    sensorClose(handle);
    const auto perCall = [&state](long count) {
        return benchmark::Counter(static_cast<double>(count) / static_cast<double>(state.iterations()));
    };
    state.counters["allocations/call"] = perCall(allocations);
    state.counters["images/call"] = perCall(handedOut);
}

void memcpyPeer(benchmark::State& state)
{
    std::vector<unsigned char> source(simulatedFrames().empty() ? std::vector<unsigned char>(IMAGE_BYTES, 128)
                                                                : simulatedFrames().front());
    std::vector<unsigned char> target(IMAGE_BYTES);
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.data());
        std::memcpy(target.data(), source.data(), IMAGE_BYTES);
        benchmark::ClobberMemory();
    }
    state.SetLabel("memcpy 92160 B");
}

// A context holding a finger-like frame: stripes of period 8.
void prepareStripedContext(SensorContext& context)
{
    context.marker = ravkacap::SENSOR_CONTEXT_MARKER;
    context.width = 256;
    context.height = 360;
    for (auto* buffer : {&context.rawFrame, &context.workFrame, &context.workFrameCopy, &context.backgroundFrame,
                         &context.matchMask}) {
        *buffer = ravkacap::allocateArray<uint8_t>(ravkacap::FRAME_BUFFER_BYTES);
    }
    for (int i = 0; i < 92160; ++i) {
        context.rawFrame[i] = ((i % 256) / 4) % 2 ? 230 : 40;
    }
}

// One detector step that measures the frame and its mask, with detect one
// of detectFinger or the plain steps it must match.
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
    state.counters["allocations/call"] = benchmark::Counter(static_cast<double>(heapAllocations.load() - before) /
                                                            static_cast<double>(state.iterations()));
    state.SetBytesProcessed(state.iterations() * 92160);
}

void detectFingerOurs(benchmark::State& state)
{
    runDetectorStep(state, [](auto&&... arguments) { return ravkacap::detectFinger(arguments...); });
}

// The same step as separate plain passes: the reference the fused one replaces.
void detectFingerPlain(benchmark::State& state)
{
    runDetectorStep(state, [](auto&&... arguments) { return ravkacap::testing::plainDetectFinger(arguments...); });
}

const bool registered = [] {
    benchmark::RegisterBenchmark("sensorCapture/detected/ours", sensorCaptureOurs, SENSOR_CAPTURE_DETECTED)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sensorCapture/detected/peer", memcpyPeer)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sensorCapture/raw/ours", sensorCaptureOurs, SENSOR_CAPTURE_RAW)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sensorCapture/raw/peer", memcpyPeer)->Unit(benchmark::kMicrosecond);
    // No peer: the fused step beside the plain passes it replaces.
    benchmark::RegisterBenchmark("detectFinger/striped/ours", detectFingerOurs)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("detectFinger/striped/plain", detectFingerPlain)->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
