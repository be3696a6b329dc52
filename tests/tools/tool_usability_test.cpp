// What a person or a script meets: exit statuses per kind of outcome, JSON
// that parses back, no old and new images mixed in one folder, standard
// output as an image, the status line on a terminal, --version and help.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image_files.h"
#include "image_operations.h"
#include "ravkacap.h"
#include "tool_runner.h"

namespace ravkacap::test {
namespace {

// Runs the tool as a user or a script would and judges it by exit status, standard output,
// standard error and the files it leaves. Most tests go through runTool, whose child writes to
// captured streams; those about the status line go through runOnTerminal, which gives the child a
// pseudo-terminal and returns what it drew there. The simulator is set up by MVSIM_ variables
// handed to each run, so no run depends on the set-up of another. Tests that save images use a
// TemporaryFolder of their own, and some run the tool twice on it to see how it treats earlier
// files.
TEST(ToolExitStatus, TellsTheKindOfOutcomeApart)
{
    TemporaryFolder folder;
    const std::string badFirmware = folder.file("firmware.bin");
    writeFileBytes(badFirmware, std::vector<unsigned char>(64, 0xA5));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
    };
    // Each row holds the arguments, the simulator's set-up and the status due: 2 for arguments the
    // tool refuses, 3 for a sensor that is not there, 4 for one not ready, 5 for refused firmware,
    // 6 for a capture that ran out of time and 1 for a file that cannot be read.
    const Case cases[] = {
        {{"status"}, {}, 0},
        {{"status", "--bogus"}, {}, 2},
        {{"capture", "--count", "0"}, {}, 2},
        {{"status"}, {"MVSIM_DEVICES=0"}, 3},
        {{"--device", "3", "info"}, {}, 3},
        {{"status"}, {"MVSIM_READY=0"}, 4},
        {{"upgrade", badFirmware}, {}, 5},
        {{"capture", "--timeout", "0.2", "--out", folder.file("none")}, {"MVSIM_PATTERN=1"}, 6},
        {{"image", "invert", folder.file("missing.pgm"), folder.file("out.pgm")}, {}, 1},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message. The second argument is read only if there is one, as
        // the plain status rows have just the command.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(runTool(c.args, c.environment).exitStatus, c.status);
    }
}

nlohmann::json parsed(const std::string& text)
{
    // The last argument turns exceptions off: malformed text gives a discarded value, which is
    // neither an object nor equal to any expected fact.
    return nlohmann::json::parse(text, nullptr, false);
}

TEST(ToolJson, EveryJsonOutputParsesBackWithTheFacts)
{
    const ToolRun list = runTool({"list", "--json"}, {"MVSIM_DEVICES=2"});
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    const nlohmann::json sensors = parsed(list.out);
    // Has to stop the test here: the lookups below are on a const value, where operator[] requires
    // the key to exist.
    ASSERT_TRUE(sensors.is_object()) << list.out;
    ASSERT_EQ(sensors["sensors"].size(), 2u);
    EXPECT_EQ(sensors["sensors"][1]["index"], 1);
    EXPECT_EQ(sensors["sensors"][1]["product_code"], "0x0301");
    EXPECT_TRUE(sensors["sensors"][1]["serial"].is_string());

    const ToolRun info = runTool({"info", "--json"});
    ASSERT_EQ(info.exitStatus, 0) << info.err;
    const nlohmann::json facts = parsed(info.out);
    // Parameters are keyed by their number written as text, since JSON keys are strings.
    EXPECT_EQ(facts["parameters"]["106"]["value"], SENSOR_IMAGE_BYTES);
    EXPECT_EQ(facts["ready"], true);
    EXPECT_EQ(facts["sensor_type_1"], false);
    EXPECT_EQ(facts["aux_text"], "");
    EXPECT_EQ(parsed(runTool({"info", "--json"}, {"MVSIM_TYPE=1"}).out)["sensor_type_1"], true);

    EXPECT_EQ(parsed(runTool({"status", "--json"}, {"MVSIM_READY=0"}).out),
              (nlohmann::json{{"sensor", 0}, {"ready", false}}));
    const nlohmann::json check = parsed(runTool({"check", "--json", "0"}).out);
    EXPECT_EQ(check["challenge"], 0);
    // Compared as an unsigned number: 0xA3EC5816 is 2750175254, more than a signed 32-bit integer
    // holds, so an answer printed as a negative number would fail.
    EXPECT_EQ(check["answer"], 0xA3EC5816u);

    TemporaryFolder folder;
    const ToolRun capture = runTool({"capture", "--raw", "--count", "2", "--json", "--out", folder.path()});
    ASSERT_EQ(capture.exitStatus, 0) << capture.err;
    // A capture prints one JSON object per image, each on its own line, so the output is parsed
    // line by line and not as a whole.
    std::istringstream lines(capture.out);
    std::string line;
    int index = 0;
    while (std::getline(lines, line)) {
        const nlohmann::json image = parsed(line);
        ++index;
        EXPECT_EQ(image["index"], index);
        EXPECT_EQ(image["count"], 2);
        EXPECT_EQ(image["saved"], index);
        EXPECT_TRUE(std::filesystem::exists(image["path"].get<std::string>())) << line;
        EXPECT_EQ(image["serial"], "MVS0301-000001");
        const std::string time = image["time"].get<std::string>();
        EXPECT_EQ(time.size(), 24u) << time;  // 2026-12-25T14:12:00.123Z
        EXPECT_EQ(time.back(), 'Z') << time;
        // The simulator's first frames are of an empty sensor: bright and plain.
        EXPECT_GT(image["mean"].get<int>(), 180) << line;
        EXPECT_LT(image["darkness"].get<int>(), 80) << line;
        EXPECT_LT(image["contrast"].get<int>(), 1000) << line;
        EXPECT_EQ(image["ridge_blocks"], 0) << line;
    }
    // Without this check an empty output would pass, as the loop would never run.
    EXPECT_EQ(index, 2);

    // A finger's image, with the same measures as 'ravkacap trace' takes.
    const ToolRun finger = runTool({"capture", "--json", "--out", folder.file("finger")});
    ASSERT_EQ(finger.exitStatus, 0) << finger.err;
    // One image is captured, so the whole output is a single object.
    const nlohmann::json image = parsed(finger.out);
    EXPECT_GT(image["contrast"].get<int>(), 7000) << finger.out;
    EXPECT_GT(image["ridge_blocks"].get<int>(), 10) << finger.out;
}

TEST(ToolCaptureFolder, NeverMixesOldAndNewImages)
{
    TemporaryFolder folder;
    ASSERT_EQ(runTool({"capture", "--raw", "--count", "3", "--out", folder.path()}).exitStatus, 0);
    // Kept to show that the refused run below leaves the earlier image's bytes alone.
    const std::vector<unsigned char> first = readFileBytes(folder.file("image-001.png"));

    const ToolRun again = runTool({"capture", "--raw", "--count", "1", "--out", folder.path()});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.err.find("already holds 3 image file(s) of an earlier capture"), std::string::npos) << again.err;
    EXPECT_EQ(readFileBytes(folder.file("image-001.png")), first);

