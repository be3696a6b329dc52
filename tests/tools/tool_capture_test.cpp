// ravkacap capture: files, progress lines, time-outs, and images that match
// what the library hands an application (and, with --enhance, what the
// contrast enhancement makes of them).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image_files.h"
#include "imaging/contrast.h"
#include "mvsim.h"
#include "ravkacap.h"
#include "tool_runner.h"

// The process environment as an array of "NAME=value" strings ended by a null pointer. POSIX
// leaves this declaration to the program; libraryRawFrames walks the array to find the simulator's
// settings.
extern char** environ;

namespace ravkacap::test {
namespace {

// Both decoders fill this in, so one test body can check either format. The colour type starts at
// -1 because libpng's value for grey is 0: a default of 0 would look like a decoded grey image.
struct DecodedImage {
    int width = 0;
    int height = 0;
    int bitDepth = 0;
    int colorType = -1;
    std::vector<unsigned char> pixels;
};

// PNG stores its integers with the most significant byte first. Each byte is widened to unsigned
// before the shift, as a byte promoted to int and shifted by 24 could run into the sign bit. The
// bytes 00 00 01 68 give 0x168, which is 360.
unsigned readBigEndian32(const unsigned char* bytes)
{
    return (static_cast<unsigned>(bytes[0]) << 24) | (static_cast<unsigned>(bytes[1]) << 16) |
           (static_cast<unsigned>(bytes[2]) << 8) | static_cast<unsigned>(bytes[3]);
}

// Decodes with libpng itself, independent of the tool's reader. Depth and
// colour type come from the IHDR chunk, which follows the signature.
bool decodePng(const std::string& path, DecodedImage& out)
{
    const std::vector<unsigned char> bytes = readFileBytes(path);
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 of length, 4 of type, 13 of
    // data, 4 of checksum. That puts the type at offset 12, the width at 16, the height at 20, the
    // depth at 24 and the colour type at 25. The size is tested first so that these fixed offsets
    // stay inside the buffer.
    if (bytes.size() < 33 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        return false;
    }
    // Taken from the file's own bytes because the conversion to 8-bit grey requested below would
    // hide a 16-bit or colour file from the tests.
    out.bitDepth = bytes[24];
    out.colorType = bytes[25];
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        return false;
    }
    // One byte a pixel, the layout of a sensor frame, so the two can be compared directly. It has
    // to be set after the header is read, which fills in the structure, and before PNG_IMAGE_SIZE,
    // which depends on it.
    image.format = PNG_FORMAT_GRAY;
    out.width = static_cast<int>(readBigEndian32(bytes.data() + 16));
    out.height = static_cast<int>(readBigEndian32(bytes.data() + 20));
    out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 asks for tightly packed rows, with no padding that would upset the
    // comparison with a frame.
    return png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
}

// The "# " comment lines after a PGM's magic, as the tool writes them.
std::vector<std::string> pgmComments(const std::vector<unsigned char>& bytes, std::size_t& headerEnd)
{
    std::vector<std::string> comments;
    std::size_t at = 3;  // "P5\n"
    while (at < bytes.size() && bytes[at] == '#') {
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] != '\n') {
            ++end;
        }
        // The text keeps its leading "# " and loses the newline, which is the form the metadata
        // test compares.
        comments.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(end));
        // Steps over the newline. If the file ends inside a comment, this lands one past the end;
        // decodePgm's exact size test then fails before anything is read from there.
        at = end + 1;
    }
    headerEnd = at;
    return comments;
}

