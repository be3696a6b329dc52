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
#include "capture_names.h"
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

// Each option is listed once with whether it takes a value. parseCommandLine() gets this table,
// and readSettings() and checkCombinations() look the options up again by the same spelling, so a
// new option needs an entry here as well as its reading there.
constexpr OptionRule CAPTURE_OPTIONS[] = {
    DEVICE_OPTION,       {"--raw", false},     {"--count", true},  {"--out", true},   {"--format", true},
    {"--timeout", true}, {"--enhance", false}, {"--quiet", false}, {"--json", false}, {"--overwrite", false},
    {"--append", false}, {"--start", true},    {"--name", true},
};

// After a poll that brought no image, the next one starts no sooner than
// this after the previous one started. A core that waits for its next frame
// is not slowed down; one that answers at once does not spin a CPU.
constexpr std::chrono::milliseconds MIN_POLL_PERIOD{5};

// How long the status line asks to lift the finger after an image: the
// detector hands out nothing in between, so the tool cannot see the lift.
constexpr std::chrono::milliseconds LIFT_PROMPT{1000};

constexpr double DEFAULT_TIMEOUT_SECONDS = 30.0;
// Small enough for an int, which is what lets readSettings() narrow the parsed count without loss.
constexpr long long MAX_COUNT = 1000000;
// With MAX_COUNT the highest number a run can reach is 999999999 + 1000000 - 1 = 1000999998, so
// the sums of start and count in chooseFirstIndex() and saveFiles() stay far inside a long long.
constexpr long long MAX_START = 999999999;
// The value of --out that means no folder at all. Only this exact text counts: a folder that is
// really named - can still be given as ./- .
const std::string STANDARD_OUTPUT = "-";

// What the command line asked for. The defaults stand for options that were not given;
// readSettings() fills in the rest, and checkCombinations() may still change the format. After
// that the settings are only read, and ImageCapture keeps a reference to them for the whole run.
struct CaptureSettings {
    bool raw = false;
    bool enhance = false;
    bool quiet = false;
    bool json = false;
    bool overwrite = false;
    bool append = false;
    // Kept apart from start, because start has a usable value even without the option, and --start
    // 1 must behave differently from no --start: it lets the run go on in a folder that already
    // holds images.
    bool startGiven = false;
    long long start = 1;
    int count = 1;
    std::string folder = "captures";
    ImageFormat format = ImageFormat::Png;
    double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;  // 0: no limit
    NameTemplate names;

    // Nearly everything that touches the folder asks this first: with standard output no folder is
    // made, scanned, held or committed.
    bool toStandardOutput() const { return folder == STANDARD_OUTPUT; }
    // The run goes on numbering in a folder that holds earlier images.
    bool continues() const { return append || startGiven; }
};

// "0", "0.0", ".0": no limit.
bool isZeroSeconds(const std::string& text)
{
    // Only zeros and at most one point may occur, with at least one zero among them. So "00" and
    // "0." pass, "." has no zero, "0.0.0" has two points, and "0.05" holds a 5 and is left to
    // parseSeconds().
    return !text.empty() && text.find_first_not_of("0.") == std::string::npos && text.find('0') != std::string::npos &&
           text.find('.') == text.rfind('.');
}

// The options that go together, after each was read.
bool checkCombinations(const Command& command, const ParsedOptions& options, CaptureSettings& settings, int& status)
{
    // Sets the usage status and gives false, so that each rule below can end the check with a
    // single return. The rules run in order and only the first one broken is reported.
    auto refuse = [&](const std::string& message) {
        status = reportUsageError(command, message);
        return false;
    };
    if (settings.toStandardOutput()) {
        // The image is the output: one PGM and nothing else on stdout.
        if (settings.count != 1 || settings.enhance || settings.json) {
            return refuse("--out - writes one image to standard output: it takes no --count above 1, --enhance or "
                          "--json");
        }
        // A separate message from the one above, since these options concern names and numbers of
        // files, and standard output has neither.
        if (settings.continues() || options.has("--name")) {
            return refuse("--out - writes no file: it takes no --append, --start or --name");
        }
        // Only a format that was typed is refused. The default is PNG, so without the test for
        // --format a plain "--out -" would be turned away.
        if (options.has("--format") && settings.format != ImageFormat::Pgm) {
            return refuse("--out - writes PGM");
        }
        // Replaces the PNG default, so that the settings agree with what saveToStandardOutput()
        // writes.
        settings.format = ImageFormat::Pgm;
    }
    if (settings.append && settings.startGiven) {
        return refuse("--append and --start both choose the first number: give one of them");
    }
    // continues() is true for just one of the two options here, since both together were refused
    // above; that is why the message can name the one that was given.
    if (settings.continues() && settings.overwrite) {
        return refuse(std::string(settings.append ? "--append" : "--start") +
                      " keeps the earlier images and --overwrite replaces them: give one of them");
    }
    // Without {index} a single image is still fine, as its name cannot clash within the run. Two
    // images could share a name, and chooseFirstIndex() would find no numbers to go on from.
    if (!settings.names.hasIndex() && (settings.count > 1 || settings.continues())) {
        return refuse("the name template has no {index}: " +
                      std::string(settings.count > 1 ? "more than one image would get the same name"
                                                     : "--append and --start number the images by it"));
    }
    return true;
}

