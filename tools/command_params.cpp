// ravkacap params, get CODE, set CODE VALUE: the numbered parameters of a
// sensor, read and set through the library's parameter calls.
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "command.h"
#include "result_text.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

// One row of the table below. The rows give get and set their names, choose the getter in
// readParameter, and set the order in which params lists the values.
struct Parameter {
    int code;
    const char* name;  // what get and set also take in place of the code
    // Chooses the read call: true goes through readTextParameter, false through
    // sensorGetParameterEx into an int.
    bool text;
    // Shown by params and not consulted by runSet, which passes any code on to the library and
    // reports what it answers.
    bool settable;
};

// The codes the header names. Only the capture mode can be set; the others
// are refused, which 'set' shows without needing to be tried here.
constexpr Parameter PARAMETERS[] = {
    {SENSOR_PARAM_WIDTH, "width", false, false},
    {SENSOR_PARAM_HEIGHT, "height", false, false},
    {SENSOR_PARAM_RESOLUTION, "resolution", false, false},
    {SENSOR_PARAM_CAPTURE_MODE, "capture-mode", false, true},
    {SENSOR_PARAM_IMAGE_BYTES, "image-bytes", false, false},
    {SENSOR_PARAM_STATUS_SNAPSHOT, "status-snapshot", false, false},
    {SENSOR_PARAM_CORE_OPTION0, "core-option-0", false, false},
    {SENSOR_PARAM_SERIAL_NUMBER, "serial-number", true, false},
    {SENSOR_PARAM_AUX_TEXT, "aux-text", true, false},
};

// The row for a code, or null when the table has none. Null is an ordinary answer: any int may be
// asked for, and callers then treat the parameter as a nameless int. The pointer is into the
// static table, so it stays valid and is not to be freed.
const Parameter* findParameter(int code)
{
    for (const Parameter& parameter : PARAMETERS) {
        if (parameter.code == code) {
            return &parameter;
        }
    }
    return nullptr;
}

// CODE as a name of the table (any case), or a decimal or 0x hex int.
bool parseCode(std::string_view text, int& code)
{
    // Only the typed text is lowered, so a name in the table must itself be lower case or it can
    // never match. "Capture-Mode" becomes "capture-mode" and gives that row's code.
    const std::string lower = lowerCase(text);
    for (const Parameter& parameter : PARAMETERS) {
        if (lower == parameter.name) {
            code = parameter.code;
            return true;
        }
    }
    long long number = 0;
    // The limits make the cast below lossless. A number need not be in the table: 9999 is accepted
    // here and left for the library to judge. On failure code keeps its old value.
    if (!parseInteger(text, INT32_MIN, INT32_MAX, number)) {
        return false;
    }
    code = static_cast<int>(number);
    return true;
}

// How messages name a parameter: 5 gives "parameter 5 (capture-mode)", while 9999, which has no
// row, gives just "parameter 9999".
std::string codeLabel(int code)
{
    const Parameter* parameter = findParameter(code);
    return "parameter " + std::to_string(code) +
           (parameter != nullptr ? " (" + std::string(parameter->name) + ")" : std::string());
}

// A parameter as read: an int, or a text, or the failed call's result.
struct Reading {
    // The value below counts only when this is SENSOR_OK; after a failed read it must not be
    // shown.
    int result = SENSOR_OK;
    // Tells which of the two holds the value: words when true, number when false.
    bool text = false;
    int number = 0;
    std::string words;
};

// Through the Ex getter, whose result is apart from the value: a value may
// be any int (core option 0 is the core's).
Reading readParameter(void* handle, int code)
{
    Reading reading;
    const Parameter* parameter = findParameter(code);
    if (parameter != nullptr && parameter->text) {
        // Set before the call, so that the kind is right even when the read fails.
        reading.text = true;
        reading.result = readTextParameter(handle, code, reading.words);
        return reading;
    }
    // The getter takes the size of its buffer in bytes, by address. It has to match the int that
    // is passed beside it.
    int size = static_cast<int>(sizeof reading.number);
    reading.result = sensorGetParameterEx(handle, code, &reading.number, &size);
    return reading;
}

