// Distinct handles are independent: threads that open, capture with and
// close their own handles at once must not share anything unguarded. Built
// against the shipped library; the thread sanitiser build runs it too.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "mvsim.h"
#include "ravkacap.h"

namespace {

// One test sets up four simulated sensors with different seeds and enumerates them once on the
// main thread. It then gives each sensor a thread that repeats open, capture in both modes and
// close. The threads share only two atomic counters and the entry array, and the totals are
// checked after the joins.
constexpr int SENSORS = 4;
constexpr int ROUNDS = 3;
// Both modes together make 4 * 3 * 2 * 16 = 384 captures, 192 of them raw.
constexpr int CAPTURES_PER_MODE = 16;

TEST(DistinctHandles, ThreadsOpenCaptureAndCloseAtOnce)
{
    mvsimReset();
    mvsimClearDevices();
    MvsimScenario scenario;
    mvsimDefaultScenario(&scenario);
    scenario.emptyFrames = 3;
    scenario.arrivingFrames = 3;
    scenario.heldFrames = 4;
    scenario.liftingFrames = 3;
    for (int i = 0; i < SENSORS; ++i) {
        const int device = mvsimAddDevice(0x0301, nullptr, 0);
        ASSERT_EQ(device, i);
        scenario.seed = 100u + static_cast<uint64_t>(i);
        ASSERT_EQ(mvsimSetScenario(device, &scenario), 0);
    }
    std::array<DeviceEntry, SENSORS> entries{};
    ASSERT_EQ(sensorEnumDevices(entries.data(), SENSORS), SENSORS);

    std::atomic<int> failures{0};
    std::atomic<int> images{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < SENSORS; ++i) {
        // The index is copied because the loop changes it while threads run; the locals taken by
        // reference outlive the threads, which are joined below.
        threads.emplace_back([&, i] {
            std::vector<unsigned char> image(SENSOR_IMAGE_BYTES);
            for (int round = 0; round < ROUNDS; ++round) {
                void* handle = sensorOpen(&entries[static_cast<std::size_t>(i)]);
                if (handle == nullptr) {
                    // Without a handle there is nothing to capture with or close, so the round
                    // counts as one failure.
                    ++failures;
                    continue;
                }
                for (const int mode : {SENSOR_CAPTURE_DETECTED, SENSOR_CAPTURE_RAW}) {
                    if (sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, mode) != 0) {
                        ++failures;
                    }
                    for (int n = 0; n < CAPTURES_PER_MODE; ++n) {
                        const int result = sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES);
                        // A full byte count is an image and 0 a capture without one, which is no
                        // failure; any other result is.
                        if (result == SENSOR_IMAGE_BYTES) {
                            ++images;
                        } else if (result != 0) {
                            ++failures;
                        }
                    }
                }
                if (sensorClose(handle) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Every raw capture gives an image, and detected mode some more.
    EXPECT_GT(images.load(), SENSORS * ROUNDS * CAPTURES_PER_MODE);
    EXPECT_EQ(mvsimOpenHandleCount(), 0);
    mvsimReset();
}

}  // namespace
