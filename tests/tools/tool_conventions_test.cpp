// What every command shares: the short options, the exit statuses its help
// names, its help's width, and the working line of a long image operation.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_operations.h"
#include "tool_runner.h"
#include "working_notice.h"

namespace ravkacap::test {
namespace {

std::string joined(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& arg : args) {
        // Arguments are joined without quoting, so the result is meant for failure messages and
        // not for running again.
        line += (line.empty() ? "" : " ") + arg;
    }
    return line;
}

TEST(ToolShortOptions, StandForTheLongOnesWhereACommandHasThem)
{
    TemporaryFolder folder;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // compared whole unless empty
        std::string err;  // compared whole unless empty
    };
    const std::string shots = folder.file("shots");
    // The answer names sensor 1, so a -d that was accepted but ignored would show as sensor 0.
    const std::string statusOne = "{\"ready\":true,\"sensor\":1}\n";
    // With -q the "capturing 2 raw frames" line is gone and the saved files are still reported.
    // "-5" is 2^32 - 5, or 0xFFFFFFFB. "-qx" is refused under its full name: it is not split into
    // -q and -x, although -q exists. The -c and -d refusals show that a short option is known only
    // to commands that have its long form.
    const Case cases[] = {
        {{"capture", "--raw", "-c", "2", "-o", shots, "-f", "pgm", "-q", "-t", "20"},
         0,
         "image 1/2 saved to " + shots + "/image-001.pgm\nimage 2/2 saved to " + shots + "/image-002.pgm\n",
         ""},
        // Before the command, after it, with the value joined, and long.
        {{"-d", "1", "status", "--json"}, 0, statusOne, ""},
        {{"status", "-d1", "--json"}, 0, statusOne, ""},
        {{"--device", "1", "status", "--json"}, 0, statusOne, ""},
        {{"status", "--device=1", "--json"}, 0, statusOne, ""},
        // A negative number is still a challenge, not an option.
        {{"check", "-d", "0", "-5"}, 0, "challenge 0xFFFFFFFB answer 0xB10B8579 (-1324644999)\n", ""},
        {{"status", "-c", "2"}, 2, "", "ravkacap status: unknown option -c (see 'ravkacap status --help')\n"},
        {{"list", "-d", "0"}, 2, "", "ravkacap list: unknown option -d (see 'ravkacap list --help')\n"},
        {{"status", "-d"}, 2, "", "ravkacap status: option -d needs a value (see 'ravkacap status --help')\n"},
        {{"capture", "-qx"}, 2, "", "ravkacap capture: unknown option -qx (see 'ravkacap capture --help')\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // Every row runs with two sensors, because the -d rows select index 1.
        const ToolRun run = runTool(c.args, {"MVSIM_DEVICES=2"});
        EXPECT_EQ(run.exitStatus, c.status) << run.err;
        if (!c.out.empty()) {
            EXPECT_EQ(run.out, c.out);
        }
        if (!c.err.empty()) {
            EXPECT_EQ(run.err, c.err);
        }
    }
}

// The "Exit status" paragraph of a command's help.
std::string exitStatusText(const std::string& command)
{
    const std::string help = runTool({command, "--help"}).out;
    const std::size_t start = help.find("Exit status");
    if (start == std::string::npos) {
        // An empty result means that the help has no such paragraph, which the exit status test
        // reports as a failure.
        return "";
    }
    // The paragraph ends at the first blank line, or with the text itself when it comes last.
    const std::size_t end = help.find("\n\n", start);
    return help.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The names of the two-column list under "Commands:" of ravkacap --help.
std::vector<std::string> toolCommands()
{
    std::istringstream help(runTool({"--help"}).out);
    std::vector<std::string> commands;
    std::string line;
    // Skips to the heading and consumes it. If the heading is missing, this reads to the end, the
    // next loop finds nothing and the result is empty, which the callers catch with a minimum
    // size.
    while (std::getline(help, line) && line != "Commands:") {
    }
    while (std::getline(help, line) && line.rfind("  ", 0) == 0) {
        // The name starts behind the two-space indent and runs to the next space. In "  info
        // ..." that space is at 6, and 6 - 2 = 4 characters give "info". With no space after the
        // name, the length becomes huge and substr cuts it at the end of the line.
        commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return commands;
}

// Help reads on an 80-column terminal without a line running into the last
// column.
TEST(ToolHelp, EveryCommandsHelpFitsInSeventyNineColumns)
{
    std::vector<std::vector<std::string>> helps = {{"--help"}};
    for (const std::string& command : toolCommands()) {
        helps.push_back({command, "--help"});
    }
    // The image operations have help texts of their own, reached through 'help image NAME', and
    // their names come from the tool's table, so a new operation is covered without a change here.
    for (const tool::ImageOperation& operation : tool::imageOperations()) {
        helps.push_back({"help", "image", std::string(operation.name)});
    }
    // The tool's own help and eleven commands make twelve. Without a minimum, a command list that
    // failed to parse would let the loop below pass with little checked.
    ASSERT_GE(helps.size(), 12u);
    for (const std::vector<std::string>& args : helps) {
        std::istringstream help(runTool(args).out);
        for (std::string line; std::getline(help, line);) {
            // Counts bytes, so a character outside ASCII would take up more than one of the 79.
            EXPECT_LE(line.size(), 79u) << joined(args) << ": " << line;
        }
    }
}

// The whole numbers written in text.
std::set<int> numbersIn(const std::string& text)
{
    std::set<int> numbers;
    for (std::size_t at = 0; at < text.size();) {
        // The cast matters: isdigit is undefined for a negative char other than EOF, which a byte
        // outside ASCII can be.
        if (std::isdigit(static_cast<unsigned char>(text[at])) == 0) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
            ++end;
        }
        // Takes a whole run of digits, so "0, 2 and 10" gives {0, 2, 10} and not a separate 1.
        // Signs are ignored, and a number too large for int makes stoi throw.
        numbers.insert(std::stoi(text.substr(at, end - at)));
        at = end;
    }
    return numbers;
}

TEST(ToolExitStatusHelp, NamesWhatEachCommandReturns)
{
    const std::vector<std::string> commands = toolCommands();
    ASSERT_GE(commands.size(), 11u);
    for (const std::string& command : commands) {
        EXPECT_NE(exitStatusText(command), "") << command << " --help gives no exit status";
    }
    TemporaryFolder folder;
    const std::string firmware = folder.file("firmware.bin");
    // A file that exists and can be read, so that the upgrade row expecting 5 is told apart from
    // the missing file, which gives 1.
    writeFileBytes(firmware, std::vector<unsigned char>(64, 0xA5));
    std::filesystem::create_directory(folder.file("empty"));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
    };
    // Each row provokes one status for real. The help must then mention that number, which keeps
    // the documentation in step with the behaviour.
    const Case cases[] = {
        {{"list", "--bogus"}, {}, 2},
        {{"info", "--bogus"}, {}, 2},
        {{"reboot", "--bogus"}, {}, 2},
        {{"upgrade", "--bogus", firmware}, {}, 2},
        {{"upgrade", firmware}, {}, 5},
        {{"upgrade", folder.file("missing.bin")}, {}, 1},
        {{"check", "0"}, {"MVSIM_DEVICES=0"}, 3},
        {{"get", "9999"}, {}, 1},
        {{"-d", "NO-SUCH-SERIAL", "set", "capture-mode", "1"}, {}, 3},
        {{"status"}, {"MVSIM_READY=0"}, 4},
        {{"record", "--frames", "1", "-o", folder.file("rec")}, {"MVSIM_READY=0"}, 4},
        {{"trace", folder.file("empty")}, {}, 1},
        {{"image", "invert", folder.file("missing.pgm"), folder.file("out.pgm")}, {}, 1},
        {{"capture", "-t", "0.2", "-o", folder.file("none")}, {"MVSIM_PATTERN=1"}, 6},
        // A sensor that hands out every frame has no placements to bridge.
        {{"fprint-bridge", "--socket", folder.file("socket")}, {"MVSIM_TYPE=1"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ToolRun run = runTool(c.args, c.environment);
        ASSERT_EQ(run.exitStatus, c.status) << run.err;
        // A leading -d and its value push the command's name to index 2. Any other option placed
        // before the command in a new row would need the same treatment.
        const std::string& command = c.args[0] == "-d" ? c.args[2] : c.args[0];
        const std::string text = exitStatusText(command);
        // Looks for the status as a whole number anywhere in the paragraph; the wording around it
        // is not checked.
        EXPECT_EQ(numbersIn(text).count(c.status), 1u) << text;
    }
}

// Everything written to the read end of a pipe until it closes.
std::string drain(int fd)
{
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    // read returns 0 only when every write end of the pipe is closed. With one still open this
    // would block for good once the pipe is empty, so written() closes its end first. An error
    // ends the loop too.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The carriage return goes to the start of the line, and the escape sequence erases from there to
// its end.
const std::string CLEAR_LINE = "\r\x1b[K";

// How many lines "LABEL: working, N s" text draws, each after CLEAR_LINE;
// -1 when anything else is in it.
int drawnLines(const std::string& text, const std::string& label)
{
    const std::string start = CLEAR_LINE + label + ": working, ";
    int lines = 0;
    std::size_t at = 0;
    // Once at reaches the end of the text, compare sees an empty rest and the loop ends. Two lines
    // such as CLEAR_LINE + "close: working, 3 s" count as 2, and empty text counts as 0.
    while (text.compare(at, start.size(), start) == 0) {
        at += start.size();
        const std::size_t digits = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
            ++at;
        }
        // At least one digit and then " s" are needed, so a line cut off in the middle gives -1.
        if (at == digits || text.compare(at, 2, " s") != 0) {
            return -1;
        }
        at += 2;
        ++lines;
    }
    // Left-over text, even a bare CLEAR_LINE at the end, also gives -1. The redraw test cuts that
    // last one off before it counts.
    return at == text.size() ? lines : -1;
}

// Gives each test a pipe in place of a terminal: the notice writes to ends_[1] and the test reads
// from ends_[0]. An end holding -1 is not open.
class WorkingNoticeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(ends_), 0); }
    void TearDown() override
    {
        for (const int fd : ends_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Closes the write end and returns what came through.
    std::string written()
    {
        ::close(ends_[1]);
        // Marked as closed so that TearDown does not close the same number again, which by then
        // could belong to another descriptor.
        ends_[1] = -1;
        return drain(ends_[0]);
    }
    int ends_[2] = {-1, -1};
};

TEST_F(WorkingNoticeTest, RedrawsItsLineWhileTheWorkRunsAndTakesItAway)
{
    tool::WorkingNotice notice("skeleton", ends_[1], true,
                               {std::chrono::milliseconds(10), std::chrono::milliseconds(5)});
    // The work lasts until two lines have been drawn; each comes in one write.
    std::string seen;
    pollfd readable{ends_[0], POLLIN, 0};
    // Waits up to ten seconds for each piece of output. If the notice stays silent the loop ends
    // and the checks below fail, so the test does not hang.
    while (drawnLines(seen, "skeleton") < 2 && ::poll(&readable, 1, 10000) == 1) {
        char buffer[256];
        const ssize_t got = ::read(ends_[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    // The notice must stop before written() closes the descriptor it draws on; closing first would
    // also cut off the final clearing of the line.
    notice.stop();
    seen += written();
    // Checked first because the subtraction in the next line would wrap around on shorter text.
    ASSERT_GE(seen.size(), CLEAR_LINE.size());
    EXPECT_EQ(seen.substr(seen.size() - CLEAR_LINE.size()), CLEAR_LINE) << "the line is taken away";
    // At least two, as more lines may have been drawn between the last read and the stop.
    EXPECT_GE(drawnLines(seen.substr(0, seen.size() - CLEAR_LINE.size()), "skeleton"), 2) << seen;
}

TEST_F(WorkingNoticeTest, ShortWorkAndNoTerminalShowNothing)
{
    {
        // The work ends at once, long before the hour is up, so nothing may be drawn and no
        // clearing sequence sent. The destructor must not sit out the hour either, or the test
        // would hang.
        const tool::WorkingNotice quick("close", ends_[1], true, {std::chrono::hours(1), std::chrono::hours(1)});
    }
    {
        // With no delay and a 1 ms interval, the 20 ms sleep leaves time for many redraws. The
        // false argument is what has to hold them back.
        const tool::WorkingNotice hidden("close", ends_[1], false,
                                         {std::chrono::milliseconds(0), std::chrono::milliseconds(1)});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both notices have left their scopes by now, so nothing can still be writing when the pipe is
    // closed and read.
    EXPECT_EQ(written(), "");
}

}  // namespace
}  // namespace ravkacap::test
