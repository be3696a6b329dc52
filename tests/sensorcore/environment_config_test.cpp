// The simulator's MVSIM_ variables: a malformed one keeps its default and
// says so in one line naming the variable, its value and what is used; a
// sensor configured as not ready behaves as a real one that is not ready.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/simulator_fixture.h"
#include "mvsensorcore.h"
#include "mvsim.h"
#include "simulator.h"

namespace ravkacap::testing {
namespace {

// Tests either parse the variables alone through readWith, or set them and call mvsimReset to see
// how the simulated devices behave.
class EnvironmentConfigTest : public SimulatorTest {
protected:
    // The configuration read with exactly these MVSIM_ variables set.
    static mvsim::EnvironmentConfig readWith(const std::vector<std::pair<std::string, std::string>>& variables)
    {
        // Variables left over from the caller or an earlier call would otherwise mix with the
        // given ones. They are cleared again before returning, so that a later reset does not pick
        // them up.
        clearSimulatorEnvironment();
        for (const auto& [name, value] : variables) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        ::testing::internal::CaptureStderr();
        mvsim::EnvironmentConfig config = mvsim::readEnvironmentConfig();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // The warnings are joined in order and must equal the captured text exactly, so an extra,
        // missing or reordered line on standard error fails every caller.
        std::string lines;
        for (const std::string& warning : config.warnings) {
            lines += warning + "\n";
        }
        EXPECT_EQ(printed, lines) << "each warning is printed, one line each";
        clearSimulatorEnvironment();
        return config;
    }

