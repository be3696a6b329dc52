// Replay of recorded frames from a folder: order, looping, the second image,
// skipped files and the capture of a replayed frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef TEST_HAVE_PNG
#include <png.h>
#endif

#include "common/simulator_fixture.h"
#include "mvsensorcore.h"
#include "mvsim.h"

namespace ravkacap::testing {
namespace {

constexpr int WIDTH = 256;
constexpr int HEIGHT = 360;
// 92160 bytes. A raw buffer starts with two such images, and the 122880 bytes that follow them are
// zero in replay.
constexpr std::size_t FRAME = WIDTH * HEIGHT;
constexpr std::size_t RAW = 307200;

using Bytes = std::vector<unsigned char>;

// Owns a uniquely named temporary folder and deletes it with its contents on destruction. It
// cannot be copied, since the first copy destroyed would remove the folder under the other.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mvsim-replay-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
        // finished name is read from pattern afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        // With an error code a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const Bytes& bytes) const
    {
        // The stream closes on return, so the file is complete before a replay folder is set.
        // Empty bytes leave an empty file.
        std::ofstream out(file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::string path_;
};

// A frame unlike the frames of other seeds, with every grey level in it.
Bytes frameOf(int seed)
{
    Bytes pixels(FRAME);
    for (std::size_t i = 0; i < FRAME; ++i) {
        // The sum wraps at 256. Column 2 of row 1 with seed 1 gives 6 + 7 + 50 = 63. As 3 shares
        // no factor with 256, the 256 columns of a row take each grey level once, and seeds 0 to 5
        // start at 0, 50, 100, 150, 200 and 250.
        pixels[i] = static_cast<unsigned char>((i % WIDTH) * 3 + (i / WIDTH) * 7 + static_cast<std::size_t>(seed) * 50);
    }
    return pixels;
}

Bytes operator+(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A literal passes through std::string and ends at its first zero byte, so zeros are appended as
// Bytes instead.
Bytes text(const std::string& characters)
{
    return Bytes(characters.begin(), characters.end());
}

// Exactly one whitespace byte follows the 255; the pixels begin right after it.
Bytes pgm(const Bytes& pixels)
{
    return text("P5\n256 360\n255\n") + pixels;
}

#ifdef TEST_HAVE_PNG
Bytes png(const Bytes& pixels, int width, int height, png_uint_32 format)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    png_alloc_size_t size = 0;
    // With no output buffer this call just measures the size. A row stride of 0 means rows without
    // padding.
    EXPECT_NE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr), 0);
    Bytes bytes(size);
    EXPECT_NE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr), 0);
    // The second call stores the length really written, and the vector is cut to it.
    bytes.resize(size);
    return bytes;
}

// Each grey level repeated in red, green and blue.
Bytes asRgb(const Bytes& grey)
{
    Bytes rgb;
    for (unsigned char level : grey) {
        rgb.insert(rgb.end(), {level, level, level});
    }
    return rgb;
}
#endif

// Reads raw buffers from the first device through one handle, so that consecutive calls to nextRaw
// walk through the replayed sequence.
class ReplaySourceTest : public SimulatorTest {
protected:
    // Raw buffers straight from the core, as the library reads them.
    Bytes nextRaw()
    {
        // Opened on first use, after the test has chosen its folder or reset the simulator. Later
        // calls keep the handle.
        if (device_ == nullptr) {
            const auto entries = enumerate();
            device_ = MVFPI_Open(&entries.at(0), 1, 1);
        }
        // Filled with 0xAA so that bytes the device does not write cannot pass for the zeros
        // expected after the second image.
        Bytes raw(RAW, 0xAA);
        EXPECT_EQ(MVFPI_GetImage(device_, raw.data(), static_cast<int>(RAW)), 0);
        return raw;
    }

    void TearDown() override
    {
        if (device_ != nullptr) {
            MVFPI_Close(device_);
        }
        SimulatorTest::TearDown();
    }

    static Bytes imageOne(const Bytes& raw) { return Bytes(raw.begin(), raw.begin() + FRAME); }
    static Bytes imageTwo(const Bytes& raw) { return Bytes(raw.begin() + FRAME, raw.begin() + 2 * FRAME); }

