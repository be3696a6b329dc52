// What every subcommand shares: its entry in the command table, exit
// statuses, and the one-line messages on stderr.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace ravkacap::tool {

inline constexpr int EXIT_SUCCEEDED = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

struct Command {
    std::string_view name;
    std::string_view summary; // one line for "ravkacap --help"
    std::string_view help;    // the text of "ravkacap NAME --help"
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

// Messages quote paths, arguments and what files hold: every byte that is
// not printable text (a control byte, a C1 control, malformed UTF-8) is
// shown escaped, as \0, \t, \n, \r or \xHH, so that none reaches the
// terminal raw or cuts the line short.
std::string escapeForTerminal(std::string_view text);

// "ravkacap: MESSAGE" on stderr; returns EXIT_FAILED.
int reportFailure(std::string_view message);

// "ravkacap NAME: MESSAGE (see 'ravkacap NAME --help')" on stderr; returns
// EXIT_USAGE.
int reportUsageError(const Command& command, std::string_view message);

void printCommandHelp(const Command& command);

// Handles --help, parses the options and checks the number of positional
// arguments. Returns true when the command should run; otherwise status is
// the exit status to return (0 after --help).
bool parseCommandLine(const Command& command, const std::vector<std::string>& args,
                      std::span<const OptionRule> rules, std::size_t positionalCount,
                      ParsedOptions& parsed, int& status);

// Writes a line to stdout at once, so that progress shows through a pipe;
// escaped as messages are.
void printLine(std::string_view line);

} // namespace ravkacap::tool
