// The viewer's capture loop, on a thread of its own: it reads every frame
// in raw mode through the public interface, runs the library's detector
// over it as detected mode would, and leaves the results for the window to
// take. The window never waits on the sensor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detector_trace.h"

namespace ravkacap::viewer {

using Frame = std::vector<uint8_t>;  // 256 x 360 grey

// An image detected mode would have handed out, with when it came.
struct HandedOutImage {
    Frame pixels;
    std::chrono::system_clock::time_point time;
    int frame = 0;
};

// What the worker has for the window since it last looked.
struct WorkerNews {
    std::deque<tool::TraceRow> rows;  // every frame's measures, oldest first
    std::deque<HandedOutImage> images;
    bool hasFrame = false;
    Frame latest;           // the newest frame, when hasFrame
    std::string status;     // the sensor's status and parameters
    std::string problem;    // empty while the sensor answers
    bool finished = false;  // the frame limit was reached
};

class CaptureWorker {
public:
    // device: index in sensorEnumDevices; frameLimit 0 for endless.
    CaptureWorker(int device, int frameLimit);
    ~CaptureWorker();  // stops the loop and closes the handle
    CaptureWorker(const CaptureWorker&) = delete;
    CaptureWorker& operator=(const CaptureWorker&) = delete;

    void setPaused(bool paused) { paused_ = paused; }
    // Moves everything new into news; holds the lock only to swap.
    void take(WorkerNews& news);

private:
    void run();
    bool openSensor(void*& handle);
    std::string readStatus(void* handle) const;

    const int device_;
    const int frameLimit_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::mutex mutex_;
    WorkerNews pending_;
    std::thread thread_;
};

}  // namespace ravkacap::viewer
