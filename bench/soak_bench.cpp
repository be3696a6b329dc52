// Soak: a long run of detected captures from the simulator, watching the
// process's resident memory. Nothing on the capture path allocates and the
// simulator keeps only the last MVSIM_CALL_LOG_CAPACITY calls, so the
// resident size must level off once the first fingers are grown.
//
//   soak_bench [--captures=N] [benchmark flags]
//
// N defaults to one million (50,000 placements of the default 20 frames).
// Resident memory (VmRSS of /proc/self/status) is sampled before the first
// capture and after every 100,000, or every tenth of N when N is smaller;
// each sample is printed and reported as a counter. Not run by
// scripts/bench: it takes tens of minutes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mvsim.h"
#include "ravkacap.h"

namespace {

long captureCount = 1000000;

// Resident set size in KiB, or -1 when /proc says nothing.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

void soakDetectedCaptures(benchmark::State& state)
{
    mvsimReset();
    MvsimScenario scenario;
    mvsimDefaultScenario(&scenario);
    scenario.placements = 0;  // endless
    mvsimSetScenario(0, &scenario);
    DeviceEntry entry{};
    if (sensorEnumDevices(&entry, 1) != 1) {
        state.SkipWithError("no simulated sensor");
        return;
    }
    void* handle = sensorOpen(&entry);
    if (handle == nullptr) {
        state.SkipWithError("the sensor does not open");
        return;
    }
    const long interval = captureCount >= 1000000 ? 100000 : std::max(1L, captureCount / 10);
    std::vector<unsigned char> image(SENSOR_IMAGE_BYTES);
    long images = 0;
    long failures = 0;
    int largestCallLog = 0;
    for (auto _ : state) {
        state.counters["RSS_KiB@0"] = static_cast<double>(residentKiB());
        std::printf("soak: %9ld captures  VmRSS %7ld KiB\n", 0L, residentKiB());
        for (long i = 1; i <= captureCount; ++i) {
            const int result = sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES);
            if (result == SENSOR_IMAGE_BYTES) {
                ++images;
            } else if (result != 0) {
                ++failures;
            }
            if (i % interval == 0 || i == captureCount) {
                const long rss = residentKiB();
                largestCallLog = std::max(largestCallLog, mvsimCallCount());
                state.counters["RSS_KiB@" + std::to_string(i)] = static_cast<double>(rss);
                std::printf("soak: %9ld captures  VmRSS %7ld KiB  images %ld  call log %d\n", i, rss, images,
                            mvsimCallCount());
                std::fflush(stdout);
            }
        }
    }
    sensorClose(handle);
    state.counters["captures"] = static_cast<double>(captureCount);
    state.counters["images"] = static_cast<double>(images);
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["largest_call_log"] = largestCallLog;
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(captureCount), benchmark::Counter::kIsRate);
    if (failures != 0) {
        state.SkipWithError("captures failed");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Our own flag first; the rest go to Google Benchmark.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--captures=", 11) == 0) {
            char* end = nullptr;
            const long value = std::strtol(argv[i] + 11, &end, 10);
            if (end == argv[i] + 11 || *end != '\0' || value < 1) {
                std::fprintf(stderr, "soak_bench: --captures takes a positive count\n");
                return 2;
            }
            captureCount = value;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::RegisterBenchmark("soak/detected_captures/ours", soakDetectedCaptures)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
