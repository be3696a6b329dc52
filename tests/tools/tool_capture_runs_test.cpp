// ravkacap capture over a working day: the time allowed for each image,
// going on in the folder of an earlier run, and file names from a template.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace ravkacap::test {
namespace {

// Runs the capture command as a whole through runTool, with the simulator set up by environment
// variables, and judges it by exit status, error text and the names left in a temporary folder.
// namesIn sorts those names because a directory iterator promises no order and the tests compare
// with fixed lists; subfolders count as names too. Within a test the runs build on each other:
// what one run saves decides what the next refuses or which number it takes, so their order
// matters. Each test has a folder of its own.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Takes args by value and extends the copy, so the argument lists of the test cases stay as they
// are.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A finger placed every 1.04 s (26 frames at 25 a second): each image
// comes well within 3 s, four of them not (the frames alone take 3.8 s).
const std::vector<std::string> SLOW_FINGER = {"MVSIM_FPS=25", "MVSIM_PHASES=12,3,8,3"};

struct TimeoutCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    int exitStatus;
    // Entries expected in the folder, which must match exactly: a partly written file left behind
    // would fail the case as well.
    std::size_t saved;
    const char* err;  // with FOLDER for the folder
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TimeoutCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TimeoutCase& timeout, std::ostream* out)
{
    *out << timeout.name;
}

class ToolCaptureTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ToolCaptureTimeout, AllowsTheTimeForEachImage)
{
    const TimeoutCase& c = GetParam();
    TemporaryFolder folder;
    const ToolRun run = runTool(with({"capture", "--out", folder.path()}, c.args), c.environment);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    std::string err = run.err;
    // The temporary path differs from run to run, so every occurrence is replaced before the text
    // is compared. The search can restart from the front because the replaced part no longer
    // matches.
    for (std::size_t at = err.find(folder.path()); at != std::string::npos; at = err.find(folder.path())) {
        err.replace(at, folder.path().size(), "FOLDER");
    }
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(namesIn(folder.path()).size(), c.saved);
}

// The lambda at the end turns each name into part of the test's name, so names must be unique and
// hold letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCaptureTimeout,
    ::testing::Values(TimeoutCase{"PerImage", {"--count", "4", "--timeout", "3"}, SLOW_FINGER, 0, 4, ""},
                      TimeoutCase{"NoLimit", {"--count", "2", "--timeout", "0"}, SLOW_FINGER, 0, 2, ""},
                      // One placement only: the wait for the second image runs out.
                      TimeoutCase{"SaysHowManyWereSaved",
                                  {"--count", "3", "--timeout", "0.5"},
                                  {"MVSIM_PLACEMENTS=1"},
                                  6,
                                  1,
                                  "ravkacap: capture timed out after 0.5 s waiting for a finger: 1 of 3 images saved\n"
                                  "ravkacap: the images saved stay in FOLDER; --append goes on after them\n"}),
    [](const ::testing::TestParamInfo<TimeoutCase>& param) { return std::string(param.param.name); });

TEST(ToolCaptureNumbering, AppendGoesOnAfterTheHighestNumber)
{
    TemporaryFolder folder;
    // The highest number that counts is 4. The .txt files do not take part, or image-9.txt would
    // move the next number to 10, and the gap at 2 and 3 is not filled.
    for (const char* name : {"image-001.png", "image-004.pgm", "image-004-enhanced.pgm", "image-9.txt", "notes.txt"}) {
        writeFileBytes(folder.file(name), {'x'});
    }
    const ToolRun refused = runTool({"capture", "--raw", "--out", folder.path()});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("pass --append"), std::string::npos) << refused.err;

    const ToolRun run = runTool({"capture", "--raw", "--count", "2", "--append", "--out", folder.path()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The enhanced file sorts ahead of its plain one because '-' comes before '.' in ASCII.
    EXPECT_EQ(namesIn(folder.path()),
              (std::vector<std::string>{"image-001.png", "image-004-enhanced.pgm", "image-004.pgm", "image-005.png",
                                        "image-006.png", "image-9.txt", "notes.txt"}));
    EXPECT_EQ(readFileBytes(folder.file("image-001.png")), std::vector<unsigned char>{'x'}) << "never replaced";

    // A template numbers by its own names alone.
    const ToolRun named = runTool({"capture", "--raw", "--append", "--name", "scan{index:02}", "--format", "pgm",
                                   "--out", folder.path()});
    // Numbering starts at 01 although image-006.png is in the same folder, since that name does
    // not fit the template.
    ASSERT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_TRUE(std::filesystem::exists(folder.file("scan01.pgm")));
}

TEST(ToolCaptureNumbering, StartRefusesANumberItWouldWrite)
{
    TemporaryFolder folder;
    writeFileBytes(folder.file("image-003.png"), {'x'});
    // Two images from 2 take the numbers 2 and 3, and 3 is taken. The refusal comes before the
    // first image is saved: the folder must not hold an image-002.png afterwards.
    const ToolRun refused = runTool({"capture", "--raw", "--count", "2", "--start", "2", "--out", folder.path()});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.err, "ravkacap: cannot capture into " + folder.path() +
                               ": it already holds image-003.png, numbered within the 2 to 3 of this run; choose "
                               "another --start or pass --append\n");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"image-003.png"});

    // The range 1000 to 1001 is clear of image-003.png, so the run needs no --append. Three digits
    // are a minimum width and larger numbers simply grow.
    const ToolRun run = runTool({"capture", "--raw", "--count", "2", "--start", "1000", "--out", folder.path()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"image-003.png", "image-1000.png", "image-1001.png"}));
    // The next run goes on after the highest, whatever its width.
    ASSERT_EQ(runTool({"capture", "--raw", "--append", "--out", folder.path()}).exitStatus, 0);
    EXPECT_TRUE(std::filesystem::exists(folder.file("image-1002.png")));
}