// Refusals of a code are the request's fault (status 1); anything else is
// the sensor's or the library's, and may be a sensor that is not ready.
SensorFailure explainParameterFailure(void* handle, int result)
{
    // These two results are settled by the code alone, without asking the sensor anything further.
    // The last field, the advice, stays empty because there is nothing to do to the sensor about a
    // refused code.
    if (result == SENSOR_ERR_UNSUPPORTED || result == SENSOR_ERR_REJECTED) {
        return {describeResult(result), EXIT_FAILED, ""};
    }
    return explainFailure(handle, result);
}

// The value as params shows it. Text is put in quotes but not escaped, so this form is for people;
// the JSON output takes the words themselves.
std::string valueText(const Reading& reading)
{
    return reading.text ? "\"" + reading.words + "\"" : std::to_string(reading.number);
}

// A note to put after a number, with its own leading space, or an empty string for codes that need
// none. The caller can append it without a test.
std::string meaningText(int code, int value)
{
    if (code == SENSOR_PARAM_CAPTURE_MODE) {
        // The last branch takes every value that is neither of the two named modes, so an
        // unexpected number still reads as detected.
        return value == SENSOR_CAPTURE_RAW        ? " (raw)"
               : value == SENSOR_CAPTURE_DETECTED ? " (detected; raw on a type-1 sensor)"
                                                  : " (detected)";
    }
    if (code == SENSOR_PARAM_STATUS_SNAPSHOT) {
        char hex[16];
        // At least four digits: 26 shows as " (0x001A)". A negative int turns into its unsigned
        // form, so the longest text is " (0xFFFFFFFF)", 13 characters and the ending null, which
        // fits in the 16.
        std::snprintf(hex, sizeof hex, " (0x%04X)", static_cast<unsigned>(value));
        return hex;
    }
    return "";
}

constexpr OptionRule PARAMS_OPTIONS[] = {DEVICE_OPTION, JSON_OPTION};

// Fills up with spaces on the right to make a column. Text as long as the width or longer comes
// back unchanged, with no gap after it, so a column must be wider than its longest entry.
std::string padded(std::string text, std::size_t width)
{
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

int runParams(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, PARAMS_OPTIONS, 0, options, status)) {
        return status;
    }
    const bool json = options.has("--json");
    return runOnSensor(command, options, [&](const SensorSession& session) {
        int outcome = EXIT_SUCCEEDED;
        nlohmann::json list = nlohmann::json::array();
        if (!json) {
            // The headings stand at the widths used for the rows below: 7, 17, 6 and 12. The
            // longest name, status-snapshot, has 15 characters and leaves two spaces; a longer
            // name may need a wider column in both places.
            printLine("CODE   NAME             TYPE  ACCESS      VALUE");
        }
        for (const Parameter& parameter : PARAMETERS) {
            const Reading reading = readParameter(session.handle(), parameter.code);
            std::string value;
            nlohmann::json object = {{"code", parameter.code},
                                     {"name", parameter.name},
                                     {"type", parameter.text ? "text" : "int"},
                                     {"settable", parameter.settable}};
            if (reading.result != SENSOR_OK) {
                // The others are still listed; the status tells of the gap.
                const SensorFailure failure = explainParameterFailure(session.handle(), reading.result);
                reportFailure("cannot read " + codeLabel(parameter.code) + ": " + failure.message());
                // The first failure decides the exit status and later ones do not replace it. If
                // one parameter is refused (1) and a later one fails with the sensor not ready
                // (4), the command ends with 1.
                outcome = outcome == EXIT_SUCCEEDED ? failure.status : outcome;
                value = "(unreadable)";
                // The key stays, with null, so that each object has the same fields whether or not
                // its value was read.
                object["value"] = nullptr;
            } else if (reading.text) {
                value = valueText(reading);
                // Without the quotes that valueText adds, since dump writes its own.
                object["value"] = reading.words;
            } else {
                // The note is for the text line only; JSON gets the bare number, so that a reader
                // need not take the two apart.
                value = valueText(reading) + meaningText(parameter.code, reading.number);
                object["value"] = reading.number;
            }
            if (json) {
                list.push_back(std::move(object));
            } else {
                // For the width row this gives "1", "width", "int" and "read-only", each padded,
                // and then "256". The value comes last and is not padded, as it may be of any
                // length.
                printLine(padded(std::to_string(parameter.code), 7) + padded(parameter.name, 17) +
                          padded(parameter.text ? "text" : "int", 6) +
                          padded(parameter.settable ? "read-write" : "read-only", 12) + value);
            }
        }
        if (json) {
            const nlohmann::json object = {{"sensor", session.sensor().index}, {"parameters", list}};
            // Text parameters come from the sensor and may not be valid UTF-8, on which a plain
            // dump would throw.
            printJsonLine(object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
        }
        return outcome;
    });
}