// Reads each option into settings and stops at the first bad value, with status set to the usage
// error. Options that were not given leave their defaults alone. The rules between options come
// last, because they need the final count, folder, format and template.
bool readSettings(const Command& command, const ParsedOptions& options, CaptureSettings& settings, int& status)
{
    settings.raw = options.has("--raw");
    settings.enhance = options.has("--enhance");
    settings.quiet = options.has("--quiet");
    settings.json = options.has("--json");
    settings.overwrite = options.has("--overwrite");
    settings.append = options.has("--append");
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
        // The text is lowered first so that PNG and Png are taken too; the message below still
        // quotes what was typed.
        const std::optional<ImageFormat> format = parseImageFormat(lowerCase(*text));
        if (!format) {
            status = reportUsageError(command, "unknown format '" + *text + "': use png or pgm");
            return false;
        }
        settings.format = *format;
    }
    if (const std::string* text = options.value("--timeout")) {
        // Zero has a meaning of its own, no limit, so it is picked out before parseSeconds()
        // judges the text. deadlineAfter() later turns the 0 into a deadline that is never
        // reached.
        if (isZeroSeconds(*text)) {
            settings.timeoutSeconds = 0;
        } else if (!parseSeconds(*text, settings.timeoutSeconds)) {
            status = reportUsageError(command, "bad timeout '" + *text +
                                                   "': need seconds from 0 (no limit) to 1000000, such as 30 or 2.5");
            return false;
        }
    }
    if (const std::string* text = options.value("--start")) {
        // Zero is allowed here although a run without --start begins at 1.
        if (!parseInteger(*text, 0, MAX_START, settings.start)) {
            status = reportUsageError(command, "bad start '" + *text + "': need a whole number from 0 to " +
                                                   std::to_string(MAX_START));
            return false;
        }
        settings.startGiven = true;
    }
    const std::string* nameText = options.value("--name");
    std::string error;
    // The default template goes through the same parser as a given one, so names is filled in
    // either case before checkCombinations() asks it for hasIndex().
    if (!settings.names.parse(nameText != nullptr ? *nameText : DEFAULT_NAME_TEMPLATE, error)) {
        status = reportUsageError(command, "bad --name: " + error);
        return false;
    }
    return checkCombinations(command, options, settings, status);
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

DisplayStyle chooseStyle(const CaptureSettings& settings)
{
    // JSON comes before quiet, so with both options the JSON objects are still written.
    if (settings.json) {
        return DisplayStyle::Json;
    }
    if (settings.quiet) {
        return DisplayStyle::Quiet;
    }
    // The stream tested must be the one the ImageCapture constructor hands to the display. When
    // stdout carries the image, both turn to stderr; if they differed, a status line could end up
    // in a file or the choice could rest on the wrong stream.
    const int fd = settings.toStandardOutput() ? STDERR_FILENO : STDOUT_FILENO;
    return ::isatty(fd) == 1 ? DisplayStyle::StatusLine : DisplayStyle::PlainLines;
}

// What the files tell beside their pixels, the same for every image of a run.
struct SensorFacts {
    std::string product;  // "0x0301"
    std::string serial;   // empty when the sensor gives none
    // In the unit a PNG stores; 500 dpi is 500 / 0.0254, about 19685 pixels per metre.
    int pixelsPerMetre = 0;
};

SensorFacts readSensorFacts(const SensorSession& session)
{
    SensorFacts facts;
    facts.product = productCodeText(session.sensor().entry);
    // A sensor without a readable serial number does not stop the capture. Whatever the failed
    // call may have left in the string is cleared, because the rest of the code takes an empty
    // serial to mean that there is none.
    if (readSerialNumber(session.handle(), facts.serial) != SENSOR_OK) {
        facts.serial.clear();
    }
    facts.pixelsPerMetre = pixelsPerMetreForDpi(sensorGetParameter(session.handle(), SENSOR_PARAM_RESOLUTION));
    return facts;
}