TEST(ToolCaptureNames, FieldsFillTheTemplate)
{
    TemporaryFolder folder;
    // The doubled braces stand for single ones, so {{x}} ends up as a literal {x} in the name.
    // With --raw and --enhance each image is saved twice, which makes 4 files from 2 images.
    const ToolRun run = runTool({"capture", "--raw", "--count", "2", "--enhance", "--name",
                                 "{serial}_{time}_{index:04}{{x}}", "--out", folder.path()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<std::string> names = namesIn(folder.path());
    ASSERT_EQ(names.size(), 4u);
    // Each # covers one character that varies, so the stem is as long as the real text and its
    // size serves as an offset below. It stops after three of the four index digits, leaving the
    // last one to be checked.
    const std::string stem = "MVS0301-000001_########T######Z_000";
    for (const std::string& found : names) {
        EXPECT_TRUE(hasShape(found, stem + "#{x}.png") || hasShape(found, stem + "#{x}-enhanced.png")) << found;
    }
    EXPECT_EQ(names[0].substr(stem.size()), "1{x}-enhanced.png");
    EXPECT_EQ(names[3].substr(stem.size()), "2{x}.png");
    // Its own names are an earlier run's: refused, or gone on after.
    EXPECT_EQ(runTool({"capture", "--raw", "--name", "{serial}_{time}_{index:04}{{x}}", "--out", folder.path()})
                  .exitStatus,
              1);
    // The number goes on at 3 although the earlier files carry the time of another run: names are
    // matched by the template's shape.
    ASSERT_EQ(runTool({"capture", "--raw", "--name", "{serial}_{time}_{index:04}{{x}}", "--append", "--out",
                       folder.path()})
                  .exitStatus,
              0);
    // Without --enhance the run adds one file to the four. This count has to come before the
    // subfolders below are made, as they would be listed too.
    EXPECT_EQ(namesIn(folder.path()).size(), 5u);
    EXPECT_EQ(namesIn(folder.path()).back().substr(stem.size()), "3{x}.png");

    // Sensors that share a folder number their own images.
    const std::string shared = folder.file("shared");
    // Device 1 must start at 1 although device 0 has already saved an image, and the second run of
    // device 0 must go on at 2. A count across the whole folder would give 2 and 3 instead.
    for (const char* device : {"0", "1", "0"}) {
        ASSERT_EQ(runTool({"capture", "--raw", "--device", device, "--append", "--name", "{serial}-{index}", "--out",
                           shared},
                          {"MVSIM_DEVICES=2"})
                      .exitStatus,
                  0);
    }
    EXPECT_EQ(namesIn(shared),
              (std::vector<std::string>{"MVS0301-000001-1.png", "MVS0301-000001-2.png", "MVS0301-000002-1.png"}));

    // Without {index} the one image takes the name as it is.
    const ToolRun single = runTool({"capture", "--raw", "--name", "latest", "--out", folder.file("one")});
    ASSERT_EQ(single.exitStatus, 0) << single.err;
    EXPECT_EQ(namesIn(folder.file("one")), std::vector<std::string>{"latest.png"});
}

}  // namespace
}  // namespace ravkacap::test
