// ravkacap image: run one of the library's image routines on a file. The
// operations themselves are in image_operations.cpp.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "command.h"
#include "element_cells.h"
#include "image_files.h"
#include "image_operations.h"
#include "working_notice.h"

namespace ravkacap::tool {

namespace {

// Upper bound for sizes, positions, the radius and the parts of a factor; it fits int32_t, which
// the casts after parsing rely on.
constexpr long long MAX_SIZE_VALUE = 1000000;

// Where the result goes. A path of "-" means standard output, which chooseOutput pairs with PGM
// only.
struct OutputChoice {
    std::string path;
    ImageFormat format = ImageFormat::Png;
};

// Every option of every operation, to find the operation's name among the
// arguments wherever the options stand.
std::vector<OptionRule> allImageOptions()
{
    std::vector<OptionRule> all;
    for (const ImageOperation& operation : imageOperations()) {
        for (const OptionRule& rule : operation.options) {
            const auto sameName = [&](const OptionRule& other) { return other.name == rule.name; };
            // An option shared by several operations is kept once, by name; the first rule found
            // stands for them all.
            const bool known = std::any_of(all.begin(), all.end(), sameName);
            if (!known) {
                all.push_back(rule);
            }
        }
    }
    return all;
}

// An option left out is no error: the result is true and out stays as it was, so an empty optional
// still means "not given". On false the error is reported and status is set. The value is narrowed
// to int32_t, so callers must pass bounds within that range.
bool readNumber(const Command& command, const ParsedOptions& options, std::string_view name, long long minimum,
                long long maximum, const char* need, std::optional<int32_t>& out, int& status)
{
    const std::string* text = options.value(name);
    if (text == nullptr) {
        return true;
    }
    long long value = 0;
    if (!parseInteger(*text, minimum, maximum, value)) {
        // Drops the two leading dashes: a wrong --in-low is reported as "bad in-low".
        status = reportUsageError(command, "bad " + std::string(name.substr(2)) + " '" + *text + "': need " + need);
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

// For settings with a default: out keeps its value when the option is missing. The work is done by
// the overload above, which the type of value selects.
bool readNumber(const Command& command, const ParsedOptions& options, std::string_view name, long long minimum,
                long long maximum, const char* need, int32_t& out, int& status)
{
    std::optional<int32_t> value;
    if (!readNumber(command, options, name, minimum, maximum, need, value, status)) {
        return false;
    }
    out = value.value_or(out);
    return true;
}

// "M/D" or "M", whole numbers from 1.
bool parseFactor(const std::string& text, int32_t& multiplier, int32_t& divisor)
{
    // Without a slash find gives npos, and substr(0, npos) is the whole text: "3" yields 3 over 1,
    // and "3/2" yields 3 over 2.
    const std::size_t slash = text.find('/');
    long long m = 0;
    long long d = 1;
    if (!parseInteger(std::string_view(text).substr(0, slash), 1, MAX_SIZE_VALUE, m)) {
        return false;
    }
    if (slash != std::string::npos && !parseInteger(std::string_view(text).substr(slash + 1), 1, MAX_SIZE_VALUE, d)) {
        return false;
    }
    // The results are stored only once both parts are valid, so a bad factor leaves the settings
    // as they were.
    multiplier = static_cast<int32_t>(m);
    divisor = static_cast<int32_t>(d);
    return true;
}

// One description of the element is in force at the end: a code from 101 to 104, or code 0 with
// the side from --disc, or code 0 with the cells and side from --cells. With none of the options,
// element stays as the caller passed it.
bool readElement(const Command& command, const ParsedOptions& options, ElementChoice& element, int& status)
{
    // Counted first, because the steps below would otherwise let a later option override an
    // earlier one without a word.
    const int given =
        (options.has("--element") ? 1 : 0) + (options.has("--disc") ? 1 : 0) + (options.has("--cells") ? 1 : 0);
    if (given > 1) {
        status = reportUsageError(command, "give one of --element, --disc and --cells");
        return false;
    }
    if (!readNumber(command, options, "--element", 101, 104, "101 to 104", element.code, status)) {
        return false;
    }
    if (options.has("--disc")) {
        element.code = 0;
        if (!readNumber(command, options, "--disc", 1, MAX_ELEMENT_SIDE,
                        ("a side of 1 to " + std::to_string(MAX_ELEMENT_SIDE)).c_str(), element.side, status)) {
            return false;
        }
    }
    if (const std::string* path = options.value("--cells")) {
        element.code = 0;
        std::string error;
        if (!readElementCells(*path, element.cells, element.side, error)) {
            // reportFailure rather than reportUsageError: the command line is well formed, it is
            // the file that could not be used.
            status = reportFailure("cannot read the element " + *path + ": " + error);
            return false;
        }
    }
    return true;
}

// Serves every operation. parseOperation has already refused options the operation does not take,
// so those read as absent here and leave their settings as they were.
bool readSettings(const Command& command, const ParsedOptions& options, ImageSettings& settings, int& status)
{
    settings.raw = options.has("--raw");
    settings.flip = options.has("--flip");
    settings.invert = options.has("--invert");
    settings.fromBottom = options.has("--from-bottom");
    if (settings.invert && settings.fromBottom) {
        status = reportUsageError(command, "--invert and --from-bottom cannot be combined");
        return false;
    }
    const char* level = "a level from 0 to 255";
    const char* size = "a whole number from 1";
    const char* position = "a whole number from 0";
    // The chain stops at the first bad value, so one error is reported and status belongs to it.
    // Sizes start at 1, positions and the radius at 0.
    if (!readNumber(command, options, "--in-low", 0, 255, level, settings.inLow, status) ||
        !readNumber(command, options, "--in-high", 0, 255, level, settings.inHigh, status) ||
        !readNumber(command, options, "--out-low", 0, 255, level, settings.outLow, status) ||
        !readNumber(command, options, "--out-high", 0, 255, level, settings.outHigh, status) ||
        !readNumber(command, options, "--radius", 0, MAX_SIZE_VALUE, position, settings.radius, status) ||
        !readNumber(command, options, "--width", 1, MAX_SIZE_VALUE, size, settings.width, status) ||
        !readNumber(command, options, "--height", 1, MAX_SIZE_VALUE, size, settings.height, status) ||
        !readNumber(command, options, "--x", 0, MAX_SIZE_VALUE, position, settings.x, status) ||
        !readNumber(command, options, "--y", 0, MAX_SIZE_VALUE, position, settings.y, status)) {
        return false;
    }
    if (const std::string* text = options.value("--factor")) {
        if (!parseFactor(*text, settings.multiplier, settings.divisor)) {
            status = reportUsageError(command, "bad factor '" + *text + "': need M/D or M, whole numbers from 1");
            return false;
        }
    }
    return readElement(command, options, settings.element, status);
}

// Settles the format before any image is read. "-" comes first and allows PGM only; then --format
// decides, whatever the name says; the name's ending is used last. So "scan.PNG" gives PNG, and
// "scan.png" with --format pgm gives PGM.
bool chooseOutput(const Command& command, const ParsedOptions& options, const std::string& path, OutputChoice& output,
                  int& status)
{
    output.path = path;
    if (path == "-") {
        // Standard output takes PGM, the format a pipe's reader needs no
        // library for.
        const std::string* text = options.value("--format");
        // An unknown format name gives an empty optional, which also differs from Pgm, so it is
        // refused here too.
        if (text != nullptr && parseImageFormat(lowerCase(*text)) != ImageFormat::Pgm) {
            status = reportUsageError(command, "OUT - writes PGM to standard output");
            return false;
        }
        output.format = ImageFormat::Pgm;
        return true;
    }
    if (const std::string* text = options.value("--format")) {
        const std::optional<ImageFormat> format = parseImageFormat(lowerCase(*text));
        if (!format) {
            status = reportUsageError(command, "unknown format '" + *text + "': use png or pgm");
            return false;
        }
        output.format = *format;
        return true;
    }
    std::string extension = std::filesystem::path(path).extension().string();
    // tolower needs a value in the range of unsigned char; a plain char can be negative for bytes
    // beyond ASCII.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // extension() includes the dot: ".PGM" has become ".pgm" by now and is looked up as "pgm". A
    // name without an ending gives an empty string and "scan." only the dot; both leave no format.
    // So does a file called just ".png", which counts as a name without an extension.
    const std::optional<ImageFormat> format =
        extension.size() > 1 ? parseImageFormat(extension.substr(1)) : std::nullopt;
    if (!format) {
        status =
            reportUsageError(command, "cannot tell the format of " + path + ": name it .png or .pgm, or give --format");
        return false;
    }
    output.format = *format;
    return true;
}

// 'image erode --help' describes erode; 'image --help' everything.
void printImageHelp(const Command& command, const std::vector<std::string>& args)
{
    // Looks only at the first argument that does not start with a dash. In "image --format png
    // erode --help" that is "png", which is no operation, so the whole help is printed.
    for (const std::string& arg : args) {
        if (arg.empty() || arg[0] != '-') {
            if (printImageOperationHelp(arg)) {
                return;
            }
            break;
        }
    }
    printCommandHelp(command);
}

// The operation named first among the positional arguments, with the
// arguments parsed for it in options; null with the status on a usage
// error.
const ImageOperation* parseOperation(const Command& command, const std::vector<std::string>& args,
                                     ParsedOptions& options, int& status)
{
    std::string error;
    ParsedOptions anyOptions;
    // The first pass accepts the options of every operation, since the operation is not known yet.
    // That way an option's value is not mistaken for the name: in "--width 300 fit in.png out.png"
    // the first positional argument is "fit".
    const std::vector<OptionRule> allOptions = allImageOptions();
    if (!parseOptions(args, allOptions, anyOptions, error)) {
        status = reportUsageError(command, error);
        return nullptr;
    }
    if (anyOptions.positional.empty()) {
        status = reportUsageError(command, "missing operation");
        return nullptr;
    }
    const ImageOperation* operation = findImageOperation(anyOptions.positional[0]);
    if (operation == nullptr) {
        status = reportUsageError(command, "unknown operation '" + anyOptions.positional[0] + "'");
        return nullptr;
    }
    // Parsed again with the operation's own options, so that one it does
    // not take is an unknown option.
    if (!parseOptions(args, operation->options, options, error)) {
        status = reportUsageError(command, error + " for " + std::string(operation->name));
        return nullptr;
    }
    // The count has to be exact: "levels C IN OUT" makes 1 + 1 + 1 + 1 = 4, "diff IN1 IN2 OUT" 1 +
    // 0 + 2 + 1 = 4, and "measure IN" 1 + 0 + 1 + 0 = 2. readRequest indexes the arguments without
    // a check and relies on this.
    const std::size_t expected = 1 + (operation->takesLevelCount ? 1 : 0) +
                                 static_cast<std::size_t>(operation->inputCount) + (operation->writesImage ? 1 : 0);
    if (options.positional.size() < expected) {
        status = reportUsageError(command, "missing argument for " + std::string(operation->name));
        return nullptr;
    }
    if (options.positional.size() > expected) {
        // As indexes count from 0, the one at expected is the first argument too many.
        status = reportUsageError(command, "unexpected argument '" + options.positional[expected] + "'");
        return nullptr;
    }
    return operation;
}

// What the arguments ask of an operation.
struct ImageRequest {
    std::vector<std::string> inputPaths;
    OutputChoice output;
    ImageSettings settings;
};

// Takes the positional arguments in their fixed order: operation, level count if any, inputs,
// output. Nothing is opened here except a --cells file, so mistakes in the command line come to
// light before any image is read.
bool readRequest(const Command& command, const ImageOperation& operation, const ParsedOptions& options,
                 ImageRequest& request, int& status)
{
    const std::vector<std::string>& positional = options.positional;
    // Index 0 is the operation's name.
    std::size_t next = 1;
    if (operation.takesLevelCount) {
        long long levels = 0;
        const std::string& text = positional[next++];
        if (!parseInteger(text, 1, 255, levels)) {
            status = reportUsageError(command, "bad level count '" + text + "': need 1 to 255");
            return false;
        }
        request.settings.levels = static_cast<int32_t>(levels);
    }
    const auto inputs = positional.begin() + static_cast<std::ptrdiff_t>(next);
    // For "levels 4 a.png b.png", next is 2 here and the one input is a.png; for "diff" next is 1
    // and two paths are taken.
    request.inputPaths.assign(inputs, inputs + operation.inputCount);
    // back() is OUT, as the number of arguments was checked to be exact.
    if (operation.writesImage && !chooseOutput(command, options, positional.back(), request.output, status)) {
        return false;
    }
    return readSettings(command, options, request.settings, status);
}

// Reads the inputs and runs the operation on them; false with the status
// once the failure is reported.
bool runOnFiles(const ImageOperation& operation, const ImageRequest& request, ImageOutcome& outcome, int& status)
{
    std::string error;
    std::vector<GrayImage> inputs(request.inputPaths.size());
    // All inputs are read before anything runs; the first that fails ends the command and is named
    // in the message.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!readImageFile(request.inputPaths[i], inputs[i], error)) {
            status = reportFailure("cannot read " + request.inputPaths[i] + ": " + error);
            return false;
        }
    }
    // Every operation keeps the size of its input: an output that cannot
    // hold it is refused before the work.
    if (operation.writesImage && request.output.path != "-" && !inputs.empty() &&
        !formatHolds(request.output.format, inputs[0].width, inputs[0].height, error)) {
        status = reportFailure("cannot write " + request.output.path + ": " + error);
        return false;
    }
    // The routines cannot report how far they are: a long one shows a line
    // on a terminal, gone before any message or output.
    WorkingNotice notice(std::string(operation.name), STDERR_FILENO, standardErrorIsTerminal());
    // The inputs are moved in, so they must not be used afterwards; the message below names them
    // by the paths in request.
    const bool ran = runImageOperation(operation, std::move(inputs), request.settings, outcome, error);
    notice.stop();
    if (!ran) {
        // Repeats what was asked for, such as "image or a.png b.png", since with two inputs the
        // error may concern both.
        std::string named = "image " + std::string(operation.name);
        for (const std::string& path : request.inputPaths) {
            named += " " + path;
        }
        status = reportFailure(named + ": " + error);
        return false;
    }
    return true;
}

// The image is written first, and the lines are printed only once that has worked, so a failed
// write leaves no result lines on standard output.
int writeOutcome(const ImageOperation& operation, const OutputChoice& output, const ImageOutcome& outcome)
{
    std::string error;
    if (operation.writesImage && output.path == "-") {
        if (!writePgmToStandardOutput(outcome.image, error)) {
            return reportFailure(error);
        }
        // The image is the output: any lines the operation prints go to stderr.
        for (const std::string& line : outcome.lines) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        return EXIT_SUCCEEDED;
    }
    if (operation.writesImage && !writeImageFile(output.path, output.format, outcome.image, error)) {
        return reportFailure("cannot write " + output.path + ": " + error);
    }
    // Reached after a written file as well as for an operation without OUT, such as measure, whose
    // lines are its whole result.
    for (const std::string& line : outcome.lines) {
        printLine(line);
    }
    return EXIT_SUCCEEDED;
}

// Runs the stages in turn: parseOperation finds the operation, readRequest turns the arguments
// into paths and settings, runOnFiles reads and computes, writeOutcome delivers. A stage that
// fails has reported its error and set status, and the later ones are not entered, so OUT is not
// touched before the result exists.
int runImage(const Command& command, const std::vector<std::string>& args)
{
    // Help comes before any parsing: "image --help" names no operation and would be refused by
    // parseOperation.
    if (asksForHelp(args)) {
        printImageHelp(command, args);
        return EXIT_SUCCEEDED;
    }
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    const ImageOperation* operation = parseOperation(command, args, options, status);
    if (operation == nullptr) {
        return status;
    }
    ImageRequest request;
    ImageOutcome outcome;
    if (!readRequest(command, *operation, options, request, status) ||
        !runOnFiles(*operation, request, outcome, status)) {
        return status;
    }
    return writeOutcome(*operation, request.output, outcome);
}

}  // namespace

// Besides being printed whole, this text is the source for the help of a single operation:
// helpEntry cuts entries from it by their layout. Keep each entry's first line at two spaces, the
// name and a space, and indent the lines below it by four spaces or more, with no blank line
// between. The limits and defaults in it are plain text and have to follow the code.
const Command IMAGE_COMMAND{
    "image", "run one of the library's image routines on a PNG or PGM file",
    "usage: ravkacap image OPERATION IN OUT [OPTIONS]\n"
    "       ravkacap image levels C IN OUT\n"
    "       ravkacap image or|and|diff IN1 IN2 OUT [--raw]\n"
    "       ravkacap image measure IN\n"
    "\n"
    "Runs one of the library's internal image routines on IN, an 8-bit grey\n"
    "PNG or binary PGM (a colour PNG is read as grey), and writes the result\n"
    "to OUT: PNG or PGM by its name's ending (.png, .pgm, any letter case) or\n"
    "by --format; OUT - writes PGM to standard output. OUT may be IN: the\n"
    "result is written beside it and replaces it only once complete.\n"
    "Nothing is written when a file cannot be read, an image is too small or\n"
    "too large for the routine, or an option is wrong. A routine that runs\n"
    "longer than 2 s shows \"NAME: working, N s\" on standard error while it\n"
    "runs, when that is a terminal; the line is gone before anything else.\n"
    "\n"
    "Grey levels:\n"
    "  enhance      adaptive contrast enhancement of a fingerprint image\n"
    "               (widths 9 to 4096, heights 1 to 1024)\n"
    "  stretch      maps --in-low..--in-high linearly onto --out-low..--out-high\n"
    "               (defaults: the image's darkest and brightest level; 0, 255)\n"
    "  box-mean     mean over the square of side 2R+1 around each pixel, clipped\n"
    "               at the edges (--radius R, default 1)\n"
    "  mean3x3      3 x 3 mean (widths 3 to 1024)\n"
    "  levels C     every level v becomes v / (256 / C); C from 1 to 255\n"
    "  invert       every level v becomes 255 - v\n"
    "  smooth       rounded mean of each 2 x 2 block; the last row and column stay\n"
    "  lattice      fills the pixels with x + y odd from their row neighbours\n"
    "  whiten       pixels at or above the mean level become white\n"
    "  despike      pulls each pixel back between its row neighbours (10 levels\n"
    "               of tolerance between equal neighbours)\n"
    "  binarize     the finger detector's binarisation: white above the mean\n"
    "               level - 12, black elsewhere; prints \"darkness D\", 267 - mean\n"
    "  measure      prints the detector's measures of IN, binarised as above:\n"
    "               \"darkness D\", \"contrast C\" (mean 16 x 16 block variance),\n"
    "               \"high blocks N\" (blocks of variance over 10000); no OUT\n"
    "\n"
    "Binary images (dark 0 on white 255):\n"
    "  erode        dark pixels stay dark where the element fits in the dark set\n"
    "  erode-clipped  the same, ignoring element cells outside the image\n"
    "  dilate       white pixels turn dark where the element touches the dark set\n"
    "  stamp        every dark pixel stamps the element\n"
    "  open         erode, then dilate\n"
    "  close        dilate, then erode\n"
    "  skeleton     union of the opening residues, level by level (--element only;\n"
    "               at most 4194304 pixels, 2048 x 2048)\n"
    "  thin         thins dark strokes to lines one pixel wide\n"
    "  or           dark where IN1 and IN2 are both dark\n"
    "  and          dark where IN1 or IN2 is dark\n"
    "  diff         dark where exactly one of IN1 and IN2 is dark\n"
    "Binary operations binarise their input first: levels below 128 become\n"
    "dark (0), the others white (255). With --raw the input is taken as it is,\n"
    "and grey levels (1 to 254) count as neither dark nor white.\n"
    "\n"
    "Element for erode, erode-clipped, dilate, stamp, open, close, skeleton:\n"
    "  --element CODE  101 3 x 3 square (default), 102 3 x 3 cross, 103 5 x 5\n"
    "                  diamond, 104 5 x 5 square without its corners\n"
    "  --disc N        the disc of side N, 1 to 99\n"
    "  --cells FILE    cells from a text file: one row per line, 1 for a member\n"
    "                  and 0 for none, as many rows as cells in a row (at most\n"
    "                  99); spaces are ignored, and so are empty lines and lines\n"
    "                  starting with #\n"
    "The time of an element grows with its runs of members along its rows:\n"
    "--element and --disc take seconds at most on 8192 x 8192, but --cells\n"
    "with many short runs takes far longer: a 99 x 99 checkerboard (4901 runs)\n"
    "takes 40 to 60 s for close on 8192 x 8192, about 20 s for dilate.\n"
    "\n"
    "Geometry (sizes default to the input's):\n"
    "  flip         upside down\n"
    "  mirror       left to right\n"
    "  rotate180    by half a turn\n"
    "  fit          centres IN on a --width x --height image, cropping or padding\n"
    "               with white; --flip turns the copied rows upside down\n"
    "  crop         the --width x --height window at --x, --y (default: to the\n"
    "               right and bottom edges); --invert inverts its levels;\n"
    "               --from-bottom counts --y up from the bottom row to the\n"
    "               window's, and the height then defaults to the top edge\n"
    "  resize       nearest neighbour to --width x --height, sampled from the\n"
    "               bottom row up; enlarging leaves the last columns and the top\n"
    "               rows white\n"
    "  scale        resize by --factor M/D (or M): the size times M divided by D\n"
    "  resample     bilinear to --width x --height, at least 2 x 2\n"
    "\n"
    "Options:\n"
    "  -f, --format png|pgm  format of OUT, whatever its name (any letter case)\n"
    "  --raw                 binary operations: no binarisation first\n"
    "\n"
    "Limits: an image file holds at most 67108864 pixels (8192 x 8192, or any\n"
    "other shape of as many) in at most 536870912 bytes, and so does a result;\n"
    "a cells file holds at most 1048576 bytes. A larger file is refused before\n"
    "it is read, a pipe or device as soon as more has come. Each operation's\n"
    "own size limits are given above. A PNG OUT holds at most 1000000 rows\n"
    "and columns: a longer image is refused before the work (use PGM).\n"
    "\n"
    "OUT is written beside its name and renamed over it once complete: on a\n"
    "failure it keeps what it held. A device, a pipe or a path under /dev\n"
    "(such as /dev/stdout) is written directly.\n"
    "\n"
    "Exit status: 0 on success; 1 when a file cannot be read or written or an\n"
    "image does not suit the operation; 2 for a bad option or argument; 130\n"
    "or 143 when SIGINT or SIGTERM ended it (OUT then keeps what it held).\n",
    runImage};

namespace {

// The lines of the image help that describe one entry: its first line,
// which starts with two spaces and the entry, and the lines below it that
// are indented further.
std::string helpEntry(std::string_view entry)
{
    const std::string_view help = IMAGE_COMMAND.help;
    std::string found;
    std::size_t at = 0;
    bool inside = false;
    while (at < help.size()) {
        std::size_t end = help.find('\n', at);
        if (end == std::string_view::npos) {
            end = help.size();
        }
        const std::string_view line = help.substr(at, end - at);
        at = end + 1;
        if (inside) {
            // A line indented by four spaces belongs to the entry; a blank line or the next entry,
            // which has only two, ends it.
            if (line.size() > 4 && line.substr(0, 4) == "    ") {
                found += std::string(line) + "\n";
                continue;
            }
            break;
        }
        const std::string start = "  " + std::string(entry);
        // The space after the entry keeps apart names that begin alike: "erode" matches its own
        // line and not that of "erode-clipped". Testing the length first keeps the index inside
        // the line.
        if (line.substr(0, std::min(line.size(), start.size())) == start && line.size() > start.size() &&
            line[start.size()] == ' ') {
            found += std::string(line) + "\n";
            inside = true;
        }
    }
    return found;
}

// How the help names an option: with its letter when it has one.
std::string shownOptionName(std::string_view name)
{
    // The help lists --format as "-f, --format", so helpEntry finds that entry only when asked for
    // the full form.
    for (const ShortOption& option : SHORT_OPTIONS) {
        if (option.name == name) {
            return std::string("-") + option.letter + ", " + std::string(name);
        }
    }
    return std::string(name);
}

}  // namespace

// Builds the help of one operation from its table entry and the matching parts of
// IMAGE_COMMAND.help. An unknown name prints nothing and gives false, which makes printImageHelp
// fall back to the full text.
bool printImageOperationHelp(std::string_view name)
{
    const ImageOperation* operation = findImageOperation(name);
    if (operation == nullptr) {
        return false;
    }
    std::string text = "usage: ravkacap image " + std::string(operation->name);
    if (operation->takesLevelCount) {
        text += " C";
    }
    text += operation->inputCount == 2 ? " IN1 IN2" : " IN";
    if (operation->writesImage) {
        text += " OUT";
    }
    // The options wrap at 79 columns, under the first of them.
    const std::size_t indent = text.size() + 1;
    std::size_t lineStart = 0;
    for (const OptionRule& option : operation->options) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely of overlap
        // in "[" + std::string.
        std::string shown(1, '[');
        shown.append(option.name).append(option.takesValue ? " VALUE]" : "]");
        // The 1 is the space before the option. The second test holds only when the line already
        // has an option on it, so an option too long for any line is still placed and no empty
        // line arises. For "usage: ravkacap image erode IN OUT", 34 characters long, indent is 35,
        // and a freshly wrapped line also starts with 34.
        if (text.size() - lineStart + 1 + shown.size() > 79 && text.size() - lineStart > indent) {
            text += '\n';
            lineStart = text.size();
            // One less than indent, because the space added below completes the distance.
            text.append(indent - 1, ' ');
        }
        text.append(1, ' ').append(shown);
    }
    text += "\n\n";
    text += helpEntry(operation->takesLevelCount ? std::string(operation->name) + " C" : std::string(operation->name));
    const SizeLimits& limits = operation->limits;
    const auto range = [](int32_t low, int32_t high) {
        // INT32_MAX stands for no upper limit: 3 and 1024 give "3 to 1024", while 1 and INT32_MAX
        // give "1 and more".
        return std::to_string(low) + (high == INT32_MAX ? " and more" : " to " + std::to_string(high));
    };
    text += "\nInput: widths " + range(limits.minWidth, limits.maxWidth) + ", heights " +
            range(limits.minHeight, limits.maxHeight) + ", at most " + std::to_string(limits.maxPixels) + " pixels.\n";
    if (!operation->options.empty()) {
        text += "\nOptions:\n";
        for (const OptionRule& option : operation->options) {
            std::string described = helpEntry(shownOptionName(option.name));
            // Options such as --width have no entry of their own in the help, only a mention in
            // the text of the operations, and are listed by name alone.
            text += described.empty() ? "  " + std::string(option.name) + "\n" : described;
        }
    }
    text += "\n'ravkacap image --help' describes every operation, binarisation and\n"
            "the elements.\n";
    writeStandardOutput(text);
    return true;
}

}  // namespace ravkacap::tool
