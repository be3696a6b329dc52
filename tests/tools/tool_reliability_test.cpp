// What a user who keeps their only recording in the tool's folders relies
// on: output that cannot be written is a failure, an interrupted or failed
// run leaves whole files and no temporaries, two runs never share a folder,
// and no input makes the tool hold far more than its image.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "image_files.h"
#include "printable_text.h"
#include "tool_runner.h"

namespace ravkacap::test {
namespace {

// Not recursive: a subfolder, like anything else that is not a regular file, maps to an empty
// vector, so it still counts when two snapshots are compared. Equal maps mean the same names with
// the same bytes.
std::map<std::string, std::vector<unsigned char>> contentsOf(const std::string& folder)
{
    std::map<std::string, std::vector<unsigned char>> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        contents[entry.path().filename().string()] =
            entry.is_regular_file() ? readFileBytes(entry.path().string()) : std::vector<unsigned char>{};
    }
    return contents;
}

// The tests take a leading dot as the mark of the tool's temporaries. The iterator skips . and ..
// itself and throws when the folder does not exist, so an empty result also shows that the folder
// is there.
std::vector<std::string> hiddenNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') {
            names.push_back(name);
        }
    }
    return names;
}

std::size_t countLines(const std::vector<unsigned char>& bytes)
{
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

std::size_t countFrames(const std::string& folder)
{
    std::size_t frames = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // rfind with a start of 0 can match only at the very front, so truth.csv adds nothing
        // while frame-000001.pgm and frame-000001.png each add 1.
        frames += entry.path().filename().string().rfind("frame-", 0) == 0 ? 1 : 0;
    }
    return frames;
}

// The seed is fixed, so the same size gives the same pixels on every run. The ASSERT returns from
// this helper only: the calling test is marked as failed but goes on.
void writeNoiseImage(const std::string& path, ImageFormat format, int width, int height)
{
    GrayImage image;
    image.width = width;
    image.height = height;
    uint32_t state = 99;
    for (int i = 0; i < width * height; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition. The pixel is the top byte, because
        // the low bits of such a generator repeat after few steps. From 99 the first state is
        // 1178692198, whose top byte is 70.
        state = state * 1664525u + 1013904223u;
        image.pixels.push_back(static_cast<unsigned char>(state >> 24));
    }
    std::string error;
    ASSERT_TRUE(writeImageFile(path, format, image, error)) << error;
}

// Writes to /dev/full fail with ENOSPC, so each command has to notice the error on its own way
// out, help and JSON included, and turn it into status 1.
TEST(ToolReliability, EveryCommandFailsWhenItsOutputCannotBeWritten)
{
    TemporaryFolder folder;
    const std::string recording = folder.file("rec");
    ASSERT_EQ(runTool({"record", "--frames", "30", "--out", recording}).exitStatus, 0);
    const std::string image = recording + "/frame-000001.pgm";
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"list", "--json"},
        {"info"},
        {"status", "--json"},
        {"check", "1"},
        {"--help"},
        {"capture", "--help"},
        {"trace", recording},
        {"trace", "--json", recording},
        {"image", "measure", image},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.back());
        const ToolRun full = runToolWritingTo(args, "/dev/full");
        EXPECT_EQ(full.exitStatus, 1);
        EXPECT_NE(full.err.find("ravkacap: cannot write to standard output: No space left on device\n"),
                  std::string::npos)
            << full.err;
    }
    // A short write, as on a file system that fills up half-way.
    const ToolRun limited = runToolWithFileSizeLimit({"trace", recording}, 1024);
    // Writing past the limit raises SIGXFSZ, whose default action ends the process and would show
    // as 128 plus the signal's number. Status 1 with the text of EFBIG shows that the tool
    // outlived the signal and reported the failed write itself.
    EXPECT_EQ(limited.exitStatus, 1);
    EXPECT_EQ(limited.err, "ravkacap: cannot write to standard output: File too large\n");
}

