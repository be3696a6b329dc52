// ravkacap-viewer under a virtual display: simulated frames, then a
// snapshot of the window, whose strip must hold the images detected mode
// hands out for the same frames, whose banner and plot axis are drawn, and
// whose recording traces back to the strip's images.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_files.h"
#include "mvsim.h"
#include "ravkacap.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// Given to the viewer as --frames and used as the number of captures in detectedImages(). The two
// image counts can be compared only while both sides run the same number of frames from the same
// seed.
constexpr int FRAMES = 60;
constexpr const char* SEED = "4";

struct ChildRun {
    // Stays -1 when the error file, the pipe or the spawn fails, a value no child's own exit can
    // give, so a check for any expected status then fails.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs argv with this environment minus the simulator's settings plus
// settings, so that the child's simulator starts as the test's own does.
ChildRun runChild(const std::vector<std::string>& arguments, const std::vector<std::string>& settings = {})
{
    // GTK and fontconfig keep their caches until the process ends: in a
    // sanitised build the leak check would report them, not the viewer.
    std::vector<std::string> environment = {"GSK_RENDERER=cairo", "GDK_BACKEND=x11",
                                            "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
                                            std::string("MVSIM_SEED=") + SEED};
    // The caller's settings join before the inherited variables. The loop below drops inherited
    // entries of the names fixed above and everything starting with MVSIM_, so a developer's own
    // simulator settings can't change the counts the tests expect.
    environment.insert(environment.end(), settings.begin(), settings.end());
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The numbers are the lengths of the prefixes. The '=' is part of a full name, so that a
        // longer name with the same beginning is kept, while MVSIM_ has none because the whole
        // family goes.
        if (std::strncmp(*entry, "MVSIM_", 6) != 0 && std::strncmp(*entry, "GSK_RENDERER=", 13) != 0 &&
            std::strncmp(*entry, "GDK_BACKEND=", 12) != 0 && std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
            environment.emplace_back(*entry);
        }
    }
    // argv and envp hold pointers into the strings of arguments and environment. Both must stay
    // unchanged until the spawn, so envp is filled only once environment has all its entries: a
    // growing vector moves its strings.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    ChildRun result;
    // Standard error goes to a file, so that neither pipe can fill while
    // the other is read.
    char errPath[] = "/tmp/ravkacap-viewer-err-XXXXXX";
    const int errFd = mkstemp(errPath);
    int out[2];
    if (errFd < 0 || pipe(out) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed before the read loop. While it is open the
    // pipe never reports its end, and the last read() would wait forever.
    close(out[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t got = 0;
        // Output is read to its end before waitpid(): a child blocked on a full pipe would never
        // exit.
        while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
            result.out.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        waitpid(child, &status, 0);
        // Death by a signal is told apart from an exit as a shell does it: SIGABRT, signal 6,
        // gives 134. A sanitiser's abort thus can't pass for one of the viewer's own exit codes.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(out[0]);
    // Opened anew by its path, because errFd shares its file position with the child and stands at
    // the end of what was written.
    std::ifstream err(errPath);
    result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    close(errFd);
    unlink(errPath);
    return result;
}

bool haveProgram(const char* name)
{
    // Without a PATH the stream is empty, the loop doesn't run and the answer is false.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (access((folder + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// What detected mode hands out over the same frames of the same sensor.
int detectedImages(int device = 0, int devices = 1)
{
    // The settings are in place only around the reset, which has to take them up, and are removed
    // at once so that they don't stay in the environment of later tests. The seed is the one
    // runChild() gives the viewer.
    setenv("MVSIM_SEED", SEED, 1);
    setenv("MVSIM_DEVICES", std::to_string(devices).c_str(), 1);
    mvsimReset();
    unsetenv("MVSIM_SEED");
    unsetenv("MVSIM_DEVICES");
    std::vector<DeviceEntry> entries(static_cast<std::size_t>(devices));
    // A wrong device count gives -1. The callers demand a result above 0, so this fails there as
    // clearly as a run without images.
    if (sensorEnumDevices(entries.data(), devices) != devices) {
        return -1;
    }
    void* handle = sensorOpen(&entries[static_cast<std::size_t>(device)]);
    std::vector<unsigned char> image(SENSOR_IMAGE_BYTES);
    int images = 0;
    for (int i = 0; i < FRAMES; ++i) {
        // Only a capture that returns the full image size counts as an image; any other result is
        // a frame for which detected mode handed out nothing.
        images += sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES) == SENSOR_IMAGE_BYTES ? 1 : 0;
    }
    sensorClose(handle);
    mvsimReset();
    return images;
}

// A rectangle in pixels of the snapshot. The right and bottom edges are exclusive: x 10 with width
// 5 covers columns 10 to 14.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

// What the viewer prints after a snapshot: where things are in it.
struct Snapshot {
    // Everything starts at zero or empty, so a line the viewer didn't print shows up as a failed
    // expectation and not as a stray value.
    int width = 0, height = 0, frames = 0, images = 0;
    Area frame, banner, plotAxis;
    std::string bannerWord;
    std::string stripSensor;
    std::vector<Area> slots;
    // Runs parallel to slots: entry i is the frame number of the image in slots[i].
    std::vector<int> slotFrames;
    int recorded = 0;
    std::string recordFolder;
};

// Tries each line against the known forms and passes over the rest, so the viewer may print other
// lines too. When a single-valued line comes twice, the later one wins.
Snapshot readSnapshot(const std::string& text)
{
    Snapshot shot;
    std::istringstream lines(text);
    std::string line;
    char word[64] = {};
    char path[4096] = {};
    while (std::getline(lines, line)) {
        // Fresh for each line, so that numbers from a form that matched only in part don't reach
        // the next line.
        Area area;
        int frame = 0;
        // %*s skips the file name without counting it, which is why four conversions make a match.
        // It stops at white space, so the snapshot's path must hold none.
        if (std::sscanf(line.c_str(), "snapshot %*s %d x %d, %d frames, %d images", &shot.width, &shot.height,
                        &shot.frames, &shot.images) == 4) {
            continue;
        }
        if (std::sscanf(line.c_str(), "frame area %d %d %d %d", &area.x, &area.y, &area.width, &area.height) == 4) {
            // The word may hold spaces and is cut at 63 characters, leaving room for the
            // terminator. A banner without a word converts only four values, isn't taken, and
            // later fails inside() with its zero size.
            shot.frame = area;
        } else if (std::sscanf(line.c_str(), "banner %d %d %d %d %63[^\n]", &area.x, &area.y, &area.width, &area.height,
                               word) == 5) {
            shot.banner = area;
            shot.bannerWord = word;
        } else if (std::sscanf(line.c_str(), "plot axis %d %d %d %d", &area.x, &area.y, &area.width, &area.height) ==
                   4) {
            shot.plotAxis = area;
        } else if (line.rfind("strip of ", 0) == 0) {
            shot.stripSensor = line.substr(9);
        } else if (std::sscanf(line.c_str(), "strip image %d %d %d %d frame %d", &area.x, &area.y, &area.width,
                               &area.height, &frame) == 5) {
            shot.slots.push_back(area);
            shot.slotFrames.push_back(frame);
        } else if (std::sscanf(line.c_str(), "recorded %d frames into %4095[^\n]", &shot.recorded, path) == 2) {
            shot.recordFolder = path;
        }
    }
    return shot;
}

// Standard deviation of the gray levels, from the sums of levels and of their squares. A uniform
// area gives 0; one half at 0 and half at 200 has mean 100 and mean square 20000, so the result is
// 100. Nothing is checked against the image's bounds: call inside() first.
double spread(const ravkacap::GrayImage& image, const Area& area)
{
    double sum = 0;
    double squares = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            const double level = image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                              static_cast<std::size_t>(x)];
            sum += level;
            squares += level * level;
        }
    }
    const double count = static_cast<double>(area.width) * area.height;
    // On a nearly uniform area rounding can make the difference slightly negative, and its root
    // would be NaN.
    return std::sqrt(std::max(0.0, squares / count - (sum / count) * (sum / count)));
}

