// ravkacap capture: poll the sensor for images and save them as files.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <unistd.h>

#include "capture_display.h"
#include "command.h"
#include "image_files.h"
#include "imaging/contrast.h"
#include "interruption.h"
#include "result_text.h"
#include "run_folder.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr OptionRule CAPTURE_OPTIONS[] = {
    DEVICE_OPTION,       {"--raw", false},     {"--count", true},  {"--out", true},   {"--format", true},
    {"--timeout", true}, {"--enhance", false}, {"--quiet", false}, {"--json", false}, {"--overwrite", false},
};

// After a poll that brought no image, the next one starts no sooner than
// this after the previous one started. A core that waits for its next frame
// is not slowed down; one that answers at once does not spin a CPU.
constexpr std::chrono::milliseconds MIN_POLL_PERIOD{5};

constexpr double DEFAULT_TIMEOUT_SECONDS = 30.0;
constexpr long long MAX_COUNT = 1000000;
const std::string STANDARD_OUTPUT = "-";

struct CaptureSettings {
    bool raw = false;
    bool enhance = false;
    bool quiet = false;
    bool json = false;
    bool overwrite = false;
    int count = 1;
    std::string folder = "captures";
    ImageFormat format = ImageFormat::Png;
    double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;

    bool toStandardOutput() const { return folder == STANDARD_OUTPUT; }
};

bool readSettings(const Command& command, const ParsedOptions& options, CaptureSettings& settings, int& status)
{
    settings.raw = options.has("--raw");
    settings.enhance = options.has("--enhance");
    settings.quiet = options.has("--quiet");
    settings.json = options.has("--json");
    settings.overwrite = options.has("--overwrite");
    if (const std::string* text = options.value("--count")) {
        long long count = 0;
        if (!parseInteger(*text, 1, MAX_COUNT, count)) {
            status = reportUsageError(command, "bad count '" + *text + "': need a whole number from 1 to " +
                                                   std::to_string(MAX_COUNT));
            return false;
        }
        settings.count = static_cast<int>(count);
    }
    if (const std::string* text = options.value("--out")) {
        if (text->empty()) {
            status = reportUsageError(command, "--out needs a folder name");
            return false;
        }
        settings.folder = *text;
    }
    if (const std::string* text = options.value("--format")) {
        const std::optional<ImageFormat> format = parseImageFormat(lowerCase(*text));
        if (!format) {
            status = reportUsageError(command, "unknown format '" + *text + "': use png or pgm");
            return false;
        }
        settings.format = *format;
    }
    if (const std::string* text = options.value("--timeout")) {
        if (!parseSeconds(*text, settings.timeoutSeconds)) {
            status = reportUsageError(command, "bad timeout '" + *text +
                                                   "': need seconds above 0 and at most 1000000, such as 30 or 2.5");
            return false;
        }
    }
    if (settings.toStandardOutput()) {
        // The image is the output: one PGM and nothing else on stdout.
        if (settings.count != 1 || settings.enhance || settings.json) {
            status = reportUsageError(command, "--out - writes one image to standard output: it takes no "
                                               "--count above 1, --enhance or --json");
            return false;
        }
        if (options.has("--format") && settings.format != ImageFormat::Pgm) {
            status = reportUsageError(command, "--out - writes PGM");
            return false;
        }
        settings.format = ImageFormat::Pgm;
    }
    return true;
}

// The files a capture writes: image-NNN.png, image-NNN-enhanced.pgm, ...
bool isCaptureFileName(const std::string& name)
{
    std::size_t at = 0;
    if (name.rfind("image-", 0) != 0) {
        return false;
    }
    at = 6;
    const std::size_t digits = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
        ++at;
    }
    if (at == digits) {
        return false;
    }
    std::string rest = lowerCase(name.substr(at));
    if (rest.rfind("-enhanced", 0) == 0) {
        rest = rest.substr(9);
    }
    return rest == ".png" || rest == ".pgm";
}

