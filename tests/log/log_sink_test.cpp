/*
 * Drives the log sink through its configuration calls and logWrite, then compares the exact bytes
 * that reached standard output or a file. The sink's settings outlast a test, so the fixture
 * resets them before and after each one and gives each its own directory. Console tests run the
 * writes inside captureStdout; file tests read the file back, and some also capture standard
 * output to show that nothing leaked there. Dropped messages are shown by an empty capture or by a
 * file that lacks them or was not created.
 */
#include "log/log_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ravkacap {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, just like an empty file, so tests of a
// missing file ask fs::exists instead.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Descriptors of this process that refer to the given file.
int openDescriptorsFor(const fs::path& path)
{
    int count = 0;
    std::error_code error;
    // The error code turns a failed listing into an empty one, which would count 0. The file mode
    // test therefore opens the file itself once to show that counting works here.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        fs::path target = fs::read_symlink(entry.path(), linkError);
        // The links hold resolved absolute paths, so the given path is resolved too before
        // comparing. Pipes and sockets have link texts that match no file path.
        if (!linkError && target == fs::weakly_canonical(path)) {
            ++count;
        }
    }
    return count;
}

class LogSinkTest : public testing::Test {
protected:
    void SetUp() override
    {
        logResetSettings();
        // Process id and test name keep parallel runs apart; leftovers under a reused id are
        // removed before the directory is made.
        directory = fs::path(testing::TempDir()) / ("log_sink_" + std::to_string(getpid()) + "_" +
                                                    testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory);
        // The file is named but not created, so its existence later shows that the sink opened it.
        logFile = directory / "sink.log";
    }

    void TearDown() override
    {
        logResetSettings();
        fs::remove_all(directory);
    }

    fs::path directory;
    fs::path logFile;
};