// Pixels of area darker than the plot's white ground by far: ink.
int inked(const ravkacap::GrayImage& image, const Area& area)
{
    // As with spread(), the area must have passed inside(). Level 127 counts as ink, 128 does not.
    int count = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            count += image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                  static_cast<std::size_t>(x)] < 128
                         ? 1
                         : 0;
        }
    }
    return count;
}

// Also refuses an empty area, so a part the viewer never reported fails here. An area at x 1000
// with width 280 still fits an image 1280 wide, its last column being 1279.
bool inside(const Area& area, const ravkacap::GrayImage& image)
{
    return area.width > 0 && area.height > 0 && area.x >= 0 && area.y >= 0 && area.x + area.width <= image.width &&
           area.y + area.height <= image.height;
}

class Viewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown() still does; removing a
        // folder that was never made is no error.
        if (!haveProgram("xvfb-run")) {
            GTEST_SKIP() << "xvfb-run is not installed (Debian: xvfb)";
        }
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // xvfb-run picks a free display number with -a and passes on the exit status of the command it
    // runs, which the tests rely on when they check for the viewer's own codes.
    ChildRun runViewer(const std::vector<std::string>& options, const std::vector<std::string>& settings = {})
    {
        std::vector<std::string> arguments = {
            "xvfb-run",   "-a",     "-s",       "-screen 0 1280x1024x24", RAVKACAP_VIEWER_PATH,
            "--snapshot", snapshot, "--frames", std::to_string(FRAMES)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runChild(arguments, settings);
    }

    // The process number keeps test runs at the same time apart. folder must stay declared before
    // snapshot, whose initialiser uses it.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("ravkacap-viewer-test-" + std::to_string(getpid()));
    const std::string snapshot = (folder / "viewer.png").string();
};

