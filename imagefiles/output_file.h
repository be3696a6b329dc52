// A file written whole or not at all. The bytes go to a new file beside the
// target, under a name of its own, and take the target's name only once all
// of them are written, flushed and synced; on any failure the new file goes
// and whatever was at the target stays as it was. A target that is not a
// regular file (a device, a pipe), and any path under /dev or /proc (such as
// /dev/stdout, whatever standard output is), is written directly: there is
// no file there to keep, and it must not be renamed over.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ravkacap {

class OutputFile {
public:
    OutputFile() = default;
    // Discards what was written unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens a stream for path. A new file gets the permissions of a plain
    // create; one that replaces a regular file gets that file's. On
    // failure returns false with the reason in error.
    bool open(const std::string& path, std::string& error);

    // Where to write. The first failed write is kept and reported by
    // commit().
    std::FILE* stream() const { return stream_; }

    // The reason of the first failed write so far, or empty.
    std::string writeError() const;

    // Flushes and syncs the bytes, then puts them at the path. On failure
    // returns false with the reason in error, and the path keeps what it had.
    bool commit(std::string& error);

private:
    void discard();

    int fd_ = -1;
    int writeErrno_ = 0;
    int pendingSlot_ = -1;
    std::FILE* stream_ = nullptr;
    std::string target_;
    std::string temporary_;  // empty when the target is written directly

    friend struct OutputFileWriter;
};

// The temporaries of this process that are not yet renamed or removed, for
// a signal handler that ends the process at once: the OutputFiles' own and
// any other a caller notes. Noting copies the path (none past PATH_MAX);
// with every place taken the path is not noted and the result is -1.
int notePendingTemporary(const std::string& path);
void forgetPendingTemporary(int slot);
// Unlinks every noted temporary; async-signal-safe.
void removePendingTemporaries() noexcept;

// Writes bytes to path whole or not at all, through an OutputFile.
bool writeWholeFile(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace ravkacap
