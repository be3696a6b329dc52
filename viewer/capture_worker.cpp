/*
 * Runs one thread that keeps a sensor open, captures raw frames, passes each to a detector and, on
 * request, records them as numbered image files. Other threads reach it through state under
 * mutex_: startRecording and stopRecording leave requests that the loop picks up on its next turn,
 * and take carries off what has gathered in pending_. A failed capture closes the sensor and the
 * loop opens it again, so losing a sensor does not end the thread. The handle and the Recording
 * are locals of run and need no lock.
 */
#include "capture_worker.h"

#include <cstdio>
#include <filesystem>

#include "image_files.h"
#include "output_file.h"
#include "ravkacap.h"
#include "simulator_truth.h"

namespace ravkacap::viewer {

namespace {

// Frames the window has not taken yet are kept up to this many; a stalled
// window loses old frames, never the thread's pace.
constexpr std::size_t MAX_PENDING_ROWS = 2000;
// Much lower than the limit for rows, since each of these holds a whole frame.
constexpr std::size_t MAX_PENDING_IMAGES = 32;
// A sensor that fails is tried again after this long, so that a sensor
// that is not ready costs a few calls a second, not a core.
constexpr auto RETRY_PERIOD = std::chrono::milliseconds(500);
// A status takes several calls to the sensor, so it is not read for every frame.
constexpr auto STATUS_PERIOD = std::chrono::seconds(1);
constexpr auto PAUSE_POLL = std::chrono::milliseconds(20);
// truth.csv is written again after this many frames, so that a viewer
// that is killed leaves a recording whose truth lags by no more.
constexpr int TRUTH_EVERY = 50;
// The frame rate is taken over the last this many frames.
constexpr std::size_t RATE_FRAMES = 30;

}  // namespace

// The recording in progress, used by the worker thread alone; what the window may know of it is
// copied to pending_. The truth text is kept whole because truth.csv is rewritten from its start
// each time.
struct CaptureWorker::Recording {
    bool hasTruth() const { return simulator.available(); }

