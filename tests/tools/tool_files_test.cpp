// What the tool does with files at their limits: a write that fails half-way
// (a file-size limit, a full device) leaves the target as it was, inputs are
// refused once past their size cap however they come, and messages never
// hand a control byte from a file or an argument to the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "element_cells.h"
#include "image_files.h"
#include "tool_runner.h"

namespace ravkacap::test {
namespace {

using tool::MAX_CELLS_FILE_BYTES;

constexpr long long FILE_SIZE_LIMIT = 4096;
constexpr unsigned long long FIRMWARE_LIMIT = 64ULL * 1024 * 1024;
// What may sit in a pipe and in a reader's buffer beyond what it took.
constexpr unsigned long long PIPE_SLACK = 1024 * 1024;

// Noise, so that neither format compresses it below the file-size limit.
GrayImage noiseImage(int width, int height)
{
    GrayImage image;
    image.width = width;
    image.height = height;
    uint32_t state = 12345;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1664525u + 1013904223u;
        image.pixels.push_back(static_cast<unsigned char>(state >> 24));
    }
    return image;
}

void writeImage(const std::string& path, ImageFormat format, const GrayImage& image)
{
    std::string error;
    ASSERT_TRUE(writeImageFile(path, format, image, error)) << error;
}

// Every file of a folder with its bytes.
std::map<std::string, std::vector<unsigned char>> contentsOf(const std::string& folder)
{
    std::map<std::string, std::vector<unsigned char>> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        contents[entry.path().filename().string()] =
            entry.is_regular_file() ? readFileBytes(entry.path().string()) : std::vector<unsigned char>{};
    }
    return contents;
}

// A sparse file of size bytes that starts with start.
void makeSparseFile(const std::string& path, const std::string& start, unsigned long long size)
{
    writeFileBytes(path, std::vector<unsigned char>(start.begin(), start.end()));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

bool isCharacterDevice(const char* path)
{
    struct stat status {};
    return stat(path, &status) == 0 && S_ISCHR(status.st_mode);
}

TEST(ToolFiles, FailedImageWritesKeepWhatWasAtTheTarget)
{
    TemporaryFolder folder;
    const GrayImage input = noiseImage(200, 150);
    const std::string pgm = folder.file("in.pgm");
    const std::string png = folder.file("in.png");
    const std::string older = folder.file("older.png");
    writeImage(pgm, ImageFormat::Pgm, input);
    writeImage(png, ImageFormat::Png, input);
    writeImage(older, ImageFormat::Png, noiseImage(120, 100));
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"pgm over itself", pgm, pgm},
        {"png over itself", png, png},
        {"png over another file", pgm, older},
        {"pgm where there was none", png, folder.file("new.pgm")},
        {"png where there was none", pgm, folder.file("new.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = contentsOf(folder.path());
        const ToolRun run = runToolWithFileSizeLimit({"image", "invert", c.in, c.out}, FILE_SIZE_LIMIT);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ravkacap: cannot write " + c.out + ": File too large\n");
        EXPECT_TRUE(contentsOf(folder.path()) == before) << "the folder changed";
    }
    // Without the limit the same run replaces the file, and leaves nothing
    // else behind.
    const auto before = contentsOf(folder.path());
    ASSERT_EQ(runTool({"image", "invert", pgm, pgm}).exitStatus, 0);
    auto after = contentsOf(folder.path());
    EXPECT_FALSE(after[pgm.substr(folder.path().size() + 1)] == before.at("in.pgm"));
    EXPECT_EQ(after.size(), before.size());
}

TEST(ToolFiles, FailedCaptureWritesKeepEarlierImages)
{
    for (const char* format : {"pgm", "png"}) {
        SCOPED_TRACE(format);
        TemporaryFolder folder;
        const std::string earlier = folder.file(std::string("image-001.") + format);
        writeImage(earlier, format[1] == 'g' ? ImageFormat::Pgm : ImageFormat::Png, noiseImage(10, 10));
        const auto before = contentsOf(folder.path());
        const ToolRun run = runToolWithFileSizeLimit({"capture", "--raw", "--count", "2", "--enhance", "--format",
                                                      format, "--out", folder.path(), "--overwrite"},
                                                     FILE_SIZE_LIMIT);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, "ravkacap: cannot write " + earlier + ": File too large\nravkacap: the earlier images in " +
                               folder.path() + " are kept as they were\n");
        EXPECT_TRUE(contentsOf(folder.path()) == before) << "the folder changed";
    }
}