constexpr OptionRule GET_OPTIONS[] = {DEVICE_OPTION};

// Prints the bare value, so that a script can use it as it stands.
int runGet(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, GET_OPTIONS, 1, options, status)) {
        return status;
    }
    int code = 0;
    // Checked before a sensor is chosen, so a mistyped name is a usage error whether or not a
    // sensor is attached.
    if (!parseCode(options.positional[0], code)) {
        return reportUsageError(command, "bad parameter '" + options.positional[0] +
                                             "': need a code (decimal or 0x hex) or a name from 'ravkacap params'");
    }
    return runOnSensor(command, options, [&](const SensorSession& session) {
        const Reading reading = readParameter(session.handle(), code);
        if (reading.result != SENSOR_OK) {
            const SensorFailure failure = explainParameterFailure(session.handle(), reading.result);
            return reportFailure("cannot get " + codeLabel(code) + ": " + failure.message(), failure.status);
        }
        // The Ex getter takes more codes than it answers: for those it
        // succeeds with the basic getter's "not supported" as the value.
        if (findParameter(code) == nullptr && reading.number == SENSOR_ERR_UNSUPPORTED) {
            return reportFailure("cannot get " + codeLabel(code) + ": " + describeResult(reading.number) +
                                     " (the library takes the code but has no value for it)",
                                 EXIT_FAILED);
        }
        // No quotes and no note, unlike params: an empty text prints as an empty line.
        printLine(reading.text ? reading.words : std::to_string(reading.number));
        return EXIT_SUCCEEDED;
    });
}

// The false marks a plain switch that takes no value after it.
constexpr OptionRule BASIC_OPTION{"--basic", false};
constexpr OptionRule SET_OPTIONS[] = {DEVICE_OPTION, BASIC_OPTION};

int runSet(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    // The 2 stands for CODE and VALUE, which are read below as positional[0] and positional[1]
    // without a further size test.
    if (!parseCommandLine(command, args, SET_OPTIONS, 2, options, status)) {
        return status;
    }
    int code = 0;
    if (!parseCode(options.positional[0], code)) {
        return reportUsageError(command, "bad parameter '" + options.positional[0] +
                                             "': need a code (decimal or 0x hex) or a name from 'ravkacap params'");
    }
    long long value = 0;
    // The same 32-bit limits as for a code, so the cast to int inside the lambda loses nothing.
    if (!parseInteger(options.positional[1], INT32_MIN, INT32_MAX, value)) {
        return reportUsageError(command,
                                "bad value '" + options.positional[1] + "': need a 32-bit decimal or 0x hex int");
    }
    const bool basic = options.has("--basic");
    return runOnSensor(command, options, [&](const SensorSession& session) {
        // The Ex setter takes the address and the size of the value, so it needs a real int; value
        // itself is a long long and would not match that size.
        const int in = static_cast<int>(value);
        // Both setters give a result that is explained in the same way below, so --basic changes
        // the call and nothing else.
        const int result = basic ? sensorSetParameter(session.handle(), code, in)
                                 : sensorSetParameterEx(session.handle(), code, &in, static_cast<int>(sizeof in));
        if (result != SENSOR_OK) {
            const SensorFailure failure = explainParameterFailure(session.handle(), result);
            return reportFailure("cannot set " + codeLabel(code) + " to " + std::to_string(in) + ": " +
                                     failure.message(),
                                 failure.status);
        }
        std::string line = "set " + codeLabel(code) + " to " + std::to_string(in);
        // Read back through the same handle, because the setting ends with it. The number is shown
        // beside the one asked for but not compared, and a failed read only drops that part of the
        // line: the set itself has succeeded.
        const Reading back = readParameter(session.handle(), code);
        if (back.result == SENSOR_OK && !back.text) {
            line += "; it reads " + std::to_string(back.number);
        }
        printLine(line + "; the setting ends as ravkacap closes the sensor");
        return EXIT_SUCCEEDED;
    });
}

}  // namespace

