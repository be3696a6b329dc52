// Runs the built ravkacap tool as a child process, as a user would.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace ravkacap::test {

struct ToolRun {
    int exitStatus = -1; // 128 + signal when the child was killed
    std::string out;
    std::string err;
};

// Runs the tool with args. The child gets this process's environment with
// every MVSIM_ variable removed, then environment ("NAME=VALUE") added, so a
// test sees only the simulator set-up it names. A child still running after
// limit is killed.
ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                std::chrono::seconds limit = std::chrono::seconds(60));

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

} // namespace ravkacap::test