    // Other files stay; the earlier images all go, not only those rewritten.
    writeFileBytes(folder.file("notes.txt"), {'x'});
    // The new image is a .pgm, so its name matches none of the three .png files. They disappear
    // only if the tool removes earlier images whatever their format.
    const ToolRun overwrite =
        runTool({"capture", "--raw", "--count", "1", "--format", "PGM", "--out", folder.path(), "--overwrite"});
    ASSERT_EQ(overwrite.exitStatus, 0) << overwrite.err;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no set order, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"image-001.pgm", "notes.txt"}));
}

TEST(ToolStandardOutput, DashWritesOnePgm)
{
    const ToolRun capture = runTool({"capture", "--raw", "--out", "-"});
    ASSERT_EQ(capture.exitStatus, 0) << capture.err;
    // The header takes 15 bytes: the magic number, 256 columns by 360 rows, and 255 as the
    // brightest value. One byte per pixel follows.
    const std::string header = "P5\n256 360\n255\n";
    ASSERT_EQ(capture.out.size(), header.size() + SENSOR_IMAGE_BYTES);
    EXPECT_EQ(capture.out.substr(0, header.size()), header);
    // Every message goes to stderr, the image alone to stdout.
    EXPECT_EQ(capture.err, "capturing 1 raw frame\nimage 1/1 written to standard output\n");
    // Standard output takes a single image, so asking for two is refused as a usage error.
    EXPECT_EQ(runTool({"capture", "--raw", "--count", "2", "--out", "-"}).exitStatus, 2);

    TemporaryFolder folder;
    GrayImage image{3, 1, {0, 100, 255}};
    std::string error;
    // The upper-case ending checks that the tool reads a PNG whatever the case of its name.
    ASSERT_TRUE(writeImageFile(folder.file("in.PNG"), ImageFormat::Png, image, error)) << error;
    const ToolRun inverted = runTool({"image", "invert", folder.file("in.PNG"), "-"});
    ASSERT_EQ(inverted.exitStatus, 0) << inverted.err;
    // Each pixel v becomes 255 - v: 0 gives 0xff, 100 gives 155 or 0x9b, and 255 gives 0. The
    // string is built from a list of characters because a plain literal would be cut at the zero
    // byte.
    EXPECT_EQ(inverted.out, std::string("P5\n3 1\n255\n") + std::string({'\xff', '\x9b', '\x00'}));
}