// The first number of a run that goes on in folder: after the highest
// number of the template's names there, or --start's when none of them
// holds a number the run would use. False with the status.
bool chooseFirstIndex(const CaptureSettings& settings, const SensorFacts& facts, long long& first, int& status)
{
    // Stays -1 when no name matches. The numbers in names are never negative, so -1 cannot be
    // mistaken for one that was found.
    long long highest = -1;
    std::string taken;
    std::error_code code;
    // The error_code forms report through code instead of throwing. The loop ends on an error as
    // well as at the end of the folder, so code has to be looked at afterwards, before highest or
    // taken is trusted.
    for (std::filesystem::directory_iterator entries(settings.folder, code), end; !code && entries != end;
         entries.increment(code)) {
        const std::string name = entries->path().filename().string();
        long long index = -1;
        std::error_code ignored;
        // Subfolders do not count as images, whatever their names. matches() takes .png and .pgm,
        // enhanced or not, so an image-004.pgm also moves the next PNG on to 5. Names made with
        // another sensor's serial do not match and leave this sensor's numbers alone.
        if (entries->is_directory(ignored) || !settings.names.matches(name, facts.serial, index)) {
            continue;
        }
        highest = std::max(highest, index);
        // The run uses start up to start + count - 1: with --start 5 and a count of 3, a file
        // numbered 5, 6 or 7 is in the way, while 4 and 8 are not. A folder is listed in no set
        // order, so the smallest name is kept to make the message the same each time.
        if (settings.startGiven && index >= settings.start && index < settings.start + settings.count &&
            (taken.empty() || name < taken)) {
            taken = name;
        }
    }
    if (code) {
        status = reportFailure("cannot capture into " + settings.folder + ": " + code.message());
        return false;
    }
    if (!taken.empty()) {
        status = reportFailure("cannot capture into " + settings.folder + ": it already holds " + taken +
                               ", numbered within the " + std::to_string(settings.start) + " to " +
                               std::to_string(settings.start + settings.count - 1) +
                               " of this run; choose another --start or pass --append");
        return false;
    }
    // An explicit start is used as it is, even below the highest number, since its range was just
    // found free. With --append, a highest of 4 gives 5, and both an empty folder (-1) and one
    // that only holds number 0 give 1.
    first = settings.startGiven ? settings.start : std::max(highest + 1, 1LL);
    return true;
}

// The raw mode when asked for, and the folder ready and held for the run.
// A folder holding images of an earlier capture is refused, so that old and
// new images are never mixed, unless the run goes on numbering after them;
// with --overwrite they are replaced once the capture has succeeded.
bool prepareCapture(void* handle, const CaptureSettings& settings, const SensorFacts& facts, RunFolder& run,
                    long long& first, int& status)
{
    // A new handle is in detected mode already.
    if (settings.raw) {
        // Must come before the first poll, because the mode decides whether that poll waits for a
        // finger or returns the next frame.
        const int result = sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW);
        if (result != SENSOR_OK) {
            status = reportSensorFailure(handle, "cannot select raw capture", result);
            return false;
        }
    }
    first = settings.startGiven ? settings.start : 1;
    // Nothing is opened for standard output, so run stays unused; ImageCapture::run() therefore
    // skips the commit in this case.
    if (settings.toStandardOutput()) {
        return true;
    }
    std::string error;
    if (!RunFolder::makeFolder(settings.folder, error)) {
        status = reportFailure("cannot create the folder " + settings.folder + ": " + error);
        return false;
    }
    const NameTemplate& names = settings.names;
    // Compares with this sensor's serial, which is why the facts have to be read before the folder
    // is prepared. The number itself does not matter here, only that the name fits the template.
    const RunFolder::NameTest own = [&names, &facts](const std::string& name) {
        long long index = 0;
        return names.matches(name, facts.serial, index);
    };
    const RunFolder::NameTest none = [](const std::string&) { return false; };
    // A run that goes on treats no file as taken, as it is meant to live beside the earlier
    // images; chooseFirstIndex() then does the finer check by number. Otherwise any name of the
    // template counts, and open() refuses the folder or, with --overwrite, arranges the
    // replacement.
    const RunFolder::NameTest& taken = settings.continues() ? none : own;
    if (!run.open(settings.folder, settings.overwrite, taken, taken, "image file(s) of an earlier capture", error)) {
        status = reportFailure("cannot capture into " + settings.folder + ": " + error);
        // The hint is tied to the wording of open()'s message: if that text changes, this search
        // has to change with it. It is given only for a template with {index}, since --append is
        // refused without one.
        if (error.find("already holds") != std::string::npos && names.hasIndex()) {
            reportFailure("to go on numbering after its last image instead, pass --append");
        }
        return false;
    }
    // The scan comes after open() has taken hold of the folder, so that another capture cannot add
    // numbers between the scan and the first file.
    return !settings.continues() || chooseFirstIndex(settings, facts, first, status);
}