// Binary PGM exactly as the tool writes it, comments apart.
bool decodePgm(const std::string& path, DecodedImage& out)
{
    const std::vector<unsigned char> bytes = readFileBytes(path);
    std::size_t start = 0;
    if (bytes.size() < 3 || std::memcmp(bytes.data(), "P5\n", 3) != 0) {
        return false;
    }
    pgmComments(bytes, start);
    // The header has to match literally, so a valid PGM with other spacing or another size is
    // refused. That is stricter than a reader needs to be, and pins what the tool writes.
    const std::string header = "256 360\n255\n";
    // The exact size is tested before the memcmp, which keeps the comparison inside the buffer.
    // Without comments start is 3 and the header has 12 characters, so the file must hold 15 bytes
    // more than SENSOR_IMAGE_BYTES.
    if (bytes.size() != start + header.size() + SENSOR_IMAGE_BYTES ||
        std::memcmp(bytes.data() + start, header.data(), header.size()) != 0) {
        return false;
    }
    // Nothing is parsed here: the literal header match has already settled the size and depth.
    out.width = SENSOR_IMAGE_WIDTH;
    out.height = SENSOR_IMAGE_HEIGHT;
    out.bitDepth = 8;
    out.colorType = PNG_COLOR_TYPE_GRAY;
    out.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start + header.size()), bytes.end());
    return true;
}

// The first raw frames an application gets from the default simulator.
std::vector<std::vector<unsigned char>> libraryRawFrames(int count)
{
    std::vector<std::string> names;
    // The names are collected first and unset in a second loop, because unsetenv alters the array
    // that this loop walks.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "MVSIM_", 6) == 0) {
            // Copies just the part before the '=', which is the form unsetenv takes, into a string
            // that no longer depends on the environment's own memory.
            names.emplace_back(*entry, std::strcspn(*entry, "="));
        }
    }
    for (const std::string& name : names) {
        unsetenv(name.c_str());
    }
    // The variables are gone before the reset and before the sensor is opened, so a setting made
    // outside the test cannot reach these reference frames. They stay unset for the rest of the
    // process.
    mvsimReset();

    std::vector<std::vector<unsigned char>> frames;
    DeviceEntry entry{};
    // Failures are reported by returning fewer frames than asked for, here none. Callers therefore
    // have to assert the size before they index the result.
    if (sensorEnumDevices(&entry, 1) != 1) {
        return frames;
    }
    void* handle = sensorOpen(&entry);
    if (handle == nullptr) {
        return frames;
    }
    // Set before the first capture, because the default mode is detected capture, which waits for
    // a finger.
    sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW);
    for (int i = 0; i < count; ++i) {
        std::vector<unsigned char> frame(SENSOR_IMAGE_BYTES);
        // A frame counts when the call returns the full image size. Anything else is skipped
        // without a retry and shows up as a short result.
        if (sensorCapture(handle, frame.data(), SENSOR_IMAGE_BYTES) == SENSOR_IMAGE_BYTES) {
            frames.push_back(frame);
        }
    }
    sensorClose(handle);
    return frames;
}

// Pairs a --format value, which is also the file extension the tool uses, with the decoder that
// reads such files.
struct FormatCase {
    const char* name;
    bool (*decode)(const std::string&, DecodedImage&);
};

// googletest finds this overload by argument-dependent lookup and prints the format's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const FormatCase& format, std::ostream* out)
{
    *out << format.name;
}

class ToolRawCapture : public ::testing::TestWithParam<FormatCase> {};