TEST(ToolCaptureLines, ASensorThatStreamsIsNotWaitedForAsAFinger)
{
    TemporaryFolder folder;
    const ToolRun run = runTool({"capture", "--count", "2", "--out", folder.path()}, {"MVSIM_TYPE=1"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "this sensor hands out every frame: capturing 2 frames\n"
                       "image 1/2 saved to " +
                           folder.path() +
                           "/image-001.png\n"
                           "image 2/2 saved to " +
                           folder.path() + "/image-002.png\n");
    // With --quiet the line announcing the capture goes, but the line naming the saved file stays,
    // so a script can still pick up the path.
    const ToolRun quiet = runTool({"capture", "--raw", "--quiet", "--out", folder.file("q")});
    EXPECT_EQ(quiet.out, "image 1/1 saved to " + folder.file("q") + "/image-001.png\n");
}

// The tool on a pseudo-terminal, as a person at the sensor runs it; one of
// columns wide, or of no width told with 0. The simulator is set up by
// environment alone.
std::string runOnTerminal(const std::vector<std::string>& args, unsigned short columns = 0,
                          const std::vector<std::string>& environment = {})
{
    int terminal = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    // forkpty returns in both processes. In the child it gives 0, with the new terminal as its
    // three standard streams; in the parent it gives the child's id, and terminal is the end to
    // read from.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, columns > 0 ? &size : nullptr);
    if (child == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(RAVKACAP_TOOL_PATH));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "MVSIM_", 6) == 0) {
                // The name is copied up to the equals sign, so MVSIM_FPS=25 removes MVSIM_FPS.
                unsetenv(std::string(*entry, std::strchr(*entry, '=')).c_str());
                // unsetenv moves the later entries down, so the scan starts over: the loop's own
                // increment brings entry back to the first variable.
                entry = environ - 1;
            }
        }
        for (const std::string& setting : environment) {
            // putenv keeps the pointer instead of copying the text. The strings belong to
            // environment, which lives until execv replaces the process.
            putenv(const_cast<char*>(setting.c_str()));
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit ends the child without running the exit handlers or
        // flushing the buffers it shares with the test program's state at the fork.
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    // Reads until the child's side closes, which Linux reports on a pseudo-terminal as an error
    // and not as end of file; both end the loop. Reading comes before waitpid because a child
    // facing a full terminal buffer would block and never end.
    while ((got = read(terminal, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(got));
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    return out;
}

TEST(ToolCaptureLines, OnATerminalOneStatusLineTellsWhatToDo)
{
    TemporaryFolder folder;
    // Placements 1.76 s apart: the lift is asked for, then the next finger.
    const std::string out = runOnTerminal({"capture", "--count", "2", "--timeout", "20", "--out", folder.path()}, 0,
                                          {"MVSIM_FPS=25", "MVSIM_PHASES=30,3,8,3"});
    // The carriage return goes back to the first column and the escape sequence clears to the end
    // of the line, so each text after it replaces the one before.
    const std::string redraw = "\r\x1b[K";
    EXPECT_NE(out.find(redraw + "place a finger for image 1/2 (20 s left)"), std::string::npos) << out;
    // The tool sees no lift: it asks for one after the image, then for the
    // next placement.
    const std::size_t lift = out.find(redraw + "image 1/2 saved: lift the finger (");
    EXPECT_NE(lift, std::string::npos) << out;
    // Searching from lift proves the order: the second request has to come after the request to
    // lift the finger.
    EXPECT_NE(out.find(redraw + "place a finger for image 2/2 (", lift), std::string::npos) << out;
    // Each saved image on a line of its own, the status line taken away first.
    EXPECT_NE(out.find(redraw + "image 1/2 saved to " + folder.path() + "/image-001.png\r\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("waiting for finger"), std::string::npos);
    // The tool ends the line with a newline, which the terminal turns into a carriage return and a
    // newline.
    const std::string last = redraw + "image 2/2 saved to " + folder.path() + "/image-002.png\r\n";
    // min keeps the start from wrapping below zero when the output is shorter than last; the whole
    // output is then compared and fails. A match also proves that no status line is left behind
    // the last image.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), last.size())), last);
}

TEST(ToolCaptureLines, TheStatusLineIsCutToANarrowTerminal)
{
    TemporaryFolder folder;
    // On 20 columns, 19 characters may be used, which is exactly "place a finger for " with its
    // closing space. The redraw right after it shows that nothing more was written.
    const std::string out = runOnTerminal({"capture", "--timeout", "20", "--out", folder.path()}, 20);
    const std::string redraw = "\r\x1b[K";
    // The last column stays free, so the line never wraps.
    EXPECT_NE(out.find(redraw + "place a finger for " + redraw), std::string::npos) << out;
    EXPECT_EQ(out.find("s left"), std::string::npos) << out;
}

TEST(ToolCaptureLines, RawFramesOnATerminalShareOneProgressLine)
{
    TemporaryFolder folder;
    const std::string out = runOnTerminal({"capture", "--raw", "--count", "30", "--out", folder.path()});
    const std::string redraw = "\r\x1b[K";
    // On a terminal the per-image lines give way to the progress line and one closing summary.
    EXPECT_EQ(out.find("saved to " + folder.path() + "/image-001.png"), std::string::npos) << out;
    // The simulator's first placement: empty frames, then a finger.
    EXPECT_NE(out.find(redraw + "capturing frames: 1/30 saved, the sensor is empty" + redraw), std::string::npos)
        << out;
    EXPECT_NE(out.find(redraw + "capturing frames: 12/30 saved, a finger on the sensor" + redraw), std::string::npos)
        << out;
    EXPECT_NE(out.find(redraw + "30 images saved to " + folder.path() + ": image-001.png to image-030.png\r\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(std::filesystem::exists(folder.file("image-030.png")));
}

TEST(ToolHelp, VersionAndHelpForEveryCommandAndOperation)
{
    const ToolRun version = runTool({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // The build tree's simulator, found through the library's run path.
    EXPECT_EQ(version.out,
              "ravkacap 2.0.0.1\nlibrary 2.0.0.1\nsensor core " RAVKACAP_CORE_PATH " (the project's simulator)\n");
    for (const std::string command :
         {"list", "info", "status", "capture", "check", "reboot", "upgrade", "image", "record", "trace"}) {
        const ToolRun help = runTool({"help", command});
        EXPECT_EQ(help.exitStatus, 0) << command;
        // The usage line has to name this very command, so a general help text would fail.
        EXPECT_EQ(help.out.rfind("usage: ravkacap " + command, 0), 0u) << command;
    }
    // The names come from the tool's own table, so an operation added there is checked here with
    // no change to the test.
    for (const tool::ImageOperation& operation : tool::imageOperations()) {
        const std::string name(operation.name);
        const ToolRun help = runTool({"help", "image", name});
        EXPECT_EQ(help.exitStatus, 0) << name;
        EXPECT_EQ(help.out.rfind("usage: ravkacap image " + name, 0), 0u) << name;
        // The operation's own entry of the image help, not an empty shell.
        EXPECT_NE(help.out.find("\n  " + name + " "), std::string::npos) << help.out;
        // Both ways of asking have to give the same text.
        EXPECT_EQ(runTool({"image", name, "--help"}).out, help.out) << name;
    }
    const ToolRun unknown = runTool({"help", "image", "sharpen"});
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_EQ(unknown.err, "ravkacap image: unknown image operation 'sharpen' (see 'ravkacap image --help')\n")
        << "pointed at the help that lists the operations";
    EXPECT_EQ(runTool({"help", "status", "extra"}).exitStatus, 2);
}

}  // namespace
}  // namespace ravkacap::test
