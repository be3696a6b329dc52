// The image-file reader and writer: PNG and binary PGM.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_contents.h"
#include "image_files.h"
#include "tool_runner.h"

namespace ravkacap::test {
namespace {

// The cast keeps the low 8 bits. At x = 2, y = 3 the value is (74 + 33) ^ 6 = 109. Both
// coordinates enter into each value, so shifted or swapped rows do not compare equal.
GrayImage patternImage(int width, int height)
{
    GrayImage image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.pixels.push_back(static_cast<unsigned char>((x * 37 + y * 11) ^ (x * y)));
        }
    }
    return image;
}

// Takes the length from the string, so zero bytes inside it are kept. A literal passed directly
// still ends at its first zero byte, which is why no such literal is used here.
std::vector<unsigned char> bytesOf(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

TEST(ImageFiles, FormatNames)
{
    EXPECT_EQ(parseImageFormat("png"), ImageFormat::Png);
    EXPECT_EQ(parseImageFormat("pgm"), ImageFormat::Pgm);
    // Names are matched in lower case exactly, and an empty name is refused, not given a default.
    EXPECT_FALSE(parseImageFormat("PNG"));
    EXPECT_FALSE(parseImageFormat(""));
    EXPECT_EQ(imageFormatExtension(ImageFormat::Pgm), "pgm");
}

TEST(ImageFiles, WrittenImagesReadBackExactly)
{
    TemporaryFolder folder;
    // An odd size catches row-stride mistakes.
    const GrayImage original = patternImage(37, 19);
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Pgm}) {
        const std::string path = folder.file("image." + std::string(imageFormatExtension(format)));
        std::string error;
        ASSERT_TRUE(writeImageFile(path, format, original, error)) << error;
        GrayImage read;
        ASSERT_TRUE(readImageFile(path, read, error)) << error;
        EXPECT_EQ(read.width, 37);
        EXPECT_EQ(read.height, 19);
        // Comparing with == inside EXPECT_TRUE gives a short message on failure, without the pixel
        // lists.
        EXPECT_TRUE(read.pixels == original.pixels);
    }
}

TEST(ImageFiles, MetadataLeavesThePixelsAsTheyRead)
{
    TemporaryFolder folder;
    const GrayImage original = patternImage(37, 19);
    ImageMetadata metadata;
    // 500 dots per inch are 500 / 0.0254 = 19685.04 dots per metre, rounded to 19685.
    metadata.pixelsPerMetre = pixelsPerMetreForDpi(500);
    // The line break in the second value would end its comment line in a PGM and turn the rest
    // into header text. It has to come out as a question mark.
    metadata.texts = {{"Creation Time", "2026-12-25T14:12:00.000Z"}, {"Serial", "A\nB"}};
    EXPECT_EQ(metadata.pixelsPerMetre, 19685);
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Pgm}) {
        const std::string path = folder.file("image." + std::string(imageFormatExtension(format)));
        std::string error;
        ASSERT_TRUE(writeImageFile(path, format, original, metadata, error)) << error;
        GrayImage read;
        ASSERT_TRUE(readImageFile(path, read, error)) << error;
        EXPECT_TRUE(read.pixels == original.pixels);
        // The reader for a known size has its own checks on the header, so it is tried on the
        // comment lines as well.
        ASSERT_TRUE(readImageFileOfSize(path, 37, 19, read, error)) << error;
        EXPECT_TRUE(read.pixels == original.pixels);
    }
    // A value stays on its line.
    const std::vector<unsigned char> pgm = readFileBytes(folder.file("image.pgm"));
    const std::string header =
        "P5\n# Pixels-Per-Metre: 19685\n"
        "# Creation Time: 2026-12-25T14:12:00.000Z\n"
        "# Serial: A?B\n37 19\n255\n";
    // This has to hold before the next line, which would otherwise step past the end of the bytes.
    ASSERT_GT(pgm.size(), header.size());
    EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + static_cast<std::ptrdiff_t>(header.size())), header);

    // Each key breaks one rule: empty, a space at the start, two spaces in a row, a colon, a
    // control character. A colon would also blur the border between key and value in a PGM
    // comment.
    for (const char* key : {"", " Lead", "Two  Spaces", "Colon:", "Tab\t"}) {
        SCOPED_TRACE(key);
        std::string error;
        EXPECT_FALSE(writeImageFile(folder.file("bad.png"), ImageFormat::Png, original, {0, {{key, "x"}}}, error));
        EXPECT_EQ(error.rfind("bad metadata key", 0), 0u) << error;
        // The key is checked before the file is created, so a refusal leaves nothing behind.
        EXPECT_FALSE(std::filesystem::exists(folder.file("bad.png")));
    }
}