TEST_F(Viewer, SnapshotShowsTheFrameTheStateAndTheImagesDetectedModeHandsOut)
{
    const ChildRun viewer = runViewer({"--record", "--out", (folder / "saved").string()});
    ASSERT_EQ(viewer.status, 0) << viewer.out << viewer.err;
    const Snapshot shot = readSnapshot(viewer.out);
    ASSERT_EQ(shot.frames, FRAMES) << viewer.out;

    ravkacap::GrayImage picture;
    std::string error;
    ASSERT_TRUE(ravkacap::readImageFile(snapshot, picture, error)) << error;
    EXPECT_EQ(picture.width, shot.width);
    EXPECT_EQ(picture.height, shot.height);
    EXPECT_GE(shot.width, 800);
    EXPECT_GE(shot.height, 600);
    ASSERT_GT(shot.frame.width, 200);
    ASSERT_TRUE(inside(shot.frame, picture)) << viewer.out;
    EXPECT_GT(spread(picture, shot.frame), 2.0) << "the frame area is blank";
    // The banner's large word on its coloured ground, the plot's axis with
    // its tick values.
    ASSERT_TRUE(inside(shot.banner, picture)) << viewer.out;
    EXPECT_GE(shot.banner.height, 50);
    EXPECT_GT(spread(picture, shot.banner), 10.0) << "the banner is blank";
    EXPECT_FALSE(shot.bannerWord.empty());
    ASSERT_TRUE(inside(shot.plotAxis, picture)) << viewer.out;
    EXPECT_GT(inked(picture, shot.plotAxis), 100) << "the plot has no axis";

    // The expected number comes from running the simulator in this process, not from a constant,
    // so it follows changes in the simulator or detector. Demanding more than 0 keeps two empty
    // results from agreeing.
    const int expected = detectedImages();
    ASSERT_GT(expected, 0);
    EXPECT_EQ(shot.images, expected);
    ASSERT_EQ(static_cast<int>(shot.slots.size()), expected) << viewer.out;
    for (const Area& slot : shot.slots) {
        ASSERT_TRUE(inside(slot, picture));
        // A fingerprint, not the strip's plain ground.
        EXPECT_GT(spread(picture, slot), 20.0);
    }

#ifdef RAVKACAP_TOOL_PATH
    // The recording holds every frame, with the simulator's truth, and
    // its trace gives an image exactly at the frames the strip shows.
    ASSERT_EQ(shot.recorded, FRAMES) << viewer.out;
    const ChildRun trace = runChild({RAVKACAP_TOOL_PATH, "trace", shot.recordFolder});
    ASSERT_EQ(trace.status, 0) << trace.err;
    std::set<int> traced;
    std::istringstream rows(trace.out);
    std::string row;
    // Drops the header row, so that frames counts data rows only.
    std::getline(rows, row);
    int frames = 0;
    while (std::getline(rows, row)) {
        int frame = -1;
        int image = 0;
        char file[64];
        // Reads the first three columns and ignores those after them: a row starting "12,a.pgm,1"
        // puts frame 12 into traced.
        ASSERT_EQ(std::sscanf(row.c_str(), "%d,%63[^,],%d", &frame, file, &image), 3) << row;
        if (image == 1) {
            traced.insert(frame);
        }
        ++frames;
    }
    EXPECT_EQ(frames, FRAMES);
    // Compared as sets, since the order of the strip's images doesn't matter here.
    EXPECT_EQ(traced, std::set<int>(shot.slotFrames.begin(), shot.slotFrames.end()));
    std::ifstream truth(std::filesystem::path(shot.recordFolder) / "truth.csv");
    std::string header;
    std::getline(truth, header);
    EXPECT_EQ(header, "frame,finger,placement,phase,press,partial,finger_id,finger_class");
    int truthRows = 0;
    for (std::string line; std::getline(truth, line);) {
        ++truthRows;
    }
    EXPECT_EQ(truthRows, FRAMES);
#endif
}

