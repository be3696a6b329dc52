/*
 * Writes a file under a temporary name and moves it into place once its bytes are on disk. The
 * calls go create, write as often as needed, then commit; fd_ and path_ record what the destructor
 * still has to close and remove.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace ravkacap::tool {

TemporaryFile::~TemporaryFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

bool TemporaryFile::create(const std::string& besidePath, std::string& error)
{
    const std::filesystem::path target(besidePath);
    // For "out/a.png" this gives "out/.a.png.XXXXXX", whose X's mkstemp replaces. The same folder
    // matters because rename cannot cross file systems.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    if (target.parent_path().empty()) {
        pattern = "." + target.filename().string() + ".XXXXXX";
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    path_ = name.data();
    // mkstemp makes it private; a file the tool writes gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
}

bool TemporaryFile::write(std::string_view bytes, std::string& error)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            return false;
        }
        // A write may take just part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool TemporaryFile::commit(const std::string& target, std::string& error)
{
    // The flush comes before the rename, so that the target's name does not reach data not yet on
    // disk.
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
        error = std::strerror(errno);
        fd_ = -1;
        return false;
    }
    fd_ = -1;
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Gives the file up: with a path left here, the destructor would unlink it.
    path_.clear();
    return true;
}

bool writeFileWhole(const std::string& path, std::string_view bytes, std::string& error)
{
    TemporaryFile file;
    return file.create(path, error) && file.write(bytes, error) && file.commit(path, error);
}

} // namespace ravkacap::tool