// Runs the tool, then captures the same number of frames in this process through the library and
// compares pixels. This relies on the simulator producing the same sequence of frames from each
// fresh start.
TEST_P(ToolRawCapture, SavesEveryFrameAsAnImageFile)
{
    const FormatCase& format = GetParam();
    TemporaryFolder folder;
    const std::string out = folder.file("images/nested");  // created with its parent
    const ToolRun run = runTool({"capture", "--raw", "--count", "2", "--out", out, "--format", format.name});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string extension = format.name;
    EXPECT_EQ(run.out, "capturing 2 raw frames\n"
                       "image 1/2 saved to " +
                           out + "/image-001." + extension +
                           "\n"
                           "image 2/2 saved to " +
                           out + "/image-002." + extension + "\n");

    const std::vector<std::vector<unsigned char>> expected = libraryRawFrames(2);
    // An assertion rather than an expectation, since the loop below indexes both elements.
    ASSERT_EQ(expected.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        DecodedImage image;
        // Files are numbered from 1 and the loop from 0. The fixed "image-00" prefix suits
        // one-digit numbers only, so a larger count would need real padding to three digits.
        ASSERT_TRUE(format.decode(out + "/image-00" + std::to_string(i + 1) + "." + extension, image));
        EXPECT_EQ(image.width, SENSOR_IMAGE_WIDTH);
        EXPECT_EQ(image.height, SENSOR_IMAGE_HEIGHT);
        EXPECT_EQ(image.bitDepth, 8);
        EXPECT_EQ(image.colorType, PNG_COLOR_TYPE_GRAY);
        // Compared with == inside EXPECT_TRUE so that a mismatch prints this one message and not
        // two whole images.
        EXPECT_TRUE(image.pixels == expected[static_cast<std::size_t>(i)]) << "pixels differ from the library's frame";
    }
    EXPECT_FALSE(std::filesystem::exists(out + "/image-003." + extension));
}

// Becomes the suffix of the test's name, as in
// Formats/ToolRawCapture.SavesEveryFrameAsAnImageFile/png. googletest accepts only letters, digits
// and underscores there and needs each name to be unique.
std::string formatName(const ::testing::TestParamInfo<FormatCase>& format)
{
    return format.param.name;
}

INSTANTIATE_TEST_SUITE_P(Formats, ToolRawCapture,
                         ::testing::Values(FormatCase{"png", decodePng}, FormatCase{"pgm", decodePgm}), formatName);

TEST(ToolCapture, DefaultsToOnePngInCaptures)
{
    TemporaryFolder folder;
    const std::string previous = std::filesystem::current_path().string();
    // The default output folder is relative, so the run has to start inside the temporary folder
    // to keep its files out of the caller's directory.
    std::filesystem::current_path(folder.path());
    const ToolRun run = runTool({"capture", "--raw"});
    // Put back before the first ASSERT, which can leave the function early, and before the
    // temporary folder goes out of scope while still being the working directory.
    std::filesystem::current_path(previous);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "capturing 1 raw frame\nimage 1/1 saved to captures/image-001.png\n");
    DecodedImage image;
    EXPECT_TRUE(decodePng(folder.file("captures/image-001.png"), image));
}

TEST(ToolCapture, EnhanceSavesTheEnhancedImageBesideEachCapture)
{
    TemporaryFolder folder;
    const std::string out = folder.path();
    const ToolRun run = runTool({"capture", "--raw", "--count", "2", "--enhance", "--format", "pgm", "--out", out});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out,
              "capturing 2 raw frames\n"
              "image 1/2 saved to " +
                  out +
                  "/image-001.pgm\n"
                  "enhanced image 1/2 saved to " +
                  out +
                  "/image-001-enhanced.pgm\n"
                  "image 2/2 saved to " +
                  out +
                  "/image-002.pgm\n"
                  "enhanced image 2/2 saved to " +
                  out + "/image-002-enhanced.pgm\n");

    const std::vector<std::vector<unsigned char>> frames = libraryRawFrames(2);
    ASSERT_EQ(frames.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string stem = out + "/image-00" + std::to_string(i + 1);
        DecodedImage image;
        DecodedImage enhanced;
        ASSERT_TRUE(decodePgm(stem + ".pgm", image));
        ASSERT_TRUE(decodePgm(stem + "-enhanced.pgm", enhanced));
        // A copy, because enhanceContrast below works in place and the unchanged frame is compared
        // first.
        std::vector<unsigned char> expected = frames[static_cast<std::size_t>(i)];
        EXPECT_TRUE(image.pixels == expected) << "the capture itself is saved unchanged";
        enhanceContrast(expected.data(), SENSOR_IMAGE_WIDTH, SENSOR_IMAGE_HEIGHT);
        EXPECT_TRUE(enhanced.pixels == expected) << "pixels differ from enhanceContrast's";
        // Guards against an enhancement that changes nothing: the two checks above would still
        // pass if it left the frame as it was.
        EXPECT_FALSE(enhanced.pixels == image.pixels);
    }
}

