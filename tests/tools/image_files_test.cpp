// The image-file reader and writer: PNG and binary PGM.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "image_files.h"
#include "tool_runner.h"

namespace ravkacap::test {
namespace {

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

std::vector<unsigned char> bytesOf(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

TEST(ImageFiles, FormatNames)
{
    EXPECT_EQ(parseImageFormat("png"), ImageFormat::Png);
    EXPECT_EQ(parseImageFormat("pgm"), ImageFormat::Pgm);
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
        EXPECT_TRUE(read.pixels == original.pixels);
    }
}

TEST(ImageFiles, ReadsPgmWithCommentsAndSmallMaximum)
{
    TemporaryFolder folder;
    const std::string path = folder.file("small.pgm");
    std::vector<unsigned char> bytes = bytesOf("P5 # made by hand\n3\t2 # size\n15\n");
    const unsigned char levels[] = {0, 15, 5, 10, 20, 1}; // 20 is above the maximum: clamped
    bytes.insert(bytes.end(), levels, levels + 6);
    writeFileBytes(path, bytes);

    GrayImage image;
    std::string error;
    ASSERT_TRUE(readImageFile(path, image, error)) << error;
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixels, (std::vector<unsigned char>{0, 255, 85, 170, 255, 17}));
}

TEST(ImageFiles, RgbPngReadsAsGrey)
{
    TemporaryFolder folder;
    const std::string path = folder.file("rgb.png");
    const unsigned char pixels[] = {0, 0, 0, 128, 128, 128, 255, 255, 255};
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 3;
    png.height = 1;
    png.format = PNG_FORMAT_RGB;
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
    const png_uint_16 samples[] = {0x0000, 0x8080, 0xFFFF};
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 3;
    png.height = 1;
    png.format = PNG_FORMAT_LINEAR_Y;
    ASSERT_NE(png_image_write_to_file(&png, grey.c_str(), 0, samples, 0, nullptr), 0);
    // With alpha: opaque mid grey, and a transparent pixel over white.
    const std::string clear = folder.file("alpha16.png");
    const png_uint_16 withAlpha[] = {0x8080, 0xFFFF, 0x0000, 0x0000};
    png = png_image{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 2;
    png.height = 1;
    png.format = PNG_FORMAT_LINEAR_Y_ALPHA;
    ASSERT_NE(png_image_write_to_file(&png, clear.c_str(), 0, withAlpha, 0, nullptr), 0);

    GrayImage image;
    std::string error;
    ASSERT_TRUE(readImageFile(grey, image, error)) << error;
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
    const std::string pixels = "abcdefghijkl"; // 4 x 3
    struct Case {
        const char* name;
        std::string content;
        const char* error; // empty: read as pixels
    };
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
    EXPECT_EQ(error, "the image is 4 x 3, not 3 x 4");
}

TEST(ImageFiles, FailuresSayWhy)
{
    TemporaryFolder folder;
    std::string error;
    GrayImage image;
    EXPECT_FALSE(readImageFile(folder.file("missing.png"), image, error));
    EXPECT_EQ(error, "No such file or directory");

    const GrayImage good = patternImage(4, 4);
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Pgm}) {
        error.clear();
        EXPECT_FALSE(writeImageFile(folder.file("no/such/folder/x"), format, good, error));
        EXPECT_FALSE(error.empty());
    }

    GrayImage mismatched = patternImage(4, 4);
    mismatched.pixels.pop_back();
    EXPECT_FALSE(writeImageFile(folder.file("x.pgm"), ImageFormat::Pgm, mismatched, error));
    EXPECT_EQ(error, "the image has no valid size");
}

} // namespace
} // namespace ravkacap::test