// No limit becomes the largest time point, which no reading of the clock reaches. The test for the
// timeout then needs no special case, and showStatus() recognises this value and leaves out the
// time left.
Clock::time_point deadlineAfter(double seconds)
{
    if (seconds <= 0) {
        return Clock::time_point::max();
    }
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// One capture on an open handle: waits for each image, saves it and tells
// the person at the sensor how far it has come. The time allowed for each
// image starts when the wait for it does.
class ImageCapture {
public:
    // Keeps references to settings, facts and run, so all three must outlive the object. The
    // buffers get their full size once here and are used again for every image; enhanced_ starts
    // as a copy to take over the width and height.
    ImageCapture(void* handle, const CaptureSettings& settings, const SensorFacts& facts, RunFolder& run,
                 long long first)
        : handle_(handle),
          settings_(settings),
          facts_(facts),
          run_(run),
          first_(first),
          total_(std::to_string(settings.count)),
          display_(chooseStyle(settings), settings.toStandardOutput() ? stderr : stdout)
    {
        image_.width = SENSOR_IMAGE_WIDTH;
        image_.height = SENSOR_IMAGE_HEIGHT;
        image_.pixels.assign(SENSOR_IMAGE_BYTES, 0);
        enhanced_ = image_;
        work_.assign(SENSOR_IMAGE_BYTES, 0);
    }

    // Every image, then the earlier images that none replaced are removed.
    // The exit status; every failure is reported.
    int run();

private:
    bool waitForImage(int& status);
    bool saveImage(int& status);
    bool saveToStandardOutput(int& status);
    bool saveFiles(int& status);
    bool writeFile(const std::string& name, const GrayImage& image, const ImageMetadata& metadata, int& status);
    ImageMetadata metadataFor(long long index) const;
    void showStatus(Clock::time_point now);
    int reportTimeout();
    int fail(const std::string& message, int status = EXIT_FAILED);

    void* handle_;
    const CaptureSettings& settings_;
    const SensorFacts& facts_;
    RunFolder& run_;
    const long long first_;
    const InterruptCheck interrupt_;
    // Set anew by each waitForImage(), so a slow first image takes nothing from the time of the
    // second.
    Clock::time_point deadline_;
    const std::string total_;
    CaptureDisplay display_;
    GrayImage image_;
    GrayImage enhanced_;
    std::vector<unsigned char> work_;
    // Wall-clock time for names and metadata. The waits use the steady clock instead, so that
    // setting the system time neither cuts a timeout short nor stretches it.
    std::chrono::system_clock::time_point capturedAt_;
    Clock::time_point savedAt_;
    ImageMeasures measures_;
    std::string firstName_;
    std::string lastName_;
    // Images of this run so far, counted by saveImage() before the file is written; the number in
    // the name is worked out from it.
    int saved_ = 0;
    // Polls of the whole run, never set back, because only the very first poll can tell a
    // streaming sensor from a detector.
    int polls_ = 0;
    // A sensor of type 1 hands out every frame in the default mode too: the
    // first poll then brings an image, which the detector never does.
    bool streams_ = settings_.raw;
    // Limits the "waiting for finger" report to once per image, however many empty polls follow
    // each other.
    bool waitingShown_ = false;
};

// Waits and saves in turn until the count is reached, and only then commits. Any failure leaves
// early without a commit, which is what keeps staged images from replacing the earlier ones. The
// failing step has already reported its reason and set the status, so only the fate of the earlier
// images is added here.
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
    // commit() comes after the last image, so that a set is replaced as a whole or not at all.
    // When it fails, the two messages below tell apart whether the folder was put back as it was
    // or is left with a mix, and where the remaining images lie.
    if (!settings_.toStandardOutput() && !run_.commit(error)) {
        reportFailure("cannot capture into " + settings_.folder + ": " + error);
        if (run_.restored()) {
            return reportFailure("the earlier images in " + settings_.folder +
                                 " are kept as they were; the new ones are in " + run_.keptFolder() +
                                 ", which the next capture or record into " + settings_.folder + " removes");
        }
        return reportFailure(settings_.folder + " is not as it was: the new images not in it are in " +
                             run_.keptFolder() + ", the earlier ones not in it in " + run_.keptAside());
    }
    // On a terminal the frames showed on the one progress line.
    if (streams_ && !settings_.toStandardOutput()) {
        display_.summary(total_ + " image" + (settings_.count == 1 ? "" : "s") + " saved to " + settings_.folder +
                         ": " + firstName_ + (settings_.count == 1 ? "" : " to " + lastName_));
    }
    return EXIT_SUCCEEDED;
}