    std::string folder;  // empty while none runs
    int frames = 0;
    std::string truth;
    const tool::SimulatorTruth simulator;
};

// run can start before the constructor returns, so the members it uses must be declared ahead of
// thread_ in the class.
CaptureWorker::CaptureWorker(int device, int frameLimit)
    : device_(device), frameLimit_(frameLimit), thread_([this] { run(); })
{
}

CaptureWorker::~CaptureWorker()
{
    finish();
}

void CaptureWorker::finish()
{
    // Makes a second call harmless, such as the destructor's after an explicit finish().
    if (!thread_.joinable()) {
        return;
    }
    {
        // Set under the mutex so that it cannot fall between the check and the wait in pause(),
        // which would then sleep out its period. The lock is released before the join, since the
        // thread needs it to end.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CaptureWorker::startRecording(const std::string& folder)
{
    std::lock_guard lock(mutex_);
    recordRequest_ = folder;
    // Withdraws a stop not yet picked up; run ends the recording in progress itself when a new
    // folder arrives. An empty folder name counts as no request.
    stopRequest_ = false;
}

void CaptureWorker::stopRecording()
{
    std::lock_guard lock(mutex_);
    // Drops a start that the loop has not picked up yet, so that it cannot begin after the stop.
    recordRequest_.clear();
    stopRequest_ = true;
}

void CaptureWorker::take(WorkerNews& news)
{
    // The swap keeps the lock short, however much has gathered. Lasting state is copied back, so
    // that the next call still reports it when nothing has changed; the rest, such as rows, images
    // and recordProblem, is handed over once.
    WorkerNews fresh;
    {
        std::lock_guard lock(mutex_);
        std::swap(fresh, pending_);
        pending_.status = fresh.status;
        pending_.problem = fresh.problem;
        pending_.problemKind = fresh.problemKind;
        pending_.rate = fresh.rate;
        pending_.finished = fresh.finished;
        pending_.recordFolder = fresh.recordFolder;
        pending_.recorded = fresh.recorded;
        pending_.recording = fresh.recording;
    }
    news = std::move(fresh);
}

void CaptureWorker::setProblem(Problem kind, const std::string& text)
{
    std::lock_guard lock(mutex_);
    pending_.problemKind = kind;
    pending_.problem = text;
}

void CaptureWorker::pause(std::chrono::milliseconds period)
{
    std::unique_lock lock(mutex_);
    // Only finish() cuts the wait short. A recording request does not wake the thread and may wait
    // out the period, up to half a second while the sensor is being retried.
    wake_.wait_for(lock, period, [this] { return stop_.load(); });
}

// Called with a null handle, and leaves it null on every failure, which is how run knows to try
// again. wasOpen changes only the wording of the problem.
bool CaptureWorker::openSensor(void*& handle, bool wasOpen)
{
    std::vector<DeviceEntry> entries(128);
    const int count = sensorEnumDevices(entries.data(), static_cast<int>(entries.size()));
    const std::string sensor = "sensor " + std::to_string(device_);
    // device_ is an index, so count must be greater: device_ 1 needs at least two sensors.
    if (count < 0) {
        setProblem(Problem::Device, "cannot list the sensors");
    } else if (count <= device_) {
        setProblem(Problem::NoSensor, wasOpen      ? sensor + " was removed"
                                      : count == 0 ? "no sensor is attached"
                                                   : sensor + " is not attached (" + std::to_string(count) + " sensor" +
                                                         (count == 1 ? "" : "s") + ")");
    } else if ((handle = sensorOpen(&entries[static_cast<std::size_t>(device_)])) == nullptr) {
        setProblem(Problem::Device, "cannot open " + sensor);
    } else if (sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW) != SENSOR_OK) {
        setProblem(Problem::Device, sensor + " does not take raw capture");
        // Closed here because the next attempt overwrites the handle, and this one would stay
        // open.
        sensorClose(handle);
        handle = nullptr;
    } else {
        return true;
    }
    return false;
}

// Builds six lines in fixed order: the state, the four parameters as listed below, and the serial
// number, "-" when it cannot be read.
std::string CaptureWorker::readStatus(void* handle) const
{
    const int status = sensorStatus(handle);
    std::string text = status == SENSOR_OK              ? "ready"
                       : status == SENSOR_ERR_NOT_READY ? "not ready"
                                                        : "status " + std::to_string(status);
    const int parameters[] = {SENSOR_PARAM_WIDTH, SENSOR_PARAM_HEIGHT, SENSOR_PARAM_RESOLUTION,
                              SENSOR_PARAM_CAPTURE_MODE};
    for (const int parameter : parameters) {
        // Two appends: GCC 12 at -O3 sees a false overlap in "\n" + string.
        text += '\n';
        text += std::to_string(sensorGetParameter(handle, parameter));
    }
    char serial[72] = {};
    int size = static_cast<int>(sizeof serial);
    std::string shown = "-";
    if (sensorGetParameterEx(handle, SENSOR_PARAM_SERIAL_NUMBER, serial, &size) == SENSOR_OK) {
        shown.clear();
        for (int i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(serial[i]);
            // Escaping also keeps the line count: a newline in the serial number becomes \x0a
            // instead of starting a seventh line.
            if (byte >= 0x20 && byte < 0x7f) {
                shown += static_cast<char>(byte);
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                shown += escaped;
            }
        }
    }
    return text + "\n" + shown;
}

void CaptureWorker::record(Recording& recording, const Frame& frame)
{
    std::string error;
    char name[32];
    // Files count from 1 and truth lines from 0: frame-000001.pgm goes with the line that starts
    // with "0,".
    std::snprintf(name, sizeof name, "frame-%06d.pgm", recording.frames + 1);
    const std::string path = (std::filesystem::path(recording.folder) / name).string();
    if (!writeImageFile(path, ImageFormat::Pgm, GrayImage{SENSOR_IMAGE_WIDTH, SENSOR_IMAGE_HEIGHT, frame}, error)) {
        {
            // The inner block frees the mutex before endRecording, which locks it again; holding
            // it across that call would deadlock.
            std::lock_guard lock(mutex_);
            pending_.recordProblem = "cannot write " + path + ": " + error;
        }
        endRecording(recording);
        return;
    }
    // Asks for the device's last frame, so it has to run before the next capture.
    recording.simulator.appendLine(device_, recording.frames, recording.truth);
    ++recording.frames;
    if (recording.hasTruth() && recording.frames % TRUTH_EVERY == 0) {
        // A failure here is passed over: endRecording writes the whole text again and reports its
        // own failure.
        writeWholeFile((std::filesystem::path(recording.folder) / "truth.csv").string(), recording.truth, error);
    }
    std::lock_guard lock(mutex_);
    pending_.recorded = recording.frames;
}

void CaptureWorker::endRecording(Recording& recording)
{
    // With nothing to end this does nothing, so run can call it on every way out.
    if (recording.folder.empty()) {
        return;
    }
    std::string error;
    const std::string truthPath = (std::filesystem::path(recording.folder) / "truth.csv").string();
    const bool truthWritten = !recording.hasTruth() || writeWholeFile(truthPath, recording.truth, error);
    recording.folder.clear();
    std::lock_guard lock(mutex_);
    pending_.recording = false;
    if (!truthWritten) {
        pending_.recordProblem = "cannot write " + truthPath + ": " + error;
    }
}

void CaptureWorker::run()
{
    tool::DetectorTrace detector;
    if (!detector.ready()) {
        setProblem(Problem::Memory, "out of memory");
        return;
    }
    Recording recording;
    void* handle = nullptr;
    bool wasOpen = false;
    Frame frame(SENSOR_IMAGE_BYTES);
    int frames = 0;
    std::deque<std::chrono::steady_clock::time_point> captured;
    // Already due, so the first turn with an open sensor reads the status at once.
    auto nextStatus = std::chrono::steady_clock::now();
    while (!stop_) {
        {
            std::unique_lock lock(mutex_);
            std::string folder = std::move(recordRequest_);
            // A moved-from string may still hold text, and leftover text would start the recording
            // again on the next turn.
            recordRequest_.clear();
            const bool stopping = stopRequest_;
            stopRequest_ = false;
            // Released because endRecording takes the mutex itself and making folders can be slow;
            // it is taken again only to publish the outcome.
            lock.unlock();
            if (stopping) {
                endRecording(recording);
            }
            if (!folder.empty()) {
                endRecording(recording);
                std::error_code code;
                // False without an error code when the folder exists already. That is refused, so
                // a recording does not write over the files of another.
                const bool made = std::filesystem::create_directories(folder, code);
                lock.lock();
                if (made) {
                    recording.folder = folder;
                    recording.frames = 0;
                    recording.truth = tool::TRUTH_CSV_HEADER;
                    pending_.recordFolder = folder;
                    pending_.recorded = 0;
                    pending_.recording = true;
                    pending_.recordProblem.clear();
                } else {
                    pending_.recordProblem = "cannot record into " + folder + ": " +
                                             (code ? code.message() : std::string("it exists already"));
                }
            }
        }
        if (handle == nullptr && !openSensor(handle, wasOpen)) {
            pause(RETRY_PERIOD);
            continue;
        }
        if (paused_) {
            // Otherwise the length of the pause would count as time between frames and pull the
            // rate down.
            captured.clear();
            pause(PAUSE_POLL);
            continue;
        }
        if (std::chrono::steady_clock::now() >= nextStatus) {
            const std::string status = readStatus(handle);
            std::lock_guard lock(mutex_);
            pending_.status = status;
            nextStatus = std::chrono::steady_clock::now() + STATUS_PERIOD;
        }
        const int result = sensorCapture(handle, frame.data(), SENSOR_IMAGE_BYTES);
        // Success is exactly one full image; a short count is a failure just as a negative code
        // is.
        if (result != SENSOR_IMAGE_BYTES) {
            // A sensor that stops answering is closed and, after a wait,
            // opened again. Its status says whether it only is not ready.
            const bool ready = sensorStatus(handle) != SENSOR_ERR_NOT_READY;
            sensorClose(handle);
            handle = nullptr;
            wasOpen = true;
            const std::string sensor = "sensor " + std::to_string(device_);
            if (result == SENSOR_ERR_NOT_READY || !ready) {
                setProblem(Problem::NotReady, sensor + " is not ready");
            } else {
                setProblem(Problem::Device,
                           sensor + " sent no frame (" +
                               (result < 0 ? "error " + std::to_string(result) : std::to_string(result) + " bytes") +
                               ")");
            }
            pause(RETRY_PERIOD);
            continue;
        }
        // Raw mode delivers only the first exposure, so the detector's
        // second one is the frame again: the decision does not read it.
        tool::TraceRow row = detector.step(frame.data(), frame.data());
        ++frames;
        captured.push_back(std::chrono::steady_clock::now());
        if (captured.size() > RATE_FRAMES) {
            captured.pop_front();
        }
        const double span = std::chrono::duration<double>(captured.back() - captured.front()).count();
        if (!recording.folder.empty()) {
            record(recording, frame);
        }
        const bool last = frameLimit_ > 0 && frames >= frameLimit_;
        // Ended before the lock below, which endRecording needs, and before finished is set, so
        // that whoever sees finished finds the recording closed.
        if (last) {
            endRecording(recording);
        }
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
        // Times enclose one interval fewer than their number: 30 of them over 1.45 s give 29 /
        // 1.45 = 20 frames a second. A single time has no span and gives 0.
        pending_.rate = span > 0 ? static_cast<double>(captured.size() - 1) / span : 0;
        // A good frame withdraws the problem that an earlier failed open or capture left.
        pending_.problem.clear();
        pending_.problemKind = Problem::None;
        if (last) {
            pending_.finished = true;
            break;
        }
    }
    // Reached by a stop or the frame limit; after a stop this writes the truth lines gathered
    // since the last periodic write.
    endRecording(recording);
    if (handle != nullptr) {
        sensorClose(handle);
    }
}

}  // namespace ravkacap::viewer
