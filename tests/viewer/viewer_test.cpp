// ravkacap-viewer under a virtual display: 60 simulated frames, then a
// snapshot of the window, whose strip must hold the images detected mode
// hands out for the same frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "image_files.h"
#include "mvsim.h"
#include "ravkacap.h"

extern char** environ;

namespace {

constexpr int FRAMES = 60;
constexpr const char* SEED = "4";

struct ChildRun {
    int status = -1;
    std::string out;
};

// Runs argv with this environment minus the simulator's settings, so that
// the child's simulator starts as the test's own does.
ChildRun runChild(const std::vector<std::string>& arguments)
{
    // GTK and fontconfig keep their caches until the process ends: in a
    // sanitised build the leak check would report them, not the viewer.
    std::vector<std::string> environment = {"GSK_RENDERER=cairo", "GDK_BACKEND=x11",
                                            "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1",
                                            std::string("MVSIM_SEED=") + SEED};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "MVSIM_", 6) != 0 && std::strncmp(*entry, "GSK_RENDERER=", 13) != 0 &&
            std::strncmp(*entry, "GDK_BACKEND=", 12) != 0 && std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
            environment.emplace_back(*entry);
        }
    }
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
    int out[2];
    ChildRun result;
    if (pipe(out) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
            result.out.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(out[0]);
    return result;
}

bool haveProgram(const char* name)
{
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
int detectedImages()
{
    setenv("MVSIM_SEED", SEED, 1);
    mvsimReset();
    unsetenv("MVSIM_SEED");
    DeviceEntry entry;
    if (sensorEnumDevices(&entry, 1) != 1) {
        return -1;
    }
    void* handle = sensorOpen(&entry);
    std::vector<unsigned char> image(SENSOR_IMAGE_BYTES);
    int images = 0;
    for (int i = 0; i < FRAMES; ++i) {
        images += sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES) == SENSOR_IMAGE_BYTES ? 1 : 0;
    }
    sensorClose(handle);
    mvsimReset();
    return images;
}

struct Area {
    int x, y, width, height;
};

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
    return std::sqrt(std::max(0.0, squares / count - (sum / count) * (sum / count)));
}

TEST(Viewer, SnapshotShowsTheFrameAndTheImagesDetectedModeHandsOut)
{
    if (!haveProgram("xvfb-run")) {
        GTEST_SKIP() << "xvfb-run is not installed (Debian: xvfb)";
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("ravkacap-viewer-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string snapshot = (folder / "viewer.png").string();
    const ChildRun viewer = runChild({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", RAVKACAP_VIEWER_PATH,
                                      "--snapshot", snapshot, "--frames", std::to_string(FRAMES)});
    ASSERT_EQ(viewer.status, 0) << viewer.out;

    int width = 0;
    int height = 0;
    int frames = 0;
    int images = 0;
    Area frameArea{};
    std::vector<Area> slots;
    std::istringstream lines(viewer.out);
    std::string line;
    while (std::getline(lines, line)) {
        Area area{};
        if (std::sscanf(line.c_str(), "snapshot %*s %d x %d, %d frames, %d images", &width, &height, &frames,
                        &images) == 4) {
            continue;
        }
        if (std::sscanf(line.c_str(), "frame area %d %d %d %d", &area.x, &area.y, &area.width, &area.height) == 4) {
            frameArea = area;
        } else if (std::sscanf(line.c_str(), "strip image %d %d %d %d", &area.x, &area.y, &area.width, &area.height) ==
                   4) {
            slots.push_back(area);
        }
    }
    ASSERT_EQ(frames, FRAMES) << viewer.out;

    ravkacap::GrayImage picture;
    std::string error;
    ASSERT_TRUE(ravkacap::readImageFile(snapshot, picture, error)) << error;
    EXPECT_EQ(picture.width, width);
    EXPECT_EQ(picture.height, height);
    EXPECT_GE(width, 800);
    EXPECT_GE(height, 600);
    ASSERT_GT(frameArea.width, 200);
    ASSERT_LE(frameArea.x + frameArea.width, picture.width);
    ASSERT_LE(frameArea.y + frameArea.height, picture.height);
    EXPECT_GT(spread(picture, frameArea), 2.0) << "the frame area is blank";

    const int expected = detectedImages();
    ASSERT_GT(expected, 0);
    EXPECT_EQ(images, expected);
    ASSERT_EQ(static_cast<int>(slots.size()), expected) << viewer.out;
    for (const Area& slot : slots) {
        ASSERT_LE(slot.x + slot.width, picture.width);
        ASSERT_LE(slot.y + slot.height, picture.height);
        // A fingerprint, not the strip's plain ground.
        EXPECT_GT(spread(picture, slot), 20.0);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