    void* device_ = nullptr;
};

TEST_F(ReplaySourceTest, FramesComeInNameOrderLoopingWithTheNextFrameAsImageTwo)
{
    ScratchFolder folder;
    const Bytes frames[] = {frameOf(0), frameOf(1), frameOf(2)};
    // Written out of order, so creation order cannot pass for name order. The suffix counts in
    // upper case too, while a text file and a folder named d.pgm are passed over.
    folder.write("b.pgm", pgm(frames[1]));
    folder.write("a.pgm", pgm(frames[0]));
    folder.write("c.PGM", pgm(frames[2]));
    folder.write("notes.txt", text("not a frame"));
    std::filesystem::create_directory(folder.file("d.pgm"));
    ASSERT_EQ(mvsimSetReplayFolder(0, folder.path().c_str()), 0);

    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Bytes raw = nextRaw();
        EXPECT_TRUE(imageOne(raw) == frames[i % 3]);
        // The second image is the frame to come: frame 2 carries frames[2] and then frames[0],
        // since the sequence wraps for it as well.
        EXPECT_TRUE(imageTwo(raw) == frames[(i + 1) % 3]);
        EXPECT_TRUE(std::all_of(raw.begin() + 2 * FRAME, raw.end(), [](unsigned char b) { return b == 0; }));
        MvsimFrameTruth truth{};
        ASSERT_EQ(mvsimLastFrameTruth(0, &truth), 0);
        // The index counts the frames read and does not wrap: the fourth read shows frames[0]
        // again with index 3.
        EXPECT_EQ(truth.index, i);
        EXPECT_EQ(truth.finger, -1) << "a recording carries no ground truth";
        EXPECT_EQ(truth.placement, -1);
        EXPECT_EQ(truth.phase, -1);
        EXPECT_EQ(truth.press, -1);
        EXPECT_EQ(truth.partial, -1);
    }
}

TEST_F(ReplaySourceTest, NumbersInNamesOrderByValue)
{
    ScratchFolder folder;
    const char* const names[] = {"image-1000.pgm", "image-0101.pgm", "image-999.pgm",
                                 "image-99.pgm",   "image-99b.pgm",  "image.pgm"};
    for (int i = 0; i < 6; ++i) {
        folder.write(names[i], pgm(frameOf(i)));
    }
    ASSERT_EQ(mvsimSetReplayFolder(0, folder.path().c_str()), 0);
    // Runs of digits compare as numbers: 99, 99b, 0101, 999, 1000. Plain text order would put 1000
    // before 99. image.pgm comes last because '-' sorts before '.'.
    for (int expected : {3, 4, 1, 2, 0, 5}) {
        EXPECT_TRUE(imageOne(nextRaw()) == frameOf(expected)) << names[expected];
    }
}