TEST(ToolReliability, RecordReplacesAnEarlierRecordingOnlyOnceTheNewOneSucceeded)
{
    TemporaryFolder folder;
    const std::string recording = folder.file("rec");
    ASSERT_EQ(runTool({"record", "--frames", "4", "--out", recording}).exitStatus, 0);
    // Each of these two files resembles a recording in one respect: this one is an image without
    // the frame- prefix, the next has the prefix but is no image. Neither may be taken for a frame
    // and removed.
    writeNoiseImage(recording + "/my-notes.png", ImageFormat::Png, 8, 8);
    writeFileBytes(recording + "/frame-notes.txt", {'x'});
    const auto before = contentsOf(recording);

    const ToolRun failed = runTool({"record", "--frames", "3", "--out", recording, "--overwrite"}, {"MVSIM_READY=0"});
    EXPECT_NE(failed.exitStatus, 0);
    EXPECT_NE(failed.err.find("the earlier recording in " + recording + " is kept as it was"), std::string::npos)
        << failed.err;
    // All names and bytes are compared, so a replaced frame, a lost note and a leftover temporary
    // would each fail here.
    EXPECT_TRUE(contentsOf(recording) == before) << "the folder changed";

    // A success replaces the frames and truth.csv, and only them; the format
    // is named in any letter case.
    const ToolRun replaced = runTool({"record", "--frames", "2", "--format", "PNG", "--out", recording, "--overwrite"});
    ASSERT_EQ(replaced.exitStatus, 0) << replaced.err;
    EXPECT_NE(replaced.err.find("also holds 1 image file(s) of other names"), std::string::npos) << replaced.err;
    auto after = contentsOf(recording);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : after) {
        names.push_back(name);
    }
    // The map yields its names in sorted order, so the list can be compared as it stands. The four
    // .pgm frames must be gone although the new ones end in .png, or two recordings would be
    // mixed.
    EXPECT_EQ(names, (std::vector<std::string>{"frame-000001.png", "frame-000002.png", "frame-notes.txt",
                                               "my-notes.png", "truth.csv"}));
    EXPECT_EQ(countLines(after["truth.csv"]), 3u);
    EXPECT_TRUE(after["my-notes.png"] == before.at("my-notes.png"));
}

// Each run is stopped by a signal once it reports progress.
struct SignalCase {
    const char* name;
    std::vector<std::string> args;  // FOLDER stands for the run's folder
    bool earlierRun;                // the folder holds a recording first
    // Text awaited on standard output before the signal is sent. The slash ends the number, so
    // "image 20/" does not match "image 200/".
    const char* progress;
    int signal;
};

TEST(ToolReliability, SignalsEndARunCleanly)
{
    const SignalCase cases[] = {
        {"record", {"record", "--frames", "1000000", "--out", "FOLDER"}, false, "recorded 200/", SIGINT},
        {"record over an earlier one",
         {"record", "--frames", "1000000", "--out", "FOLDER", "--overwrite"},
         true,
         "recorded 100/",
         SIGTERM},
        {"capture", {"capture", "--raw", "--count", "1000000", "--out", "FOLDER"}, false, "image 20/", SIGTERM},
        {"capture over an earlier one",
         {"capture", "--raw", "--count", "1000000", "--out", "FOLDER", "--overwrite", "--format", "pgm"},
         true,
         "image 20/",
         SIGINT},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::string runFolder = folder.file("run");
        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string("FOLDER"), runFolder);
        if (c.earlierRun) {
            const std::vector<std::string> earlier =
                args[0] == "record"
                    ? std::vector<std::string>{"record", "--frames", "3", "--out", runFolder}
                    : std::vector<std::string>{"capture",  "--raw", "--count", "3",
                                               "--format", "pgm",   "--out",   runFolder};
            ASSERT_EQ(runTool(earlier).exitStatus, 0);
        }
        const auto before = c.earlierRun ? contentsOf(runFolder) : std::map<std::string, std::vector<unsigned char>>{};
        BackgroundTool tool(args);
        ASSERT_TRUE(tool.waitForOutput(c.progress));
        tool.signal(c.signal);
        const ToolRun run = tool.finish();
        // waitForTool also gives 128 + signal for a tool that the signal killed outright. Only
        // killed being false shows that the tool handled the signal and chose that status itself:
        // 130 for SIGINT, 143 for SIGTERM.
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.exitStatus, 128 + c.signal) << run.err;
        EXPECT_NE(run.err.find(c.signal == SIGINT ? "interrupted by SIGINT" : "interrupted by SIGTERM"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(hiddenNames(runFolder).empty());
        if (c.earlierRun) {
            EXPECT_TRUE(contentsOf(runFolder) == before) << "the earlier run changed";
        } else if (args[0] == "record") {
            // The frames so far, each with its line of truth.
            const std::size_t frames = countFrames(runFolder);
            // The awaited progress line reported 200 frames, so at least that many files must
            // exist. Files and lines have to agree wherever the signal hit: 250 frames need 251
            // lines, the header included.
            EXPECT_GE(frames, 200u);
            EXPECT_EQ(countLines(readFileBytes(runFolder + "/truth.csv")), frames + 1);
        }
    }
}