TEST_F(Viewer, ChoosingAnotherSensorClearsTheStrip)
{
    const ChildRun viewer = runViewer({"--switch-to", "1"}, {"MVSIM_DEVICES=2"});
    ASSERT_EQ(viewer.status, 0) << viewer.out << viewer.err;
    const Snapshot shot = readSnapshot(viewer.out);
    // The frame count runs on across the switch: 60 from the first sensor and 60 from the second
    // make 120.
    EXPECT_EQ(shot.frames, 2 * FRAMES);
    EXPECT_EQ(shot.stripSensor.rfind("sensor 1", 0), 0u) << viewer.out;
    // Only the second sensor's images: none of the first stays.
    const int expected = detectedImages(1, 2);
    // Device 1 of 2 is simulated here as in the viewer, so the expected number is the second
    // sensor's alone.
    ASSERT_GT(expected, 0);
    EXPECT_EQ(shot.images, expected);
    EXPECT_EQ(static_cast<int>(shot.slots.size()), expected) << viewer.out;
}

TEST_F(Viewer, SnapshotGivesUpWhenNoFrameComes)
{
    const struct {
        const char* setting;
        int status;
        const char* reason;
    } cases[] = {{"MVSIM_DEVICES=0", 3, "no sensor is attached"}, {"MVSIM_READY=0", 4, "sensor 0 is not ready"}};
    for (const auto& test : cases) {
        const ChildRun viewer = runViewer({}, {test.setting});
        EXPECT_EQ(viewer.status, test.status) << test.setting << ": " << viewer.err;
        EXPECT_NE(viewer.err.find("no frame from"), std::string::npos) << viewer.err;
        EXPECT_NE(viewer.err.find(test.reason), std::string::npos) << viewer.err;
        // Both cases share one folder, so a snapshot left by the first would also fail the second.
        EXPECT_FALSE(std::filesystem::exists(snapshot)) << test.setting;
    }
}

// Runs the viewer without xvfb-run and outside the fixture: on a machine with no display it passes
// only if options are refused before one is opened.
TEST(ViewerOptions, RefusesWhatItWouldIgnoreAndEscapesWhatItEchoes)
{
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--frames", "5"}, "--frames needs --snapshot FILE"},
        {{"--snapshot", "x.png"}, "--snapshot needs --frames N"},
        {{"--zoom", "3"}, "bad zoom '3'"},
        {{"--bogus\x1b]0;T\a\xff"}, "unknown or incomplete option '--bogus\\x1b]0;T\\x07\\xff'"},
    };
    for (const auto& test : cases) {
        std::vector<std::string> arguments = {RAVKACAP_VIEWER_PATH};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const ChildRun viewer = runChild(arguments);
        EXPECT_EQ(viewer.status, 2) << test.message;
        EXPECT_NE(viewer.err.find(test.message), std::string::npos) << viewer.err;
        // Finding the escaped text doesn't rule out that the raw bytes were echoed as well, so the
        // escape character itself must be absent.
        EXPECT_EQ(viewer.err.find('\x1b'), std::string::npos) << viewer.err;
    }
}

}  // namespace