// What libpng itself reads of a PNG's pHYs and tEXt chunks.
struct PngFacts {
    // Turns true only after the header and texts have been read, so a caller can tell an
    // unreadable file from one that lacks these chunks.
    bool read = false;
    png_uint_32 xPerUnit = 0;
    png_uint_32 yPerUnit = 0;
    int unit = -1;
    std::map<std::string, std::string> texts;
};

PngFacts readPngFacts(const std::string& path)
{
    PngFacts facts;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return facts;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns non-zero.
    // The handler hands back a fresh PngFacts because facts may have been changed since the
    // setjmp, and the values of such locals are not reliable after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return PngFacts{};
    }
    png_init_io(png, file);
    // Reads up to the start of the image data, so a text chunk written after the pixels would not
    // be found here.
    png_read_info(png, info);
    png_get_pHYs(png, info, &facts.xPerUnit, &facts.yPerUnit, &facts.unit);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        // Copies both strings out, as libpng owns the originals and frees them with the read
        // structure below. If a key occurs twice, the later text wins.
        facts.texts[texts[i].key] = texts[i].text;
    }
    facts.read = true;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return facts;
}

// The texts every image of a raw capture on the default simulator carries,
// its time apart.
std::map<std::string, std::string> rawCaptureTexts(const std::string& index)
{
    // A map, so the order of the texts in the file plays no part in the comparison. The time
    // differs from run to run and the callers check it separately.
    return {{"Software", "ravkacap 2.0.0.1"},
            {"Source", "ravkacap sensor 0x0301, serial MVS0301-000001"},
            {"Product", "0x0301"},
            {"Serial", "MVS0301-000001"},
            {"Index", index},
            {"Capture Mode", "raw"}};
}

bool isIsoTime(const std::string& text)
{
    // Checks the shape alone; the value depends on when the test runs.
    return hasShape(text, "####-##-##T##:##:##.###Z");
}

