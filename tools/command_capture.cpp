// ravkacap capture: poll the sensor for images and save them as files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <unistd.h>

#include "capture_display.h"
#include "command.h"
#include "image_files.h"
#include "imaging/contrast.h"
#include "result_text.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr OptionRule CAPTURE_OPTIONS[] = {
    DEVICE_OPTION,        {"--raw", false},  {"--count", true},     {"--out", true},
    {"--format", true},   {"--timeout", true}, {"--enhance", false}, {"--quiet", false},
    {"--json", false},    {"--overwrite", false},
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

// A folder holding images of an earlier capture is refused, so that old and
// new images are never mixed. With --overwrite their paths go to earlier:
// each new image replaces its namesake whole, and the rest are removed once
// the capture has succeeded, so a failed capture loses no earlier image it
// did not replace.
bool findEarlierImages(const std::string& folder, bool overwrite, std::vector<std::filesystem::path>& earlier,
                       std::string& error)
{
    std::error_code code;
    for (std::filesystem::directory_iterator entries(folder, code), end; !code && entries != end;
         entries.increment(code)) {
        if (isCaptureFileName(entries->path().filename().string())) {
            earlier.push_back(entries->path());
        }
    }
    if (earlier.empty()) {
        return true;
    }
    if (!overwrite) {
        error = "it already holds " + std::to_string(earlier.size()) +
                " image file(s) of an earlier capture; choose another folder or pass --overwrite";
        return false;
    }
    return true;
}

// The earlier images this capture did not replace.
bool removeUnreplaced(const std::vector<std::filesystem::path>& earlier, const std::vector<std::string>& written,
                      std::string& error)
{
    for (const std::filesystem::path& path : earlier) {
        if (std::find(written.begin(), written.end(), path.string()) != written.end()) {
            continue;
        }
        std::error_code code;
        if (!std::filesystem::remove(path, code) && code) {
            error = "cannot remove " + path.string() + ": " + code.message();
            return false;
        }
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
            return reportFailure("cannot select raw capture: " + describeResult(result), deviceExitStatus(result));
        }
    }
    std::string error;
    std::vector<std::filesystem::path> earlier;
    std::vector<std::string> written;
    if (!settings.toStandardOutput()) {
        if (!makeFolder(settings.folder, error)) {
            return reportFailure("cannot create the folder " + settings.folder + ": " + error);
        }
        if (!findEarlierImages(settings.folder, settings.overwrite, earlier, error)) {
            return reportFailure("cannot capture into " + settings.folder + ": " + error);
        }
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
    CaptureDisplay display(chooseStyle(settings), settings.toStandardOutput() ? stderr : stdout);

    if (settings.raw) {
        display.progress("capturing " + total + " raw frame" + (settings.count == 1 ? "" : "s"));
    }
    int saved = 0;
    int polls = 0;
    // A sensor of type 1 hands out every frame in the default mode too: the
    // first poll then brings an image, which the detector never does.
    bool streams = settings.raw;
    bool waitingShown = false;
    while (saved < settings.count) {
        const Clock::time_point pollStart = Clock::now();
        const double secondsLeft = std::chrono::duration<double>(deadline - pollStart).count();
        if (pollStart >= deadline) {
            display.clearStatus();
            const std::string waitedFor = streams ? "a frame" : "a finger";
            reportFailure("capture timed out after " + secondsText(settings.timeoutSeconds) + " s waiting for " +
                              waitedFor + ": " + std::to_string(saved) + " of " + total + " images saved",
                          EXIT_TIMEOUT);
            if (!streams && saved == 0) {
                reportFailure("no finger placement was seen. The detector takes the empty sensor as its "
                              "background first: a finger resting from the start, or a replay of finger "
                              "frames only, gives no image");
            }
            return EXIT_TIMEOUT;
        }
        const std::string counted = std::to_string(saved) + "/" + total + " images, " +
                                    std::to_string(static_cast<long long>(secondsLeft + 0.5)) + " s left";
        if (streams) {
            display.status("capturing frames: " + counted);
        } else {
            display.status((saved == 0 ? "place a finger on the sensor: " : "lift the finger and place it again: ") +
                           counted);
        }
        const int result = sensorCapture(handle, image.pixels.data(), SENSOR_IMAGE_BYTES);
        ++polls;
        if (result < 0) {
            display.clearStatus();
            return reportFailure("capture failed: " + describeResult(result), deviceExitStatus(result));
        }
        if (result == 0) {
            if (!waitingShown) {
                display.progress("waiting for finger");
                waitingShown = true;
            }
            std::this_thread::sleep_until(pollStart + MIN_POLL_PERIOD);
            continue;
        }
        if (result != SENSOR_IMAGE_BYTES) {
            display.clearStatus();
            return reportFailure("capture failed: unexpected image length " + std::to_string(result), EXIT_DEVICE);
        }
        if (polls == 1 && !streams) {
            streams = true;
            display.progress("this sensor hands out every frame: capturing " + total + " frame" +
                             (settings.count == 1 ? "" : "s"));
        }
        ++saved;
        waitingShown = false;
        if (settings.toStandardOutput()) {
            if (!writePgmToStandardOutput(image, error)) {
                display.clearStatus();
                return reportFailure(error);
            }
            display.clearStatus();
            if (!settings.quiet) {
                std::fputs("image 1/1 written to standard output\n", stderr);
            }
            continue;
        }
        const std::string path = imagePath(settings, saved);
        if (!writeImageFile(path, settings.format, image, error)) {
            display.clearStatus();
            return reportFailure("cannot write " + path + ": " + error);
        }
        written.push_back(path);
        std::string enhancedPath;
        if (settings.enhance) {
            enhanced.pixels = image.pixels;
            enhanceContrast(enhanced.pixels.data(), enhanced.width, enhanced.height);
            enhancedPath = imagePath(settings, saved, "-enhanced");
            if (!writeImageFile(enhancedPath, settings.format, enhanced, error)) {
                display.clearStatus();
                return reportFailure("cannot write " + enhancedPath + ": " + error);
            }
            written.push_back(enhancedPath);
        }
        display.saved(saved, settings.count, path, enhancedPath);
    }
    display.clearStatus();
    if (!removeUnreplaced(earlier, written, error)) {
        return reportFailure(error);
    }
    return EXIT_SUCCEEDED;
}

} // namespace

const Command CAPTURE_COMMAND{
    "capture",
    "capture images and save them as PNG or PGM files",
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
    "with --overwrite each new image replaces its namesake and the others are\n"
    "removed once the capture has succeeded. Files are written whole or not\n"
    "at all.\n"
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
    "images; 2 for a bad option.\n",
    runCapture};

} // namespace ravkacap::tool