TEST(ImageFiles, ReadsPgmWithCommentsAndSmallMaximum)
{
    TemporaryFolder folder;
    const std::string path = folder.file("small.pgm");
    // The header has a comment behind the signature, a tab between width and height, and another
    // comment behind the size; all of these count as white space.
    std::vector<unsigned char> bytes = bytesOf("P5 # made by hand\n3\t2 # size\n15\n");
    const unsigned char levels[] = {0, 15, 5, 10, 20, 1};  // 20 is above the maximum: clamped
    bytes.insert(bytes.end(), levels, levels + 6);
    writeFileBytes(path, bytes);

    GrayImage image;
    std::string error;
    ASSERT_TRUE(readImageFile(path, image, error)) << error;
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    // Levels are stretched by 255 / 15 = 17: 5 becomes 85, 10 becomes 170 and 1 becomes 17. The 20
    // is first cut to 15 and so becomes 255.
    EXPECT_EQ(image.pixels, (std::vector<unsigned char>{0, 255, 85, 170, 255, 17}));
}

TEST(ImageFiles, RgbPngReadsAsGrey)
{
    TemporaryFolder folder;
    const std::string path = folder.file("rgb.png");
    // The three channels are equal in each pixel, so the expected grey does not depend on how the
    // reader weighs red, green and blue.
    const unsigned char pixels[] = {0, 0, 0, 128, 128, 128, 255, 255, 255};
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 3;
    png.height = 1;
    png.format = PNG_FORMAT_RGB;
    // A row stride of 0 lets libpng work it out from the width and format.
    ASSERT_NE(png_image_write_to_file(&png, path.c_str(), 0, pixels, 0, nullptr), 0);

    GrayImage image;
    std::string error;
    ASSERT_TRUE(readImageFile(path, image, error)) << error;
    EXPECT_EQ(image.pixels, (std::vector<unsigned char>{0, 128, 255}));
}