TEST(ToolReliability, AnInterruptedImageWriteLeavesNoTemporary)
{
    TemporaryFolder folder;
    const std::string in = folder.file("in.pgm");
    // These are 16777216 pixels of noise, which hardly compresses, so writing the PNG takes long
    // enough for a poll every millisecond to see the temporary.
    writeNoiseImage(in, ImageFormat::Pgm, 4096, 4096);
    const std::string out = folder.file("out.png");
    writeFileBytes(out, {'o', 'l', 'd'});
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        BackgroundTool tool({"image", "invert", in, out});
        // The point it reaches: its temporary beside the output.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A signal sent before the temporary exists could end the tool with nothing to clean up,
        // and the checks below would pass without having tested anything.
        while (hiddenNames(folder.path()).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(hiddenNames(folder.path()).empty());
        tool.signal(signal);
        const ToolRun run = tool.finish();
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.exitStatus, 128 + signal);
        // The next round depends on this too: a temporary left over from SIGINT would end its wait
        // at once, before the second tool had begun to write.
        EXPECT_TRUE(hiddenNames(folder.path()).empty());
        EXPECT_EQ(readFileBytes(out), (std::vector<unsigned char>{'o', 'l', 'd'}));
    }
}

TEST(ToolReliability, ASecondRunIntoAFolderInUseIsRefused)
{
    TemporaryFolder folder;
    const std::string shared = folder.file("shared");
    BackgroundTool first({"record", "--frames", "1000000", "--out", shared});
    // A reported frame shows that the first run has taken the folder. Without this wait a second
    // run could get there first and be let in.
    ASSERT_TRUE(first.waitForOutput("recorded 100/"));
    const std::vector<std::vector<std::string>> seconds = {
        {"capture", "--raw", "--count", "5", "--out", shared},
        {"record", "--frames", "5", "--out", shared, "--overwrite"},
    };
    for (const auto& args : seconds) {
        SCOPED_TRACE(args[0]);
        const ToolRun second = runTool(args, {"MVSIM_SEED=99"});
        EXPECT_EQ(second.exitStatus, 1);
        EXPECT_EQ(second.err,
                  "ravkacap: cannot " + std::string(args[0] == "record" ? "record" : "capture") + " into " + shared +
                      ": another ravkacap capture or record is writing it; wait for it to end or "
                      "choose another folder\n");
    }
    first.signal(SIGTERM);
    // 143 is 128 + 15 for SIGTERM: the first run was still going after both refusals and ended
    // only at the signal.
    EXPECT_EQ(first.finish().exitStatus, 143);
}

// PNG stores its numbers with the highest byte first. The cast keeps the low 8 bits of each
// shifted value, so 0x01020304 is added as 01 02 03 04.
void appendBigEndian(std::string& out, uint32_t value)
{
    for (const int shift : {24, 16, 8, 0}) {
        out += static_cast<char>(value >> shift);
    }
}

// The length counts the data alone, while the checksum covers type and data, hence the 4 bytes
// skipped at the front. Empty data, as for IEND, gives 12 bytes. Exactly four characters of type
// are read, so it must have that many.
std::string pngChunk(const char* type, const std::string& data)
{
    std::string chunk;
    appendBigEndian(chunk, static_cast<uint32_t>(data.size()));
    chunk += std::string(type, 4) + data;
    appendBigEndian(chunk, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4),
                                                       static_cast<uInt>(chunk.size() - 4))));
    return chunk;
}

