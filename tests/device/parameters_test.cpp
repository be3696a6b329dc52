/*
 * Checks the plain and Ex parameter calls against a simulated sensor, together with the GPIO
 * levels that a capture-mode write drives. ParametersTest works on the handle its fixture holds,
 * and two of its tests reset the simulator and open a second handle with a known serial number.
 * CaptureModeLinesTest sets type and option 0 before it opens its own device, then compares the
 * recorded calls with the expected ones. The tables use literal codes and results, so a renumbered
 * constant or a changed error code shows up here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/simulator_fixture.h"
#include "device/context.h"

namespace ravkacap::testing {
namespace {

class ParametersTest : public OpenSensorTest {
protected:
    // Option 4 has a bit set above its low 16 bits. The getter tables expect 0x0042 for code 202,
    // so a getter that passed the whole word through would fail.
    void configureSimulator() override { mvsimSetOption(0, 4, 0x10042); }
};

TEST_F(ParametersTest, BasicGetter)
{
    // Value and error share one return value: -3 is SENSOR_ERR_UNSUPPORTED, which the table
    // expects even for codes 0 and -1. Code 106 gives 256 x 360 = 92160.
    const struct {
        int code;
        int value;
    } cases[] = {{1, 256},   {2, 360}, {3, 500}, {5, 0},  {106, 92160}, {202, 0x0042},
                 {31001, 1}, {4, -3},  {6, -3},  {0, -3}, {1103, -3},   {-1, -3}};
    for (const auto& c : cases) {
        EXPECT_EQ(sensorGetParameter(handle, c.code), c.value) << "code " << c.code;
    }
}

TEST_F(ParametersTest, CoreOptionIsReadAtTheTimeOfTheCall)
{
    // The handle is already open here, so the two checks tell a live read from a cached one: the
    // getter must return 5 while the context still holds 1.
    mvsimSetOption(0, 0, 5);
    EXPECT_EQ(sensorGetParameter(handle, SENSOR_PARAM_CORE_OPTION0), 5);
    EXPECT_EQ(context().coreOption0, 1) << "the set-up value stays";
}

TEST_F(ParametersTest, BasicSetter)
{
    // Resolution and width writes fail with different errors, so callers can tell the two refusals
    // apart.
    EXPECT_EQ(sensorSetParameter(handle, SENSOR_PARAM_RESOLUTION, 1000), SENSOR_ERR_REJECTED);
    EXPECT_EQ(sensorSetParameter(handle, SENSOR_PARAM_WIDTH, 128), SENSOR_ERR_UNSUPPORTED);
    EXPECT_EQ(sensorSetParameter(handle, 106, 1), SENSOR_ERR_UNSUPPORTED);
    EXPECT_EQ(sensorGetParameter(handle, SENSOR_PARAM_WIDTH), 256);
    // The mode is not range-checked: 7 is accepted here, and -4 in the line tests below.
    EXPECT_EQ(sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, 7), 0);
    EXPECT_EQ(sensorGetParameter(handle, SENSOR_PARAM_CAPTURE_MODE), 7) << "stored unchanged";
}

struct ModeCase {
    int type;
    int option0;
    int value;
    int line21;  // -1: not driven
    int line48;
};

class CaptureModeLinesTest : public SimulatorTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(CaptureModeLinesTest, DriveTheLines)
{
    const ModeCase& c = GetParam();
    // Type and option 0 have to be in place before openFirst, which is why this fixture starts
    // without an open handle.
    mvsimSetType(0, c.type);
    mvsimSetOption(0, 0, c.option0);
    void* fresh = openFirst();
    ASSERT_EQ(sensorSetParameter(fresh, SENSOR_PARAM_CAPTURE_MODE, c.value), 0);
    std::vector<std::pair<int, int>> driven;
    for (const MvsimCall& call : recordedCalls()) {
        // Any other kind of call in the record ends the case, so mode changes may do nothing but
        // GPIO writes.
        ASSERT_EQ(call.function, MVSIM_CALL_SET_GPIO);
        driven.emplace_back(call.args[0], call.args[1]);
    }
    std::vector<std::pair<int, int>> expected;
    if (c.line21 >= 0) {
        expected.emplace_back(21, c.line21);
    }
    if (c.line48 >= 0) {
        expected.emplace_back(48, c.line48);
    }
    EXPECT_EQ(driven, expected);
    EXPECT_EQ(sensorGetParameter(fresh, SENSOR_PARAM_CAPTURE_MODE), c.value);
    sensorClose(fresh);
}

INSTANTIATE_TEST_SUITE_P(Values, CaptureModeLinesTest,
                         ::testing::Values(ModeCase{2, 1, 1, 15, 1}, ModeCase{2, 0, 1, -1, 1}, ModeCase{2, 1, 2, 15, 1},
                                           ModeCase{2, 1, -4, 15, 1}, ModeCase{2, 1, 0, -1, -1},
                                           ModeCase{1, 1, 0, 0, 3}, ModeCase{1, 0, 0, -1, 3}),
                         [](const ::testing::TestParamInfo<ModeCase>& named) {
                             // Test names take no minus sign, so mode -4 becomes
                             // Type2_Option1_ModeMinus4.
                             const ModeCase& c = named.param;
                             return "Type" + std::to_string(c.type) + "_Option" + std::to_string(c.option0) + "_Mode" +
                                    (c.value < 0 ? "Minus" : "") + std::to_string(c.value < 0 ? -c.value : c.value);
                         });

TEST_F(ParametersTest, ExGetterIntegerCodes)
{
    // Unlike the plain getter, this call returns 0 for code 4 and delivers -3 as the value, so a
    // caller has to look at both.
    const struct {
        int code;
        int value;
    } cases[] = {{1, 256},  {3, 500},  {4, -3},     {7, -3},    {101, -3},  {106, 92160},
                 {107, -3}, {200, -3}, {202, 0x42}, {1002, -3}, {1016, -3}, {31001, 1}};
    for (const auto& c : cases) {
        unsigned char out[8];
        std::memset(out, 0xEE, sizeof out);
        // The size goes in as the capacity and comes back as the number of bytes written, so it is
        // set again for each code.
        int size = 8;
        ASSERT_EQ(sensorGetParameterEx(handle, c.code, out, &size), 0) << "code " << c.code;
        int value = 0;
        std::memcpy(&value, out, sizeof value);
        EXPECT_EQ(value, c.value) << "code " << c.code;
        EXPECT_EQ(size, 4);
        EXPECT_EQ(out[4], 0xEE) << "only four bytes written";
    }

    int value = 0;
    int size = 4;
    ASSERT_EQ(sensorGetParameterEx(handle, 4, &value, &size), 0) << "four bytes are enough";
    EXPECT_EQ(value, SENSOR_ERR_UNSUPPORTED);
    EXPECT_EQ(size, 4);
}

TEST_F(ParametersTest, ExGetterRejectsWithoutWriting)
{
    // A known code with too little room gives -3 and an unknown code gives -5, whatever the
    // capacity.
    const struct {
        int code;
        int capacity;
        int result;
    } cases[] = {{1, 3, -3},
                 {1, 0, -3},
                 {1, -1, -3},
                 {1103, 14, -3},
                 {1104, 0, -3},
                 {2001, 64, -5},
                 {8, 64, -5},
                 {1017, 64, -5},
                 {31002, 64, -5},
                 {108, 64, -5},
                 // The code is judged before the capacity.
                 {2001, 0, -5},
                 {8, 3, -5}};
    mvsimReset();
    mvsimSetSerialNumber(0, "SERIAL-0123456", 14);
    void* other = openFirst();
    for (const auto& c : cases) {
        char out[64];
        std::memset(out, 'x', sizeof out);
        int size = c.capacity;
        EXPECT_EQ(sensorGetParameterEx(other, c.code, out, &size), c.result) << "code " << c.code;
        // A refusal leaves the capacity as passed in, so it does not tell the caller how much room
        // is needed.
        EXPECT_EQ(size, c.capacity) << "code " << c.code;
        EXPECT_EQ(out[0], 'x') << "code " << c.code;
    }
    sensorClose(other);
}

TEST_F(ParametersTest, ExGetterTexts)
{
    mvsimReset();
    mvsimSetSerialNumber(0, "SERIAL-0123456", 14);
    void* other = openFirst();
    char out[64];
    // The capacity must include the terminator, 14 + 1 = 15, but the size reported back leaves it
    // out.
    int size = 15;
    ASSERT_EQ(sensorGetParameterEx(other, SENSOR_PARAM_SERIAL_NUMBER, out, &size), 0);
    EXPECT_STREQ(out, "SERIAL-0123456");
    EXPECT_EQ(size, 14);

    std::memset(out, 'x', sizeof out);
    size = 64;
    ASSERT_EQ(sensorGetParameterEx(other, SENSOR_PARAM_AUX_TEXT, out, &size), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(size, 0);
    sensorClose(other);
}

TEST_F(ParametersTest, ExSetter)
{
    // Sizes below four bytes give -3 for code 5, while 202 and 2006 keep their -5 at short sizes:
    // the code is judged first here too.
    const struct {
        int code;
        int size;
        int result;
    } cases[] = {{3, 4, -5},    {1, 4, -3},   {2001, 4, -3}, {2005, 4, -3}, {1014, 4, -3}, {202, 4, -5},  {1015, 4, -5},
                 {2006, 4, -5}, {106, 4, -3}, {5, 3, -3},    {5, 0, -3},    {1103, 4, -5}, {2006, 0, -5}, {202, 3, -5}};
    // The mode starts at 0 and every row offers 1, so a row that stored its value by mistake would
    // show in the check after the loop.
    const int value = 1;
    for (const auto& c : cases) {
        EXPECT_EQ(sensorSetParameterEx(handle, c.code, &value, c.size), c.result) << "code " << c.code;
    }
    EXPECT_EQ(context().captureMode, 0) << "failures change nothing";
    EXPECT_EQ(sensorSetParameterEx(handle, SENSOR_PARAM_CAPTURE_MODE, &value, 4), 0);
    EXPECT_EQ(context().captureMode, 1);
}

TEST_F(ParametersTest, NullHandleAndBuffers)
{
    int value = 0;
    int size = 4;
    // The plain calls report a null handle as SENSOR_ERR_INVALID, the Ex calls as SENSOR_ERR_NULL.
    // Each call has just one null argument, so the error can be traced to it.
    EXPECT_EQ(sensorGetParameter(nullptr, 1), SENSOR_ERR_INVALID);
    EXPECT_EQ(sensorSetParameter(nullptr, 5, 1), SENSOR_ERR_INVALID);
    EXPECT_EQ(sensorGetParameterEx(nullptr, 1, &value, &size), SENSOR_ERR_NULL);
    EXPECT_EQ(sensorGetParameterEx(handle, 1, nullptr, &size), SENSOR_ERR_NULL);
    EXPECT_EQ(sensorGetParameterEx(handle, 1, &value, nullptr), SENSOR_ERR_NULL);
    EXPECT_EQ(sensorSetParameterEx(nullptr, 5, &value, 4), SENSOR_ERR_NULL);
    EXPECT_EQ(sensorSetParameterEx(handle, 5, nullptr, 4), SENSOR_ERR_NULL);
}

}  // namespace
}  // namespace ravkacap::testing