TEST(ImageFiles, SixteenBitPngKeepsItsLevels)
{
    TemporaryFolder folder;
    const std::string grey = folder.file("grey16.png");
    // 0x8080 is 128 * 257, so it reduces to exactly 128 in 8 bits.
    const png_uint_16 samples[] = {0x0000, 0x8080, 0xFFFF};
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 3;
    png.height = 1;
    png.format = PNG_FORMAT_LINEAR_Y;
    ASSERT_NE(png_image_write_to_file(&png, grey.c_str(), 0, samples, 0, nullptr), 0);
    // With alpha: opaque mid grey, and a transparent pixel over white.
    const std::string clear = folder.file("alpha16.png");
    // Each pixel is a grey value followed by its alpha. The second one is black but fully
    // transparent, so it must come out as the white behind it.
    const png_uint_16 withAlpha[] = {0x8080, 0xFFFF, 0x0000, 0x0000};
    // The structure carries state from the write before, so it is cleared before it is used again.
    png = png_image{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 2;
    png.height = 1;
    png.format = PNG_FORMAT_LINEAR_Y_ALPHA;
    ASSERT_NE(png_image_write_to_file(&png, clear.c_str(), 0, withAlpha, 0, nullptr), 0);

    GrayImage image;
    std::string error;
    ASSERT_TRUE(readImageFile(grey, image, error)) << error;
    // libpng takes its 16-bit formats as linear light. Converting them to the usual screen curve
    // would turn the middle level into about 188, not 128.
    EXPECT_EQ(image.pixels, (std::vector<unsigned char>{0, 128, 255})) << "not brightened as linear light";
    ASSERT_TRUE(readImageFile(clear, image, error)) << error;
    EXPECT_EQ(image.pixels, (std::vector<unsigned char>{128, 255}));
}

TEST(ImageFiles, MalformedFilesAreRefused)
{
    struct Case {
        const char* name;
        std::string content;
        const char* error;
    };
    // The size cases have no pixels either, yet they report the size: the header is judged before
    // the pixels are looked for. The 4 x 4 case is one byte short of its 16. The explicit length
    // of 8 keeps the PNG signature whole.
    const Case cases[] = {
        {"text", "hello", "not a PNG or binary PGM (P5) file"},
        {"ascii pgm", "P2\n1 1\n255\n0\n", "not a PNG or binary PGM (P5) file"},
        {"truncated pixels", "P5\n4 4\n255\n" + std::string(15, 'x'), "the PGM file is truncated"},
        {"missing maximum", "P5\n4 4\n", "bad PGM header"},
        {"no space before pixels", "P5\n1 1\n255", "bad PGM header"},
        {"zero width", "P5\n0 4\n255\n", "bad PGM size"},
        {"huge size", "P5\n100000 100000\n255\n", "bad PGM size"},
        {"sixteen bit", "P5\n1 1\n65535\n\x01\x02", "16-bit PGM is not supported"},
        {"zero maximum", "P5\n1 1\n0\n\x01", "bad PGM maximum value"},
        {"broken png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage", ""},
    };
    TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("bad");
        writeFileBytes(path, bytesOf(c.content));
        GrayImage image;
        std::string error;
        EXPECT_FALSE(readImageFile(path, image, error));
        // An empty expectation stands for a message that comes from the PNG decoder; it has to
        // exist, but its wording is left open.
        if (*c.error != '\0') {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// A recorded frame is read only at its size and with its levels as stored.
TEST(ImageFiles, FramesOfAGivenSize)
{
    const std::string pixels = "abcdefghijkl";  // 4 x 3
    struct Case {
        const char* name;
        std::string content;
        const char* error;  // empty: read as pixels
    };
    // Two cases differ from readImageFile on purpose: that one stretches a maximum of 15 and
    // accepts comments of many thousand characters, while this reader refuses both. Bytes after
    // the pixels are accepted.
    const Case cases[] = {
        {"plain", "P5\n4 3\n255\n" + pixels, ""},
        {"comments and a tail", "P5 # recorded\n4 3\n# 8-bit\n255\n" + pixels + "tail", ""},
        {"other size", "P5\n3 4\n255\n" + pixels, "the image is 3 x 4, not 4 x 3"},
        {"small maximum", "P5\n4 3\n15\n" + pixels, "the PGM maximum value is 15, not 255"},
        {"sixteen bit", "P5\n4 3\n65535\n" + pixels + pixels, "16-bit PGM is not supported"},
        {"run together", "P54 3 255\n" + pixels, "bad PGM header"},
        {"long header", "P5\n#" + std::string(5000, 'x') + "\n4 3\n255\n" + pixels, "bad PGM header"},
        {"truncated", "P5\n4 3\n255\n" + pixels.substr(1), "the PGM file is truncated"},
    };
    TemporaryFolder folder;
    // Each case overwrites the same file and asks for 4 x 3, so the outcome depends on the content
    // alone.
    const auto readFrame = [&](const std::string& content, GrayImage& image, std::string& error) {
        writeFileBytes(folder.file("frame.pgm"), bytesOf(content));
        return readImageFileOfSize(folder.file("frame.pgm"), 4, 3, image, error);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrayImage image;
        std::string error;
        const bool accepted = *c.error == '\0';
        EXPECT_EQ(readFrame(c.content, image, error), accepted);
        // For an accepted file this also checks that the message is still empty.
        EXPECT_EQ(error, c.error);
        if (accepted) {
            EXPECT_EQ(image.width, 4);
            EXPECT_EQ(image.height, 3);
            EXPECT_EQ(image.pixels, bytesOf(pixels));
        }
    }

    const std::string png = folder.file("frame.png");
    std::string error;
    ASSERT_TRUE(writeImageFile(png, ImageFormat::Png, patternImage(4, 3), error)) << error;
    GrayImage image;
    EXPECT_TRUE(readImageFileOfSize(png, 4, 3, image, error)) << error;
    EXPECT_TRUE(image.pixels == patternImage(4, 3).pixels);
    EXPECT_FALSE(readImageFileOfSize(png, 3, 4, image, error));
    // The message gives the size of the file first and the requested size second.
    EXPECT_EQ(error, "the image is 4 x 3, not 3 x 4");
}

TEST(ImageFiles, FailuresSayWhy)
{
    TemporaryFolder folder;
    std::string error;
    GrayImage image;
    EXPECT_FALSE(readImageFile(folder.file("missing.png"), image, error));
    // The text is the system's own message for the error, not a wording of the reader.
    EXPECT_EQ(error, "No such file or directory");

    const GrayImage good = patternImage(4, 4);
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Pgm}) {
        error.clear();
        EXPECT_FALSE(writeImageFile(folder.file("no/such/folder/x"), format, good, error));
        EXPECT_FALSE(error.empty());
    }

    GrayImage mismatched = patternImage(4, 4);
    // 15 pixels are left for a size of 4 x 4. The writer has to notice this itself, as writing by
    // size would read past the end.
    mismatched.pixels.pop_back();
    EXPECT_FALSE(writeImageFile(folder.file("x.pgm"), ImageFormat::Pgm, mismatched, error));
    EXPECT_EQ(error, "the image has no valid size");
}

// A fixed start value gives the same image on each run. The arithmetic wraps at 32 bits, and the
// top byte is used because the low bits of such a generator repeat quickly. Noise hardly
// compresses, so even a PNG of it stays about as large as its pixels.
GrayImage noiseImage(int width, int height)
{
    GrayImage image;
    image.width = width;
    image.height = height;
    uint32_t state = 99;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1664525u + 1013904223u;
        image.pixels.push_back(static_cast<unsigned char>(state >> 24));
    }
    return image;
}