// Polls until an image comes into image_; false with the status on a
// timeout or a failure.
bool ImageCapture::waitForImage(int& status)
{
    deadline_ = deadlineAfter(settings_.timeoutSeconds);
    for (;;) {
        // Looked at once per round, between polls, so a signal takes effect when the current
        // sensorCapture() has returned.
        if (interrupt_.requested()) {
            status = fail(std::string("interrupted by ") + (interruptSignal() == SIGINT ? "SIGINT" : "SIGTERM") +
                              " after " + std::to_string(saved_) + " of " + total_ + " images",
                          interruptedStatus());
            return false;
        }
        const Clock::time_point pollStart = Clock::now();
        // Checked only before a poll. An image from a poll that began in time is therefore kept,
        // even if the deadline passed while the poll was running.
        if (pollStart >= deadline_) {
            status = reportTimeout();
            return false;
        }
        showStatus(pollStart);
        const int result = sensorCapture(handle_, image_.pixels.data(), SENSOR_IMAGE_BYTES);
        ++polls_;
        // The result is an error when negative, a complete image when it equals the buffer size,
        // and no image yet when 0. Any other length is treated as a device failure, since the
        // buffer would then hold only part of an image.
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
        // Counted from the start of the poll, not its end: after a poll of 2 ms this sleeps about
        // 3 ms, and after one of 40 ms the time is already past and it returns at once.
        std::this_thread::sleep_until(pollStart + MIN_POLL_PERIOD);
    }
    // Taken once per image, so that the name, the metadata and the displayed line all carry the
    // same time.
    capturedAt_ = std::chrono::system_clock::now();
    measures_ = measureImage(image_.pixels.data(), work_.data());
    // An image on the very first poll shows that the sensor streams. From here on the run behaves
    // as with --raw in its status texts, its timeout message and the Capture Mode it writes into
    // the files, although the mode on the sensor was not changed.
    if (polls_ == 1 && !streams_) {
        streams_ = true;
        display_.progress("this sensor hands out every frame: capturing " + total_ + " frame" +
                          (settings_.count == 1 ? "" : "s"));
    }
    // Lets the next image report its own wait again.
    waitingShown_ = false;
    return true;
}

// Counts the image first, as both ways of saving expect saved_ to include it. A failed write
// leaves the count one too high, but run() then ends without using it again.
bool ImageCapture::saveImage(int& status)
{
    ++saved_;
    savedAt_ = Clock::now();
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
        // Goes to stderr because stdout holds the image bytes. The fixed 1/1 is right since
        // checkCombinations() allows only a count of 1 here.
        std::fputs("image 1/1 written to standard output\n", stderr);
    }
    return true;
}

// Relies on capturedAt_ and streams_ as waitForImage() left them, so it has to be called after the
// wait for the same image.
ImageMetadata ImageCapture::metadataFor(long long index) const
{
    ImageMetadata metadata;
    metadata.pixelsPerMetre = facts_.pixelsPerMetre;
    const std::string serial = facts_.serial.empty() ? "" : ", serial " + facts_.serial;
    metadata.texts = {
        {"Software", std::string("ravkacap ") + RAVKACAP_TOOL_VERSION},
        {"Source", "ravkacap sensor " + facts_.product + serial},
        {"Creation Time", isoTime(capturedAt_)},
        {"Product", facts_.product},
    };
    // A sensor without a serial number gets no Serial entry at all, rather than an empty one.
    if (!facts_.serial.empty()) {
        metadata.texts.push_back({"Serial", facts_.serial});
    }
    metadata.texts.push_back({"Index", std::to_string(index)});
    metadata.texts.push_back({"Capture Mode", streams_ ? "raw" : "detected"});
    return metadata;
}

