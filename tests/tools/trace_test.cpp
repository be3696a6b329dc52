// ravkacap record and trace: a recording of the simulator replays and
// traces in capture order, and the trace's decisions are those that
// sensorCapture makes on the replayed folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_files.h"
#include "mvsim.h"
#include "ravkacap.h"
#include "tool_runner.h"

namespace ravkacap::test {
namespace {

// Records frames from the simulator, traces them and checks the rows against what the library
// decides about the same frames. The recording and the trace run in child processes, while
// replayedImages drives the simulator inside the test process, so the two sets of decisions are
// reached separately. csvRows turns both the truth file and the trace into rows with the header at
// index 0, which is why frame loops start at 1. The other tests cover the output forms, which
// files count as frames and in what order, the overwrite rule of record, and the plot.
const std::string TRACE_HEADER =
    "frame,file,image,mean,darkness,contrast,ridge_blocks,change,changed_blocks,hits,state,background_taken";

// Splits at every newline and comma and knows no quoting. An empty last field is lost, as getline
// finds nothing after the final comma: "a,b," gives two fields.
std::vector<std::vector<std::string>> csvRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            fields.push_back(cell);
        }
        rows.push_back(fields);
    }
    return rows;
}

// The detected-mode answers of the library, one capture call per frame, on
// a simulated sensor replaying folder.
std::vector<int> replayedImages(const std::string& folder, std::size_t frames)
{
    // The simulator's state belongs to the whole process, so it is reset before use and again at
    // the end, to keep the replay folder from reaching later tests.
    mvsimReset();
    std::vector<int> images;
    DeviceEntry entry;
    // The folder is set before the sensor is opened. A failure here or in sensorOpen returns an
    // empty list, which cannot equal a trace of 400 frames.
    if (sensorEnumDevices(&entry, 1) != 1 || mvsimSetReplayFolder(0, folder.c_str()) != 0) {
        return images;
    }
    void* handle = sensorOpen(&entry);
    if (handle == nullptr) {
        return images;
    }
    std::vector<unsigned char> image(SENSOR_IMAGE_BYTES);
    for (std::size_t i = 0; i < frames; ++i) {
        // A return of the full image size means the detector gave an image for this frame; any
        // other value counts as none.
        images.push_back(sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES) == SENSOR_IMAGE_BYTES ? 1 : 0);
    }
    sensorClose(handle);
    mvsimReset();
    return images;
}

TEST(ToolTrace, AgreesWithDetectedCaptureOnAReplayedRecording)
{
    TemporaryFolder folder;
    const std::string recording = folder.file("recording");
    const ToolRun record = runTool({"record", "--frames", "400", "--out", recording}, {"MVSIM_SEED=3"});
    ASSERT_EQ(record.exitStatus, 0) << record.err;
    EXPECT_NE(record.out.find("saved 400 frames to " + recording), std::string::npos) << record.out;

    // The recording holds every kind of press the detector must judge.
    const std::vector<unsigned char> truthBytes = readFileBytes(recording + "/truth.csv");
    const auto truth = csvRows(std::string(truthBytes.begin(), truthBytes.end()));
    // 400 frames and the header row.
    ASSERT_EQ(truth.size(), 401u);
    EXPECT_EQ(truth[0], (std::vector<std::string>{"frame", "finger", "placement", "phase", "press", "partial",
                                                  "finger_id", "finger_class"}));
    std::set<std::string> presses;
    bool partial = false;
    for (std::size_t i = 1; i < truth.size(); ++i) {
        // Column 4 is the kind of press and column 5 the partial flag, in the header order checked
        // above.
        presses.insert(truth[i][4]);
        partial = partial || truth[i][5] == "1";
    }
    // A set's count is 0 or 1, so this asks only whether each kind occurs. If it fails, the seed
    // has to be chosen anew, or the comparison below would miss those cases.
    EXPECT_TRUE(presses.count(std::to_string(MVSIM_PRESS_LIGHT)) == 1 &&
                presses.count(std::to_string(MVSIM_PRESS_HEAVY)) == 1 && partial)
        << "seed 3 no longer gives light, heavy and partial presses in 400 frames";

    const ToolRun trace = runTool({"trace", recording});
    ASSERT_EQ(trace.exitStatus, 0) << trace.err;
    const auto rows = csvRows(trace.out);
    ASSERT_EQ(rows.size(), 401u);
    std::vector<int> traced;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 12u) << i;
        // The frame column counts from 0 but the file names from 1: row 1 is frame 0 and
        // frame-000001.pgm.
        EXPECT_EQ(rows[i][0], std::to_string(i - 1));
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06zu.pgm", i);
        EXPECT_EQ(rows[i][1], name);
        traced.push_back(std::stoi(rows[i][2]));
    }
    const std::vector<int> captured = replayedImages(recording, 400);
    // The whole lists are compared, so a single frame judged differently fails the test.
    EXPECT_EQ(traced, captured);
    // Keeps the agreement from being empty: two lists of zeros would be equal too.
    EXPECT_GT(std::count(captured.begin(), captured.end(), 1), 5);
}