// Maps each name to its bytes, so comparing two results shows a changed file as well as one that
// was added, such as a leftover temporary file. The folder must hold plain files, since each entry
// is read.
std::map<std::string, std::vector<unsigned char>> contentsOf(const std::string& folder)
{
    std::map<std::string, std::vector<unsigned char>> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        contents[entry.path().filename().string()] = readFileBytes(entry.path().string());
    }
    return contents;
}

// What the child reports back: its exit status as written, and the message it sent through the
// pipe.
struct ChildWrite {
    bool written = false;
    std::string error;
};

// Writes in a child process whose file-size limit is maxBytes, as a full
// device would stop it.
ChildWrite writeWithFileSizeLimit(const std::string& path, ImageFormat format, const GrayImage& image, rlim_t maxBytes)
{
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    // The limit applies to a whole process, and a lowered hard limit cannot be raised again
    // without privileges. Setting it in a child keeps it away from the other tests.
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // By default the signal would kill the child at the limit. Ignored, it lets the write fail
        // with an error that the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{maxBytes, maxBytes};
        std::string error;
        const bool written = setrlimit(RLIMIT_FSIZE, &limit) == 0 && writeImageFile(path, format, image, error);
        (void)!write(pipeEnds[1], error.data(), error.size());
        // _exit skips the exit handlers and the flushing of output buffers copied from the parent,
        // which would otherwise run or print a second time.
        _exit(written ? 0 : 1);
    }
    // The parent has to close its own copy of the write end, or the read loop below would not see
    // the end of the data.
    close(pipeEnds[1]);
    ChildWrite result;
    char buffer[256];
    // Reading to the end comes before waitpid, so the child cannot get stuck on a full pipe while
    // the parent waits for it.
    for (ssize_t count; (count = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        result.error.append(buffer, static_cast<std::size_t>(count));
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal counts as not written, whatever it had done so far.
    result.written = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

TEST(ImageFiles, AFailedWriteLeavesTheTargetAsItWas)
{
    TemporaryFolder folder;
    const GrayImage image = noiseImage(400, 300);  // more than the writer's buffer
    const std::string existing = folder.file("existing");
    const std::vector<unsigned char> old(5000, 'o');
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Pgm}) {
        SCOPED_TRACE(imageFormatExtension(format));
        for (const std::string& path : {existing, folder.file("absent")}) {
            SCOPED_TRACE(path);
            // Restores the old content for each round, because the unlimited write further down
            // replaces it.
            writeFileBytes(existing, old);
            const auto before = contentsOf(folder.path());
            // Past the first buffer, and at once.
            for (rlim_t limit : {rlim_t{70000}, rlim_t{0}}) {
                // The image has 120000 pixels, so a limit of 70000 stops the write partway and a
                // limit of 0 stops it at the first byte.
                const ChildWrite write = writeWithFileSizeLimit(path, format, image, limit);
                EXPECT_FALSE(write.written);
                EXPECT_EQ(write.error, "File too large");
                EXPECT_TRUE(contentsOf(folder.path()) == before) << "the folder changed";
            }
            // The same route without a limit succeeds, which shows that the limit was the cause of
            // the failures above.
            const ChildWrite unlimited = writeWithFileSizeLimit(path, format, image, RLIM_INFINITY);
            EXPECT_TRUE(unlimited.written) << unlimited.error;
            GrayImage read;
            std::string error;
            ASSERT_TRUE(readImageFile(path, read, error)) << error;
            EXPECT_TRUE(read.pixels == image.pixels);
            // The one or two files expected are the targets themselves, so a temporary file left
            // behind would show up in the count.
            EXPECT_EQ(contentsOf(folder.path()).size(), path == existing ? 1u : 2u);
            // Removes the second target so that the next round finds it absent again; when it is
            // not there, nothing happens.
            std::filesystem::remove(folder.file("absent"));
        }
    }
}

