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

std::vector<unsigned char> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace ravkacap::test
