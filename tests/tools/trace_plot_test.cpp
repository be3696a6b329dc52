// ravkacap trace --plot: the format comes from the file's ending, an
// ending it cannot write is refused before any work, and a line on stderr
// sums the run up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tool_runner.h"

namespace ravkacap::test {
namespace {

// Seed 6's first 40 frames: two placements, the light second one giving an
// image while it arrives and another once it rests.
const std::vector<std::string> SEED_6 = {"MVSIM_SEED=6"};

class TracePlot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(runTool({"record", "--frames", "40", "--out", recording}, SEED_6).exitStatus, 0);
    }

    TemporaryFolder folder;
    const std::string recording = folder.file("recording");
};

bool skipWithoutMatplotlib(const ToolRun& run)
{
    return run.exitStatus == 1 && run.err.find("needs") != std::string::npos;
}

TEST_F(TracePlot, WritesTheFormatItsEndingNames)
{
    const struct {
        const char* name;
        std::string start;
    } cases[] = {{"trace.svg", "<?xml"}, {"trace.PDF", "%PDF-"}, {"trace.Png", "\x89PNG"}};
    for (const auto& test : cases) {
        const ToolRun plot = runTool({"trace", recording, "--plot", folder.file(test.name)});
        if (skipWithoutMatplotlib(plot)) {
            GTEST_SKIP() << plot.err;
        }
        ASSERT_EQ(plot.exitStatus, 0) << test.name << ": " << plot.err;
        const std::vector<unsigned char> bytes = readFileBytes(folder.file(test.name));
        ASSERT_GE(bytes.size(), test.start.size()) << test.name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(test.start.size())),
                  test.start)
            << test.name;
    }
}

TEST_F(TracePlot, RefusesAnEndingItCannotWrite)
{
    for (const char* name : {"trace.jpg", "trace", "trace.png.txt"}) {
        const ToolRun plot = runTool({"trace", recording, "--plot", folder.file(name)});
        EXPECT_EQ(plot.exitStatus, 2) << name;
        EXPECT_NE(plot.err.find(".png, FILE.svg or FILE.pdf"), std::string::npos) << plot.err;
        EXPECT_FALSE(std::filesystem::exists(folder.file(name))) << name;
    }
}

TEST_F(TracePlot, SumsTheRunUpOnStderr)
{
    ToolRun plot = runTool({"trace", recording, "--plot", folder.file("trace.png")});
    if (skipWithoutMatplotlib(plot)) {
        GTEST_SKIP() << plot.err;
    }
    ASSERT_EQ(plot.exitStatus, 0) << plot.err;
    EXPECT_EQ(plot.err, "ravkacap trace: 40 frames, 2 placements, 3 images, 1 second image, 0 placements with none\n");
    // A real sensor's recording has no truth: only what the detector did.
    std::filesystem::remove(recording + "/truth.csv");
    plot = runTool({"trace", recording, "--plot", folder.file("trace.png")});
    ASSERT_EQ(plot.exitStatus, 0) << plot.err;
    EXPECT_EQ(plot.err, "ravkacap trace: 40 frames, 3 images\n");
}

}  // namespace
}  // namespace ravkacap::test
