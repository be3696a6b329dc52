// ravkacap upgrade FILE: the core's answer decides the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mvsim.h"
#include "tool_runner.h"

namespace ravkacap::test {
namespace {

// Makes firmware images with the simulator's own builder and runs the upgrade command on them in a
// child process, comparing exit status and message text. One well-formed image is the base: it is
// passed on as it is for the accepted case, and damaged by one bit or one byte for two of the
// rejected ones. The expected statuses separate three ends: 0 when the core takes the image, 5
// when it refuses it, 1 when the file cannot be read or is empty. The last test also fixes the
// order of the tool's steps, file first and sensor second.
std::vector<unsigned char> goodFirmware()
{
    std::vector<unsigned char> payload(300);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The cast keeps the low eight bits, so the pattern wraps: i = 36 gives 255 and i = 37
        // gives 262, stored as 6.
        payload[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    std::vector<unsigned char> image(payload.size() + MVSIM_FIRMWARE_HEADER_BYTES);
    const int length = mvsimMakeFirmware(payload.data(), static_cast<int>(payload.size()), 0x00020001u, image.data(),
                                         static_cast<int>(image.size()));
    EXPECT_EQ(length, static_cast<int>(image.size()));
    return image;
}

TEST(ToolUpgrade, AcceptedImageSucceeds)
{
    TemporaryFolder folder;
    const std::string path = folder.file("firmware.bin");
    const std::vector<unsigned char> image = goodFirmware();
    writeFileBytes(path, image);

    const ToolRun run = runTool({"upgrade", path});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "sensor 0: firmware upgraded from " + path + " (" + std::to_string(image.size()) + " bytes)\n");
}

TEST(ToolUpgrade, RejectedImagesFailWithTheCoreResult)
{
    std::vector<unsigned char> badCrc = goodFirmware();
    // One flipped bit leaves the length as it was, so a check of the length alone would let this
    // image through.
    badCrc.back() ^= 0x01;
    std::vector<unsigned char> shortened = goodFirmware();
    shortened.pop_back();
    const std::vector<unsigned char> garbage(64, 0xA5);
    const std::vector<unsigned char> images[] = {garbage, badCrc, shortened};

    TemporaryFolder folder;
    for (const std::vector<unsigned char>& image : images) {
        const std::string path = folder.file("firmware.bin");
        writeFileBytes(path, image);
        const ToolRun run = runTool({"upgrade", path});
        EXPECT_EQ(run.exitStatus, 5);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ravkacap: upgrade failed: the device rejected the firmware image (core result " +
                               std::to_string(MVSIM_ERR_BAD_FIRMWARE) + ")\n");
    }
}

TEST(ToolUpgrade, UnreadableOrEmptyFileFailsBeforeTheDevice)
{
    TemporaryFolder folder;
    const std::string missing = folder.file("missing.bin");
    const ToolRun run = runTool({"upgrade", missing});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "ravkacap: cannot read " + missing + ": No such file or directory\n");

    const ToolRun folderRun = runTool({"upgrade", folder.path()});
    EXPECT_EQ(folderRun.exitStatus, 1);
    // Only the start is compared, because the system's own reason follows it. rfind with position
    // 0 can match nowhere but at the start.
    EXPECT_EQ(folderRun.err.rfind("ravkacap: cannot read " + folder.path() + ": ", 0), 0u) << folderRun.err;

    const std::string empty = folder.file("empty.bin");
    writeFileBytes(empty, {});
    const ToolRun emptyRun = runTool({"upgrade", empty});
    EXPECT_EQ(emptyRun.exitStatus, 1);
    EXPECT_EQ(emptyRun.err, "ravkacap: cannot upgrade from " + empty + ": the file is empty\n");

    // The file is read first: with no sensor a bad file is still named.
    EXPECT_EQ(runTool({"upgrade", missing}, {"MVSIM_DEVICES=0"}).err, run.err);
    // This file passes the reading step, so the missing sensor is what gets reported.
    const std::string good = folder.file("good.bin");
    writeFileBytes(good, goodFirmware());
    EXPECT_EQ(runTool({"upgrade", good}, {"MVSIM_DEVICES=0"}).err, "ravkacap: no sensor found\n");
}

}  // namespace
}  // namespace ravkacap::test
