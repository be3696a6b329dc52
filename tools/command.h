// What every subcommand shares: its entry in the command table, exit
// statuses, and the one-line messages on stderr.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image_files.h"
#include "options.h"

namespace ravkacap::tool {

// Exit statuses, one per kind of outcome that a script may want to tell
// apart; 'ravkacap --help' lists them.
inline constexpr int EXIT_SUCCEEDED = 0;
inline constexpr int EXIT_FAILED = 1;     // a file, an image or a request that cannot be served
inline constexpr int EXIT_USAGE = 2;      // a bad command line
inline constexpr int EXIT_NO_SENSOR = 3;  // none attached, or --device past the last one
inline constexpr int EXIT_NOT_READY = 4;  // the sensor says it is not ready
inline constexpr int EXIT_DEVICE = 5;     // the sensor or the library failed
inline constexpr int EXIT_TIMEOUT = 6;    // not all images came in time

struct Command {
    std::string_view name;
    std::string_view summary;  // one line for "ravkacap --help"
    std::string_view help;     // the text of "ravkacap NAME --help"
    int (*run)(const Command& command, const std::vector<std::string>& args);
};

// One per file command_NAME.cpp.
extern const Command LIST_COMMAND;
extern const Command INFO_COMMAND;
extern const Command STATUS_COMMAND;
extern const Command CAPTURE_COMMAND;
extern const Command CHECK_COMMAND;
extern const Command REBOOT_COMMAND;
extern const Command UPGRADE_COMMAND;
extern const Command IMAGE_COMMAND;
extern const Command RECORD_COMMAND;
extern const Command TRACE_COMMAND;
extern const Command FPRINT_BRIDGE_COMMAND;
// params, get and set share command_params.cpp.
extern const Command PARAMS_COMMAND;
extern const Command GET_COMMAND;
extern const Command SET_COMMAND;

// Messages quote paths, arguments and what files hold: every byte that is
// not printable text (a control byte, a C1 control, malformed UTF-8) is
// shown escaped, as \0, \t, \n, \r or \xHH, so that none reaches the
// terminal raw or cuts the line short. The rule is printableText's
// (printable_text.h), which JSON strings follow too.
std::string escapeForTerminal(std::string_view text);

// A line on stderr that reports no failure (a skipped file), escaped.
void printNote(std::string_view line);

// Flushes stdout, keeping the reason of a failure for finishStandardOutput.
void flushStandardOutput();

// Writes bytes to stdout as they are and flushes them, as above.
void writeStandardOutput(std::string_view bytes);

// At the end of every command: flushes and closes stdout. When anything
// written to it was lost, reports why and returns EXIT_FAILED in place of
// a success; otherwise status.
int finishStandardOutput(int status);

// "ravkacap: MESSAGE" on stderr; returns status.
int reportFailure(std::string_view message, int status = EXIT_FAILED);

// The exit status for a failed library call's result: EXIT_NOT_READY for
// SENSOR_ERR_NOT_READY, EXIT_DEVICE for the others.
int deviceExitStatus(int result);

// "ravkacap NAME: MESSAGE (see 'ravkacap NAME --help')" on stderr; returns
// EXIT_USAGE.
int reportUsageError(const Command& command, std::string_view message);

void printCommandHelp(const Command& command);

// The help of one 'ravkacap image' operation; false for an unknown name.
bool printImageOperationHelp(std::string_view name);

// Handles --help, parses the options and checks the number of positional
// arguments. Returns true when the command should run; otherwise status is
// the exit status to return (0 after --help).
bool parseCommandLine(const Command& command, const std::vector<std::string>& args, std::span<const OptionRule> rules,
                      std::size_t positionalCount, ParsedOptions& parsed, int& status);

// Writes a line to stdout at once, so that progress shows through a pipe;
// escaped as messages are.
void printLine(std::string_view line);

inline constexpr OptionRule JSON_OPTION{"--json", false};

// Writes one JSON text as a line to stdout. Its strings hold printableText
// of what they quote, and every byte outside printable ASCII is escaped by
// JSON itself (\uXXXX), so the line is never escaped again as messages are.
void printJsonLine(std::string_view json);

// Writes image to standard output as binary PGM; false with the reason.
bool writePgmToStandardOutput(const GrayImage& image, std::string& error);

}  // namespace ravkacap::tool