// One file of the run. A run that goes on in a folder never replaces a file
// there: its names are refused up front, and this holds for the rest (a
// name whose time or serial is not yet known, a file that came meanwhile).
bool ImageCapture::writeFile(const std::string& name, const GrayImage& image, const ImageMetadata& metadata,
                             int& status)
{
    std::string error;
    const std::string path = (std::filesystem::path(settings_.folder) / name).string();
    std::error_code code;
    // symlink_status() does not follow links, so even a link that points nowhere counts as a file
    // in the way. The test looks at the final path in the folder, while the write below goes to
    // wherever run_ wants the file for now.
    if (settings_.continues() && std::filesystem::exists(std::filesystem::symlink_status(path, code))) {
        status = fail("cannot write " + path + ": the folder holds a file of that name already, which is kept");
        return false;
    }
    if (!writeImageFile(run_.pathFor(name), settings_.format, image, metadata, error)) {
        // Names the path the user expects, not the one from pathFor(), which may lie in a folder
        // of the run's own.
        status = fail("cannot write " + path + ": " + error);
        return false;
    }
    return true;
}

// The image, and with --enhance its enhanced copy, as numbered files.
bool ImageCapture::saveFiles(int& status)
{
    // saved_ already includes this image, hence the - 1: with a first number of 5, the first image
    // is 5 + 1 - 1 = 5 and the third is 7.
    const long long index = first_ + saved_ - 1;
    const std::string stem = settings_.names.render(index, fileNameTime(capturedAt_), facts_.serial);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) of
    // "." + std::string.
    std::string extension(1, '.');
    extension += imageFormatExtension(settings_.format);
    const std::string name = stem + extension;
    ImageMetadata metadata = metadataFor(index);
    if (!writeFile(name, image_, metadata, status)) {
        return false;
    }
    SavedImage shown;
    shown.saved = saved_;
    shown.count = settings_.count;
    shown.index = index;
    shown.path = (std::filesystem::path(settings_.folder) / name).string();
    shown.time = isoTime(capturedAt_);
    shown.serial = facts_.serial;
    shown.measures = measures_;
    if (settings_.enhance) {
        // Only the pixels are copied, and the enhancement works in place on that copy, so image_
        // keeps what the sensor delivered.
        enhanced_.pixels = image_.pixels;
        enhanceContrast(enhanced_.pixels.data(), enhanced_.width, enhanced_.height);
        const std::string enhancedName = stem + "-enhanced" + extension;
        // Added after the plain file was written, so the Comment appears in the enhanced copy
        // alone. Everything else, the index and time included, is shared by the two files.
        metadata.texts.push_back({"Comment", "the library's contrast enhancement of " + name});
        if (!writeFile(enhancedName, enhanced_, metadata, status)) {
            return false;
        }
        shown.enhancedPath = (std::filesystem::path(settings_.folder) / enhancedName).string();
    }
    if (saved_ == 1) {
        firstName_ = name;
    }
    lastName_ = name;
    // Reached only when every file of this image was written, so a line or JSON object never
    // announces an image whose enhanced copy failed.
    display_.saved(shown, streams_);
    return true;
}

// What to do, with the images so far and the time left. In detected mode
// the tool sees no frame until the detector hands out an image: after one
// it asks for the lift for a while, then for the next placement. In raw mode
// each frame shows whether it holds a finger.
void ImageCapture::showStatus(Clock::time_point now)
{
    const std::string next = std::to_string(saved_ + 1) + "/" + total_;
    if (streams_) {
        std::string text = "capturing frames: " + std::to_string(saved_) + "/" + total_ + " saved";
        // Before the first frame there are no measures to judge by, so the text says nothing of a
        // finger. Later it describes the last saved frame, not the one being waited for.
        if (saved_ > 0) {
            text += showsFinger(measures_) ? ", a finger on the sensor" : ", the sensor is empty";
        }
        display_.status(text);
        return;
    }
    std::string left;
    if (deadline_ != Clock::time_point::max()) {
        // Positive here, since waitForImage() returns on a timeout before it shows the status.
        // Adding 0.5 before the cut rounds to the nearest second: 29.6 shows as 30 and 12.4 as 12.
        const double secondsLeft = std::chrono::duration<double>(deadline_ - now).count();
        left = " (" + std::to_string(static_cast<long long>(secondsLeft + 0.5)) + " s left)";
    }
    // For LIFT_PROMPT after a save the line names the image just saved, then the next one. With
    // one of five saved it reads "image 1/5 saved: lift the finger" for a second, then "place a
    // finger for image 2/5".
    if (saved_ > 0 && now - savedAt_ < LIFT_PROMPT) {
        display_.status("image " + std::to_string(saved_) + "/" + total_ + " saved: lift the finger" + left);
    } else {
        display_.status("place a finger for image " + next + left);
    }
}