TEST(ImageFiles, DevicesAreWrittenDirectly)
{
    const GrayImage image = noiseImage(200, 150);
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Pgm}) {
        SCOPED_TRACE(imageFormatExtension(format));
        std::string error;
        // On Linux each write to this device fails for lack of space, and /dev/null accepts
        // everything.
        EXPECT_FALSE(writeImageFile("/dev/full", format, image, error));
        EXPECT_EQ(error, "No space left on device");
        EXPECT_TRUE(writeImageFile("/dev/null", format, image, error)) << error;
    }
    for (const char* device : {"/dev/full", "/dev/null"}) {
        struct stat status {};
        // A writer that puts a finished file in the target's place would leave a regular file
        // here. The device must still be a character device.
        EXPECT_TRUE(stat(device, &status) == 0 && S_ISCHR(status.st_mode)) << device << " was replaced";
    }
}

TEST(ImageFiles, AReplacedFileKeepsItsModeAndLinks)
{
    TemporaryFolder folder;
    const GrayImage image = patternImage(5, 4);
    // A plain create asks for 0666. Without the bits of 027 that leaves 0640, the mode expected
    // below.
    const mode_t oldMask = umask(027);
    std::string error;
    const std::string fresh = folder.file("fresh.pgm");
    ASSERT_TRUE(writeImageFile(fresh, ImageFormat::Pgm, image, error)) << error;
    // The mask belongs to the whole process, so it is put back as soon as the file exists.
    umask(oldMask);
    struct stat status {};
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "a new file has a plain create's mode";

    // 0604 is not what the mask would give, so finding it again means that it was taken over from
    // the old file.
    ASSERT_EQ(chmod(fresh.c_str(), 0604), 0);
    // Writes a PNG under a .pgm name: the format argument decides, not the extension.
    ASSERT_TRUE(writeImageFile(fresh, ImageFormat::Png, image, error)) << error;
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u) << "a replaced file keeps its mode";

    // Through a link the linked file is replaced and the link stays.
    const std::string link = folder.file("link.pgm");
    // A relative target is resolved from the folder of the link, not from the working directory.
    std::filesystem::create_symlink("fresh.pgm", link);
    ASSERT_TRUE(writeImageFile(link, ImageFormat::Pgm, patternImage(3, 3), error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    GrayImage read;
    ASSERT_TRUE(readImageFile(fresh, read, error)) << error;
    EXPECT_EQ(read.width, 3);

    EXPECT_FALSE(writeImageFile(folder.path(), ImageFormat::Pgm, image, error));
    EXPECT_EQ(error, "Is a directory");
    // The two entries are the file and its link. Neither the replacements nor the refused write to
    // the folder left anything else.
    EXPECT_EQ(contentsOf(folder.path()).size(), 2u);
}

// A file, a pipe and memory give the same image or the same refusal, with
// the header across the reader's buffer boundaries.
TEST(ImageFiles, FilesPipesAndMemoryReadAlike)
{
    TemporaryFolder folder;
    std::vector<std::vector<unsigned char>> contents;
    const GrayImage noise = noiseImage(300, 301);  // its PNG spans several buffers
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Pgm}) {
        std::string error;
        ASSERT_TRUE(writeImageFile(folder.file("noise"), format, noise, error)) << error;
        std::vector<unsigned char> bytes = readFileBytes(folder.file("noise"));
        contents.push_back(bytes);
        // Cuts the end off the file and keeps its header, so decoding starts well and fails later.
        // Each format adds a whole and a cut content, at 0 and 1 for PNG and at 2 and 3 for PGM.
        bytes.resize(bytes.size() - 1000);
        contents.push_back(bytes);  // truncated
    }
    // The lengths place offset 65536, or twice that, at different parts of the header. Four bytes
    // stand before the comment, so with 65520 the maximum value starts exactly there, with 65530
    // and 131066 the width ends there, and with 65536 the comment runs across it.
    for (std::size_t comment : {65520u, 65530u, 65536u, 131066u}) {
        std::string text = "P5\n#" + std::string(comment, 'c') + "\n2 2 # size\n255\n\x01\x02\x03\x04";
        contents.emplace_back(text.begin(), text.end());
        // One pixel is missing, so each header is also tried with truncated data.
        text.resize(text.size() - 1);
        contents.emplace_back(text.begin(), text.end());
    }
    // These end before the format can be told: two bytes of a PGM, seven of the eight signature
    // bytes of a PNG, and nothing at all.
    for (const std::string& text : {std::string("P5"), std::string("\x89PNG\r\n\x1a"), std::string()}) {
        contents.emplace_back(text.begin(), text.end());
    }
    for (std::size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE("content " + std::to_string(i));
        GrayImage fromMemory;
        std::string memoryError;
        // The result from memory is the reference for the file and the pipe below, in success as
        // well as in the error text.
        const bool decoded = decodeImageBytes(contents[i], fromMemory, memoryError);

        writeFileBytes(folder.file("file"), contents[i]);
        GrayImage fromFile;
        std::string fileError;
        EXPECT_EQ(readImageFile(folder.file("file"), fromFile, fileError), decoded);
        EXPECT_EQ(fileError, memoryError);

        GrayImage fromPipe;
        std::string pipeError;
        {
            // The total equals the size of the content, so no filler follows. The block ends the
            // feeder before the next round uses the same path.
            FifoFeeder feeder(folder.file("pipe"), contents[i], 0, contents[i].size());
            EXPECT_EQ(readImageFile(folder.file("pipe"), fromPipe, pipeError), decoded);
        }
        EXPECT_EQ(pipeError, memoryError);
        if (decoded) {
            EXPECT_TRUE(fromFile.pixels == fromMemory.pixels && fromPipe.pixels == fromMemory.pixels);
        }
    }
    GrayImage image;
    std::string error;
    // Content 6 is the whole file with the 65530-character comment, and content 1 is the cut PNG.
    // These two tie the comparison above to known results, as three equal but wrong answers would
    // pass it.
    EXPECT_TRUE(decodeImageBytes(contents[6], image, error)) << error;
    EXPECT_EQ(image.pixels, bytesOf("\x01\x02\x03\x04"));
    EXPECT_FALSE(decodeImageBytes(contents[1], image, error));
    EXPECT_EQ(error, "the PNG file is truncated");
}