TEST(ToolTrace, WritesTheSameRowsAsCsvFileOrJsonLines)
{
    TemporaryFolder folder;
    const std::string recording = folder.file("recording");
    ASSERT_EQ(runTool({"record", "--frames", "30", "--out", recording}).exitStatus, 0);
    const ToolRun csv = runTool({"trace", recording});
    ASSERT_EQ(csv.exitStatus, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, TRACE_HEADER.size() + 1), TRACE_HEADER + "\n");

    const ToolRun toFile = runTool({"trace", recording, "--csv", folder.file("trace.csv")});
    ASSERT_EQ(toFile.exitStatus, 0) << toFile.err;
    // With --csv the rows go to the file alone.
    EXPECT_EQ(toFile.out, "");
    const std::vector<unsigned char> written = readFileBytes(folder.file("trace.csv"));
    EXPECT_EQ(std::string(written.begin(), written.end()), csv.out);

    const ToolRun json = runTool({"trace", recording, "--json"});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    const auto csvLines = csvRows(csv.out);
    std::istringstream lines(json.out);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        // The header is row 0, so JSON line count belongs to row count + 1.
        const auto& row = csvLines[count + 1];
        // The expected line is put together as text and not parsed, so the order of the keys, the
        // spacing and the spelling of the numbers are checked as well.
        EXPECT_EQ(line,
                  "{\"frame\":" + row[0] + ",\"file\":\"" + row[1] + "\",\"image\":" + row[2] + ",\"mean\":" + row[3] +
                      ",\"darkness\":" + row[4] + ",\"contrast\":" + row[5] + ",\"ridge_blocks\":" + row[6] +
                      ",\"change\":" + row[7] + ",\"changed_blocks\":" + row[8] + ",\"hits\":" + row[9] +
                      ",\"state\":\"" + row[10] + "\",\"background_taken\":" + row[11] + "}");
        ++count;
    }
    EXPECT_EQ(count, 30u);
}