// Prints the timeout and then any hint that fits. The status is returned explicitly at the end,
// because the hints go through reportFailure() with its default status.
int ImageCapture::reportTimeout()
{
    display_.clearStatus();
    const std::string waitedFor = streams_ ? "a frame" : "a finger";
    reportFailure("capture timed out after " + secondsText(settings_.timeoutSeconds) + " s waiting for " + waitedFor +
                      ": " + std::to_string(saved_) + " of " + total_ + " images saved",
                  EXIT_TIMEOUT);
    // Fits only a detector that never gave an image: once one was saved the background is known to
    // work, and a streaming sensor needs no placement.
    if (!streams_ && saved_ == 0) {
        reportFailure("no finger placement was seen. The detector takes the empty sensor as its "
                      "background first: a finger resting from the start, or a replay of finger "
                      "frames only, gives no image");
    }
    // True only when the images went straight into the folder. Staged ones were never committed,
    // and run() then says instead that the earlier images are kept.
    if (saved_ > 0 && !run_.staged()) {
        reportFailure("the images saved stay in " + settings_.folder + "; --append goes on after them");
    }
    return EXIT_TIMEOUT;
}

// The status line gives way, so that the message shows on a clean line.
int ImageCapture::fail(const std::string& message, int status)
{
    display_.clearStatus();
    return reportFailure(message, status);
}

// Checks the whole command line before a sensor is opened, so a usage error is reported even with
// none attached. The exit status comes from whichever step ends the command.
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
        // Declared before capture and so destroyed after it, as capture refers to run and facts
        // until it is gone.
        RunFolder run;
        long long first = 1;
        const SensorFacts facts = readSensorFacts(session);
        if (!prepareCapture(session.handle(), settings, facts, run, first, status)) {
            return status;
        }
        ImageCapture capture(session.handle(), settings, facts, run, first);
        return capture.run();
    });
}

}  // namespace