// A 16 x 16 grey PNG with a chunk of type before its pixels: "k", a zero
// byte, then x up to size bytes. Written in blocks, so that this process
// never holds the chunk (a sanitiser's quarantine would keep it resident,
// and the tool's child would start from that).
void writePngAround(const std::string& path, const char* type, std::size_t size)
{
    // A row is a filter byte, 0 for none, and its 16 pixels, so 16 rows make 272 bytes. The pixels
    // run 0, 16, 32 and so on up to 240 from left to right.
    std::string rows;
    for (int y = 0; y < 16; ++y) {
        rows += '\0';
        for (int x = 0; x < 16; ++x) {
            rows += static_cast<char>(x * 16);
        }
    }
    // compressBound is the largest size the result can have. compress then sets packedSize to the
    // size really used, and the resize cuts off the rest.
    std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
    uLongf packedSize = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    packed.resize(packedSize);

    std::ofstream out(path, std::ios::binary);
    // The length 13 is given because the literal holds zero bytes, at which it would otherwise
    // end. It spells width 16, height 16, 8 bits per sample and colour type 0 for grey, then three
    // method bytes of 0.
    out << "\x89PNG\r\n\x1a\n" << pngChunk("IHDR", std::string("\0\0\0\x10\0\0\0\x10\x08\0\0\0\0", 13));
    std::string head;
    appendBigEndian(head, static_cast<uint32_t>(size));
    // The stated size includes the keyword and its zero byte, so size must be at least 2. With 8,
    // six x bytes follow these two.
    head += std::string(type, 4) + std::string("k\0", 2);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data() + 4), static_cast<uInt>(head.size() - 4));
    out << head;
    const std::string block(1 << 16, 'x');
    for (std::size_t left = size - 2; left > 0;) {
        const std::size_t count = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(count));
        // crc32 carries on from the value so far, so going block by block gives the same checksum
        // as one pass over type and data.
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(count));
        left -= count;
    }
    std::string tail;
    appendBigEndian(tail, static_cast<uint32_t>(crc));
    out << tail << pngChunk("IDAT", packed) << pngChunk("IEND", "");
    ASSERT_TRUE(out.good());
}

TEST(ToolReliability, LargeAncillaryPngChunksAreNeverHeld)
{
    // Held whole, a 48 MB chunk would raise the peak by 48 MB (a text chunk
    // by twice that) over a read of the same image with a small one.
    constexpr std::size_t CHUNK_BYTES = 48u << 20;
    TemporaryFolder folder;
    const std::string small = folder.file("small.png");
    writePngAround(small, "tEXt", 8);
    const ToolRun plain = runTool({"image", "measure", small});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    // Three text chunks and one private type. The lower-case first letter marks each as ancillary,
    // which means that a reader may skip it.
    for (const char* type : {"tEXt", "zTXt", "iTXt", "prVt"}) {
        SCOPED_TRACE(type);
        const std::string path = folder.file("chunk.png");
        writePngAround(path, type, CHUNK_BYTES);
        const ToolRun run = runTool({"image", "measure", path});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, plain.out);
        // Both peaks are in kilobytes, so the margin is 8 MB for ordinary variation between runs.
        // Holding the chunk would add 48 * 1024 = 49152, six times the 8192 allowed.
        EXPECT_LT(run.peakKilobytes, plain.peakKilobytes + 8 * 1024) << "held the chunk";
    }
    // A small one is left to libpng, which reads past it as before.
    GrayImage image;
    std::string error;
    ASSERT_TRUE(readImageFile(small, image, error)) << error;
    EXPECT_EQ(image.width, 16);
    EXPECT_EQ(image.pixels[17], 16);
}

// Each shape is one past the limit in one direction, so rows and columns are checked separately.
// The other side is 1, which keeps the input file near a megabyte.
TEST(ToolReliability, AnImageItsOutputCannotHoldIsRefusedBeforeTheWork)
{
    TemporaryFolder folder;
    struct Shape {
        int width, height;
    };
    for (const Shape shape : {Shape{1, MAX_PNG_SIDE + 1}, Shape{MAX_PNG_SIDE + 1, 1}}) {
        const std::string in = folder.file("long.pgm");
        std::vector<unsigned char> pgm;
        const std::string header =
            "P5\n" + std::to_string(shape.width) + " " + std::to_string(shape.height) + "\n255\n";
        pgm.assign(header.begin(), header.end());
        pgm.resize(pgm.size() + static_cast<std::size_t>(shape.width) * shape.height, 0);
        writeFileBytes(in, pgm);
        const std::string out = folder.file("long.png");
        const ToolRun run = runTool({"image", "skeleton", in, out});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, "ravkacap: cannot write " + out +
                               ": a PNG holds at most 1000000 rows and columns here, "
                               "and this image is " +
                               std::to_string(shape.width) + " x " + std::to_string(shape.height) + "; choose PGM\n");
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_TRUE(hiddenNames(folder.path()).empty());
    }
}

