// ravkacap trace: the library's finger detector over a folder of recorded
// frames, with its measures and decisions frame by frame.
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "command.h"
#include "detector_trace.h"
#include "frame_folder.h"
#include "image_files.h"
#include "output_file.h"
#include "printable_text.h"

// POSIX leaves this declaration to the program; runProgram passes it on so that the script's
// interpreter gets the tool's environment.
extern char** environ;

namespace ravkacap::tool {

namespace {

// The flag tells whether the option takes a value: --csv and --plot are followed by a file name,
// --json stands alone.
constexpr OptionRule TRACE_OPTIONS[] = {{"--csv", true}, {"--json", false}, {"--plot", true}};

// The detector trace copies a full image from each frame without being told its size, so accepting
// smaller files here would make it read past the pixels. The size is also spelled out in
// traceFolder's error and in the help.
constexpr int FRAME_WIDTH = 256;
constexpr int FRAME_HEIGHT = 360;
// A day of frames at 15 a second; the folder's first ones in replay order.
constexpr std::size_t MAX_TRACE_FRAMES = 1296000;

// The plot script's exit status when matplotlib cannot be imported.
constexpr int PLOT_NEEDS_MATPLOTLIB = 3;

// The column order is the one csvRow writes, and jsonRow uses the same names as keys; a new column
// has to go into all three.
const char* const CSV_HEADER =
    "frame,file,image,mean,darkness,contrast,ridge_blocks,change,changed_blocks,hits,state,background_taken";

// Quotes a field that holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b,c.pgm becomes "a""b,c.pgm". Other text is returned unchanged.
std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

const char* stateName(const TraceRow& row)
{
    return row.armed ? "armed" : "idle";
}

// File names are free text and so need csvField; the other fields are numbers or fixed words
// without commas.
std::string csvRow(const TraceRow& row)
{
    return std::to_string(row.frame) + "," + csvField(row.file) + "," + std::to_string(row.image) + "," +
           std::to_string(row.mean) + "," + std::to_string(row.darkness) + "," + std::to_string(row.contrast) + "," +
           std::to_string(row.ridgeBlocks) + "," + std::to_string(row.change) + "," +
           std::to_string(row.changedBlocks) + "," + std::to_string(row.hits) + "," + stateName(row) + "," +
           (row.backgroundTaken ? "1" : "0");
}

// jsonStringOf supplies the quotes around the file name, so none are added here. The two yes-or-no
// fields, image and background_taken, are the numbers 1 and 0 as in the CSV, not true and false.
std::string jsonRow(const TraceRow& row)
{
    return "{\"frame\":" + std::to_string(row.frame) + ",\"file\":" + jsonStringOf(row.file) +
           ",\"image\":" + std::to_string(row.image) + ",\"mean\":" + std::to_string(row.mean) +
           ",\"darkness\":" + std::to_string(row.darkness) + ",\"contrast\":" + std::to_string(row.contrast) +
           ",\"ridge_blocks\":" + std::to_string(row.ridgeBlocks) + ",\"change\":" + std::to_string(row.change) +
           ",\"changed_blocks\":" + std::to_string(row.changedBlocks) + ",\"hits\":" + std::to_string(row.hits) +
           ",\"state\":\"" + stateName(row) + "\",\"background_taken\":" + (row.backgroundTaken ? "1" : "0") + "}";
}

// Runs the detector over the readable frames of folder, in replay order:
// a frame of another size or a malformed file is reported and skipped, and
// each frame's raw buffer holds the next readable one behind it.
bool traceFolder(const std::string& folder, std::vector<TraceRow>& rows, std::string& error)
{
    // Receives the full count of frame files, which can be above the limit on the paths returned;
    // that is how a cut-off list is noticed.
    std::size_t total = 0;
    const std::vector<std::string> paths = listFrameFiles(folder, MAX_TRACE_FRAMES, total);
    if (total > MAX_TRACE_FRAMES) {
        printNote("ravkacap trace: " + folder + " holds " + std::to_string(total) + " frame files; tracing the first " +
                  std::to_string(MAX_TRACE_FRAMES));
    }
    DetectorTrace trace;
    if (!trace.ready()) {
        error = "out of memory";
        return false;
    }
    // Kept to the end, because the last frame needs the first one behind it.
    std::optional<GrayImage> first;
    std::string firstName;
    GrayImage pending;
    std::string pendingName;
    // A frame can be stepped once its successor is known, so the loop runs one frame behind. With
    // A, B and C, reading A just stores it, reading B steps A with B behind it, reading C steps B
    // with C, and the call after the loop steps C with A. A single frame is stepped with itself
    // behind it.
    for (const std::string& path : paths) {
        GrayImage image;
        std::string reason;
        if (!readImageFileOfSize(path, FRAME_WIDTH, FRAME_HEIGHT, image, reason)) {
            printNote("ravkacap trace: skipping " + path + ": " + reason);
            // pending is left alone here, so the frames on either side of a skipped file become
            // neighbours and the frame index has no gap.
            continue;
        }
        std::string name = std::filesystem::path(path).filename().string();
        if (!first) {
            // This has to be a copy, since image is moved into pending below.
            first = image;
            firstName = name;
        } else {
            TraceRow row = trace.step(pending.pixels.data(), image.pixels.data());
            // The row belongs to the frame just stepped, which is the pending one, not the file
            // just read. DetectorTrace knows no names and leaves this field empty.
            row.file = pendingName;
            rows.push_back(std::move(row));
        }
        pending = std::move(image);
        pendingName = std::move(name);
    }
    // Reached for a folder without frame files and also for one whose files were all skipped.
    if (!first) {
        error = "no 256 x 360 frames (.pgm or .png) in " + folder;
        return false;
    }
    // The replay starts again from the first frame after the last.
    TraceRow row = trace.step(pending.pixels.data(), first->pixels.data());
    row.file = pendingName;
    rows.push_back(std::move(row));
    return true;
}

// The trace handed to the plot script: a private file in the temporary
// folder, removed with the object.
class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile()
    {
        // path_ stays empty until mkstemp has made a file, so an object that never got that far
        // removes nothing. A file whose writing failed half-way does have its path set and is
        // removed as well.
        if (!path_.empty()) {
            ::unlink(path_.c_str());
            // Forgotten after the unlink, so the file does not stay on disk without its entry
            // between the two steps.
            forgetPendingTemporary(pending_);
        }
    }
    // A copy would hold the same path, and the first of the two to go would remove the file under
    // the other.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Creates the file and writes the whole text to it, or returns false with the reason in error.
    // Call it once per object: a second call would replace path_ and pending_, and the first file
    // would be left behind.
    bool write(const std::string& text, std::string& error)
    {
        std::error_code code;
        std::string pattern = (std::filesystem::temp_directory_path(code) / "ravkacap-trace-XXXXXX").string();
        // mkstemp writes the chosen name over the X characters, so it needs the string's own
        // buffer, and it creates the file in the same step, so no existing file is opened.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        // Set before the first byte is written, so that each later return, failed or not, leaves a
        // file the destructor will remove.
        path_ = pattern;
        pending_ = notePendingTemporary(path_);
        std::size_t done = 0;
        // write may take fewer bytes than offered, so each round goes on from done; a call
        // interrupted by a signal before it wrote anything is repeated.
        while (done < text.size()) {
            const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                error = std::strerror(errno);
                ::close(fd);
                return false;
            }
            done += static_cast<std::size_t>(written);
        }
        // close can be the first to report a failed write, so its result counts. The comma
        // expression stores the reason and then yields false.
        return ::close(fd) == 0 || (error = std::strerror(errno), false);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    // The handle from notePendingTemporary, given back in the destructor; -1 until there is a
    // file.
    int pending_ = -1;
};

// The plot script: beside the tool in the build tree, in share/ravkacap
// once installed.
std::optional<std::string> findPlotScript()
{
    std::error_code code;
    // This link names the running executable, so the script is found whatever the current folder
    // and however the tool was started.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", code);
    if (code) {
        return std::nullopt;
    }
    // Tried in this order, so a build tree uses its own copy. For a tool in /usr/bin the second
    // candidate is /usr/bin/../share/ravkacap/plot_trace.py.
    for (const std::filesystem::path& candidate :
         {self.parent_path() / "plot_trace.py", self.parent_path() / ".." / "share" / "ravkacap" / "plot_trace.py"}) {
        // With the error code a candidate that cannot be examined counts as absent, where the
        // other overload would throw.
        if (std::filesystem::is_regular_file(candidate, code)) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

// Runs interpreter with the arguments, without a shell; its exit status, or
// -1 when it could not be started.
int runProgram(const std::vector<std::string>& arguments)
{
    // Holds pointers into the strings of arguments, which must stay unchanged until the spawn. The
    // cast is there because posix_spawnp takes pointers to non-const char, and the list must end
    // with a null pointer.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // A name without a slash is looked up on the PATH, one with a slash is used as it is. The
    // function returns an error number instead of setting errno.
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs; the wait is then taken up again,
    // so the exit status is not lost.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child ended by a signal has no exit status and also gives -1, so the caller treats it like
    // one that did not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The plot's format comes from its name's ending, in any letter case.
bool plotFormatKnown(const std::string& path)
{
    std::string ending = std::filesystem::path(path).extension().string();
    for (char& c : ending) {
        // tolower is undefined for negative values other than EOF, which a plain char can hold for
        // bytes outside ASCII.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ending == ".png" || ending == ".svg" || ending == ".pdf";
}

int plotTrace(const std::string& folder, const std::string& csvText, const std::string& plotPath)
{
    const std::optional<std::string> script = findPlotScript();
    if (!script) {
        return reportFailure("cannot plot: plot_trace.py is not installed beside the tool");
    }
    std::string error;
    // Removed when this function returns. runProgram waits for the script, so the file is there
    // for as long as the script runs.
    ScratchFile csv;
    if (!csv.write(csvText, error)) {
        return reportFailure("cannot plot: " + error);
    }
    // Handed over as arguments, so the plot shows the levels of the library in use and the script
    // needs no copy of them.
    const TraceLevels levels = detectorLevels();
    // The first entry is a placeholder for the interpreter, filled in by the loop below for each
    // try.
    std::vector<std::string> arguments = {
        "",
        *script,
        "--trace",
        csv.path(),
        "--out",
        plotPath,
        "--presence-contrast",
        std::to_string(levels.presenceContrast),
        "--background-contrast",
        std::to_string(levels.backgroundContrast),
        "--clear-change-margin",
        std::to_string(levels.clearChangeMargin),
        "--dark-frame",
        std::to_string(levels.darkFrame),
        "--bright-frame",
        std::to_string(levels.brightFrame),
        "--background-darkness",
        std::to_string(levels.backgroundDarkness)};
    // The file is optional; without it the script is run with no --truth argument.
    const std::filesystem::path truth = std::filesystem::path(folder) / "truth.csv";
    std::error_code code;
    if (std::filesystem::is_regular_file(truth, code)) {
        arguments.push_back("--truth");
        arguments.push_back(truth.string());
    }
    // The first interpreter with matplotlib: RAVKACAP_PYTHON, python3 on the
    // PATH, then the system's own.
    std::vector<std::string> interpreters;
    // A variable that is set but empty counts as not set.
    if (const char* chosen = std::getenv("RAVKACAP_PYTHON"); chosen != nullptr && *chosen != '\0') {
        interpreters.emplace_back(chosen);
    }
    interpreters.emplace_back("python3");
    interpreters.emplace_back("/usr/bin/python3");
    // Becomes true when an interpreter ran the script but lacked matplotlib, and so picks between
    // the two messages at the end.
    bool started = false;
    // Status 0 ends the search with success, PLOT_NEEDS_MATPLOTLIB and -1 move on to the next
    // interpreter, and another positive status ends it with an error: the script itself failed,
    // and a different interpreter is not tried for that.
    for (const std::string& interpreter : interpreters) {
        arguments[0] = interpreter;
        const int status = runProgram(arguments);
        if (status == 0) {
            return EXIT_SUCCEEDED;
        }
        if (status == PLOT_NEEDS_MATPLOTLIB) {
            started = true;
            continue;
        }
        if (status > 0) {
            return reportFailure("cannot plot to " + plotPath + ": the plot script failed");
        }
    }
    if (started) {
        return reportFailure("--plot needs matplotlib: install the Debian package python3-matplotlib");
    }
    return reportFailure("--plot needs python3 with matplotlib: install the Debian packages python3 and "
                         "python3-matplotlib");
}

// Checks the arguments and the folder, traces all frames into rows, then writes them out and plots
// if asked. Nothing is written before the whole trace has succeeded.
int runTrace(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, TRACE_OPTIONS, 1, options, status)) {
        return status;
    }
    const std::string& folder = options.positional[0];
    std::error_code code;
    if (!std::filesystem::is_directory(folder, code)) {
        return reportFailure("cannot trace " + folder + ": not a folder");
    }
    // Checked before the frames are read, so a mistyped name does not cost a long run.
    if (const std::string* plot = options.value("--plot"); plot != nullptr && !plotFormatKnown(*plot)) {
        return reportUsageError(command, "cannot plot to " + *plot + ": name it FILE.png, FILE.svg or FILE.pdf");
    }
    // An unreadable folder says why, rather than that it holds no frames.
    if (std::filesystem::directory_iterator entries(folder, code); code) {
        return reportFailure("cannot trace " + folder + ": " + code.message());
    }
    const bool json = options.has("--json");
    std::vector<TraceRow> rows;
    std::string error;
    if (!traceFolder(folder, rows, error)) {
        return reportFailure("cannot trace " + folder + ": " + error);
    }
    // Built even with --json, because the plot script is given the CSV form.
    std::string csvText = std::string(CSV_HEADER) + "\n";
    for (const TraceRow& row : rows) {
        csvText += csvRow(row) + "\n";
    }
    std::string text = csvText;
    // One object per line and no header line; the CSV text is kept aside in csvText.
    if (json) {
        text.clear();
        for (const TraceRow& row : rows) {
            text += jsonRow(row) + "\n";
        }
    }
    // --csv names the destination and not the format: together with --json the file gets JSON
    // lines. With --plot alone the rows go to neither a file nor standard output.
    if (const std::string* path = options.value("--csv")) {
        if (!writeWholeFile(*path, text, error)) {
            return reportFailure("cannot write " + *path + ": " + error);
        }
    } else if (!options.has("--plot")) {
        writeStandardOutput(text);
    }
    // Comes last, so a file asked for with --csv is already complete when plotting fails.
    if (const std::string* plot = options.value("--plot")) {
        return plotTrace(folder, csvText, *plot);
    }
    return EXIT_SUCCEEDED;
}

}  // namespace

// The help repeats what is coded elsewhere: the frame size, the columns of CSV_HEADER, the plot
// endings plotFormatKnown accepts and the detector's darkness levels. A change to one of those has
// to be made here too.
const Command TRACE_COMMAND{
    "trace", "show the finger detector's decision on each recorded frame",
    "usage: ravkacap trace DIR [--csv FILE] [--json] [--plot FILE.png|.svg|.pdf]\n"
    "\n"
    "Runs the library's finger detector over the 256 x 360 grey frames (.pgm,\n"
    ".png) of DIR, one frame per capture call, starting as a newly opened\n"
    "sensor in detected mode does: no background yet. The frames are taken\n"
    "in the order a replay of the folder gives them (MVSIM_REPLAY): by name,\n"
    "with numbers compared by value, so frame-999 comes before frame-1000.\n"
    "Files of another size and malformed files are reported and skipped, as\n"
    "the replay skips them. 'ravkacap record' makes such a folder.\n"
    "\n"
    "Writes CSV to standard output: a header line, then one row per frame:\n"
    "  frame           index from 0\n"
    "  file            the frame's file name\n"
    "  image           1 when the detector hands out an image at this frame\n"
    "  mean            the frame's mean grey level\n"
    "  darkness        255 minus the binarisation threshold (mean - 12);\n"
    "                  above 180 the frame counts as dark, below 80 as bright\n"
    "  contrast        mean variance of the binarised frame's 16 x 16 blocks:\n"
    "                  ridges raise it\n"
    "  ridge_blocks    blocks of high variance in the binarised frame\n"
    "  change          the same figure for the mask of pixels that equal the\n"
    "                  background: how much the frame differs from it\n"
    "  changed_blocks  blocks of high variance in that mask\n"
    "  hits            frames counted towards an image, after this frame\n"
    "  state           armed: a background is held and the detector watches\n"
    "                  for a finger; idle: it waits for the sensor to look\n"
    "                  empty to take a background\n"
    "  background_taken  1 when this frame became the background\n"
    "\n"
    "Options:\n"
    "  --csv FILE        write the rows to FILE instead (whole or not at all)\n"
    "  --json            one JSON object per frame instead of CSV\n"
    "  --plot FILE       draw the measures against the frame index, with the\n"
    "                    detector's levels and the frames that gave an image,\n"
    "                    as PNG, SVG or PDF by FILE's ending; a recording of\n"
    "                    the simulator (truth.csv) adds its placements and\n"
    "                    phases as bands. A line on stderr sums the run up:\n"
    "                    frames, placements, images, second images and\n"
    "                    placements with none. Needs python3 and matplotlib\n"
    "                    (Debian: python3-matplotlib). Without --csv nothing\n"
    "                    else is written.\n"
    "\n"
    "Exit status: 0 on success; 1 when DIR holds no frame or an output cannot\n"
    "be written; 2 for a bad option.\n",
    runTrace};

}  // namespace ravkacap::tool
