// Runs the built ravkacap tool as a child process, as a user would.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ravkacap::test {

struct ToolRun {
    int exitStatus = -1;  // 128 + signal when the child was killed
    bool killed = false;  // a signal ended it, rather than its own exit
    long peakKilobytes = 0;  // its peak resident memory
    std::string out;
    std::string err;
};

// Runs the tool with args. The child gets this process's environment with
// every MVSIM_ variable removed, then environment ("NAME=VALUE") added, so a
// test sees only the simulator set-up it names. A child still running after
// limit is killed.
ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                std::chrono::seconds limit = std::chrono::seconds(60));

// The same with the child's file-size limit (RLIMIT_FSIZE) set to
// maxFileBytes: a write past it fails as on a full device.
ToolRun runToolWithFileSizeLimit(const std::vector<std::string>& args, long long maxFileBytes,
                                 const std::vector<std::string>& environment = {});

// The same with another of the child's limits (setrlimit's resource) set to
// value.
ToolRun runToolWithLimit(const std::vector<std::string>& args, int resource, long long value,
                         const std::vector<std::string>& environment = {});

// The same with the child's standard output opened on outPath (such as
// /dev/full); out is then empty.
ToolRun runToolWritingTo(const std::vector<std::string>& args, const std::string& outPath,
                         const std::vector<std::string>& environment = {});

// The tool started in the background, for a test that acts while it runs:
// it waits for a line the tool reports, then signals it. Killed at the end
// of the scope if still running.
class BackgroundTool {
public:
    explicit BackgroundTool(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
    ~BackgroundTool();
    BackgroundTool(const BackgroundTool&) = delete;
    BackgroundTool& operator=(const BackgroundTool&) = delete;

    // Waits until the tool's stdout holds text; false when it ended first
    // or limit passed.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30));
    void signal(int number);
    // Waits for the tool to end (killing it after limit) and returns its run.
    ToolRun finish(std::chrono::seconds limit = std::chrono::seconds(30));

private:
    std::string folder_;
    int child_ = -1;
};

// A named pipe at path, fed from a thread once a reader opens it: start,
// then filler bytes, total bytes in all, or until the reader closes it.
class FifoFeeder {
public:
    FifoFeeder(const std::string& path, std::vector<unsigned char> start, unsigned char filler,
               unsigned long long total);
    ~FifoFeeder();
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

    // Waits for the feeding to end (call it once the reader is done) and
    // returns how many bytes went into the pipe.
    unsigned long long finish();

private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> written_{0};
    std::thread thread_;
};

// A fresh folder, removed with everything in it at the end of the scope.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whether text has shape, in which '#' stands for any digit.
bool hasShape(const std::string& text, const std::string& shape);

std::vector<unsigned char> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace ravkacap::test
