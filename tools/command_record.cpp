// ravkacap record: save consecutive raw frames, named in capture order, so
// that the folder replays (MVSIM_REPLAY) and traces ('ravkacap trace').
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "command.h"
#include "frame_folder.h"
#include "image_files.h"
#include "interruption.h"
#include "output_file.h"
#include "result_text.h"
#include "run_folder.h"
#include "sensor_session.h"
#include "simulator_truth.h"

namespace ravkacap::tool {

namespace {

// The true entries take a value, the false one is a switch. That --out must be given is not said
// here but checked in runRecord.
constexpr OptionRule RECORD_OPTIONS[] = {
    DEVICE_OPTION, {"--frames", true}, {"--out", true}, {"--format", true}, {"--overwrite", false},
};

// Also small enough for an int, which the cast in runRecord and the counters in recordFrames rely
// on.
constexpr long long MAX_FRAMES = 1000000;

std::string frameName(int number, ImageFormat format)
{
    char name[48];
    // Zeros fill the number to six digits, so that frame-000009 sorts before frame-000010 by name.
    // The extension goes through a std::string to get a terminated text for %s; that temporary
    // lives until the call is over.
    std::snprintf(name, sizeof name, "frame-%06d.%s", number, std::string(imageFormatExtension(format)).c_str());
    return name;
}

// The names record writes: frame-NNNNNN.pgm or .png, and truth.csv.
bool isRecordFileName(const std::string& name)
{
    if (name == "truth.csv") {
        return true;
    }
    if (name.rfind("frame-", 0) != 0) {
        return false;
    }
    // Starts after the 6 characters of "frame-" and stops at the first character that is not a
    // digit.
    std::size_t at = 6;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
        ++at;
    }
    // There must be a digit, then at once the only dot. "frame-000001.pgm" stops at 12, where its
    // dot is, and passes. "frame-.pgm" has no digit, "frame-12a.png" stops at 8 with its dot at 9,
    // and "frame-01.bak.pgm" has a second dot; none of them counts as record's own, so --overwrite
    // leaves them.
    return at > 6 && isFrameFileName(name) && name.find('.', at) == at && name.find('.', at + 1) == std::string::npos;
}

// Any image file replays and traces with the frames: a folder holding one
// is refused without --overwrite, which then removes only record's own.
bool takesFolder(const std::string& name)
{
    return isFrameFileName(name);
}

// A terminal gets one line that is written over; a file or pipe gets a line for each 100 frames
// and one at the end. With 250 frames those are 100, 200 and 250.
void showProgress(int done, int total, bool terminal)
{
    if (terminal) {
        // The count only grows during a run, so each text covers the one before and needs no
        // blanks to clear it.
        std::fprintf(stdout, "\rrecording frame %d/%d", done, total);
        if (done == total) {
            std::fputc('\n', stdout);
        }
        // The text usually ends without a newline, so it could otherwise sit in the buffer and not
        // show.
        flushStandardOutput();
    } else if (done == total || done % 100 == 0) {
        printLine("recorded " + std::to_string(done) + "/" + std::to_string(total) + " frames");
    }
}

// Raw frames from the open sensor into folder, with the simulator's truth
// beside them. A recording that stops early (a failed capture, SIGINT or
// SIGTERM) keeps the frames so far with their truth.csv, unless it was to
// replace an earlier one: that one then stays as it was.
int recordFrames(const SensorSession& session, const std::string& folder, ImageFormat format, int total, bool overwrite)
{
    // Done before the folder is opened, so a sensor that refuses raw mode leaves the folder
    // untouched.
    const int result = sensorSetParameter(session.handle(), SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW);
    if (result != SENSOR_OK) {
        return reportSensorFailure(session.handle(), "cannot select raw capture", result);
    }
    std::string error;
    RunFolder run;
    if (!run.open(folder, overwrite, isRecordFileName, takesFolder, "frame file(s)", error)) {
        return reportFailure("cannot record into " + folder + ": " + error);
    }
    if (run.othersCount() > 0) {
        printNote("ravkacap record: note: " + folder + " also holds " + std::to_string(run.othersCount()) +
                  " image file(s) of other names, which stay and replay and trace with the frames");
    }
    const InterruptCheck interrupt;

    const SimulatorTruth truth;
    // Grows by a row for each saved frame and is written once, after the loop.
    std::string truthText = TRUTH_CSV_HEADER;
    GrayImage image;
    image.width = SENSOR_IMAGE_WIDTH;
    image.height = SENSOR_IMAGE_HEIGHT;
    // Sized once and used again for each frame. sensorCapture is told this many bytes, so the
    // buffer must not become smaller.
    image.pixels.resize(SENSOR_IMAGE_BYTES);
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    int saved = 0;
    int status = EXIT_SUCCEEDED;
    std::string failure;
    std::string advice;  // what to do about the failure, said last
    while (saved < total) {
        // Asked once before each capture, so a signal that is noticed here stops the recording
        // between two frames.
        if (interrupt.requested()) {
            status = interruptedStatus();
            failure = std::string("interrupted by ") + (interruptSignal() == SIGINT ? "SIGINT" : "SIGTERM");
            break;
        }
        const int got = sensorCapture(session.handle(), image.pixels.data(), SENSOR_IMAGE_BYTES);
        // Success is the full byte count. A negative number is an error code to explain; zero or
        // any other count has no code of its own and is reported as "no frame".
        if (got != SENSOR_IMAGE_BYTES) {
            const SensorFailure why =
                got < 0 ? explainFailure(session.handle(), got) : SensorFailure{"no frame", EXIT_DEVICE, ""};
            status = why.status;
            failure = "capture failed: " + why.text;
            advice = why.advice;
            break;
        }
        const std::string name = frameName(saved + 1, format);
        // The file goes where run says, which need not be the folder itself while a recording is
        // being replaced. The message below names the folder the user gave.
        if (!writeImageFile(run.pathFor(name), format, image, error)) {
            status = EXIT_FAILED;
            failure = "cannot write " + (std::filesystem::path(folder) / name).string() + ": " + error;
            break;
        }
        // Counted only once the file is written, so the messages and truth.csv do not include a
        // frame that failed.
        ++saved;
        // File names count from 1 and truth rows from 0: after the first frame saved is 1, the
        // file is frame-000001 and the row gets 0.
        truth.appendLine(session.sensor().index, saved - 1, truthText);
        showProgress(saved, total, terminal);
    }
    // An early stop leaves the progress line open, as showProgress ends it only at the last frame.
    // Without this the error would follow on the same line.
    if (terminal && status != EXIT_SUCCEEDED && saved > 0) {
        std::fputc('\n', stdout);
    }
    // Returns before commit, which is what keeps the earlier recording in place. Without staging
    // an early stop goes on below, to write the truth and commit the frames it has.
    if (status != EXIT_SUCCEEDED && run.staged()) {
        return reportFailure(failure + " after " + std::to_string(saved) + " frames; the earlier recording in " +
                                 folder + " is kept as it was" + (advice.empty() ? "" : "; " + advice),
                             status);
    }
    if (truth.available() && saved > 0) {
        // Written before commit and through the same run, so that it belongs to the frames it
        // describes.
        const std::string truthPath = run.pathFor("truth.csv");
        if (!writeWholeFile(truthPath, truthText, error)) {
            return reportFailure("cannot write " + (std::filesystem::path(folder) / "truth.csv").string() + ": " +
                                 error);
        }
    }
    if (!run.commit(error)) {
        // The first of two messages. Its return value is dropped, and the status comes from the
        // second, which says where the files are now.
        reportFailure("cannot record into " + folder + ": " + error);
        if (run.restored()) {
            return reportFailure("the earlier recording in " + folder + " is kept as it was; the new one is in " +
                                 run.keptFolder() + ", which the next capture or record into " + folder + " removes");
        }
        return reportFailure(folder + " is not as it was: the new files not in it are in " + run.keptFolder() +
                             ", the earlier ones not in it in " + run.keptAside());
    }
    // Reached only by an early stop that was not staged. With no frame saved, the message leaves
    // out the folder, since there is nothing in it to point to.
    if (status != EXIT_SUCCEEDED) {
        return reportFailure(failure + " after " + std::to_string(saved) + " frames" +
                                 (saved > 0 ? "; they are in " + folder + (truth.available() ? " with truth.csv" : "")
                                            : std::string()) +
                                 (advice.empty() ? "" : "; " + advice),
                             status);
    }
    printLine("saved " + std::to_string(total) + " frames to " + folder);
    return EXIT_SUCCEEDED;
}

int runRecord(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, RECORD_OPTIONS, 0, options, status)) {
        return status;
    }
    // The default, kept when --frames is not given.
    long long frames = 100;
    if (const std::string* text = options.value("--frames")) {
        if (!parseInteger(*text, 1, MAX_FRAMES, frames)) {
            const std::string need = "a whole number from 1 to " + std::to_string(MAX_FRAMES);
            return reportUsageError(command, "bad frame count '" + *text + "': need " + need);
        }
    }
    const std::string* folderOption = options.value("--out");
    // A missing --out and an empty one, such as --out "", get the same message.
    if (folderOption == nullptr || folderOption->empty()) {
        return reportUsageError(command, "--out needs a folder name");
    }
    const std::string folder = *folderOption;
    ImageFormat format = ImageFormat::Pgm;
    if (const std::string* text = options.value("--format")) {
        const std::optional<ImageFormat> chosen = parseImageFormat(lowerCase(*text));
        if (!chosen) {
            return reportUsageError(command, "unknown format '" + *text + "': use pgm or png");
        }
        format = *chosen;
    }
    // By now all options are checked, so a usage error never starts a recording.
    return runOnSensor(command, options, [&](const SensorSession& session) {
        return recordFrames(session, folder, format, static_cast<int>(frames), options.has("--overwrite"));
    });
}

}  // namespace