// A folder in the way of the second image makes its rename fail after the
// first image has taken its name: that one goes back, and so do the earlier
// images moved aside.
TEST(ToolFiles, FailedFinalMoveKeepsEarlierImagesAndNamesWhereTheNewAre)
{
    TemporaryFolder folder;
    writeFileBytes(folder.file("image-001.png"), {'o', 'l', 'd'});
    writeFileBytes(folder.file("image-007.png"), {'o', 'l', 'd'});
    ASSERT_EQ(mkdir(folder.file("image-002.png").c_str(), 0700), 0);
    const auto before = contentsOf(folder.path());

    const ToolRun run = runTool({"capture", "--raw", "--count", "2", "--out", folder.path(), "--overwrite"});
    EXPECT_EQ(run.exitStatus, 1);
    auto after = contentsOf(folder.path());
    std::string staging;
    for (const auto& [name, bytes] : after) {
        if (name.rfind(".ravkacap-staging-", 0) == 0) {
            staging = folder.file(name);
        }
    }
    ASSERT_FALSE(staging.empty()) << run.err;
    after.erase(staging.substr(folder.path().size() + 1));
    EXPECT_TRUE(after == before) << "the folder changed";
    EXPECT_EQ(run.err, "ravkacap: cannot capture into " + folder.path() + ": cannot move image-002.png into " +
                           folder.path() + ": Is a directory\nravkacap: the earlier images in " + folder.path() +
                           " are kept as they were; the new ones are in " + staging +
                           ", which the next capture or record into " + folder.path() + " removes\n");
    EXPECT_EQ(contentsOf(staging).size(), 2u);
    for (const char* name : {"/image-001.png", "/image-002.png"}) {
        GrayImage image;
        std::string error;
        EXPECT_TRUE(readImageFileOfSize(staging + name, 256, 360, image, error)) << name << ": " << error;
    }
}

