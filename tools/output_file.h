// Files the tool writes appear whole or not at all: the bytes go to a
// temporary file beside the target, which is renamed over it once complete.
#pragma once

#include <string>
#include <string_view>

namespace ravkacap::tool {

// Writes bytes to path whole; on failure what was at path stays as it was.
bool writeFileWhole(const std::string& path, std::string_view bytes, std::string& error);

// A temporary file in the folder of a target path, removed with the object.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool create(const std::string& besidePath, std::string& error);
    bool write(std::string_view bytes, std::string& error);
    const std::string& path() const { return path_; }
    // Flushes it to the disk and renames it to target; it is then no longer
    // removed.
    bool commit(const std::string& target, std::string& error);

private:
    std::string path_;
    int fd_ = -1;
};

} // namespace ravkacap::tool
