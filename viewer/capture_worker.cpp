#include "capture_worker.h"

#include <cstdio>

#include "ravkacap.h"

namespace ravkacap::viewer {

namespace {

// Frames the window has not taken yet are kept up to this many; a stalled
// window loses old frames, never the thread's pace.
constexpr std::size_t MAX_PENDING_ROWS = 2000;
constexpr std::size_t MAX_PENDING_IMAGES = 32;
constexpr auto RETRY_PERIOD = std::chrono::milliseconds(500);
constexpr auto STATUS_PERIOD = std::chrono::seconds(1);
constexpr auto PAUSE_POLL = std::chrono::milliseconds(20);

}  // namespace

CaptureWorker::CaptureWorker(int device, int frameLimit)
    : device_(device), frameLimit_(frameLimit), thread_([this] { run(); })
{
}

CaptureWorker::~CaptureWorker()
{
    stop_ = true;
    thread_.join();
}

void CaptureWorker::take(WorkerNews& news)
{
    WorkerNews fresh;
    {
        std::lock_guard lock(mutex_);
        std::swap(fresh, pending_);
        pending_.status = fresh.status;
        pending_.problem = fresh.problem;
        pending_.finished = fresh.finished;
    }
    news = std::move(fresh);
}

bool CaptureWorker::openSensor(void*& handle)
{
    std::vector<DeviceEntry> entries(128);
    const int count = sensorEnumDevices(entries.data(), static_cast<int>(entries.size()));
    std::string problem;
    if (count <= device_) {
        problem = count < 0 ? "cannot list the sensors" : "sensor " + std::to_string(device_) + " is not attached";
    } else if ((handle = sensorOpen(&entries[static_cast<std::size_t>(device_)])) == nullptr) {
        problem = "cannot open sensor " + std::to_string(device_);
    } else if (sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW) != SENSOR_OK) {
        problem = "cannot select raw capture";
        sensorClose(handle);
        handle = nullptr;
    }
    std::lock_guard lock(mutex_);
    pending_.problem = problem;
    return problem.empty();
}

std::string CaptureWorker::readStatus(void* handle) const
{
    const int status = sensorStatus(handle);
    std::string text = "sensor " + std::to_string(device_) + ": ";
    if (status == SENSOR_OK) {
        text += "ready";
    } else if (status == SENSOR_ERR_NOT_READY) {
        text += "not ready";
    } else {
        text += "status " + std::to_string(status);
    }
    const struct {
        const char* name;
        int number;
    } parameters[] = {{"width", SENSOR_PARAM_WIDTH},
                      {"height", SENSOR_PARAM_HEIGHT},
                      {"resolution", SENSOR_PARAM_RESOLUTION},
                      {"capture mode", SENSOR_PARAM_CAPTURE_MODE}};
    for (const auto& parameter : parameters) {
        text += std::string("\n") + parameter.name + " " + std::to_string(sensorGetParameter(handle, parameter.number));
    }
    char serial[72] = {};
    int size = static_cast<int>(sizeof serial);
    if (sensorGetParameterEx(handle, SENSOR_PARAM_SERIAL_NUMBER, serial, &size) == SENSOR_OK) {
        std::string shown;
        for (int i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(serial[i]);
            if (byte >= 0x20 && byte < 0x7f) {
                shown += static_cast<char>(byte);
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                shown += escaped;
            }
        }
        text += "\nserial " + shown;
    }
    return text;
}

void CaptureWorker::run()
{
    tool::DetectorTrace detector;
    if (!detector.ready()) {
        std::lock_guard lock(mutex_);
        pending_.problem = "out of memory";
        return;
    }
    void* handle = nullptr;
    Frame frame(SENSOR_IMAGE_BYTES);
    int frames = 0;
    auto nextStatus = std::chrono::steady_clock::now();
    while (!stop_) {
        if (handle == nullptr && !openSensor(handle)) {
            std::this_thread::sleep_for(RETRY_PERIOD);
            continue;
        }
        if (paused_) {
            std::this_thread::sleep_for(PAUSE_POLL);
            continue;
        }
        if (std::chrono::steady_clock::now() >= nextStatus) {
            const std::string status = readStatus(handle);
            std::lock_guard lock(mutex_);
            pending_.status = status;
            nextStatus = std::chrono::steady_clock::now() + STATUS_PERIOD;
        }
        const int result = sensorCapture(handle, frame.data(), SENSOR_IMAGE_BYTES);
        if (result != SENSOR_IMAGE_BYTES) {
            // A sensor that stops answering is closed and opened again.
            sensorClose(handle);
            handle = nullptr;
            std::lock_guard lock(mutex_);
            pending_.problem = "capture failed (" + std::to_string(result) + "); opening the sensor again";
            continue;
        }
        // Raw mode delivers only the first exposure, so the detector's
        // second one is the frame again: the decision does not read it.
        tool::TraceRow row = detector.step(frame.data(), frame.data());
        ++frames;
        std::lock_guard lock(mutex_);
        if (row.image == 1) {
            pending_.images.push_back({frame, std::chrono::system_clock::now(), row.frame});
            if (pending_.images.size() > MAX_PENDING_IMAGES) {
                pending_.images.pop_front();
            }
        }
        pending_.rows.push_back(row);
        if (pending_.rows.size() > MAX_PENDING_ROWS) {
            pending_.rows.pop_front();
        }
        pending_.latest = frame;
        pending_.hasFrame = true;
        pending_.problem.clear();
        if (frameLimit_ > 0 && frames >= frameLimit_) {
            pending_.finished = true;
            break;
        }
    }
    if (handle != nullptr) {
        sensorClose(handle);
    }
}

}  // namespace ravkacap::viewer
