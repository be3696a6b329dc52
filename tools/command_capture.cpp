// ravkacap capture: poll the sensor for images and save them as files.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "command.h"
#include "image_files.h"
#include "imaging/contrast.h"
#include "result_text.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr OptionRule CAPTURE_OPTIONS[] = {
    DEVICE_OPTION,          {"--raw", false},     {"--count", true},
    {"--out", true},        {"--format", true},   {"--timeout", true},
    {"--enhance", false},
};

// After a poll that brought no image, the next one starts no sooner than
// this after the previous one started. A core that waits for its next frame
// is not slowed down; one that answers at once does not spin a CPU.
constexpr std::chrono::milliseconds MIN_POLL_PERIOD{5};

constexpr double DEFAULT_TIMEOUT_SECONDS = 30.0;
constexpr long long MAX_COUNT = 1000000;

struct CaptureSettings {
    bool raw = false;
    bool enhance = false;
    int count = 1;
    std::string folder = "captures";
    ImageFormat format = ImageFormat::Png;
    double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
};

bool readSettings(const Command& command, const ParsedOptions& options, CaptureSettings& settings, int& status)
{
    settings.raw = options.has("--raw");
    settings.enhance = options.has("--enhance");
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
        const std::optional<ImageFormat> format = parseImageFormat(*text);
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
    return true;
}

bool makeFolder(const std::string& folder, std::string& error)
{
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code) {
        error = code.message();
        return false;
    }
    if (!std::filesystem::is_directory(folder, code)) {
        error = "not a folder";
        return false;
    }
    return true;
}

std::string imagePath(const CaptureSettings& settings, int number, const char* suffix = "")
{
    char name[48];
    std::snprintf(name, sizeof name, "image-%03d%s.%s", number, suffix,
                  std::string(imageFormatExtension(settings.format)).c_str());
    return (std::filesystem::path(settings.folder) / name).string();
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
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
    SensorSession session;
    if (!session.open(command, options, status)) {
        return status;
    }
    void* handle = session.handle();
    // A new handle is in detected mode already.
    if (settings.raw) {
        const int result = sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW);
        if (result != SENSOR_OK) {
            return reportFailure("cannot select raw capture: " + describeResult(result));
        }
    }
    std::string error;
    if (!makeFolder(settings.folder, error)) {
        return reportFailure("cannot create the folder " + settings.folder + ": " + error);
    }

    GrayImage image;
    image.width = SENSOR_IMAGE_WIDTH;
    image.height = SENSOR_IMAGE_HEIGHT;
    image.pixels.assign(SENSOR_IMAGE_BYTES, 0);
    GrayImage enhanced = image;
    const auto timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(settings.timeoutSeconds));
    const Clock::time_point deadline = Clock::now() + timeout;
    const std::string total = std::to_string(settings.count);

    printLine(settings.raw ? "capturing " + total + " raw frame" + (settings.count == 1 ? "" : "s")
                           : "waiting for finger");
    int saved = 0;
    while (saved < settings.count) {
        const Clock::time_point pollStart = Clock::now();
        if (pollStart >= deadline) {
            return reportFailure("capture timed out after " + secondsText(settings.timeoutSeconds) + " s: " +
                                 std::to_string(saved) + " of " + total + " images saved");
        }
        const int result = sensorCapture(handle, image.pixels.data(), SENSOR_IMAGE_BYTES);
        if (result < 0) {
            return reportFailure("capture failed: " + describeResult(result));
        }
        if (result == 0) {
            std::this_thread::sleep_until(pollStart + MIN_POLL_PERIOD);
            continue;
        }
        if (result != SENSOR_IMAGE_BYTES) {
            return reportFailure("capture failed: unexpected image length " + std::to_string(result));
        }
        ++saved;
        const std::string path = imagePath(settings, saved);
        if (!writeImageFile(path, settings.format, image, error)) {
            return reportFailure("cannot write " + path + ": " + error);
        }
        printLine("image " + std::to_string(saved) + "/" + total + " saved to " + path);
        if (settings.enhance) {
            enhanced.pixels = image.pixels;
            enhanceContrast(enhanced.pixels.data(), enhanced.width, enhanced.height);
            const std::string enhancedPath = imagePath(settings, saved, "-enhanced");
            if (!writeImageFile(enhancedPath, settings.format, enhanced, error)) {
                return reportFailure("cannot write " + enhancedPath + ": " + error);
            }
            printLine("enhanced image " + std::to_string(saved) + "/" + total + " saved to " + enhancedPath);
        }
        if (!settings.raw && saved < settings.count) {
            printLine("waiting for finger");
        }
    }
    return EXIT_SUCCEEDED;
}

} // namespace

const Command CAPTURE_COMMAND{
    "capture",
    "capture images and save them as PNG or PGM files",
    "usage: ravkacap capture [--device N] [--raw] [--count N] [--out DIR]\n"
    "                        [--format png|pgm] [--timeout SECONDS] [--enhance]\n"
    "\n"
    "Captures images of 256 x 360 8-bit grey pixels and saves them as\n"
    "DIR/image-001.png, DIR/image-002.png, ... (existing files are replaced).\n"
    "By default the finger detector hands out one image per placement of a\n"
    "finger: place a finger, lift it, place it again for the next image.\n"
    "With --raw every frame the sensor delivers is an image. With --enhance\n"
    "each image is also saved after the library's contrast enhancement, as\n"
    "DIR/image-001-enhanced.png beside DIR/image-001.png.\n"
    "\n"
    "A line on standard output reports each step: \"waiting for finger\"\n"
    "(\"capturing 5 raw frames\" with --raw),\n"
    "\"image 2/5 saved to captures/image-002.png\".\n"
    "\n"
    "Options:\n"
    "  --device N         the sensor to use, an index from 'ravkacap list'\n"
    "                     (default 0)\n"
    "  --raw              hand out every frame (capture mode 1) instead of one\n"
    "                     image per finger placement\n"
    "  --count N          number of images to save (default 1)\n"
    "  --out DIR          folder for the images, created if missing\n"
    "                     (default captures)\n"
    "  --format png|pgm   file format (default png); pgm is binary P5\n"
    "  --timeout SECONDS  give up when not all images have arrived after this\n"
    "                     long (default 30; fractions allowed)\n"
    "  --enhance          also save each image enhanced, as NAME-enhanced.EXT\n"
    "                     ('ravkacap image enhance' does the same to a file)\n"
    "\n"
    "The sensor is polled: each poll reads one frame. After a poll that\n"
    "brought no image the next one starts at least 5 ms after the previous\n"
    "one started, so a sensor that answers at once does not keep a CPU busy,\n"
    "while one that waits for its next frame is polled without delay.\n"
    "\n"
    "Exit status: 0 when all images were saved; 1 on a timeout, a device\n"
    "failure or a file that cannot be written; 2 for a bad option.\n",
    runCapture};

} // namespace ravkacap::tool
