/*
 * Gives the tool's commands their shared output, error reporting and argument checks. Lines of
 * text pass through writeLine, which escapes them, while help, JSON and raw bytes go straight to
 * writeBytes; both flush after the write. The errno of the first failed write to standard output
 * is kept in standardOutputErrno, and finishStandardOutput turns it into a message and an exit
 * status. That function closes stdout, so it has to come after the last output.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "printable_text.h"
#include "ravkacap.h"

namespace ravkacap::tool {

namespace {

// The reason of the first failed write to standard output: a full disk, a
// file-size limit or /dev/full fail a flush, and its errno is gone by the
// time the command ends.
int standardOutputErrno = 0;

// A failed flush of another stream is dropped. For stdout the first reason wins, so that a later
// failure does not hide the cause.
void flushStream(std::FILE* stream)
{
    if (std::fflush(stream) != 0 && stream == stdout && standardOutputErrno == 0) {
        standardOutputErrno = errno != 0 ? errno : EIO;
    }
}

void writeBytes(std::FILE* stream, std::string_view bytes)
{
    // A value left by an earlier call must not pass for the reason of this write; with errno at 0,
    // a failure that sets none is recorded as EIO.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() && stream == stdout &&
        standardOutputErrno == 0) {
        standardOutputErrno = errno != 0 ? errno : EIO;
    }
    flushStream(stream);
}

void writeLine(std::FILE* stream, std::string_view line)
{
    // The newline is added after the escaping, so it reaches the stream as a real line end.
    writeBytes(stream, escapeForTerminal(line) + "\n");
}

}  // namespace

std::string escapeForTerminal(std::string_view text)
{
    return printableText(text);
}

void printNote(std::string_view line)
{
    writeLine(stderr, line);
}

void flushStandardOutput()
{
    flushStream(stdout);
}

void writeStandardOutput(std::string_view bytes)
{
    writeBytes(stdout, bytes);
}

int finishStandardOutput(int status)
{
    flushStream(stdout);
    int failure = standardOutputErrno;
    // The stream's error flag stays set after a failed write, so this catches one whose errno was
    // not recorded.
    if (failure == 0 && std::ferror(stdout) != 0) {
        failure = EIO;
    }
    // Closing reports what a file system defers to the close.
    errno = 0;
    if (std::fclose(stdout) != 0 && failure == 0) {
        failure = errno != 0 ? errno : EIO;
    }
    if (failure == 0) {
        return status;
    }
    reportFailure(std::string("cannot write to standard output: ") + std::strerror(failure));
    // A status that already tells of a failure is kept, so a usage error stays a usage error;
    // success alone turns into EXIT_FAILED.
    return status == EXIT_SUCCEEDED ? EXIT_FAILED : status;
}

int reportFailure(std::string_view message, int status)
{
    writeLine(stderr, "ravkacap: " + std::string(message));
    return status;
}

int deviceExitStatus(int result)
{
    return result == SENSOR_ERR_NOT_READY ? EXIT_NOT_READY : EXIT_DEVICE;
}

int reportUsageError(const Command& command, std::string_view message)
{
    const std::string name(command.name);
    writeLine(stderr, "ravkacap " + name + ": " + std::string(message) + " (see 'ravkacap " + name + " --help')");
    return EXIT_USAGE;
}

void printCommandHelp(const Command& command)
{
    writeBytes(stdout, command.help);
}

// Returns false when the command is to end at once with status, which covers help as well as
// errors; on true, status is left as it was. Help is looked for before the options are parsed, so
// it is shown even beside a bad option.
bool parseCommandLine(const Command& command, const std::vector<std::string>& args, std::span<const OptionRule> rules,
                      std::size_t positionalCount, ParsedOptions& parsed, int& status)
{
    if (asksForHelp(args)) {
        printCommandHelp(command);
        status = EXIT_SUCCEEDED;
        return false;
    }
    std::string error;
    if (!parseOptions(args, rules, parsed, error)) {
        status = reportUsageError(command, error);
        return false;
    }
    if (parsed.positional.size() < positionalCount) {
        status = reportUsageError(command, "missing argument");
        return false;
    }
    if (parsed.positional.size() > positionalCount) {
        // The index names the first surplus argument: with a count of 1 and the arguments "a b",
        // positional[1] is "b".
        status = reportUsageError(command, "unexpected argument '" + parsed.positional[positionalCount] + "'");
        return false;
    }
    return true;
}

void printLine(std::string_view line)
{
    writeLine(stdout, line);
}

bool writePgmToStandardOutput(const GrayImage& image, std::string& error)
{
    // The header promises width x height bytes, one per pixel, and the pixels follow as they are,
    // so image.pixels must hold that many.
    const std::string header = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    if (std::fwrite(header.data(), 1, header.size(), stdout) != header.size() ||
        std::fwrite(image.pixels.data(), 1, image.pixels.size(), stdout) != image.pixels.size() ||
        std::fflush(stdout) != 0) {
        const int failure = errno != 0 ? errno : EIO;
        // Recorded as well as returned, so finishStandardOutput fails the command too.
        if (standardOutputErrno == 0) {
            standardOutputErrno = failure;
        }
        error = std::string("cannot write to standard output: ") + std::strerror(failure);
        return false;
    }
    return true;
}

void printJsonLine(std::string_view json)
{
    writeBytes(stdout, std::string(json) + "\n");
}

}  // namespace ravkacap::tool