TEST(ToolCaptureMetadata, PngsCarryTheResolutionAndTexts)
{
    TemporaryFolder folder;
    const ToolRun run = runTool({"capture", "--raw", "--enhance", "--out", folder.path()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const char* name : {"image-001.png", "image-001-enhanced.png"}) {
        SCOPED_TRACE(name);
        PngFacts facts = readPngFacts(folder.file(name));
        ASSERT_TRUE(facts.read);
        // 500 dots an inch divided by 0.0254 metres an inch is 19685.04, and pHYs holds whole
        // numbers.
        EXPECT_EQ(facts.xPerUnit, 19685u);  // 500 dpi
        EXPECT_EQ(facts.yPerUnit, 19685u);
        EXPECT_EQ(facts.unit, PNG_RESOLUTION_METER);
        // A missing text is inserted as an empty string by operator[], which then fails the shape
        // check.
        EXPECT_TRUE(isIsoTime(facts.texts["Creation Time"])) << facts.texts["Creation Time"];
        // Removed so that the remaining texts can be compared as a whole, which also catches one
        // that should not be there.
        facts.texts.erase("Creation Time");
        std::map<std::string, std::string> expected = rawCaptureTexts("1");
        // Both files share the same texts, index included; the enhanced one adds a comment that
        // names the capture it was made from.
        if (std::string(name).find("enhanced") != std::string::npos) {
            expected["Comment"] = "the library's contrast enhancement of image-001.png";
        }
        EXPECT_EQ(facts.texts, expected);
        DecodedImage image;
        EXPECT_TRUE(decodePng(folder.file(name), image));
    }
}

TEST(ToolCaptureMetadata, PgmsCarryTheSameAsComments)
{
    TemporaryFolder folder;
    const ToolRun run = runTool({"capture", "--raw", "--format", "pgm", "--start", "7", "--out", folder.path()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string path = folder.file("image-007.pgm");
    std::size_t headerEnd = 0;
    std::vector<std::string> comments = pgmComments(readFileBytes(path), headerEnd);
    // Eight is the resolution, the creation time and the six texts of rawCaptureTexts. The
    // assertion also protects the fixed indexes used below.
    ASSERT_EQ(comments.size(), 8u);
    EXPECT_EQ(comments[0], "# Pixels-Per-Metre: 19685");
    const std::string time = "# Creation Time: ";
    // rfind with a start position of 0 can match only at the beginning, so a result of 0 means
    // "starts with". The tests use this form for every prefix check.
    ASSERT_EQ(comments[3].rfind(time, 0), 0u) << comments[3];
    EXPECT_TRUE(isIsoTime(comments[3].substr(time.size()))) << comments[3];
    // The later element goes first. Erasing element 0 first would move the time to index 2, and
    // this line would then remove the wrong comment.
    comments.erase(comments.begin() + 3);
    comments.erase(comments.begin());
    std::vector<std::string> expected;
    for (const auto& [key, value] : rawCaptureTexts("7")) {
        expected.push_back("# " + key + ": " + value);
    }
    // Both lists are sorted because the order of the remaining six comments is left open; only the
    // places of the resolution and the time are fixed.
    std::sort(comments.begin(), comments.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(comments, expected);

    // Readers pass over the comments: the tool's own, as frames to replay too.
    GrayImage image;
    GrayImage frame;
    std::string error;
    ASSERT_TRUE(readImageFile(path, image, error)) << error;
    ASSERT_TRUE(readImageFileOfSize(path, SENSOR_IMAGE_WIDTH, SENSOR_IMAGE_HEIGHT, frame, error)) << error;
    const std::vector<std::vector<unsigned char>> expectedPixels = libraryRawFrames(1);
    ASSERT_EQ(expectedPixels.size(), 1u);
    EXPECT_TRUE(image.pixels == expectedPixels[0]);
    EXPECT_TRUE(frame.pixels == expectedPixels[0]);
}

TEST(ToolCapture, OutputFolderThatCannotBeMadeFails)
{
    TemporaryFolder folder;
    const std::string blocker = folder.file("file");
    // An ordinary file occupies the path, so no folder of that name can be created.
    writeFileBytes(blocker, {1, 2, 3});
    const ToolRun run = runTool({"capture", "--raw", "--out", blocker});
    EXPECT_EQ(run.exitStatus, 1);
    // Just the beginning is compared, leaving the reason after the colon open.
    EXPECT_EQ(run.err.rfind("ravkacap: cannot create the folder " + blocker + ": ", 0), 0u) << run.err;
}

TEST(ToolCapture, GivesUpAtTheTimeout)
{
    // The test pattern shows no finger, so detected capture never hands out
    // an image.
    TemporaryFolder folder;
    const ToolRun run =
        runTool({"capture", "--count", "2", "--timeout", "0.3", "--out", folder.path()}, {"MVSIM_PATTERN=1"});
    EXPECT_EQ(run.exitStatus, 6);
    EXPECT_EQ(run.out, "waiting for finger\n");
    EXPECT_EQ(run.err, "ravkacap: capture timed out after 0.3 s waiting for a finger: 0 of 2 images saved\n"
                       "ravkacap: no finger placement was seen. The detector takes the empty sensor as its "
                       "background first: a finger resting from the start, or a replay of finger frames only, "
                       "gives no image\n");
    // The folder itself exists, but a timed-out run must leave nothing in it, not even a partly
    // written image.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace ravkacap::test