    // A path in the working directory for the case where MVSIM_REPLAY names a file. The caller
    // creates and removes it; without the file the message would be the one for a missing folder.
    static std::string fileOutsideFolders()
    {
        return std::filesystem::absolute("environment_config_test.file").string();
    }
};

struct BadValue {
    const char* name;
    std::string value;
    std::string expected;  // the whole line after "mvsim: NAME=VALUE: "
};

TEST_F(EnvironmentConfigTest, MalformedValuesKeepTheDefaultWithOneLineEach)
{
    const std::string file = fileOutsideFolders();
    std::FILE* created = std::fopen(file.c_str(), "w");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    // Many values sit just past a limit: 129 devices, 1000001 fingers, 0x10000 as a code, and
    // 4294967296, which is 2^32 and needs a 33rd bit. List variables differ from single ones: good
    // entries survive, so "arch,Loop,whorl" gives arch and whorl, and the default returns when no
    // entry is left, as with "zz". Names of classes are matched with their case.
    const BadValue cases[] = {
        {"MVSIM_DEVICES", "129", "not a whole number from 0 to 128; using 1"},
        {"MVSIM_DEVICES", "many", "not a whole number from 0 to 128; using 1"},
        {"MVSIM_DEVICES", "-1", "not a whole number from 0 to 128; using 1"},
        {"MVSIM_TYPE", "2x", "not a whole number of 32 bits; using 2"},
        {"MVSIM_TYPE", "4294967296", "not a whole number of 32 bits; using 2"},
        {"MVSIM_READY", "-1", "not a whole number from 0 up; using 1"},
        {"MVSIM_OPTION0", "1.5", "not a whole number of 32 bits; using 1"},
        {"MVSIM_PLACEMENTS", "1000001", "not a whole number from 0 to 1000000; using 0"},
        {"MVSIM_FPS", "2000", "not a whole number from 0 to 1000; using 0"},
        {"MVSIM_FINGERS", "1000001", "not a whole number from 0 to 1000000; using 0"},
        {"MVSIM_FINGERS", "ten", "not a whole number from 0 to 1000000; using 0"},
        {"MVSIM_SEED", "seven", "not a whole number of 64 bits; using 1"},
        {"MVSIM_PHASES", "1,2,3",
         "not four frame counts from 0 to 100000 (empty,arriving,held,lifting); using 6,3,8,3"},
        {"MVSIM_PHASES", "1,2,3,x",
         "not four frame counts from 0 to 100000 (empty,arriving,held,lifting); using 6,3,8,3"},
        {"MVSIM_PHASES", "1,2,3,4,5",
         "not four frame counts from 0 to 100000 (empty,arriving,held,lifting); using 6,3,8,3"},
        {"MVSIM_CLASSES", "bogus", "skipping 'bogus' (not arch, loop or whorl); using all classes"},
        {"MVSIM_CLASSES", "arch,Loop,whorl", "skipping 'Loop' (not arch, loop or whorl); using arch,whorl"},
        {"MVSIM_PRODUCT_CODES", "0x0301,zz,0x10000,0x0302",
         "skipping 'zz' '0x10000' (not codes from 0 to 0xFFFF); using 0x0301,0x0302"},
        {"MVSIM_PRODUCT_CODES", "zz", "skipping 'zz' (not codes from 0 to 0xFFFF); using 0x0301"},
        {"MVSIM_PATTERN", "yes", "not 0 or 1; using no test pattern"},
        {"MVSIM_REPLAY", "/no/such/folder", "no such folder; using synthetic fingers"},
        {"MVSIM_REPLAY", file, "not a folder; using synthetic fingers"},
    };
    // Read with no variable set, so the comparisons below follow the simulator's defaults instead
    // of repeating them.
    const mvsim::EnvironmentConfig defaults = readWith({});
    for (const BadValue& bad : cases) {
        SCOPED_TRACE(std::string(bad.name) + "=" + bad.value);
        const mvsim::EnvironmentConfig config = readWith({{bad.name, bad.value}});
        // One line for each variable, not for each bad entry: the codes 'zz' and '0x10000' share a
        // single warning.
        ASSERT_EQ(config.warnings.size(), 1u);
        EXPECT_EQ(config.warnings[0], "mvsim: " + std::string(bad.name) + "=" + bad.value + ": " + bad.expected);
        // The fields are compared for every case, so a bad value must not disturb another setting
        // either. Codes and classes are left out because a partly good list rightly differs from
        // its default; they are checked after the loop.
        EXPECT_EQ(config.devices, defaults.devices);
        EXPECT_EQ(config.type, defaults.type);
        EXPECT_EQ(config.ready, defaults.ready);
        EXPECT_EQ(config.option0, defaults.option0);
        EXPECT_EQ(config.scenario.seed, defaults.scenario.seed);
        EXPECT_EQ(config.scenario.emptyFrames, defaults.scenario.emptyFrames);
        EXPECT_EQ(config.scenario.liftingFrames, defaults.scenario.liftingFrames);
        EXPECT_EQ(config.scenario.framesPerSecond, defaults.scenario.framesPerSecond);
        EXPECT_EQ(config.fingers, 0);
        EXPECT_TRUE(config.replayFolder.empty());
        EXPECT_FALSE(config.testPattern);
    }
    std::remove(file.c_str());

    // What survives of a partly malformed list is used.
    const auto codes = readWith({{"MVSIM_PRODUCT_CODES", "0x0301,zz,0x0302"}}).productCodes;
    EXPECT_EQ(codes, (std::vector<uint16_t>{0x0301, 0x0302}));
    EXPECT_EQ(readWith({{"MVSIM_CLASSES", "arch,Loop,whorl"}}).scenario.classes, MVSIM_CLASS_ARCH | MVSIM_CLASS_WHORL);
}

TEST_F(EnvironmentConfigTest, ValidAndEmptyValuesSayNothing)
{
    const std::string folder = std::filesystem::current_path().string();
    // Values at the edges of their ranges: 128 devices, a seed of 2^64 - 1, a phase of 100000
    // frames, code 0xFFFF and a zero code. Negative and hexadecimal forms are accepted where they
    // fit. The pattern is 0, so the replay folder is still used.
    const std::vector<std::pair<std::string, std::string>> variables = {
        {"MVSIM_DEVICES", "128"},
        {"MVSIM_PRODUCT_CODES", "0x0301,0xFFFF,0"},
        {"MVSIM_TYPE", "-7"},
        {"MVSIM_READY", "0"},
        {"MVSIM_OPTION0", "0x10"},
        {"MVSIM_SEED", "18446744073709551615"},
        {"MVSIM_PLACEMENTS", "3"},
        {"MVSIM_PHASES", "0,1,100000,2"},
        {"MVSIM_CLASSES", "loop,whorl"},
        {"MVSIM_FPS", "1000"},
        {"MVSIM_REPLAY", folder},
        {"MVSIM_PATTERN", "0"},
        {"MVSIM_FINGERS", "40"},
    };
    const mvsim::EnvironmentConfig config = readWith(variables);
    EXPECT_TRUE(config.warnings.empty());
    EXPECT_EQ(config.devices, 128);
    EXPECT_EQ(config.ready, 0);
    // The third of the four counts in "0,1,100000,2", after empty and arriving.
    EXPECT_EQ(config.scenario.heldFrames, 100000);
    EXPECT_EQ(config.fingers, 40);
    EXPECT_EQ(config.replayFolder, folder);

    std::vector<std::pair<std::string, std::string>> empty;
    for (const auto& [name, value] : variables) {
        empty.emplace_back(name, "");
    }
    // Each name is set to an empty string rather than removed, which must give neither a warning
    // nor a changed default, such as the single device below.
    EXPECT_TRUE(readWith(empty).warnings.empty()) << "an empty variable counts as unset";
    EXPECT_EQ(readWith(empty).devices, 1);

    // The test pattern wins, so the replay folder is not looked at.
    EXPECT_TRUE(readWith({{"MVSIM_PATTERN", "1"}, {"MVSIM_REPLAY", "/no/such/folder"}}).warnings.empty());
}

TEST_F(EnvironmentConfigTest, AReplayFolderWithoutFramesIsReportedOnceForAllDevices)
{
    const std::filesystem::path folder = std::filesystem::absolute("environment_config_test.empty");
    std::filesystem::create_directories(folder);
    setenv("MVSIM_DEVICES", "3", 1);
    setenv("MVSIM_REPLAY", folder.c_str(), 1);
    ::testing::internal::CaptureStderr();
    // The reset reads the environment and sets up the devices, so the variables must be set before
    // it. They can be cleared right after, before any check can fail.
    mvsimReset();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    clearSimulatorEnvironment();
    std::filesystem::remove_all(folder);
    // The whole captured text is compared, so three devices sharing the folder must not print the
    // line three times.
    EXPECT_EQ(printed, "mvsim: MVSIM_REPLAY=" + folder.string() +
                           ": no 256 x 360 PGM or PNG frames there; using synthetic fingers\n");
    MvsimFrameTruth truth{};
    for (int device = 0; device < 3; ++device) {
        EXPECT_EQ(mvsimLastFrameTruth(device, &truth), -1) << "no frame read yet";
    }
}

TEST_F(EnvironmentConfigTest, ASensorThatIsNotReadyDeliversNoFrame)
{
    setenv("MVSIM_READY", "0", 1);
    // The setting is taken over here; clearing the variable afterwards does not make the sensor
    // ready.
    mvsimReset();
    clearSimulatorEnvironment();
    void* handle = openFirst();
    // Opening succeeds on a sensor that is not ready; the state shows in the status and in the
    // captures.
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(sensorStatus(handle), SENSOR_ERR_NOT_READY);

    // The fill differs from zero, so the check after the first round of polls shows that a failed
    // capture clears the caller's buffer.
    std::vector<unsigned char> image(SENSOR_IMAGE_BYTES, 0xAB);
    for (const int mode : {SENSOR_CAPTURE_DETECTED, SENSOR_CAPTURE_RAW}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, mode), SENSOR_OK);
        // Repeated polls make sure that no frame turns up after some number of attempts, in either
        // mode.
        for (int poll = 0; poll < 40; ++poll) {
            ASSERT_EQ(sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES), SENSOR_ERR_DEVICE);
        }
        EXPECT_EQ(image, std::vector<unsigned char>(SENSOR_IMAGE_BYTES, 0));
    }
    const std::vector<MvsimCall> calls = recordedCalls();
    ASSERT_FALSE(calls.empty());
    // The device's own answer is not ready, while sensorCapture reports the more general device
    // error. The recorded call shows that the failure came from reading the image and not from an
    // earlier step.
    EXPECT_EQ(calls.back().function, MVSIM_CALL_GET_IMAGE);
    EXPECT_EQ(calls.back().result, MVSIM_ERR_NOT_READY);

    // Ready again: frames come, in raw mode at once.
    ASSERT_EQ(mvsimSetOption(0, 4, 1), 0);
    // The handle opened earlier is used again without reopening. The loop left it in raw mode, so
    // the first capture already delivers, returning the byte count and not SENSOR_OK.
    EXPECT_EQ(sensorStatus(handle), SENSOR_OK);
    EXPECT_EQ(sensorCapture(handle, image.data(), SENSOR_IMAGE_BYTES), SENSOR_IMAGE_BYTES);
    sensorClose(handle);
}

}  // namespace
}  // namespace ravkacap::testing
