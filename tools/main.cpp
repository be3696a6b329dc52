// ravkacap: a command-line tool for the sensors (on the public interface
// only) and for the library's image routines on image files.
// main() picks the command; each command lives in command_NAME.cpp.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "command.h"
#include "interruption.h"
#include "library_loader.h"
#include "ravkacap.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

// One command a line past the first two, so that commands join the table
// without moving the others.
// clang-format off
const Command* const COMMANDS[] = {
    &LIST_COMMAND,   &INFO_COMMAND,    &STATUS_COMMAND, &CAPTURE_COMMAND, &CHECK_COMMAND,
    &REBOOT_COMMAND, &UPGRADE_COMMAND, &IMAGE_COMMAND,  &RECORD_COMMAND,  &TRACE_COMMAND,
    &FPRINT_BRIDGE_COMMAND,
    &PARAMS_COMMAND,
    &GET_COMMAND,
    &SET_COMMAND,
};
// clang-format on

const Command* findCommand(std::string_view name)
{
    // Names match whole and by case: neither a prefix nor another spelling finds a command. A null
    // result is the caller's to report, with the text the user typed.
    for (const Command* command : COMMANDS) {
        if (command->name == name) {
            return command;
        }
    }
    return nullptr;
}

// Builds the whole text first and hands it over in one call. The command lines come from COMMANDS,
// so a new table entry shows up here without an edit, while the options and exit statuses below
// are plain text to be kept in step by hand.
void printToolHelp()
{
    std::string text =
        "usage: ravkacap [-d N] COMMAND [OPTIONS] [ARGUMENTS]\n"
        "       ravkacap help [COMMAND [OPERATION]]\n"
        "       ravkacap --version\n"
        "\n"
        "Commands:\n";
    // The column is the longest name plus two spaces, but at least 10: names of up to 8 characters
    // leave it at 10, and one of 13 would widen it to 15. It takes a pass of its own because the
    // first line printed already needs the final width.
    std::size_t width = 10;
    for (const Command* command : COMMANDS) {
        width = std::max(width, command->name.size() + 2);
    }
    for (const Command* command : COMMANDS) {
        std::string name(command->name);
        name.resize(width, ' ');
        text += "  " + name + std::string(command->summary) + "\n";
    }
    text +=
        "\n"
        "Options that come before COMMAND are passed to it; -d N (--device N)\n"
        "picks the sensor by its index in 'ravkacap list' (default 0) or by its\n"
        "serial number.\n"
        "\n"
        "Short options, for every command that has the long one:\n"
        "  -d N  --device N     -c N  --count N      -o DIR  --out DIR\n"
        "  -f F  --format F     -t S  --timeout S    -q      --quiet\n"
        "  -h    --help\n"
        "A value may also follow its letter at once, as in -c5.\n"
        "'ravkacap COMMAND --help' describes a command.\n"
        "\n"
        "Exit status, for every command:\n"
        "  0  success\n"
        "  1  a file, an image or a request that cannot be served\n"
        "  2  a usage error\n"
        "  3  no such sensor: none attached, --device past the last one or a\n"
        "     serial number that no sensor has\n"
        "  4  the sensor is not ready\n"
        "  5  the sensor or the library failed, or the library or the sensor core\n"
        "     cannot be loaded\n"
        "  6  a capture timed out\n"
        "  130  ended by SIGINT, 143 by SIGTERM (a second signal ends it at once)\n"
        "A write to standard output that fails or comes out short is status 1.\n";
    writeStandardOutput(text);
}

// The tool's own version, the library's as sensorGetVersion gives it, and
// the sensor core the library took; or why the library did not load.
void printVersion()
{
    // Printed before the library is touched, so the tool's own version appears even where the
    // library cannot be loaded.
    printLine(std::string("ravkacap ") + RAVKACAP_TOOL_VERSION);
    const LoadedCore core = loadSensorLibrary();
    // Must come before sensorGetVersion below: that call is the tool's forwarder, which throws
    // LibraryUnavailable when the load failed. Returning here keeps --version a success that
    // states the reason.
    if (!core.loaded) {
        printLine("library not loaded: " + core.failure);
        return;
    }
    char version[32] = {};
    const int result = sensorGetVersion(version, static_cast<int>(sizeof version));
    // Ends the text within the buffer whatever the library wrote: at most 31 characters are
    // printed.
    version[sizeof version - 1] = '\0';
    printLine(std::string("library ") + (result == SENSOR_OK ? version : "version unknown"));
    if (core.corePath.empty()) {
        printLine("sensor core not found among the loaded files");
        return;
    }
    printLine("sensor core " + core.corePath +
              (core.simulator ? " (the project's simulator)" : " (not the project's simulator)"));
}

// Reports a usage error made before a command has taken over. It returns the exit status, so that
// runTool can report and leave in one statement.
int toolUsageError(const std::string& message)
{
    // The message can quote an argument as typed, so it is escaped before it reaches the terminal.
    // The line's own newline is added afterwards and does not pass through the escaping.
    const std::string line = escapeForTerminal("ravkacap: " + message + " (see 'ravkacap --help')") + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return EXIT_USAGE;
}