// Runs body with standard output captured and returns what it printed.
template <typename Body>
std::string captureStdout(Body body)
{
    // Captures cannot nest: GoogleTest aborts on a second one, so body must not call captureStdout
    // itself.
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST_F(LogSinkTest, ConsoleWritesPrefixAndMessageAtOrAboveTheLevel)
{
    struct Case {
        int32_t level;
        const char* tag;
        const char* expected;
    };
    // Level 6 is dropped and 7 printed, so the threshold after a reset is 7 and inclusive. A null
    // tag gives the default one, while an empty tag stays empty.
    const Case cases[] = {
        {7, nullptr, "TAG[HVN35T],5\n"}, {6, nullptr, ""},     {8, nullptr, "TAG[HVN35T],5\n"},
        {7, "ABC", "TAG[ABC],5\n"},      {7, "", "TAG[],5\n"},
    };
    for (const Case& c : cases) {
        std::string out = captureStdout([&] { logWrite(c.level, c.tag, "%d\n", 5); });
        EXPECT_EQ(out, c.expected) << "level " << c.level;
    }
}

TEST_F(LogSinkTest, ConsoleAddsNoLineEnd)
{
    std::string out = captureStdout([] {
        logWrite(7, "A", "one");
        logWrite(7, "B", "%s-%u", "two", 3u);
    });
    EXPECT_EQ(out, "TAG[A],oneTAG[B],two-3");
}

TEST_F(LogSinkTest, LevelThresholdIsSigned)
{
    // A negative threshold is neither clamped nor ignored: -6 is dropped and -5 printed, though
    // both lie below the default of 7.
    logSetLevel(-5);
    std::string out = captureStdout([] {
        logWrite(-6, nullptr, "dropped\n");
        logWrite(-5, nullptr, "kept\n");
    });
    EXPECT_EQ(out, "TAG[HVN35T],kept\n");

    logSetLevel(10);
    out = captureStdout([] {
        logWrite(9, nullptr, "dropped\n");
        logWrite(10, nullptr, "kept\n");
    });
    EXPECT_EQ(out, "TAG[HVN35T],kept\n");
}

TEST_F(LogSinkTest, FileModeAppendsRecordsInCallOrderAndClosesTheFile)
{
    {
        // The inner scope closes this stream, so its line is in the file before the sink appends.
        std::ofstream earlier(logFile);
        earlier << "earlier\n";
    }
    logConfigure(0, LOG_MODE_FILE, logFile.c_str());

    std::string out = captureStdout([&] {
        logWrite(0, nullptr, "first %s\n", "a");
        // Read between two writes: the record must be in the file when logWrite returns, not just
        // after a later flush.
        EXPECT_EQ(readFile(logFile), "earlier\nTAG[HVN35T],first a\n");
        EXPECT_EQ(openDescriptorsFor(logFile), 0);

        logWrite(0, "T2", "second %d\n", 2);
        EXPECT_EQ(openDescriptorsFor(logFile), 0);
    });
    std::FILE* probe = std::fopen(logFile.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(openDescriptorsFor(logFile), 1) << "the descriptor count sees an open file";
    std::fclose(probe);
    EXPECT_EQ(out, "");
    EXPECT_EQ(readFile(logFile), "earlier\nTAG[HVN35T],first a\nTAG[T2],second 2\n");
}

TEST_F(LogSinkTest, FileModeCreatesAMissingFile)
{
    logConfigure(0, LOG_MODE_FILE, logFile.c_str());
    logWrite(0, nullptr, "x");
    EXPECT_EQ(readFile(logFile), "TAG[HVN35T],x");
}

TEST_F(LogSinkTest, NullOrEmptyPathKeepsTheEarlierPathButTakesLevelAndMode)
{
    // The path is stored even in console mode; the next call, with an empty path, switches to the
    // file and must find it.
    logConfigure(0, LOG_MODE_CONSOLE, logFile.c_str());
    logConfigure(3, LOG_MODE_FILE, "");
    std::string out = captureStdout([] {
        logWrite(2, nullptr, "dropped\n");
        logWrite(3, nullptr, "three\n");
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(readFile(logFile), "TAG[HVN35T],three\n");

    logConfigure(4, LOG_MODE_FILE, nullptr);
    logWrite(3, nullptr, "dropped\n");
    logWrite(4, nullptr, "four\n");
    EXPECT_EQ(readFile(logFile), "TAG[HVN35T],three\nTAG[HVN35T],four\n");
}

TEST_F(LogSinkTest, FileModeWithoutAPathDropsMessages)
{
    logConfigure(0, LOG_MODE_FILE, nullptr);
    // Level 100 passes the threshold of 0, so the missing path is what drops the message, and it
    // does not fall back to the console.
    std::string out = captureStdout([] { logWrite(100, nullptr, "dropped\n"); });
    EXPECT_EQ(out, "");
}

TEST_F(LogSinkTest, UnknownModeDropsEveryMessage)
{
    logConfigure(0, 5, logFile.c_str());
    std::string out = captureStdout([] {
        logWrite(0, nullptr, "dropped\n");
        logWrite(INT32_MAX, nullptr, "dropped\n");
    });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(logFile));
}

TEST_F(LogSinkTest, UnopenableFileIsSilent)
{
    fs::path missingDirectory = directory / "missing" / "sink.log";
    logConfigure(0, LOG_MODE_FILE, missingDirectory.c_str());
    std::string out = captureStdout([] { logWrite(0, nullptr, "dropped\n"); });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(missingDirectory));
}

// A path of the longest length Linux accepts is taken; one byte more is not,
// and the previous path stays.
TEST_F(LogSinkTest, PathBufferHoldsAFullLinuxPath)
{
    std::string longest = directory.string();
    const std::string name = "/long.log";
    // Each "/." lengthens the path without changing the directory it names, and keeps every
    // component far below the file name limit. The loop stops zero or one byte short, so the next
    // one adds at most a single slash.
    while (longest.size() + 2 + name.size() <= LOG_PATH_CAPACITY - 1) {
        longest += "/.";
    }
    while (longest.size() + name.size() < LOG_PATH_CAPACITY - 1) {
        longest += "/";
    }
    longest += name;
    ASSERT_EQ(longest.size(), LOG_PATH_CAPACITY - 1);

    logConfigure(0, LOG_MODE_FILE, longest.c_str());
    logWrite(0, nullptr, "long\n");
    EXPECT_EQ(readFile(directory / "long.log"), "TAG[HVN35T],long\n");

    // An extra leading slash still names the same file. Had the longer path been taken, the record
    // would have landed in long.log, which the last check rules out.
    std::string tooLong = "/" + longest;
    logConfigure(0, LOG_MODE_FILE, logFile.c_str());
    logConfigure(0, LOG_MODE_FILE, tooLong.c_str());
    logWrite(0, nullptr, "kept path\n");
    EXPECT_EQ(readFile(logFile), "TAG[HVN35T],kept path\n");
    EXPECT_EQ(readFile(directory / "long.log"), "TAG[HVN35T],long\n");
}

}  // namespace
}  // namespace ravkacap
