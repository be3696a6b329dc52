// ravkacap capture in its default, detected mode on the simulator's
// synthetic fingers: one image per placement.
#include <gtest/gtest.h>

#include <string>

#include "image_files.h"
#include "ravkacap.h"
#include "tool_runner.h"

namespace ravkacap::test {
namespace {

TEST(ToolDetectedCapture, SavesOneImagePerPlacement)
{
    TemporaryFolder folder;
    const ToolRun run = runTool({"capture", "--count", "2", "--timeout", "20", "--out", folder.path()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "waiting for finger\n"
                       "image 1/2 saved to " +
                           folder.path() +
                           "/image-001.png\n"
                           "waiting for finger\n"
                           "image 2/2 saved to " +
                           folder.path() + "/image-002.png\n");
    GrayImage images[2];
    for (int i = 0; i < 2; ++i) {
        std::string error;
        ASSERT_TRUE(readImageFile(folder.file("image-00" + std::to_string(i + 1) + ".png"), images[i], error)) << error;
        EXPECT_EQ(images[i].width, SENSOR_IMAGE_WIDTH);
        EXPECT_EQ(images[i].height, SENSOR_IMAGE_HEIGHT);
    }
    // Two placements, not one frame saved twice.
    EXPECT_FALSE(images[0].pixels == images[1].pixels);
}

}  // namespace
}  // namespace ravkacap::test