std::string imageName(const CaptureSettings& settings, int number, const char* suffix = "")
{
    char name[48];
    std::snprintf(name, sizeof name, "image-%03d%s.%s", number, suffix,
                  std::string(imageFormatExtension(settings.format)).c_str());
    return name;
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

DisplayStyle chooseStyle(const CaptureSettings& settings)
{
    if (settings.json) {
        return DisplayStyle::Json;
    }
    if (settings.quiet) {
        return DisplayStyle::Quiet;
    }
    const int fd = settings.toStandardOutput() ? STDERR_FILENO : STDOUT_FILENO;
    return ::isatty(fd) == 1 ? DisplayStyle::StatusLine : DisplayStyle::PlainLines;
}

// The raw mode when asked for, and the folder ready and held for the run.
// A folder holding images of an earlier capture is refused, so that old and
// new images are never mixed; with --overwrite they are replaced once the
// capture has succeeded.
bool prepareCapture(void* handle, const CaptureSettings& settings, RunFolder& run, int& status)
{
    // A new handle is in detected mode already.
    if (settings.raw) {
        const int result = sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW);
        if (result != SENSOR_OK) {
            status = reportSensorFailure(handle, "cannot select raw capture", result);
            return false;
        }
    }
    if (settings.toStandardOutput()) {
        return true;
    }
    std::string error;
    if (!RunFolder::makeFolder(settings.folder, error)) {
        status = reportFailure("cannot create the folder " + settings.folder + ": " + error);
        return false;
    }
    if (!run.open(settings.folder, settings.overwrite, isCaptureFileName, isCaptureFileName,
                  "image file(s) of an earlier capture", error)) {
        status = reportFailure("cannot capture into " + settings.folder + ": " + error);
        return false;
    }
    return true;
}