// A run killed during its final move leaves earlier images set aside in its
// staging folder: the next run clears stale staging folders, but not those.
TEST(ToolFiles, StagingLeftWithEarlierImagesIsKept)
{
    TemporaryFolder folder;
    const std::string stale = folder.file(".ravkacap-staging-dead01");
    const std::string empty = folder.file(".ravkacap-staging-dead02");
    ASSERT_EQ(mkdir(stale.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((stale + "/earlier").c_str(), 0700), 0);
    writeFileBytes(stale + "/earlier/image-003.png", {'o', 'l', 'd'});
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);

    const ToolRun run = runTool({"capture", "--raw", "--count", "1", "--out", folder.path(), "--overwrite"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(access((stale + "/earlier/image-003.png").c_str(), F_OK), 0);
    EXPECT_NE(access(empty.c_str(), F_OK), 0);
}

TEST(ToolFiles, DevicesAreWrittenDirectlyAndTheirFailuresReported)
{
    TemporaryFolder folder;
    const std::string in = folder.file("in.pgm");
    writeImage(in, ImageFormat::Pgm, noiseImage(200, 150));
    for (const char* format : {"pgm", "png"}) {
        SCOPED_TRACE(format);
        const ToolRun full = runTool({"image", "invert", "--format", format, in, "/dev/full"});
        EXPECT_EQ(full.exitStatus, 1);
        EXPECT_EQ(full.err, "ravkacap: cannot write /dev/full: No space left on device\n");
        const ToolRun null = runTool({"image", "invert", "--format", format, in, "/dev/null"});
        EXPECT_EQ(null.exitStatus, 0) << null.err;
    }
    // Standard output by its name, here a regular file: written as it is.
    const ToolRun out = runTool({"image", "invert", "--format", "pgm", in, "/dev/stdout"});
    EXPECT_EQ(out.exitStatus, 0) << out.err;
    EXPECT_EQ(out.out.rfind("P5\n200 150\n255\n", 0), 0u);
    EXPECT_EQ(out.out.size(), 200u * 150u + 15u);
    // Neither device was replaced or removed.
    EXPECT_TRUE(isCharacterDevice("/dev/full"));
    EXPECT_TRUE(isCharacterDevice("/dev/null"));
    EXPECT_EQ(contentsOf(folder.path()).size(), 1u);
}

TEST(ToolFiles, InputsPastTheirLimitAreRefusedAsTheyAreRead)
{
    TemporaryFolder folder;
    const std::string mask = folder.file("mask.pgm");
    writeImage(mask, ImageFormat::Pgm, noiseImage(20, 20));
    const std::string out = folder.file("out.pgm");
    const std::string tooLargeFirmware = "the file is too large (more than 67108864 bytes)";
    const std::string tooLargeCells =
        "the file is too large (more than " + std::to_string(MAX_CELLS_FILE_BYTES) + " bytes)";
    const std::string tooLargeImage =
        "the file is too large (more than " + std::to_string(MAX_IMAGE_FILE_BYTES) + " bytes)";

    struct Case {
        const char* name;
        unsigned long long limit;
        std::string start;              // of a file of limit + 1 bytes, and of a pipe that goes on with '#'
        std::vector<std::string> args;  // FILE stands for the file
        std::string error;              // FILE stands for the file
    };
    const Case cases[] = {
        {"firmware", FIRMWARE_LIMIT, "RVFW", {"upgrade", "FILE"}, "ravkacap: cannot read FILE: " + tooLargeFirmware},
        {"cells",
         MAX_CELLS_FILE_BYTES,
         "1\n#",
         {"image", "erode", "--cells", "FILE", mask, out},
         "ravkacap: cannot read the element FILE: " + tooLargeCells},
        {"image",
         MAX_IMAGE_FILE_BYTES,
         "P5\n#",
         {"image", "invert", "FILE", out},
         "ravkacap: cannot read FILE: " + tooLargeImage},
    };
    const auto with = [](const std::vector<std::string>& args, const std::string& file) {
        std::vector<std::string> result;
        for (const std::string& arg : args) {
            result.push_back(arg == "FILE" ? file : arg);
        }
        return result;
    };
    const auto message = [](const std::string& text, const std::string& file) {
        std::string result = text;
        result.replace(result.find("FILE"), 4, file);
        return result + "\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A regular file one byte too large, refused by its size.
        const std::string large = folder.file("large");
        makeSparseFile(large, c.start, c.limit + 1);
        const ToolRun byItsSize = runTool(with(c.args, large));
        EXPECT_EQ(byItsSize.exitStatus, 1);
        EXPECT_EQ(byItsSize.err, message(c.error, large));
        std::filesystem::remove(large);

        // A pipe is refused once past the limit, with the rest left unread.
        const std::string pipe = folder.file("pipe");
        FifoFeeder feeder(pipe, std::vector<unsigned char>(c.start.begin(), c.start.end()), '#',
                          c.limit + 16 * PIPE_SLACK);
        const ToolRun fromAPipe = runTool(with(c.args, pipe));
        EXPECT_EQ(fromAPipe.exitStatus, 1);
        EXPECT_EQ(fromAPipe.err, message(c.error, pipe));
        EXPECT_LE(feeder.finish(), c.limit + PIPE_SLACK);
    }
    EXPECT_FALSE(std::filesystem::exists(out));

    // /dev/zero: as large as any limit, and no image at all.
    EXPECT_EQ(runTool({"upgrade", "/dev/zero"}).err, "ravkacap: cannot read /dev/zero: " + tooLargeFirmware + "\n");
    EXPECT_EQ(runTool({"image", "erode", "--cells", "/dev/zero", mask, out}).err,
              "ravkacap: cannot read the element /dev/zero: " + tooLargeCells + "\n");
    EXPECT_EQ(runTool({"image", "invert", "/dev/zero", out}).err,
              "ravkacap: cannot read /dev/zero: not a PNG or binary PGM (P5) file\n");
}

TEST(ToolFiles, InputsAtTheirLimitAreTaken)
{
    TemporaryFolder folder;
    // Exactly the largest firmware image reaches the device, which judges it.
    const std::string firmware = folder.file("firmware.bin");
    makeSparseFile(firmware, "RVFW", FIRMWARE_LIMIT);
    const ToolRun upgrade = runTool({"upgrade", firmware});
    EXPECT_EQ(upgrade.err, "ravkacap: upgrade failed: the device rejected the firmware image (core result -2)\n");

    // A cells file of the largest size, mostly comment.
    const std::string cells = folder.file("cells.txt");
    std::string text = "1\n#";
    text.resize(MAX_CELLS_FILE_BYTES, 'x');
    writeFileBytes(cells, std::vector<unsigned char>(text.begin(), text.end()));
    const std::string mask = folder.file("mask.pgm");
    writeImage(mask, ImageFormat::Pgm, noiseImage(20, 20));
    const ToolRun erode = runTool({"image", "erode", "--cells", cells, mask, folder.file("out.pgm")});
    EXPECT_EQ(erode.exitStatus, 0) << erode.err;

    // A PGM through a pipe is read as far as its pixels, whatever follows.
    const std::string pipe = folder.file("pipe");
    const std::string pgm = "P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06";
    FifoFeeder feeder(pipe, std::vector<unsigned char>(pgm.begin(), pgm.end()), 7, 1ULL << 34);
    const ToolRun invert = runTool({"image", "invert", pipe, folder.file("inverted.pgm")});
    EXPECT_EQ(invert.exitStatus, 0) << invert.err;
    EXPECT_LE(feeder.finish(), PIPE_SLACK);
    const std::vector<unsigned char> inverted = readFileBytes(folder.file("inverted.pgm"));
    EXPECT_EQ(std::string(inverted.begin(), inverted.end()), "P5\n3 2\n255\n\xfe\xfd\xfc\xfb\xfa\xf9");
}

TEST(ToolFiles, MessagesShowControlBytesEscaped)
{
    TemporaryFolder folder;
    const std::string mask = folder.file("mask.pgm");
    writeImage(mask, ImageFormat::Pgm, noiseImage(20, 20));
    const std::string out = folder.file("out.pgm");
    struct Case {
        const char* name;
        std::string cells;  // the cells file, or none
        std::vector<std::string> args;
        std::string error;
    };
    const std::string cellsPath = folder.file("cells.txt");
    const std::string missing = folder.file("a\x1b[2J\nb\tc\rd.png");
    const Case cases[] = {
        {"NUL in a cells file",
         std::string("1\0\n", 3),
         {"image", "erode", "--cells", cellsPath, mask, out},
         "ravkacap: cannot read the element " + cellsPath + ": line 1: '\\0' is not a cell (use 0 or 1)\n"},
        {"ESC in a cells file",
         "\x1b[31m\n",
         {"image", "erode", "--cells", cellsPath, mask, out},
         "ravkacap: cannot read the element " + cellsPath + ": line 1: '\\x1b' is not a cell (use 0 or 1)\n"},
        {"a path with controls",
         "",
         {"image", "invert", missing, out},
         "ravkacap: cannot read " + folder.file("a\\x1b[2J\\nb\\tc\\rd.png") + ": No such file or directory\n"},
        {"DEL and a bell in a command name",
         "",
         {"x\x7f\x07"},
         "ravkacap: unknown command 'x\\x7f\\x07' (see 'ravkacap --help')\n"},
        // A lone byte that is no UTF-8, a C1 control in UTF-8 (which some
        // terminals act on) and a plain non-ASCII letter, which stays.
        {"bytes past ASCII",
         "",
         {"image", "\x9b"
                   "1m\xc2\x9b"
                   "2J\xc3\xa9"},
         "ravkacap image: unknown operation '\\x9b1m\\xc2\\x9b2J\xc3\xa9' (see 'ravkacap image --help')\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.cells.empty()) {
            writeFileBytes(cellsPath, std::vector<unsigned char>(c.cells.begin(), c.cells.end()));
        }
        const ToolRun run = runTool(c.args);
        EXPECT_NE(run.exitStatus, 0);
        EXPECT_EQ(run.err, c.error);
    }
    // Lines on standard output quote paths too.
    const std::string shots = folder.file("shots\x1b]0;title\x07");
    const ToolRun capture = runTool({"capture", "--raw", "--format", "pgm", "--out", shots});
    EXPECT_EQ(capture.exitStatus, 0) << capture.err;
    EXPECT_EQ(capture.out, "capturing 1 raw frame\nimage 1/1 saved to " + folder.file("shots\\x1b]0;title\\x07") +
                               "/image-001.pgm\n");
}

TEST(ToolFiles, HelpStatesTheSizeLimits)
{
    const std::string image = runTool({"image", "--help"}).out;
    EXPECT_NE(image.find(std::to_string(MAX_IMAGE_FILE_PIXELS) + " pixels (8192 x 8192"), std::string::npos);
    EXPECT_NE(image.find(std::to_string(MAX_IMAGE_FILE_BYTES) + " bytes"), std::string::npos);
    EXPECT_NE(image.find(std::to_string(MAX_CELLS_FILE_BYTES) + " bytes"), std::string::npos);
    EXPECT_NE(runTool({"upgrade", "--help"}).out.find("at most 67108864 bytes"), std::string::npos);
}

}  // namespace
}  // namespace ravkacap::test