TEST(ToolTrace, SkipsFilesThatAreNotFramesAndOrdersNumbersByValue)
{
    TemporaryFolder folder;
    const std::string recording = folder.file("recording");
    ASSERT_EQ(runTool({"record", "--frames", "2", "--out", recording}).exitStatus, 0);
    const std::string frames = folder.file("frames");
    std::filesystem::create_directory(frames);
    // The names reverse the recorded order. As text f-10 sorts before f-9; by value 9 comes before
    // 10, which is the order expected below.
    std::filesystem::copy_file(recording + "/frame-000001.pgm", frames + "/f-10.pgm");
    std::filesystem::copy_file(recording + "/frame-000002.pgm", frames + "/f-9.pgm");
    // A readable image of 16 x 16 = 256 pixels, skipped for its size, whereas f-1.png below has
    // the right ending but is no image.
    GrayImage small{16, 16, std::vector<unsigned char>(256, 7)};
    std::string error;
    ASSERT_TRUE(writeImageFile(frames + "/f-5.pgm", ImageFormat::Pgm, small, error)) << error;
    writeFileBytes(frames + "/f-1.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    writeFileBytes(frames + "/notes.txt", {'x'});

    const ToolRun trace = runTool({"trace", frames});
    ASSERT_EQ(trace.exitStatus, 0) << trace.err;
    const auto rows = csvRows(trace.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][1], "f-9.pgm");
    EXPECT_EQ(rows[2][1], "f-10.pgm");
    EXPECT_NE(trace.err.find("skipping " + frames + "/f-1.png"), std::string::npos) << trace.err;
    EXPECT_NE(trace.err.find("skipping " + frames + "/f-5.pgm"), std::string::npos) << trace.err;
    // A file with another ending is passed over without a message.
    EXPECT_EQ(trace.err.find("notes.txt"), std::string::npos);

    // Leaves only files that the trace skips, so there is nothing to trace and the run has to
    // fail.
    std::filesystem::remove(frames + "/f-9.pgm");
    std::filesystem::remove(frames + "/f-10.pgm");
    const ToolRun none = runTool({"trace", frames});
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_NE(none.err.find("ravkacap: cannot trace " + frames + ": no 256 x 360 frames (.pgm or .png) in " + frames),
              std::string::npos)
        << none.err;
    EXPECT_EQ(runTool({"trace", folder.file("missing")}).exitStatus, 1);
}

TEST(ToolRecord, RefusesAFolderThatHoldsFramesUnlessToldToOverwrite)
{
    TemporaryFolder folder;
    const std::string recording = folder.file("recording");
    ASSERT_EQ(runTool({"record", "--frames", "3", "--out", recording}).exitStatus, 0);
    const ToolRun again = runTool({"record", "--frames", "2", "--out", recording});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.err.find("already holds 3 frame file(s)"), std::string::npos) << again.err;
    // The third frame is still there, so the refused run removed nothing.
    EXPECT_TRUE(std::filesystem::exists(recording + "/frame-000003.pgm"));

    // Two frames replace three: frame-000003.pgm would survive if the tool only wrote over files
    // of the same name, and a later trace would mix the recordings.
    const ToolRun overwrite = runTool({"record", "--frames", "2", "--out", recording, "--overwrite"});
    ASSERT_EQ(overwrite.exitStatus, 0) << overwrite.err;
    EXPECT_FALSE(std::filesystem::exists(recording + "/frame-000003.pgm"));
    EXPECT_TRUE(std::filesystem::exists(recording + "/frame-000002.pgm"));
    EXPECT_EQ(runTool({"record", "--frames", "0", "--out", recording}).exitStatus, 2);
    // Without --out there is no folder to record to, which is a usage error.
    EXPECT_EQ(runTool({"record", "--frames", "2"}).exitStatus, 2);
}

TEST(ToolTrace, PlotsASmallRecording)
{
    TemporaryFolder folder;
    const std::string recording = folder.file("recording");
    ASSERT_EQ(runTool({"record", "--frames", "40", "--out", recording}).exitStatus, 0);
    const ToolRun plot = runTool({"trace", recording, "--plot", folder.file("trace.png")});
    // Status 1 with "needs" in the message is taken to mean that plotting is not available here,
    // so the test is skipped and not failed.
    if (plot.exitStatus == 1 && plot.err.find("needs") != std::string::npos) {
        GTEST_SKIP() << plot.err;
    }
    ASSERT_EQ(plot.exitStatus, 0) << plot.err;
    EXPECT_EQ(plot.out, "");
    GrayImage image;
    std::string error;
    // Decoding the file shows that it is a whole image, not just one with the right name.
    ASSERT_TRUE(readImageFile(folder.file("trace.png"), image, error)) << error;
    EXPECT_GT(image.width, 600);
    EXPECT_GT(image.height, 400);
    // Only the plot is left in the folder: no temporary files.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        (void)entry;
        ++entries;
    }
    // The iterator does not go into subfolders, so the two entries are the recording folder and
    // trace.png.
    EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace ravkacap::test