Clock::time_point deadlineAfter(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// One capture on an open handle: waits for each image, saves it and tells
// the person at the sensor how far it has come. The time allowed starts
// when it is made.
class ImageCapture {
public:
    ImageCapture(void* handle, const CaptureSettings& settings, RunFolder& run)
        : handle_(handle),
          settings_(settings),
          run_(run),
          deadline_(deadlineAfter(settings.timeoutSeconds)),
          total_(std::to_string(settings.count)),
          display_(chooseStyle(settings), settings.toStandardOutput() ? stderr : stdout)
    {
        image_.width = SENSOR_IMAGE_WIDTH;
        image_.height = SENSOR_IMAGE_HEIGHT;
        image_.pixels.assign(SENSOR_IMAGE_BYTES, 0);
        enhanced_ = image_;
    }

    // Every image, then the earlier images that none replaced are removed.
    // The exit status; every failure is reported.
    int run();

private:
    bool waitForImage(int& status);
    bool saveImage(int& status);
    bool saveToStandardOutput(int& status);
    bool saveFiles(int& status);
    void showStatus(Clock::time_point now);
    int reportTimeout();
    int fail(const std::string& message, int status = EXIT_FAILED);

    void* handle_;
    const CaptureSettings& settings_;
    RunFolder& run_;
    const InterruptCheck interrupt_;
    const Clock::time_point deadline_;
    const std::string total_;
    CaptureDisplay display_;
    GrayImage image_;
    GrayImage enhanced_;
    int saved_ = 0;
    int polls_ = 0;
    // A sensor of type 1 hands out every frame in the default mode too: the
    // first poll then brings an image, which the detector never does.
    bool streams_ = settings_.raw;
    bool waitingShown_ = false;
};

int ImageCapture::run()
{
    if (settings_.raw) {
        display_.progress("capturing " + total_ + " raw frame" + (settings_.count == 1 ? "" : "s"));
    }
    while (saved_ < settings_.count) {
        int status = EXIT_SUCCEEDED;
        if (!waitForImage(status) || !saveImage(status)) {
            if (run_.staged()) {
                reportFailure("the earlier images in " + settings_.folder + " are kept as they were");
            }
            return status;
        }
    }
    display_.clearStatus();
    std::string error;
    if (!settings_.toStandardOutput() && !run_.commit(error)) {
        return reportFailure("cannot capture into " + settings_.folder + ": " + error);
    }
    return EXIT_SUCCEEDED;
}

// Polls until an image comes into image_; false with the status on a
// timeout or a failure.
bool ImageCapture::waitForImage(int& status)
{
    for (;;) {
        if (interrupt_.requested()) {
            status = fail(std::string("interrupted by ") + (interruptSignal() == SIGINT ? "SIGINT" : "SIGTERM") +
                              " after " + std::to_string(saved_) + " of " + total_ + " images",
                          interruptedStatus());
            return false;
        }
        const Clock::time_point pollStart = Clock::now();
        if (pollStart >= deadline_) {
            status = reportTimeout();
            return false;
        }
        showStatus(pollStart);
        const int result = sensorCapture(handle_, image_.pixels.data(), SENSOR_IMAGE_BYTES);
        ++polls_;
        if (result < 0) {
            const SensorFailure failure = explainFailure(handle_, result);
            status = fail("capture failed: " + failure.message(), failure.status);
            return false;
        }
        if (result == SENSOR_IMAGE_BYTES) {
            break;
        }
        if (result != 0) {
            status = fail("capture failed: unexpected image length " + std::to_string(result), EXIT_DEVICE);
            return false;
        }
        if (!waitingShown_) {
            display_.progress("waiting for finger");
            waitingShown_ = true;
        }
        std::this_thread::sleep_until(pollStart + MIN_POLL_PERIOD);
    }
    if (polls_ == 1 && !streams_) {
        streams_ = true;
        display_.progress("this sensor hands out every frame: capturing " + total_ + " frame" +
                          (settings_.count == 1 ? "" : "s"));
    }
    waitingShown_ = false;
    return true;
}

bool ImageCapture::saveImage(int& status)
{
    ++saved_;
    return settings_.toStandardOutput() ? saveToStandardOutput(status) : saveFiles(status);
}

bool ImageCapture::saveToStandardOutput(int& status)
{
    std::string error;
    if (!writePgmToStandardOutput(image_, error)) {
        status = fail(error);
        return false;
    }
    display_.clearStatus();
    if (!settings_.quiet) {
        std::fputs("image 1/1 written to standard output\n", stderr);
    }
    return true;
}

// The image, and with --enhance its enhanced copy, as numbered files.
bool ImageCapture::saveFiles(int& status)
{
    std::string error;
    const std::string name = imageName(settings_, saved_);
    const std::string path = (std::filesystem::path(settings_.folder) / name).string();
    if (!writeImageFile(run_.pathFor(name), settings_.format, image_, error)) {
        status = fail("cannot write " + path + ": " + error);
        return false;
    }
    std::string enhancedPath;
    if (settings_.enhance) {
        enhanced_.pixels = image_.pixels;
        enhanceContrast(enhanced_.pixels.data(), enhanced_.width, enhanced_.height);
        const std::string enhancedName = imageName(settings_, saved_, "-enhanced");
        enhancedPath = (std::filesystem::path(settings_.folder) / enhancedName).string();
        if (!writeImageFile(run_.pathFor(enhancedName), settings_.format, enhanced_, error)) {
            status = fail("cannot write " + enhancedPath + ": " + error);
            return false;
        }
    }
    display_.saved(saved_, settings_.count, path, enhancedPath);
    return true;
}

// What to do, with the images so far and the time left.
void ImageCapture::showStatus(Clock::time_point now)
{
    const double secondsLeft = std::chrono::duration<double>(deadline_ - now).count();
    const std::string counted = std::to_string(saved_) + "/" + total_ + " images, " +
                                std::to_string(static_cast<long long>(secondsLeft + 0.5)) + " s left";
    if (streams_) {
        display_.status("capturing frames: " + counted);
    } else {
        display_.status((saved_ == 0 ? "place a finger on the sensor: " : "lift the finger and place it again: ") +
                        counted);
    }
}

int ImageCapture::reportTimeout()
{
    display_.clearStatus();
    const std::string waitedFor = streams_ ? "a frame" : "a finger";
    reportFailure("capture timed out after " + secondsText(settings_.timeoutSeconds) + " s waiting for " + waitedFor +
                      ": " + std::to_string(saved_) + " of " + total_ + " images saved",
                  EXIT_TIMEOUT);
    if (!streams_ && saved_ == 0) {
        reportFailure("no finger placement was seen. The detector takes the empty sensor as its "
                      "background first: a finger resting from the start, or a replay of finger "
                      "frames only, gives no image");
    }
    return EXIT_TIMEOUT;
}

// The status line gives way, so that the message shows on a clean line.
int ImageCapture::fail(const std::string& message, int status)
{
    display_.clearStatus();
    return reportFailure(message, status);
}

int runCapture(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, CAPTURE_OPTIONS, 0, options, status)) {
        return status;
    }
    CaptureSettings settings;
    if (!readSettings(command, options, settings, status)) {
        return status;
    }
    return runOnSensor(command, options, [&](const SensorSession& session) {
        RunFolder run;
        if (!prepareCapture(session.handle(), settings, run, status)) {
            return status;
        }
        ImageCapture capture(session.handle(), settings, run);
        return capture.run();
    });
}

}  // namespace

