// The parameter commands, choosing a sensor by serial number, and how every
// device command names a sensor that is not ready.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ravkacap.h"
#include "tool_runner.h"

namespace ravkacap::test {
namespace {

// Runs the parameter and device commands against a simulated sensor and checks their exact output,
// error text and exit status. Each test passes a command line to runTool, with MVSIM_ settings
// where the simulator should behave differently, such as several sensors or one that is not ready.
// The expected texts are written out in tables, so a change of wording in the tool has to be made
// here as well. The exit status tells the kinds of failure apart: 1 when the library refuses, 2
// for a bad command line, 3 for an unknown sensor and 4 for a failed device operation.
std::string joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args) {
        text += arg + " ";
    }
    return text;
}

TEST(ToolParams, ListsEveryKnownParameterWithItsValue)
{
    const ToolRun run = runTool({"params", "--json"}, {"MVSIM_OPTION0=-7"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The last argument turns exceptions off, so malformed output gives a discarded value. That is
    // no object, and the next line then fails with the raw text instead of the test ending in an
    // exception.
    const nlohmann::json object = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(object.is_object()) << run.out;
    EXPECT_EQ(object["sensor"], 0);
    // A negative core option is a value, not a failure.
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"code": 1, "name": "width", "type": "int", "settable": false, "value": 256},
        {"code": 2, "name": "height", "type": "int", "settable": false, "value": 360},
        {"code": 3, "name": "resolution", "type": "int", "settable": false, "value": 500},
        {"code": 5, "name": "capture-mode", "type": "int", "settable": true, "value": 0},
        {"code": 106, "name": "image-bytes", "type": "int", "settable": false, "value": 92160},
        {"code": 202, "name": "status-snapshot", "type": "int", "settable": false, "value": 1},
        {"code": 31001, "name": "core-option-0", "type": "int", "settable": false, "value": -7},
        {"code": 1103, "name": "serial-number", "type": "text", "settable": false, "value": "MVS0301-000001"},
        {"code": 1104, "name": "aux-text", "type": "text", "settable": false, "value": ""}
    ])");
    // The parameters form an array, so their order counts: the int entries come first and the text
    // entries last, although 1103 is lower than 31001. The image-bytes value is 256 * 360 = 92160.
    EXPECT_EQ(object["parameters"], expected);

    // The text form: a heading and a line each, an empty text shown quoted.
    const ToolRun text = runTool({"params"});
    ASSERT_EQ(text.exitStatus, 0) << text.err;
    // The leading newline ties the match to the start of a line, and the open bracket at the end
    // leaves the rest of the remark free.
    EXPECT_NE(text.out.find("\n5      capture-mode     int   read-write  0 (detected"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n1104   aux-text         text  read-only   \"\"\n"), std::string::npos) << text.out;
}

