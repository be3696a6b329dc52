#include <cstdio>
#include <string>

#include "command.h"
#include "ravkacap.h"

namespace ravkacap::tool {

int reportFailure(std::string_view message, int status)
{
    std::fprintf(stderr, "ravkacap: %.*s\n", static_cast<int>(message.size()), message.data());
    return status;
}

int deviceExitStatus(int result)
{
    return result == SENSOR_ERR_NOT_READY ? EXIT_NOT_READY : EXIT_DEVICE;
}

int reportUsageError(const Command& command, std::string_view message)
{
    const int nameLength = static_cast<int>(command.name.size());
    std::fprintf(stderr, "ravkacap %.*s: %.*s (see 'ravkacap %.*s --help')\n", nameLength,
                 command.name.data(), static_cast<int>(message.size()), message.data(), nameLength,
                 command.name.data());
    return EXIT_USAGE;
}

void printCommandHelp(const Command& command)
{
    std::fwrite(command.help.data(), 1, command.help.size(), stdout);
    std::fflush(stdout);
}

bool parseCommandLine(const Command& command, const std::vector<std::string>& args,
                      std::span<const OptionRule> rules, std::size_t positionalCount,
                      ParsedOptions& parsed, int& status)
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
        status = reportUsageError(command, "unexpected argument '" + parsed.positional[positionalCount] + "'");
        return false;
    }
    return true;
}

void printLine(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool writePgmToStandardOutput(const GrayImage& image, std::string& error)
{
    const std::string header =
        "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    if (std::fwrite(header.data(), 1, header.size(), stdout) != header.size() ||
        std::fwrite(image.pixels.data(), 1, image.pixels.size(), stdout) != image.pixels.size() ||
        std::fflush(stdout) != 0) {
        error = "cannot write to standard output";
        return false;
    }
    return true;
}

} // namespace ravkacap::tool
