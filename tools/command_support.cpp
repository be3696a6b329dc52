#include <cstdio>
#include <string>

#include "command.h"
#include "ravkacap.h"

namespace ravkacap::tool {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] of a printable
// character, or 0: a C1 control (U+0080 to U+009F) counts as none, since
// some terminals act on it.
std::size_t printableSequence(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        low = lead == 0xC2 ? 0xA0 : 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void writeLine(std::FILE* stream, std::string_view line)
{
    const std::string text = escapeForTerminal(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

std::string escapeForTerminal(std::string_view text)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t length = printableSequence(text, at)) {
                out.append(text.substr(at, length));
                at += length;
                continue;
            }
        }
        switch (c) {
        case '\0':
            out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
        ++at;
    }
    return out;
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
    std::fwrite(command.help.data(), 1, command.help.size(), stdout);
    std::fflush(stdout);
}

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
    const std::string header = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    if (std::fwrite(header.data(), 1, header.size(), stdout) != header.size() ||
        std::fwrite(image.pixels.data(), 1, image.pixels.size(), stdout) != image.pixels.size() ||
        std::fflush(stdout) != 0) {
        error = "cannot write to standard output";
        return false;
    }
    return true;
}

void printJsonLine(std::string_view json)
{
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace ravkacap::tool