// The default of 100 and the limit of 1000000 are written out in this text; they must follow the
// values in runRecord and MAX_FRAMES.
const Command RECORD_COMMAND{
    "record", "save consecutive raw frames for replay and 'ravkacap trace'",
    "usage: ravkacap record [--device N] [--frames N] --out DIR [--format pgm|png]\n"
    "                       [--overwrite]\n"
    "\n"
    "Saves N consecutive raw frames (capture mode 1: every frame the sensor\n"
    "delivers, whatever is on it) as DIR/frame-000001.pgm, frame-000002.pgm,\n"
    "... in capture order. The folder replays in that order on the simulator\n"
    "(MVSIM_REPLAY=DIR) and 'ravkacap trace DIR' runs the finger detector over\n"
    "it. On the simulator the recording also gets DIR/truth.csv: for each\n"
    "frame whether a finger touches, its placement, phase (0 empty,\n"
    "1 arriving, 2 held, 3 lifting), press (1 normal, 2 light, 3 heavy),\n"
    "whether it lies partly off the sensor, and which finger it is\n"
    "(finger_id, the same number for every placement of one finger; -1 when\n"
    "none touches) and its class (arch, loop, whorl; none).\n"
    "\n"
    "A folder that already holds image files (.pgm or .png, which would replay\n"
    "and trace with the new frames) is refused, so that old and new frames\n"
    "are never mixed. With --overwrite the new frames are kept apart until\n"
    "the recording has succeeded, then replace the earlier frame-NNNNNN files\n"
    "and truth.csv; a recording that fails or is interrupted leaves the\n"
    "earlier one as it was. Files of other names are never touched. While a\n"
    "record or a capture writes a folder, another one into it is refused.\n"
    "A recording without --overwrite that stops early (a failed capture,\n"
    "SIGINT, SIGTERM) keeps the frames so far with their truth.csv; a second\n"
    "signal ends it at once. A progress line shows on a terminal.\n"
    "\n"
    "Options:\n"
    "  -d, --device N        the sensor to use, an index from 'ravkacap list'\n"
    "                        (default 0)\n"
    "  --frames N            number of frames, 1 to 1000000 (default 100)\n"
    "  -o, --out DIR         folder for the frames, created if missing\n"
    "  -f, --format pgm|png  file format, in any letter case (default pgm, the\n"
    "                        levels as delivered)\n"
    "  --overwrite           replace the recording already in DIR\n"
    "\n"
    "Exit status: 0 when all frames were saved; 1 when a file cannot be\n"
    "written or the folder holds image files or is in use; 2 for a bad\n"
    "option; 3 when there is no such sensor; 4 when the sensor is not ready;\n"
    "5 on a device failure; 130 or 143 when SIGINT or SIGTERM stopped it.\n",
    runRecord};

}  // namespace ravkacap::tool
