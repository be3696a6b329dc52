// The viewer's capture loop, on a thread of its own: it reads every frame
// in raw mode through the public interface, runs the library's detector
// over it as detected mode would, and leaves the results for the window to
// take. The window never waits on the sensor. On request it also records
// the frames into a folder that 'ravkacap trace' reads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// Why the sensor gives no frames, for the window and for the snapshot's
// exit status.
enum class Problem { None, NoSensor, NotReady, Device, Memory };

// What the worker has for the window since it last looked.
struct WorkerNews {
    std::deque<tool::TraceRow> rows;  // every frame's measures, oldest first
    std::deque<HandedOutImage> images;
    bool hasFrame = false;
    Frame latest;         // the newest frame, when hasFrame
    double rate = 0;      // frames a second over the last ones
    std::string status;   // the sensor's status and parameters
    std::string problem;  // in words; empty while the sensor answers
    Problem problemKind = Problem::None;
    bool finished = false;  // the frame limit was reached
    // The recording: its folder while one runs or after it ended, the
    // frames written, and why it stopped early.
    std::string recordFolder;
    int recorded = 0;
    bool recording = false;
    std::string recordProblem;
};

class CaptureWorker {
public:
    // device: index in sensorEnumDevices; frameLimit 0 for endless.
    CaptureWorker(int device, int frameLimit);
    ~CaptureWorker();  // finishes
    // Ends a recording, stops the loop and closes the handle; take() still
    // gives the last news.
    void finish();
    CaptureWorker(const CaptureWorker&) = delete;
    CaptureWorker& operator=(const CaptureWorker&) = delete;

    void setPaused(bool paused) { paused_ = paused; }
    // Records the frames from the next one on into folder, which must not
    // exist yet, as frame-000001.pgm, … and, on the simulator, truth.csv.
    void startRecording(const std::string& folder);
    void stopRecording();
    // Moves everything new into news; holds the lock only to swap.
    void take(WorkerNews& news);

private:
    struct Recording;
    void run();
    bool openSensor(void*& handle, bool wasOpen);
    std::string readStatus(void* handle) const;
    void setProblem(Problem kind, const std::string& text);
    // Sleeps for period, or less when the worker is told to stop.
    void pause(std::chrono::milliseconds period);
    void record(Recording& recording, const Frame& frame);
    void endRecording(Recording& recording);

    const int device_;
    const int frameLimit_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    WorkerNews pending_;
    std::string recordRequest_;  // a folder to start recording into
    bool stopRequest_ = false;   // end the recording that runs
    std::thread thread_;
};

}  // namespace ravkacap::viewer