TEST(ToolParams, GetPrintsOneValueByCodeOrName)
{
    struct Case {
        const char* code;
        const char* out;
    };
    // 0x6A is 106, the code of image-bytes, and capture-MODE shows that names are matched without
    // regard to case. An empty text prints as a bare line end here, not as the quotes that params
    // shows.
    const Case cases[] = {
        {"5", "0\n"},
        {"capture-MODE", "0\n"},
        {"0x6A", "92160\n"},
        {"core-option-0", "-7\n"},
        {"1103", "MVS0301-000001\n"},
        {"aux-text", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const ToolRun run = runTool({"get", c.code}, {"MVSIM_OPTION0=-7"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

TEST(ToolParams, RefusalsGiveTheLibrarysResultAndStatusOne)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Code 9999 is set twice on purpose: the plain form is rejected with -5, while --basic gives
    // -3, so the message shows which result came back. A name follows the code in brackets when
    // the tool knows one, even if the code was typed as a number. 0x100000000 needs 33 bits and is
    // refused before any sensor call could take a cut-off 0.
    const Case cases[] = {
        {{"get", "9999"}, 1, "ravkacap: cannot get parameter 9999: rejected (-5)\n"},
        // Taken by the Ex getter, which then has only "not supported" to give.
        {{"get", "4"},
         1,
         "ravkacap: cannot get parameter 4: not supported (-3) (the library takes the code but has no value for it)\n"},
        {{"set", "resolution", "1"}, 1, "ravkacap: cannot set parameter 3 (resolution) to 1: rejected (-5)\n"},
        {{"set", "1", "256"}, 1, "ravkacap: cannot set parameter 1 (width) to 256: not supported (-3)\n"},
        {{"set", "9999", "1"}, 1, "ravkacap: cannot set parameter 9999 to 1: rejected (-5)\n"},
        {{"set", "--basic", "9999", "1"}, 1, "ravkacap: cannot set parameter 9999 to 1: not supported (-3)\n"},
        {{"set", "2001", "1"}, 1, "ravkacap: cannot set parameter 2001 to 1: not supported (-3)\n"},
        {{"get", "width", "2"}, 2, "ravkacap get: unexpected argument '2' (see 'ravkacap get --help')\n"},
        {{"get", "depth"},
         2,
         "ravkacap get: bad parameter 'depth': need a code (decimal or 0x hex) or a name from 'ravkacap params' (see "
         "'ravkacap get --help')\n"},
        {{"set", "5", "0x100000000"},
         2,
         "ravkacap set: bad value '0x100000000': need a 32-bit decimal or 0x hex int (see 'ravkacap set --help')\n"},
        {{"set", "5"}, 2, "ravkacap set: missing argument (see 'ravkacap set --help')\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_EQ(run.out, "");
        // Compares the whole text, so an extra warning on standard error fails the case as well.
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(ToolParams, SetLastsOnlyForItsOwnHandle)
{
    // One form sets the value through --basic and the other without it. --device=0 merely fills
    // the place of the option and also covers the spelling with an equals sign.
    for (const char* form : {"--basic", "--device=0"}) {
        SCOPED_TRACE(form);
        const ToolRun set = runTool({"set", form, "capture-mode", "1"});
        EXPECT_EQ(set.exitStatus, 0) << set.err;
        // The value read back must be 1, which differs from the starting value of 0, so a set
        // without effect would be noticed.
        EXPECT_EQ(set.out,
                  "set parameter 5 (capture-mode) to 1; it reads 1; the setting ends as ravkacap closes the sensor\n");
    }
    // A new run opens the sensor afresh and must find 0 again. The second pass of the loop relies
    // on the same thing, or its set would start from 1.
    EXPECT_EQ(runTool({"get", "5"}).out, "0\n");
}

TEST(ToolDevices, DeviceTakesAnIndexOrASerialNumber)
{
    const std::vector<std::string> setup = {"MVSIM_DEVICES=3"};
    struct Case {
        const char* device;
        const char* serial;
    };
    // An index counts from 0 and the serial numbers from 1, so index 1 is the sensor ending in
    // 000002 and 0x2 the one ending in 000003.
    const Case cases[] = {
        {"1", "MVS0301-000002\n"},
        {"0x2", "MVS0301-000003\n"},
        {"MVS0301-000002", "MVS0301-000002\n"},
        {"serial:MVS0301-000003", "MVS0301-000003\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // The option stands before the command here and after it in the loop below, so both places
        // are covered.
        const ToolRun run = runTool({"--device", c.device, "get", "serial-number"}, setup);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, c.serial);
    }
    // A serial of digits only is named with serial:, never taken as an index.
    for (const char* device : {"MVS0301-000009", "serial:1"}) {
        SCOPED_TRACE(device);
        const ToolRun unknown = runTool({"status", "--device", device}, setup);
        EXPECT_EQ(unknown.exitStatus, 3);
        EXPECT_EQ(unknown.out, "");
        // Cuts off the "serial:" prefix if there is one. Without a colon rfind gives npos, and
        // npos + 1 wraps to 0, so the whole name is kept; "serial:1" has its colon at 6 and leaves
        // "1".
        const std::string serial = std::string(device).substr(std::string(device).rfind(':') + 1);
        EXPECT_EQ(unknown.err, "ravkacap: no sensor has the serial number '" + serial +
                                   "'; found: MVS0301-000001, MVS0301-000002, MVS0301-000003\n");
    }
}

// MVSIM_READY=0: the sensor opens and lists, but sends no frame.
TEST(ToolNotReady, DeviceCommandsSayTheSensorIsNotReady)
{
    TemporaryFolder folder;
    // The simulator refuses this image whatever the sensor's state.
    const std::string firmware = folder.file("firmware.bin");
    writeFileBytes(firmware, std::vector<unsigned char>(64, 0xA5));
    struct Case {
        std::vector<std::string> args;
        const char* failure;
    };
    // The failures have the same cause but not the same text: record adds how many frames it got,
    // and upgrade gives the core's result instead of the library's.
    const Case cases[] = {
        {{"capture", "--raw", "--out", folder.file("raw")},
         "capture failed: the sensor is not ready (device failure (-10))"},
        {{"capture", "--out", "-"}, "capture failed: the sensor is not ready (device failure (-10))"},
        {{"--device", "MVS0301-000001", "capture", "--out", folder.file("detected")},
         "capture failed: the sensor is not ready (device failure (-10))"},
        {{"record", "--frames", "2", "--out", folder.file("recording")},
         "capture failed: the sensor is not ready (device failure (-10)) after 0 frames"},
        {{"fprint-bridge", "--socket", folder.file("socket")},
         "capture failed: the sensor is not ready (device failure (-10))"},
        {{"upgrade", firmware}, "upgrade failed: the sensor is not ready (core result -2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ToolRun run = runTool(c.args, {"MVSIM_READY=0"});
        EXPECT_EQ(run.exitStatus, 4);
        // Checks the start of the message, and the lines below check its end, so whatever a
        // command puts in between is left open.
        EXPECT_EQ(run.err.rfind(std::string("ravkacap: ") + c.failure, 0), 0u) << run.err;
        const std::string advice = "; wait until 'ravkacap status' says ready, or reconnect or reboot the sensor\n";
        // std::min keeps the subtraction from wrapping below zero when the error text is shorter
        // than the advice. In that case the start is 0 and the whole text is compared, which fails
        // with a readable message instead of an exception from substr.
        EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), advice.size())), advice) << run.err;
    }

    // info reports it and still succeeds; its JSON has no type then.
    const ToolRun info = runTool({"info"}, {"MVSIM_READY=0"});
    // Unlike the commands above, info has other facts to report, so a sensor that is not ready
    // must not make it fail.
    EXPECT_EQ(info.exitStatus, 0) << info.err;
    EXPECT_NE(info.out.find("unknown (the probing capture failed: the sensor is not ready (device failure (-10)); "),
              std::string::npos)
        << info.out;
    const nlohmann::json facts =
        nlohmann::json::parse(runTool({"info", "--json"}, {"MVSIM_READY=0"}).out, nullptr, false);
    // Needed before the next line: facts is const, and operator[] on a const json may not be used
    // with a key that is absent. It also tells a missing key apart from one that is present and
    // null.
    ASSERT_TRUE(facts.contains("sensor_type_1")) << facts;
    EXPECT_TRUE(facts["sensor_type_1"].is_null());
}

}  // namespace
}  // namespace ravkacap::test