TEST(ImageFiles, ReadsStopAtTheCap)
{
    TemporaryFolder folder;
    GrayImage image;
    std::string error;
    const std::string tooLarge = tooLargeMessage(MAX_IMAGE_FILE_BYTES);
    // A regular file by its size, before anything is read; one at the cap
    // is read as far as its image.
    const std::string sparse = folder.file("sparse.pgm");
    writeFileBytes(sparse, bytesOf("P5\n1 1\n255\n\x05"));
    // Extending the file leaves a hole, so it reaches the size without its content being written
    // out.
    ASSERT_EQ(truncate(sparse.c_str(), static_cast<off_t>(MAX_IMAGE_FILE_BYTES) + 1), 0);
    EXPECT_FALSE(readImageFile(sparse, image, error));
    EXPECT_EQ(error, tooLarge);
    // The cap itself is allowed. The zeros behind the single pixel are ignored.
    ASSERT_EQ(truncate(sparse.c_str(), static_cast<off_t>(MAX_IMAGE_FILE_BYTES)), 0);
    EXPECT_TRUE(readImageFile(sparse, image, error)) << error;
    EXPECT_EQ(image.pixels, bytesOf("\x05"));

    // A pipe once past the cap: a header that never ends, and a PNG whose
    // chunks go on.
    struct Case {
        const char* name;
        std::vector<unsigned char> start;
        unsigned char filler;
    };
    std::vector<unsigned char> png = readFileBytes(sparse);  // replaced below
    {
        ASSERT_TRUE(writeImageFile(folder.file("small.png"), ImageFormat::Png, patternImage(3, 3), error));
        png = readFileBytes(folder.file("small.png"));
        // 8 signature bytes and 25 bytes of header chunk: length 4, type 4, data 13, checksum 4.
        png.resize(33);  // signature and header chunk
    }
    const Case cases[] = {
        {"endless comment", bytesOf("P5 #"), 'x'},
        {"endless PNG chunk", png, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pipe = folder.file("pipe");
        // The feeder has 16 MiB more than the cap to offer, so a reader without a limit would take
        // clearly more than the check below allows.
        FifoFeeder feeder(pipe, c.start, c.filler, MAX_IMAGE_FILE_BYTES + (16u << 20));
        EXPECT_FALSE(readImageFile(pipe, image, error));
        // The reader may take up to 1 MiB beyond the cap, which leaves room for buffering in the
        // reader and in the pipe.
        EXPECT_LE(feeder.finish(), MAX_IMAGE_FILE_BYTES + (1u << 20));
        // The PNG case is held to stopping in time; its message is left open.
        if (c.filler == 'x') {
            EXPECT_EQ(error, tooLarge);
        }
    }

    // Whole files the same way.
    std::vector<unsigned char> bytes;
    for (std::size_t size : {std::size_t{1000}, std::size_t{1001}}) {
        const std::string pipe = folder.file("pipe");
        FifoFeeder feeder(pipe, {}, 'b', size);
        // The limit is inclusive: 1000 bytes pass and 1001 are refused. A pipe has no size to ask
        // for, so the excess shows only while reading.
        const bool read = readFileContents(pipe, 1000, bytes, error);
        EXPECT_EQ(read, size == 1000);
        EXPECT_EQ(read ? bytes.size() : 0u, read ? 1000u : 0u);
        if (!read) {
            EXPECT_EQ(error, tooLargeMessage(1000));
        }
    }
    // This device has no end and no useful size, so the read can finish only by counting.
    EXPECT_FALSE(readFileContents("/dev/zero", 1000, bytes, error));
    EXPECT_EQ(error, tooLargeMessage(1000));
    EXPECT_FALSE(readImageFile("/dev/zero", image, error));
    // Here the first bytes already rule out both formats, so the refusal comes long before the cap
    // and names a different reason.
    EXPECT_EQ(error, "not a PNG or binary PGM (P5) file");
}

}  // namespace
}  // namespace ravkacap::test
