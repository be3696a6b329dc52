#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace ravkacap {

namespace {

// Room left in a file name for the target's name within the temporary's.
constexpr std::size_t MAX_NAME_PART = 64;
constexpr int MAX_NAME_TRIES = 100;
constexpr std::size_t STREAM_BUFFER_BYTES = 65536;

uint64_t mixBits(uint64_t value)
{
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

// Different on every call, in this process and across processes.
std::string uniqueSuffix()
{
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t seed = (static_cast<uint64_t>(getpid()) << 40) ^ counter.fetch_add(1) ^
                          (static_cast<uint64_t>(now.tv_sec) << 20) ^ static_cast<uint64_t>(now.tv_nsec);
    uint64_t bits = mixBits(seed);
    static const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 10; ++i) {
        suffix += DIGITS[bits % 36];
        bits /= 36;
    }
    return suffix;
}

// A symbolic link is written through, as opening it would: the file it
// names is the one replaced.
std::string resolvedTarget(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return path;
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;  // a dangling link is replaced itself
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// Under /dev and /proc a name stands for a device or an open file, such as
// /dev/stdout for whatever standard output is: it is written, not replaced.
bool isSystemPath(const std::string& path)
{
    return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Best effort: the file itself is synced already, and some file
        // systems refuse to sync a folder.
        (void)::fsync(fd);
        ::close(fd);
    }
}

// Lock-free places, so that a signal handler may read them while the
// program notes and forgets: 0 free, 1 being filled, 2 holding a path.
constexpr int PENDING_PLACES = 16;
struct PendingPlace {
    std::atomic<int> state{0};
    char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
PendingPlace pendingPlaces[PENDING_PLACES];

}  // namespace

int notePendingTemporary(const std::string& path)
{
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int slot = 0; slot < PENDING_PLACES; ++slot) {
        int expected = 0;
        if (pendingPlaces[slot].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(pendingPlaces[slot].path, path.c_str(), path.size() + 1);
            pendingPlaces[slot].state.store(2, std::memory_order_release);
            return slot;
        }
    }
    return -1;
}

void forgetPendingTemporary(int slot)
{
    if (slot >= 0 && slot < PENDING_PLACES) {
        pendingPlaces[slot].state.store(0, std::memory_order_release);
    }
}

void removePendingTemporaries() noexcept
{
    for (PendingPlace& place : pendingPlaces) {
        if (place.state.load(std::memory_order_acquire) == 2) {
            ::unlink(place.path);
        }
    }
}

// The stream's sink: every byte to the descriptor, the first failure kept.
struct OutputFileWriter {
    static ssize_t write(void* cookie, const char* data, size_t size)
    {
        auto* file = static_cast<OutputFile*>(cookie);
        if (file->writeErrno_ != 0) {
            return 0;
        }
        size_t done = 0;
        while (done < size) {
            const ssize_t count = ::write(file->fd_, data + done, size - done);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                file->writeErrno_ = errno;
                return 0;
            }
            done += static_cast<size_t>(count);
        }
        return static_cast<ssize_t>(size);
    }
};

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::open(const std::string& path, std::string& error)
{
    discard();
    target_ = resolvedTarget(path);
    struct stat status {};
    const bool exists = ::stat(target_.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) {
        error = std::strerror(EISDIR);
        return false;
    }
    // A file that may not be written is not replaced either.
    if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if ((exists && !S_ISREG(status.st_mode)) || isSystemPath(path) || isSystemPath(target_)) {
        // As a plain open for writing would.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } else {
        const std::filesystem::path target(target_);
        const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
        const std::string name = target.filename().string().substr(0, MAX_NAME_PART);
        for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
            temporary_ = folder + "/." + name + "." + uniqueSuffix() + ".tmp";
            // Noted before it exists, so that no signal finds it made and
            // not yet noted.
            pendingSlot_ = notePendingTemporary(temporary_);
            fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                break;
            }
            const int failure = errno;
            forgetPendingTemporary(pendingSlot_);
            pendingSlot_ = -1;
            errno = failure;
            if (failure != EEXIST) {
                break;
            }
        }
        if (fd_ < 0) {
            temporary_.clear();
        }
        if (fd_ >= 0 && exists) {
            // The replacement keeps the owner and mode of what it replaces,
            // as writing into the old file did; where the owner cannot be
            // given away, the new file stays the writer's.
            if (status.st_uid != ::geteuid() || status.st_gid != ::getegid()) {
                (void)::fchown(fd_, status.st_uid, status.st_gid);
            }
            (void)::fchmod(fd_, status.st_mode & 07777);
        }
    }
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    cookie_io_functions_t functions{};
    functions.write = &OutputFileWriter::write;
    stream_ = ::fopencookie(this, "w", functions);
    if (stream_ == nullptr || std::setvbuf(stream_, nullptr, _IOFBF, STREAM_BUFFER_BYTES) != 0) {
        error = std::strerror(ENOMEM);
        discard();
        return false;
    }
    return true;
}

std::string OutputFile::writeError() const
{
    return writeErrno_ != 0 ? std::strerror(writeErrno_) : std::string();
}

bool OutputFile::commit(std::string& error)
{
    const bool flushed =
        stream_ != nullptr && std::fflush(stream_) == 0 && std::ferror(stream_) == 0 && writeErrno_ == 0;
    int failure = writeErrno_ != 0 ? writeErrno_ : EIO;
    bool done = flushed;
    if (done && !temporary_.empty() && ::fsync(fd_) != 0) {
        failure = errno;
        done = false;
    }
    if (done) {
        std::fclose(stream_);
        stream_ = nullptr;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            failure = errno;
            done = false;
        }
    }
    if (done && !temporary_.empty()) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            failure = errno;
            done = false;
        } else {
            temporary_.clear();
            forgetPendingTemporary(pendingSlot_);
            pendingSlot_ = -1;
            const std::filesystem::path target(target_);
            syncFolder(target.has_parent_path() ? target.parent_path().string() : ".");
        }
    }
    if (!done) {
        error = std::strerror(failure);
        discard();
        return false;
    }
    return true;
}

void OutputFile::discard()
{
    if (stream_ != nullptr) {
        // Nothing more reaches the file: the stream's buffer is dropped.
        writeErrno_ = writeErrno_ != 0 ? writeErrno_ : ECANCELED;
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    forgetPendingTemporary(pendingSlot_);
    pendingSlot_ = -1;
    writeErrno_ = 0;
}

bool writeWholeFile(const std::string& path, std::string_view bytes, std::string& error)
{
    OutputFile file;
    if (!file.open(path, error)) {
        return false;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file.stream());
    return file.commit(error);
}

}  // namespace ravkacap