TEST_F(ReplaySourceTest, WrongSizeAndMalformedFilesAreSkippedWithOneLineEach)
{
    ScratchFolder folder;
    // Comments and data after the pixels are fine.
    folder.write("a.pgm", text("P5 # recorded\n256 360\n# 8-bit\n255\n") + frameOf(0) + text("tail"));
    folder.write("z.pgm", pgm(frameOf(1)));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Bytes pixels = frameOf(2);
    // Each name sorts between a.pgm and z.pgm, so a file accepted by mistake would show up between
    // their frames. turned.pgm has the right number of pixels but swapped sides, the sides of
    // huge.pgm multiply to more than 64 bits hold, and truncated.pgm lacks a single byte.
    // sixteen-bit.pgm is complete for its depth and is still refused, as is a properly closed
    // comment of 5000 characters.
    std::vector<Case> bad = {
        {"small.pgm", text("P5\n100 100\n255\n") + Bytes(10000, 9)},
        {"turned.pgm", text("P5\n360 256\n255\n") + pixels},
        {"huge.pgm", text("P5\n99999999999 99999999999\n255\n")},
        {"negative.pgm", text("P5\n-256 360\n255\n") + pixels},
        {"truncated.pgm", text("P5\n256 360\n255\n") + Bytes(pixels.begin(), pixels.end() - 1)},
        {"sixteen-bit.pgm", text("P5\n256 360\n65535\n") + pixels + pixels},
        {"fifteen-levels.pgm", text("P5\n256 360\n15\n") + pixels},
        {"header-only.pgm", text("P5\n256 360\n255")},
        {"no-height.pgm", text("P5\n256\n")},
        {"run-together.pgm", text("P5256 360 255\n") + pixels},
        {"open-comment.pgm", text("P5\n#") + Bytes(200000, 'x')},
        {"long-comment.pgm", text("P5\n#" + std::string(5000, 'x') + "\n256 360\n255\n") + pixels},
        {"plain.pgm", text("P2\n256 360\n255\n0 0 0\n")},
        {"empty.pgm", {}},
        {"broken.png", text("\x89PNG\r\n\x1a\n") + Bytes(100, 0)},
#ifdef TEST_HAVE_PNG
        {"small.png", png(Bytes(100 * 100, 9), 100, 100, PNG_FORMAT_GRAY)},
        {"truncated.png",
         [&] {
             // The first half keeps the header with the right size, so the damage shows only when
             // the pixels are decoded.
             Bytes whole = png(pixels, WIDTH, HEIGHT, PNG_FORMAT_GRAY);
             return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
         }()},
#endif
    };
    for (const Case& c : bad) {
        folder.write(c.name, c.bytes);
    }

    ::testing::internal::CaptureStderr();
    ASSERT_EQ(mvsimSetReplayFolder(0, folder.path().c_str()), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (const Case& c : bad) {
        EXPECT_NE(log.find(folder.file(c.name) + ": "), std::string::npos) << c.name << " not named in:\n" << log;
    }
    // Counting the lines also shows that the two good files cause no message.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(bad.size())) << log;

    EXPECT_TRUE(imageOne(nextRaw()) == frameOf(0));
    EXPECT_TRUE(imageOne(nextRaw()) == frameOf(1));
    EXPECT_TRUE(imageOne(nextRaw()) == frameOf(0));
}

TEST_F(ReplaySourceTest, FolderWithoutFramesGivesNoSourceAndKeepsTheOldOne)
{
    ScratchFolder empty;
    ScratchFolder unreadable;
    // A well-formed image of one pixel: the folder holds a readable file, but none of the right
    // size.
    unreadable.write("a.pgm", text("P5\n1 1\n255\n\x01"));
    unreadable.write("readme.txt", text("frames went elsewhere"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mvsimSetReplayFolder(0, empty.path().c_str()), -1);
    EXPECT_EQ(mvsimSetReplayFolder(0, (empty.path() + "/missing").c_str()), -1);
    EXPECT_EQ(mvsimSetReplayFolder(0, unreadable.file("a.pgm").c_str()), -1) << "a file is no folder";
    EXPECT_EQ(mvsimSetReplayFolder(0, unreadable.path().c_str()), -1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(mvsimSetReplayFolder(0, nullptr), -1);
    EXPECT_EQ(mvsimSetReplayFolder(1, empty.path().c_str()), -1) << "no second device";

    nextRaw();
    MvsimFrameTruth truth{};
    ASSERT_EQ(mvsimLastFrameTruth(0, &truth), 0);
    // A replayed frame has phase -1, so a phase from 0 up shows that the failed calls left the
    // earlier source in place.
    EXPECT_GE(truth.phase, 0) << "the synthetic fingers stay";
}

TEST_F(ReplaySourceTest, ReplaysTheFirstFramesByNameOfAHugeFolder)
{
    ScratchFolder folder;
    folder.write("a.pgm", pgm(frameOf(0)));
    // With a.pgm and z.pgm this makes 1002 files. The first 1000 by name are a.pgm and m1000.pgm
    // to m1998.pgm. The empty ones are skipped but still count towards the limit, so a.pgm is the
    // one frame left.
    for (int i = 0; i < 1000; ++i) {
        // Formatted, not concatenated: GCC 12 warns falsely on string
        // concatenation here in optimised builds.
        char name[32];
        std::snprintf(name, sizeof name, "m%d.pgm", 1000 + i);
        folder.write(name, {});
    }
    folder.write("z.pgm", pgm(frameOf(1)));
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(mvsimSetReplayFolder(0, folder.path().c_str()), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("holds 1002 image files; replaying the first 1000 by name"), std::string::npos);
    EXPECT_EQ(log.find("z.pgm"), std::string::npos) << "z.pgm lies past the limit and is not read";
    const Bytes raw = nextRaw();
    EXPECT_TRUE(imageOne(raw) == frameOf(0));
    EXPECT_TRUE(imageTwo(raw) == frameOf(0)) << "a single frame follows itself";
}

TEST_F(ReplaySourceTest, EnvironmentFolderIsReplayedOnEveryDevice)
{
    ScratchFolder folder;
    folder.write("only.pgm", pgm(frameOf(3)));
    setenv("MVSIM_REPLAY", folder.path().c_str(), 1);
    setenv("MVSIM_DEVICES", "2", 1);
    // Both variables take effect at this reset, and nextRaw opens the first device after it.
    mvsimReset();
    EXPECT_TRUE(imageOne(nextRaw()) == frameOf(3));
    const auto entries = enumerate();
    ASSERT_EQ(entries.size(), 2u);
    // The second device has its own handle and must deliver the same recording, although the first
    // has already read a frame.
    void* second = MVFPI_Open(&entries[1], 1, 1);
    Bytes raw(RAW);
    EXPECT_EQ(MVFPI_GetImage(second, raw.data(), static_cast<int>(RAW)), 0);
    EXPECT_TRUE(imageOne(raw) == frameOf(3));
    MVFPI_Close(second);
    unsetenv("MVSIM_REPLAY");
}

TEST_F(ReplaySourceTest, RawCaptureHandsOutTheRecordedFrames)
{
    ScratchFolder folder;
    folder.write("0001.pgm", pgm(frameOf(4)));
    folder.write("0002.pgm", pgm(frameOf(5)));
    ASSERT_EQ(mvsimSetReplayFolder(0, folder.path().c_str()), 0);
    void* handle = openFirst();
    ASSERT_EQ(sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW), SENSOR_OK);
    // The sequence 4, 5, 4 holds if opening and setting the mode use up no frame and each capture
    // takes exactly one. Taking two at a time would repeat seed 4.
    for (int seed : {4, 5, 4}) {
        Bytes image(SENSOR_IMAGE_BYTES);
        ASSERT_EQ(sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES), SENSOR_IMAGE_BYTES);
        EXPECT_TRUE(image == frameOf(seed)) << "frame of seed " << seed;
    }
    sensorClose(handle);
}

#ifdef TEST_HAVE_PNG
TEST_F(ReplaySourceTest, PngFramesInAnyColourTypeReplayAsGrey)
{
    ScratchFolder folder;
    folder.write("1-grey.png", png(frameOf(0), WIDTH, HEIGHT, PNG_FORMAT_GRAY));
    folder.write("2-rgb.png", png(asRgb(frameOf(1)), WIDTH, HEIGHT, PNG_FORMAT_RGB));
    folder.write("3-mixed.pgm", pgm(frameOf(2)));
    // 16 bits a sample, each the 8-bit level repeated: read as its high byte.
    const Bytes levels = frameOf(3);
    std::vector<png_uint_16> wide(levels.size());
    std::transform(levels.begin(), levels.end(), wide.begin(),
                   [](unsigned char v) { return static_cast<png_uint_16>(v * 0x101); });
    Bytes wideBytes(wide.size() * 2);
    // Copied in the machine's byte order, which libpng expects for 16-bit samples in memory; it
    // writes the file's own order itself.
    std::memcpy(wideBytes.data(), wide.data(), wideBytes.size());
    folder.write("4-sixteen.png", png(wideBytes, WIDTH, HEIGHT, PNG_FORMAT_LINEAR_Y));
    ASSERT_EQ(mvsimSetReplayFolder(0, folder.path().c_str()), 0);
    for (int seed : {0, 1, 2, 3}) {
        EXPECT_TRUE(imageOne(nextRaw()) == frameOf(seed)) << "frame of seed " << seed;
    }
}
#endif

}  // namespace
}  // namespace ravkacap::testing
