#include "file_contents.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ravkacap {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool readFileContents(const std::string& path, std::size_t maxBytes, std::vector<unsigned char>& bytes,
                      std::string& error)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    bytes.clear();
    errno = 0;
    unsigned char chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        if (got > maxBytes - bytes.size()) {
            error = "the file is too large (more than " + std::to_string(maxBytes) + " bytes)";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk) {
            break;
        }
    }
    if (std::ferror(file.get())) {
        error = errno != 0 ? std::strerror(errno) : "read error";
        return false;
    }
    return true;
}

} // namespace ravkacap
