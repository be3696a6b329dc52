// Files read with a size cap, so that no input can ask for more memory or
// reading than its use needs: a regular file is refused by its size before
// anything is read, a pipe or a device as soon as more than the cap has come
// through.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ravkacap {

// A file read from its start, refused once it proves larger than the cap.
class BoundedInput {
public:
    BoundedInput() = default;
    ~BoundedInput();
    BoundedInput(const BoundedInput&) = delete;
    BoundedInput& operator=(const BoundedInput&) = delete;

    // Opens path for reading. A regular file of more than maxBytes is
    // refused here. On failure returns false with the reason in error.
    bool open(const std::string& path, std::size_t maxBytes, std::string& error);

    // Reads up to size bytes into data and returns how many came: fewer
    // only at the end of the file or on a failure. A failure (a read error,
    // or more than maxBytes in all) is kept: failed() and error() tell.
    std::size_t read(unsigned char* data, std::size_t size);

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // The size of a regular file when opened; 0 for anything else.
    std::size_t sizeHint() const { return sizeHint_; }

private:
    int fd_ = -1;
    std::size_t maxBytes_ = 0;
    std::size_t total_ = 0;
    std::size_t sizeHint_ = 0;
    std::string error_;
};

// The message for an input of more than maxBytes.
std::string tooLargeMessage(std::size_t maxBytes);

// Reads the whole file into bytes. Refuses a file of more than maxBytes; on
// failure returns false with the reason in error.
bool readFileContents(const std::string& path, std::size_t maxBytes, std::vector<unsigned char>& bytes,
                      std::string& error);

}  // namespace ravkacap