TEST(ToolReliability, OneEscapingRuleForMessagesAndJson)
{
    struct Case {
        std::string text, shown;
    };
    // In the C1 row c2 9b is valid UTF-8, but it encodes a control that a terminal may obey, so it
    // is escaped all the same. In the malformed row only the bad bytes change: the ( after c3
    // stays.
    const Case cases[] = {
        {"plain ~ text", "plain ~ text"},
        {"\x1b]0;T\x07\x7f", "\\x1b]0;T\\x07\\x7f"},
        {std::string("a\0b\t\n\r", 6), "a\\0b\\t\\n\\r"},
        {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x91\x8d", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x91\x8d"},  // kept
        {"\xc2\x9b\xc2\x80", "\\xc2\\x9b\\xc2\\x80"},                                          // C1 controls
        {"\x9b\xff\xc3(", "\\x9b\\xff\\xc3("},                                                 // malformed
        {"\xc0\x80\xed\xa0\x80", "\\xc0\\x80\\xed\\xa0\\x80"},                                 // overlong, surrogate
        {"\xe2\x82", "\\xe2\\x82"},                                                            // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printableText(c.text), c.shown) << c.shown;
        // A JSON string holds the same text, quoted as JSON quotes it.
        EXPECT_EQ(nlohmann::json::parse(jsonStringOf(c.text)).get<std::string>(), c.shown);
    }
    EXPECT_EQ(jsonStringOf("say \"\\\""), "\"say \\\"\\\\\\\"\"");

    // File names reach the tool's and the simulator's lines and the JSON
    // escaped alike.
    TemporaryFolder folder;
    const std::string recording = folder.file("rec");
    ASSERT_EQ(runTool({"record", "--frames", "3", "--out", recording}).exitStatus, 0);
    // Linux allows these bytes in a file name: sequences that set a terminal's title and colour, a
    // byte that never occurs in UTF-8, and a C1 control.
    const std::string hostile = "\x1b]0;OWNED\x07\x1b[31mred\xff\xc2\x9b";
    const std::string shown = "\\x1b]0;OWNED\\x07\\x1b[31mred\\xff\\xc2\\x9b";
    // A real frame under the odd name gives a row in the JSON, while the junk written next cannot
    // be read and gives a message, so both ways out are tested.
    std::filesystem::copy_file(recording + "/frame-000002.pgm", recording + "/frame-000002" + hostile + ".pgm");
    writeFileBytes(recording + "/frame-000003" + hostile + ".png", {'j', 'u', 'n', 'k'});
    const std::string raw[] = {"\x1b", "\x07", "\xff", "\xc2\x9b"};
    const auto holdsRaw = [&](const std::string& text) {
        return std::any_of(std::begin(raw), std::end(raw),
                           [&](const std::string& bytes) { return text.find(bytes) != std::string::npos; });
    };
    const ToolRun json = runTool({"trace", "--json", recording});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    EXPECT_FALSE(holdsRaw(json.out) || holdsRaw(json.err));
    EXPECT_NE(json.err.find("ravkacap trace: skipping " + recording + "/frame-000003" + shown + ".png: "),
              std::string::npos)
        << json.err;
    std::size_t named = 0;
    for (std::size_t at = 0; at < json.out.size();) {
        const std::size_t end = json.out.find('\n', at);
        const nlohmann::json row = nlohmann::json::parse(json.out.substr(at, end - at));  // throws on bad UTF-8
        named += row["file"] == "frame-000002" + shown + ".pgm" ? 1 : 0;
        at = end + 1;
    }
    EXPECT_EQ(named, 1u);
    const ToolRun replay = runTool({"capture", "--raw", "--out", "-"}, {"MVSIM_REPLAY=" + recording});
    EXPECT_EQ(replay.exitStatus, 0) << replay.err;
    EXPECT_FALSE(holdsRaw(replay.err));
    EXPECT_NE(replay.err.find("mvsim: skipping " + recording + "/frame-000003" + shown + ".png: "), std::string::npos)
        << replay.err;
}

TEST(ToolReliability, TraceOfAnUnreadableFolderSaysWhy)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not hold for root";
    }
    TemporaryFolder folder;
    const std::string recording = folder.file("rec");
    ASSERT_EQ(runTool({"record", "--frames", "2", "--out", recording}).exitStatus, 0);
    std::filesystem::permissions(recording, std::filesystem::perms::none);
    const ToolRun run = runTool({"trace", recording});
    // Given back before the checks, because the destructor of folder has to list the recording in
    // order to delete it.
    std::filesystem::permissions(recording, std::filesystem::perms::owner_all);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "ravkacap: cannot trace " + recording + ": Permission denied\n");
}

}  // namespace
}  // namespace ravkacap::test