// The one name of this file that other files see: command.h declares it extern, which gives the
// constant external linkage, and runCapture() is reached through the pointer at the end. The help
// repeats limits and defaults set in the code above, such as 1000000 images, 30 seconds and 5 ms,
// so a change to one of those needs a change here too.
const Command CAPTURE_COMMAND{
    "capture", "capture images and save them as PNG or PGM files",
    "usage: ravkacap capture [-d N] [--raw] [-c N] [-o DIR|-] [-f png|pgm]\n"
    "                        [-t SECONDS] [--enhance] [--overwrite | --append |\n"
    "                        --start N] [--name TEMPLATE] [-q] [--json]\n"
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
    "A folder that already holds images of an earlier capture (names of the\n"
    "template with any number, as image-NNN.png or .pgm) is refused, so that\n"
    "old and new images are never mixed; with --overwrite the new images are\n"
    "kept apart until the capture has succeeded, then replace the earlier\n"
    "ones; a capture that fails or is interrupted leaves the earlier images\n"
    "as they were. To go on in such a folder, --append numbers the new images\n"
    "from the highest number there plus one (image-004.png there: the next is\n"
    "image-005.png), and --start N from N, refused when the folder holds a\n"
    "name of the template with a number the run would use; neither ever\n"
    "replaces a file. Files of other names are never touched. While a capture\n"
    "or a record writes a folder, another one into it is refused. Files are\n"
    "written whole or not at all. With --out - the one image goes to standard\n"
    "output as PGM.\n"
    "\n"
    "--name TEMPLATE names the files (without the extension, which the tool\n"
    "adds, -enhanced before it). Its fields: {index} the image's number,\n"
    "{index:N} (or {index:0N}) the number padded with zeros to N digits,\n"
    "1 to 9; {time} the capture time in UTC, as 20261225T141200Z; {serial}\n"
    "the sensor's serial number, each character outside A-Z a-z 0-9 . _ -\n"
    "written as _ (unknown when it has none). {{ and }} stand for { and }.\n"
    "The default is image-{index:03}. A template with '/' is refused, and one\n"
    "without {index} unless the count is 1 and neither --append nor --start\n"
    "is given. --append and the refusals find the earlier images by their\n"
    "names: the template's text as written, {index} any digits, {time} any\n"
    "time as it writes one, {serial} this sensor's, so that sensors sharing\n"
    "a folder under a template with {serial} each number their own images.\n"
    "\n"
    "Each file tells, beside its pixels, the sensor's resolution (a PNG's\n"
    "pHYs chunk: 500 dpi is 19685 pixels per metre) and these texts (a PNG's\n"
    "tEXt chunks; \"# KEY: VALUE\" comment lines after a PGM's P5, with\n"
    "Pixels-Per-Metre for the resolution): Software (ravkacap and its\n"
    "version), Source (the sensor's product code and serial), Creation Time\n"
    "(the capture time, ISO 8601 UTC, as 2026-12-25T14:12:00.123Z), Product\n"
    "(0x0301), Serial (when the sensor has one), Index (the image's number)\n"
    "and Capture Mode (detected or raw); an enhanced copy also a Comment.\n"
    "\n"
    "On a terminal one status line, cut to the terminal's width, tells what\n"
    "to do and the time left for the image: \"place a finger for image 2/5\",\n"
    "then, once an image is saved, \"image 2/5 saved: lift the finger\" for a\n"
    "second. The detector hands out nothing between images, so the tool\n"
    "cannot see whether a finger rests; the line follows the images, not the\n"
    "finger. With --raw the line counts the frames and tells from each one's\n"
    "measures whether a finger is on the sensor, and a closing line sums them\n"
    "up; otherwise each saved image has a line of its own: \"image 2/5 saved\n"
    "to captures/image-002.png\". Into a pipe or a file plain lines report\n"
    "each step: \"waiting for finger\" (\"capturing 5 raw frames\" with --raw),\n"
    "and a line per image.\n"
    "\n"
    "Options:\n"
    "  -d, --device N         the sensor to use, an index from 'ravkacap list'\n"
    "                         (default 0)\n"
    "  --raw                  hand out every frame (capture mode 1) instead of\n"
    "                         one image per finger placement\n"
    "  -c, --count N          number of images to save, 1 to 1000000\n"
    "                         (default 1)\n"
    "  -o, --out DIR          folder for the images, created if missing\n"
    "                         (default captures); - for standard output\n"
    "  -f, --format png|pgm   file format, in any letter case (default png);\n"
    "                         pgm is binary P5\n"
    "  -t, --timeout SECONDS  give up when an image has not come this long\n"
    "                         after the previous one (or the start): 0 for no\n"
    "                         limit, at most 1000000 (default 30; fractions\n"
    "                         allowed)\n"
    "  --enhance              also save each image enhanced, as\n"
    "                         NAME-enhanced.EXT ('ravkacap image enhance' does\n"
    "                         the same to a file)\n"
    "  --overwrite            replace the images of an earlier capture in DIR\n"
    "  --append               number the images on from the highest in DIR\n"
    "  --start N              number the images from N, 0 to 999999999\n"
    "                         (default 1)\n"
    "  --name TEMPLATE        file names, as above (default image-{index:03})\n"
    "  -q, --quiet            no status or progress lines, only the saved\n"
    "                         images\n"
    "  --json                 one JSON object per saved image instead of the\n"
    "                         lines, with the keys: index (the image's number),\n"
    "                         count (images of the run), saved (of the run so\n"
    "                         far, with this one), path, enhanced_path (under\n"
    "                         --enhance), time (ISO 8601 UTC), serial (null\n"
    "                         when the sensor has none) and the finger\n"
    "                         detector's measures of the image: mean (grey\n"
    "                         level), darkness (255 - its binarisation\n"
    "                         threshold, the mean - 12), contrast (mean 16 x 16\n"
    "                         block variance of the binarised image) and\n"
    "                         ridge_blocks (its blocks above 10000)\n"
    "\n"
    "--overwrite, --append and --start exclude one another; --out - takes\n"
    "none of them, nor --name.\n"
    "\n"
    "The sensor is polled: each poll reads one frame. After a poll that\n"
    "brought no image the next one starts at least 5 ms after the previous\n"
    "one started, so a sensor that answers at once does not keep a CPU busy,\n"
    "while one that waits for its next frame is polled without delay.\n"
    "\n"
    "Exit status: 0 when all images were saved; 6 on a timeout (the message\n"
    "says how many were saved); 4 when the sensor is not ready; 5 on a device\n"
    "failure; 3 when there is no such sensor; 1 when a file cannot be\n"
    "written, the folder holds earlier images (or, with --start, one of its\n"
    "numbers) or is in use; 2 for a bad option; 130 or 143 when SIGINT or\n"
    "SIGTERM stopped it. The images saved before a timeout or a signal stay,\n"
    "unless they were to replace earlier ones (--overwrite).\n",
    runCapture};

}  // namespace ravkacap::tool