// The sample rows repeat the column widths of runParams and the wording of meaningText, so a
// change to either has to be made here as well.
const Command PARAMS_COMMAND{
    "params", "list the parameters of a sensor with their values",
    "usage: ravkacap params [--device N] [--json]\n"
    "\n"
    "Reads every parameter the library's header names and prints a line each:\n"
    "its code, the name that get and set also take, its type (int or text),\n"
    "whether it can be set (read-write) or not (read-only), and its value:\n"
    " CODE   NAME             TYPE  ACCESS      VALUE\n"
    " 1      width            int   read-only   256\n"
    " 5      capture-mode     int   read-write  0 (detected; raw on a type-1 sensor)\n"
    " 1103   serial-number    text  read-only   \"MVS0301-000001\"\n"
    "Text values are quoted, so that an empty one shows. Values are read with\n"
    "sensorGetParameterEx, which gives the result apart from the value. Only\n"
    "the capture mode (5) can be set, as the library's header says; nothing\n"
    "is tried on the sensor to find out. With --json one JSON object:\n"
    "  {\"sensor\": 0, \"parameters\": [{\"code\": 1, \"name\": \"width\",\n"
    "   \"type\": \"int\", \"settable\": false, \"value\": 256}, ...]}\n"
    "with null for a value that cannot be read.\n"
    "\n"
    "Options:\n"
    "  -d, --device N  the sensor to use, an index from 'ravkacap list' (default 0)\n"
    "               or a serial number\n"
    "  --json          one JSON object instead of the lines\n"
    "\n"
    "Exit status: 0 when every parameter was read; 1 when the library refused\n"
    "one; 4 when one failed and the sensor is not ready; 5 when one failed\n"
    "otherwise or the sensor cannot be opened; 3 when there is no such\n"
    "sensor; 2 for a bad option. The others are listed still.\n",
    runParams};

const Command GET_COMMAND{
    "get", "print the value of one parameter",
    "usage: ravkacap get [--device N] CODE\n"
    "\n"
    "Prints the value of one parameter: an int as a decimal number, a text\n"
    "(serial-number, aux-text) as it is. CODE is decimal or 0x hex, or a name\n"
    "from 'ravkacap params' in any letter case, such as capture-mode. Any\n"
    "code may be asked for, to see what the library answers; a code it\n"
    "refuses is reported with the library's result:\n"
    "  ravkacap: cannot get parameter 9999: rejected (-5)\n"
    "\n"
    "Options:\n"
    "  -d, --device N  the sensor to use, an index from 'ravkacap list' (default 0)\n"
    "               or a serial number\n"
    "\n"
    "Exit status: 0 when the value was printed; 1 when the library refused\n"
    "the code or has no value for it; 4 when the read failed and the sensor\n"
    "is not ready; 5 when it failed otherwise or the sensor cannot be opened;\n"
    "3 when there is no such sensor; 2 for a bad code or option.\n",
    runGet};

// The sample messages follow the lines that runSet and codeLabel build; keep them in step.
const Command SET_COMMAND{
    "set", "set one parameter and report the library's result",
    "usage: ravkacap set [--device N] [--basic] CODE VALUE\n"
    "\n"
    "Sets a parameter to VALUE, a 32-bit int (decimal or 0x hex), with\n"
    "sensorSetParameterEx, or sensorSetParameter with --basic, and reports\n"
    "the result: on success the value read back,\n"
    "  set parameter 5 (capture-mode) to 1; it reads 1; the setting ends ...\n"
    "otherwise the library's result:\n"
    "  ravkacap: cannot set parameter 3 (resolution) to 1: rejected (-5)\n"
    "CODE is as for get. Only the capture mode (5) can be set.\n"
    "\n"
    "A setting lasts only as long as the sensor's handle, and ravkacap closes\n"
    "the handle at the end of the command: the next command, and every other\n"
    "program, opens the sensor with its defaults again. set shows what a code\n"
    "takes or refuses; to capture raw frames use 'ravkacap capture --raw'.\n"
    "\n"
    "Options:\n"
    "  -d, --device N  the sensor to use, an index from 'ravkacap list' (default 0)\n"
    "               or a serial number\n"
    "  --basic         use sensorSetParameter instead; its results differ for\n"
    "                  some codes\n"
    "\n"
    "Exit status: 0 when the library took the value; 1 when it refused the\n"
    "code or the value; 4 when the call failed and the sensor is not ready;\n"
    "5 when it failed otherwise or the sensor cannot be opened; 3 when there\n"
    "is no such sensor; 2 for a bad code, value or option.\n",
    runSet};

}  // namespace ravkacap::tool