const Command CAPTURE_COMMAND{
    "capture", "capture images and save them as PNG or PGM files",
    "usage: ravkacap capture [--device N] [--raw] [--count N] [--out DIR|-]\n"
    "                        [--format png|pgm] [--timeout SECONDS] [--enhance]\n"
    "                        [--overwrite] [--quiet] [--json]\n"
    "\n"
    "Captures images of 256 x 360 8-bit grey pixels and saves them as\n"
    "DIR/image-001.png, DIR/image-002.png, ... By default the finger detector\n"
    "hands out one image per placement of a finger: place a finger, lift it,\n"
    "place it again for the next image. The detector takes the empty sensor\n"
    "as its background first, so a finger that rests on the sensor from the\n"
    "start gives no image until it has been lifted. With --raw every frame\n"
    "the sensor delivers is an image, whatever is on the sensor: an empty\n"
    "sensor gives blank frames. A sensor of type 1 hands out every frame in\n"
    "the default mode too. With --enhance each image is also saved after the\n"
    "library's contrast enhancement, as DIR/image-001-enhanced.png.\n"
    "\n"
    "A folder that already holds images of an earlier capture (image-NNN.png\n"
    "or .pgm) is refused, so that old and new images are never mixed;\n"
    "with --overwrite the new images are kept apart until the capture has\n"
    "succeeded, then replace the earlier ones; a capture that fails or is\n"
    "interrupted leaves the earlier images as they were. Files of other names\n"
    "are never touched. While a capture or a record writes a folder, another\n"
    "one into it is refused. Files are written whole or not at all.\n"
    "With --out - the one image goes to standard output as PGM.\n"
    "\n"
    "On a terminal one status line tells what to do (\"place a finger on the\n"
    "sensor\", \"lift the finger and place it again\"), with the images so far\n"
    "and the time left. Otherwise plain lines report each step: \"waiting for\n"
    "finger\" (\"capturing 5 raw frames\" with --raw). Each saved image has a\n"
    "line of its own: \"image 2/5 saved to captures/image-002.png\".\n"
    "\n"
    "Options:\n"
    "  --device N         the sensor to use, an index from 'ravkacap list'\n"
    "                     (default 0)\n"
    "  --raw              hand out every frame (capture mode 1) instead of one\n"
    "                     image per finger placement\n"
    "  --count N          number of images to save, 1 to 1000000 (default 1)\n"
    "  --out DIR          folder for the images, created if missing\n"
    "                     (default captures); - for standard output\n"
    "  --format png|pgm   file format, in any letter case (default png); pgm\n"
    "                     is binary P5\n"
    "  --timeout SECONDS  give up when not all images have arrived after this\n"
    "                     long: above 0 and at most 1000000 (default 30;\n"
    "                     fractions allowed)\n"
    "  --enhance          also save each image enhanced, as NAME-enhanced.EXT\n"
    "                     ('ravkacap image enhance' does the same to a file)\n"
    "  --overwrite        replace the images of an earlier capture in DIR\n"
    "  --quiet            no status or progress lines, only the saved images\n"
    "  --json             one JSON object per saved image instead of the lines:\n"
    "                     {\"index\": 1, \"count\": 5, \"path\": \"...\"}, with\n"
    "                     \"enhanced_path\" under --enhance\n"
    "\n"
    "The sensor is polled: each poll reads one frame. After a poll that\n"
    "brought no image the next one starts at least 5 ms after the previous\n"
    "one started, so a sensor that answers at once does not keep a CPU busy,\n"
    "while one that waits for its next frame is polled without delay.\n"
    "\n"
    "Exit status: 0 when all images were saved; 6 on a timeout; 4 when the\n"
    "sensor is not ready; 5 on a device failure; 3 when there is no such\n"
    "sensor; 1 when a file cannot be written or the folder holds earlier\n"
    "images or is in use; 2 for a bad option; 130 or 143 when SIGINT or\n"
    "SIGTERM stopped it (the images saved so far stay).\n",
    runCapture};

}  // namespace ravkacap::tool
