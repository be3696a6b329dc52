// ravkacap check CHALLENGE: the library's handshake answer.
#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "command.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

constexpr OptionRule CHECK_OPTIONS[] = {DEVICE_OPTION, JSON_OPTION};

// Shows one 32-bit pattern in both readings: an answer of -2 comes out as 0xFFFFFFFE, 4294967294
// and -2. The cast to an unsigned type keeps the bits, so a negative answer still prints as eight
// hex digits.
void printAnswer(uint32_t challenge, int answer, bool json)
{
    if (json) {
        const nlohmann::json object = {{"challenge", challenge},
                                       {"answer", static_cast<uint32_t>(answer)},
                                       {"answer_signed", answer}};
        printJsonLine(object.dump());
        return;
    }
    // The longest line, with a full negative decimal such as -2147483648, takes 52 characters and
    // the final null, so nothing is cut off.
    char line[96];
    std::snprintf(line, sizeof line, "challenge 0x%08X answer 0x%08X (%d)", challenge, static_cast<unsigned>(answer),
                  answer);
    printLine(line);
}

int runCheck(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, CHECK_OPTIONS, 1, options, status)) {
        return status;
    }
    // Any 32-bit pattern: signed values and unsigned ones up to 0xFFFFFFFF.
    long long challenge = 0;
    const std::string& text = options.positional[0];
    // The bounds join the signed and the unsigned 32-bit range, which needs a type wider than 32
    // bits; -1 and 0xFFFFFFFF are both accepted.
    if (!parseInteger(text, INT32_MIN, UINT32_MAX, challenge)) {
        return reportUsageError(command, "bad challenge '" + text + "': need a 32-bit decimal or 0x hex number");
    }
    // The conversion wraps modulo 2^32, so -1 and 4294967295 become the same challenge,
    // 0xFFFFFFFF, and are passed on and printed alike.
    const auto challengeBits = static_cast<uint32_t>(challenge);
    return runOnSensor(command, options, [&](const SensorSession& session) {
        // With a live handle every result is an answer, even one that equals
        // an error code.
        const int answer = sensorCheck(session.handle(), static_cast<int>(challengeBits));
        printAnswer(challengeBits, answer, options.has("--json"));
        return EXIT_SUCCEEDED;
    });
}

}  // namespace

// The help repeats the output format of printAnswer and the range checked in runCheck as plain
// text, so a change to either has to be made here too.
const Command CHECK_COMMAND{
    "check", "print the handshake answer to a challenge",
    "usage: ravkacap check [--device N] [--json] CHALLENGE\n"
    "\n"
    "Passes CHALLENGE to the library's handshake and prints\n"
    "  challenge 0xCCCCCCCC answer 0xAAAAAAAA (DECIMAL)\n"
    "DECIMAL is the answer as the signed int the library returns. With --json:\n"
    "  {\"challenge\": C, \"answer\": A, \"answer_signed\": DECIMAL}, C and A as\n"
    "unsigned 32-bit numbers.\n"
    "CHALLENGE is decimal or 0x hexadecimal, a 32-bit value: from -2147483648\n"
    "to 4294967295 (0xFFFFFFFF); a negative number is allowed.\n"
    "\n"
    "Options:\n"
    "  -d, --device N  the sensor to use, an index from 'ravkacap list' (default 0)\n"
    "  --json          one JSON object instead of the text\n"
    "\n"
    "Exit status: 0 on success; 3 when there is no such sensor; 5 when it\n"
    "cannot be opened; 2 for a bad option or challenge.\n",
    runCheck};

}  // namespace ravkacap::tool
