/*
 * Reads a file through a POSIX descriptor while holding it to a byte cap. The cap is applied
 * twice: open compares the size the system reports, and read counts what really arrives, which
 * also covers a file that grows later. A failure in read stays in the object and stops later
 * reads, so readFileContents checks for it after each chunk.
 */
#include "file_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ravkacap {

BoundedInput::~BoundedInput()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool BoundedInput::open(const std::string& path, std::size_t maxBytes, std::string& error)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    maxBytes_ = maxBytes;
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
        if (static_cast<unsigned long long>(status.st_size) > maxBytes) {
            error = tooLargeMessage(maxBytes);
            // The descriptor stays open here; the destructor closes it.
            return false;
        }
        sizeHint_ = static_cast<std::size_t>(status.st_size);
    }
    return true;
}

std::size_t BoundedInput::read(unsigned char* data, std::size_t size)
{
    std::size_t got = 0;
    while (got < size && !failed()) {
        // One byte past the cap is enough to tell that the file is larger.
        const std::size_t room = maxBytes_ - total_;
        // With a cap of 10 and 8 bytes taken, room is 2 and up to 3 are asked for. At SIZE_MAX,
        // adding one would wrap to 0 and the empty read would pass for the end.
        const std::size_t ask = std::min(size - got, room == SIZE_MAX ? room : room + 1);
        const ssize_t count = ::read(fd_, data + got, ask);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = std::strerror(errno);
            break;
        }
        if (count == 0) {
            break;
        }
        total_ += static_cast<std::size_t>(count);
        if (total_ > maxBytes_) {
            error_ = tooLargeMessage(maxBytes_);
            // Leaves before got grows, so the bytes that broke the cap are not reported.
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    return got;
}

std::string tooLargeMessage(std::size_t maxBytes)
{
    return "the file is too large (more than " + std::to_string(maxBytes) + " bytes)";
}

bool readFileContents(const std::string& path, std::size_t maxBytes, std::vector<unsigned char>& bytes,
                      std::string& error)
{
    BoundedInput input;
    if (!input.open(path, maxBytes, error)) {
        return false;
    }
    bytes.clear();
    bytes.reserve(input.sizeHint());
    unsigned char chunk[65536];
    for (;;) {
        const std::size_t got = input.read(chunk, sizeof chunk);
        if (input.failed()) {
            error = input.error();
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        // A short chunk without a failure is the end. A file of exactly 65536 bytes takes a second
        // round that reads 0.
        if (got < sizeof chunk) {
            return true;
        }
    }
}

}  // namespace ravkacap