// Splits the arguments into leading options, a command name and the rest, and returns the exit
// status. Help and version requests are answered here; otherwise the command gets the leading
// options followed by its own arguments. An unknown leading option is not rejected here but passed
// on.
int runTool(const std::vector<std::string>& args)
{
    // Options before the command go to the command; only --device (-d)
    // takes a value among them.
    std::vector<std::string> leading;
    std::size_t at = 0;
    // A lone "-" is too short to count as an option, so it ends the loop and is looked up as a
    // command name.
    while (at < args.size() && args[at].size() > 1 && args[at][0] == '-') {
        const std::string& arg = args[at];
        if (arg == "--help" || arg == "-h") {
            printToolHelp();
            return EXIT_SUCCEEDED;
        }
        if (arg == "--version") {
            printVersion();
            return EXIT_SUCCEEDED;
        }
        leading.push_back(arg);
        ++at;
        // Only the two-word forms match: for "-d 2 list" the 2 is taken along, so that it is not
        // mistaken for the command. "-d2" and "--device=2" come back from longOptionName
        // unchanged, differ from the plain name and already hold their value.
        if (longOptionName(arg) == DEVICE_OPTION.name && at < args.size()) {
            leading.push_back(args[at]);
            ++at;
        }
    }
    // Also reached when a final "-d" has no value after it; the message then speaks of the options
    // rather than of an empty command line.
    if (at >= args.size()) {
        return toolUsageError(leading.empty() ? "missing command" : "missing command after the options");
    }
    const std::string& name = args[at];
    // Handled ahead of the table lookup, so a table entry named "help" would not be reached.
    // Leading options have no effect on it.
    if (name == "help") {
        if (at + 1 >= args.size()) {
            printToolHelp();
            return EXIT_SUCCEEDED;
        }
        const Command* command = findCommand(args[at + 1]);
        if (command == nullptr) {
            return toolUsageError("unknown command '" + args[at + 1] + "'");
        }
        // The counts are relative to the word "help" at index at: at + 2 means that just a command
        // follows, at + 3 a command and one more word.
        if (at + 2 == args.size()) {
            printCommandHelp(*command);
            return EXIT_SUCCEEDED;
        }
        // 'help image enhance': one image operation.
        if (command == &IMAGE_COMMAND && at + 3 == args.size()) {
            if (!printImageOperationHelp(args[at + 2])) {
                // The image command's help lists the operations.
                return reportUsageError(IMAGE_COMMAND, "unknown image operation '" + args[at + 2] + "'");
            }
            return EXIT_SUCCEEDED;
        }
        // What is left has too many words: "help list x" gets "nothing more", "help image enhance
        // x" gets "at most an operation".
        return toolUsageError("'help " + args[at + 1] + "' takes " +
                              (command == &IMAGE_COMMAND ? "at most an operation" : "nothing more"));
    }
    const Command* command = findCommand(name);
    if (command == nullptr) {
        return toolUsageError("unknown command '" + name + "'");
    }
    // Leading options go first: "-d 2 capture -c 5" runs capture with "-d 2 -c 5". Where the
    // command reads them with parseOptions, a --device given after the command's name therefore
    // replaces the one before it.
    std::vector<std::string> commandArgs = leading;
    commandArgs.insert(commandArgs.end(), args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
    return command->run(*command, commandArgs);
}

}  // namespace

}  // namespace ravkacap::tool

// Sets up the signals, runs the tool and turns what escapes it into an exit status. Both the
// normal result and the failures pass through finishStandardOutput, so a new way out of here
// should do the same.
int main(int argc, char** argv)
{
    // A file-size limit then fails the write that passes it, which the
    // command reports, instead of killing the tool half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    ravkacap::tool::installInterruptHandlers();
    try {
        std::vector<std::string> args;
        // Starts at 1 to leave out the program's name. The copying is inside the try block, so
        // running out of memory here is reported too.
        for (int i = 1; i < argc; ++i) {
            args.emplace_back(argv[i]);
        }
        return ravkacap::tool::finishStandardOutput(ravkacap::tool::runTool(args));
    } catch (const ravkacap::tool::LibraryUnavailable& failure) {
        return ravkacap::tool::finishStandardOutput(ravkacap::tool::reportFailure(failure.what(),
                                                                                  ravkacap::tool::EXIT_DEVICE));
    } catch (const std::bad_alloc&) {
        return ravkacap::tool::finishStandardOutput(ravkacap::tool::reportFailure("out of memory"));
    } catch (...) {
        // Last, because it would take the exceptions the handlers above tell apart. Catching here
        // also makes sure the stack unwinds, which runs destructors such as TemporaryFile's.
        return ravkacap::tool::finishStandardOutput(ravkacap::tool::reportFailure("unexpected internal error"));
    }
}
