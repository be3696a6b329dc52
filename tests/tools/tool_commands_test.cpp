// The tool's commands other than capture and upgrade, run as a user would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "handshake_settings.h"
#include "tool_runner.h"

namespace ravkacap::test {
namespace {

// The commands that the two ToolHelp tests below go through. The list is kept by hand, so a new
// command is covered by them only once its name is added here.
const char* const COMMAND_NAMES[] = {"list",    "info",  "status", "capture", "check", "reboot",
                                     "upgrade", "image", "params", "get",     "set"};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline, and a final newline does not start another line: "a\nb" and
    // "a\nb\n" both give two lines, and empty text gives none.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "label    value" lines of 'ravkacap info', label to value.
std::map<std::string, std::string> infoFields(const std::string& out)
{
    std::map<std::string, std::string> fields;
    for (const std::string& line : linesOf(out)) {
        // Two spaces mark the end of the label, because labels and values contain single spaces
        // themselves. "width (1)    256 pixels" splits into "width (1)" and "256 pixels". Lines
        // without such a gap are passed over.
        const std::size_t gap = line.find("  ");
        if (gap == std::string::npos) {
            continue;
        }
        const std::size_t value = line.find_first_not_of(' ', gap);
        // A label followed by nothing but spaces gets an empty value instead of an out-of-range
        // substr. A repeated label keeps its last value.
        fields[line.substr(0, gap)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

uint32_t expectedAnswer(uint32_t challenge)
{
    // Unsigned 32-bit arithmetic, so the product wraps instead of overflowing. The complement
    // binds tighter than ^ and is applied before the mask; a challenge of 0 thus gives the
    // complement of HANDSHAKE_MASK. The constants come from the shared settings, so this
    // expectation follows a change to them, while the literal answer in the short-options test
    // does not.
    return ~(challenge * ravkacap::settings::HANDSHAKE_MULTIPLIER) ^ ravkacap::settings::HANDSHAKE_MASK;
}

TEST(ToolHelp, EveryCommandHasHelpOnStdout)
{
    for (const char* name : COMMAND_NAMES) {
        SCOPED_TRACE(name);
        const ToolRun run = runTool({name, "--help"});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out.rfind(std::string("usage: ravkacap ") + name, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
        // The same text through 'help NAME', and with other options around.
        EXPECT_EQ(runTool({"help", name}).out, run.out);
        // Help is printed even though an unknown option comes before the -h; without the -h the
        // same option would be a usage error.
        EXPECT_EQ(runTool({name, "--bogus", "-h"}).out, run.out);
    }
}

TEST(ToolHelp, ToolHelpListsEveryCommand)
{
    for (const char* form : {"--help", "-h", "help"}) {
        SCOPED_TRACE(form);
        const ToolRun run = runTool({form});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out.rfind("usage: ravkacap", 0), 0u);
        for (const char* name : COMMAND_NAMES) {
            // The newline, the two-space indent and the space after the name tie the match to an
            // entry of the command list, so the word "image" in running text does not count.
            EXPECT_NE(run.out.find(std::string("\n  ") + name + " "), std::string::npos) << name;
        }
    }
}

TEST(ToolUsage, UsageErrorsExitTwoWithOneLine)
{
    // Each row gives the arguments and the start of the message expected on stderr. The rest of
    // the line, such as a pointer to the help, is left open.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Several values sit just outside a limit: 0x100000000 is one more than 32 bits can hold, and
    // -2147483649 is one below the smallest signed 32-bit number. In the rows with --device before
    // the command, the message must still name the command that follows.
    const Case cases[] = {
        {{}, "ravkacap: missing command"},
        {{"bogus"}, "ravkacap: unknown command 'bogus'"},
        {{"help", "bogus"}, "ravkacap: unknown command 'bogus'"},
        {{"capture", "--bogus"}, "ravkacap capture: unknown option --bogus"},
        {{"capture", "--count"}, "ravkacap capture: option --count needs a value"},
        {{"capture", "--count", "abc"}, "ravkacap capture: bad count 'abc'"},
        {{"capture", "--count", "0"}, "ravkacap capture: bad count '0'"},
        {{"capture", "--count=-3"}, "ravkacap capture: bad count '-3'"},
        {{"capture", "--raw=1"}, "ravkacap capture: option --raw takes no value"},
        {{"capture", "--format", "jpg"}, "ravkacap capture: unknown format 'jpg'"},
        {{"capture", "--timeout", "1000001"}, "ravkacap capture: bad timeout '1000001'"},
        {{"capture", "--name", "a/{index}"}, "ravkacap capture: bad --name: the name template 'a/{index}' holds a '/'"},
        {{"capture", "--name", "{index:0}"}, "ravkacap capture: bad --name: bad field {index:0}"},
        {{"capture", "--name", "{date}"}, "ravkacap capture: bad --name: unknown field {date}"},
        {{"capture", "--name", "a}"}, "ravkacap capture: bad --name: a '}' in the name template"},
        {{"capture", "--name", "scan", "--count", "2"}, "ravkacap capture: the name template has no {index}"},
        {{"capture", "--name", "scan", "--append"}, "ravkacap capture: the name template has no {index}"},
        {{"capture", "--append", "--overwrite"}, "ravkacap capture: --append keeps the earlier images"},
        {{"capture", "--start", "3", "--overwrite"}, "ravkacap capture: --start keeps the earlier images"},
        {{"capture", "--start", "3", "--append"}, "ravkacap capture: --append and --start both"},
        {{"capture", "--start", "-1"}, "ravkacap capture: bad start '-1'"},
        {{"capture", "--out", "-", "--append"}, "ravkacap capture: --out - writes no file"},
        {{"capture", "--timeout", "soon"}, "ravkacap capture: bad timeout 'soon'"},
        {{"check"}, "ravkacap check: missing argument"},
        {{"check", "12x"}, "ravkacap check: bad challenge '12x'"},
        {{"check", "0x100000000"}, "ravkacap check: bad challenge '0x100000000'"},
        {{"check", "-2147483649"}, "ravkacap check: bad challenge '-2147483649'"},
        {{"check", "1", "2"}, "ravkacap check: unexpected argument '2'"},
        {{"info", "extra"}, "ravkacap info: unexpected argument 'extra'"},
        {{"info", "--device", "-1"}, "ravkacap info: bad device index '-1'"},
        {{"--device", "99999999999999", "status"}, "ravkacap status: bad device index '99999999999999'"},
        {{"--device", "serial:", "status"}, "ravkacap status: no serial number after 'serial:'"},
        {{"list", "--device", "0"}, "ravkacap list: unknown option --device"},
        {{"upgrade"}, "ravkacap upgrade: missing argument"},
    };
    for (const Case& c : cases) {
        // The trace shows the whole command line on failure, as many rows begin with the same
        // command. It is empty for the row without arguments.
        std::string joined;
        for (const std::string& arg : c.args) {
            joined += arg + " ";
        }
        SCOPED_TRACE(joined);
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        // The prefix check alone would accept further output, so the number of lines is checked as
        // well.
        EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    }
}

TEST(ToolDevices, EveryDeviceCommandReportsNoSensor)
{
    // The arguments are valid, so the missing sensor is the one thing that can fail. Even check is
    // in the list: its answer needs a sensor.
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"info"}, {"status"}, {"capture", "--raw"}, {"check", "0"}, {"reboot"},
    };  // upgrade: in the upgrade tests
    // No device at all, and a device outside the supported family.
    const std::vector<std::string> setups[] = {{"MVSIM_DEVICES=0"}, {"MVSIM_PRODUCT_CODES=0x0412"}};
    for (const std::vector<std::string>& setup : setups) {
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(setup[0] + " " + command[0]);
            const ToolRun run = runTool(command, setup);
            EXPECT_EQ(run.exitStatus, 3);
            EXPECT_EQ(run.err, "ravkacap: no sensor found\n");
        }
        // A JSON reader still gets a document.
        const ToolRun json = runTool({"list", "--json"}, setup);
        // The exit status stays 3 although a complete, empty document is printed, so scripts can
        // rely on either.
        EXPECT_EQ(json.exitStatus, 3);
        EXPECT_EQ(json.out, "{\"sensors\":[]}\n");
    }
}

TEST(ToolDevices, DeviceIndexOutOfRangeFails)
{
    const ToolRun run = runTool({"--device", "5", "info"}, {"MVSIM_DEVICES=2"});
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ravkacap: --device 5 is out of range: 2 sensors found (indexes from 0)\n");

    // The default simulator has a single sensor, index 0, so index 1 is already out of range. This
    // also covers the joined form of the option, given after the command.
    EXPECT_EQ(runTool({"status", "--device=1"}).exitStatus, 3);
}

TEST(ToolDevices, ListShowsFamilySensorsInOrder)
{
    // The device in the middle is outside the family. It must be left out without leaving a hole
    // in the numbering: 0x0310 is the third device but becomes sensor 1.
    const ToolRun run = runTool({"list"}, {"MVSIM_DEVICES=3", "MVSIM_PRODUCT_CODES=0x0301,0x0412,0x0310"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0].rfind("sensor 0: product 0x0301, serial ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("sensor 1: product 0x0310, serial ", 0), 0u) << lines[1];
    // Compares the text from "serial" onwards, since the whole lines would differ by index and
    // product code even if the serials were equal.
    EXPECT_NE(lines[0].substr(lines[0].find("serial")), lines[1].substr(lines[1].find("serial")));
}

TEST(ToolInfo, ShowsEveryParameterOfTheDefaultSensor)
{
    const ToolRun run = runTool({"info"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::map<std::string, std::string> fields = infoFields(run.out);
    // The expected values hang together: 256 x 360 pixels at one byte each are the 92160 image
    // bytes, and the snapshot 0x0001 goes with the status "ready".
    const std::map<std::string, std::string> expected = {
        {"sensor", "0 of 1"},           {"product code", "0x0301"},
        {"library version", "2.0.0.1"}, {"status", "ready"},
        {"width (1)", "256 pixels"},    {"height (2)", "360 pixels"},
        {"resolution (3)", "500 dpi"},  {"capture mode (5)", "0 (detected; raw on a type-1 sensor)"},
        {"image bytes (106)", "92160"}, {"status snapshot (202)", "0x0001"},
        {"core option 0 (31001)", "1"}, {"auxiliary text (1104)", "(empty)"},
    };
    for (const auto& [label, value] : expected) {
        // fields is not const because operator[] adds a missing label with an empty value, which
        // then fails the comparison under that label's name.
        EXPECT_EQ(fields[label], value) << label;
    }
    EXPECT_FALSE(fields["serial number (1103)"].empty()) << run.out;
}

TEST(ToolInfo, FollowsTheSelectedSensorAndItsState)
{
    // Every setting differs from the default, so a field that ignored the selected sensor or its
    // state would show up. The -7 checks that the option is printed as a signed number.
    const std::vector<std::string> setup = {"MVSIM_DEVICES=2", "MVSIM_PRODUCT_CODES=0x0301,0x0310", "MVSIM_READY=0",
                                            "MVSIM_OPTION0=-7"};
    const ToolRun run = runTool({"info", "--device", "1"}, setup);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::map<std::string, std::string> fields = infoFields(run.out);
    EXPECT_EQ(fields["sensor"], "1 of 2");
    EXPECT_EQ(fields["product code"], "0x0310");
    EXPECT_EQ(fields["status"], "not ready");
    EXPECT_EQ(fields["status snapshot (202)"], "0x0000");
    EXPECT_EQ(fields["core option 0 (31001)"], "-7");

    // The serial matches what list shows for the same index.
    const std::vector<std::string> listed = linesOf(runTool({"list"}, setup).out);
    ASSERT_EQ(listed.size(), 2u);
    // Ties the two commands together: both must mean the same device by index 1.
    EXPECT_EQ(listed[1], "sensor 1: product 0x0310, serial " + fields["serial number (1103)"]);
}

TEST(ToolStatus, ExitStatusFollowsReadiness)
{
    const ToolRun ready = runTool({"status"});
    EXPECT_EQ(ready.exitStatus, 0);
    EXPECT_EQ(ready.out, "ready\n");

    const ToolRun notReady = runTool({"status"}, {"MVSIM_READY=0"});
    // Not being ready has its own exit status, apart from the 3 for a missing sensor, and the
    // answer is still printed on stdout.
    EXPECT_EQ(notReady.exitStatus, 4);
    EXPECT_EQ(notReady.out, "not ready\n");
}

TEST(ToolCheck, PrintsTheHandshakeAnswer)
{
    struct Case {
        const char* text;
        uint32_t challenge;
    };
    // Accepted challenges run from -2147483648 to 4294967295, and negative ones are taken modulo
    // 2^32. So "-1" and "4294967295" are the same challenge, and "-0x10" becomes 2^32 - 16, or
    // 0xFFFFFFF0. The usage test holds the values just beyond both ends.
    const Case cases[] = {
        {"0", 0u},
        {"1", 1u},
        {"-1", 0xFFFFFFFFu},
        {"0x12345678", 0x12345678u},
        {"0XABCDEF01", 0xABCDEF01u},
        {"4294967295", 0xFFFFFFFFu},
        {"-2147483648", 0x80000000u},
        {"-0x10", 0xFFFFFFF0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ToolRun run = runTool({"check", c.text});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const uint32_t answer = expectedAnswer(c.challenge);
        // The longest possible line has 53 characters, with an 11-character signed number, so 96
        // bytes leave room to spare.
        char line[96];
        // The answer appears twice, as hexadecimal and as the signed reading of the same 32 bits:
        // 0xB10B8579 is also -1324644999.
        std::snprintf(line, sizeof line, "challenge 0x%08X answer 0x%08X (%d)\n", c.challenge, answer,
                      static_cast<int32_t>(answer));
        EXPECT_EQ(run.out, line);
    }
}

TEST(ToolReboot, RebootsTheSelectedSensor)
{
    // Two sensors and index 1, so a reboot that ignored --device would report sensor 0 and fail.
    const ToolRun run = runTool({"reboot", "--device", "1"}, {"MVSIM_DEVICES=2"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "sensor 1 rebooted\n");
}

}  // namespace
}  // namespace ravkacap::test
