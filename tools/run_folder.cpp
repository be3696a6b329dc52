#include "run_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "interruption.h"

namespace ravkacap::tool {

namespace {

constexpr std::string_view STAGING_PREFIX = ".ravkacap-staging-";
// The staging folder's folder for the earlier run's files while the new ones
// take their names: no name the run writes lacks an extension.
constexpr const char* ASIDE_NAME = "earlier";

bool isStagingName(const std::string& name)
{
    return name.rfind(STAGING_PREFIX, 0) == 0;
}

// A staging folder that a run ended by SIGKILL or a crash left behind: ours,
// since the lock is held, and of no use to anyone.
void removeStaleStaging(const std::filesystem::path& path)
{
    std::error_code code;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, code))) {
        std::filesystem::remove_all(path, code);
    }
}

void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool RunFolder::makeFolder(const std::string& folder, std::string& error)
{
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code || !std::filesystem::is_directory(folder, code)) {
        error = code ? code.message() : "not a folder";
        return false;
    }
    return true;
}

RunFolder::~RunFolder()
{
    dropStaging();
    if (lock_ >= 0) {
        ::close(lock_);
    }
}

bool RunFolder::open(const std::string& folder, bool overwrite, const NameTest& ownName, const NameTest& blocks,
                     const std::string& what, std::string& error)
{
    folder_ = folder;
    std::error_code code;
    if (!makeFolder(folder, error)) {
        return false;
    }
    lock_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    // A file system without locks (some network ones) still takes the run,
    // unguarded, as before there were locks.
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = "another ravkacap capture or record is writing it; wait for it to end or choose another folder";
        return false;
    }
    std::size_t blocking = 0;
    for (std::filesystem::directory_iterator entries(folder, code), end; !code && entries != end;
         entries.increment(code)) {
        const std::string name = entries->path().filename().string();
        if (isStagingName(name)) {
            removeStaleStaging(entries->path());
            continue;
        }
        std::error_code ignored;
        if (entries->is_directory(ignored)) {
            continue;
        }
        if (ownName(name)) {
            earlier_.push_back(name);
        } else if (blocks(name)) {
            ++others_;
        }
        if (blocks(name)) {
            ++blocking;
        }
    }
    if (code) {
        error = code.message();
        return false;
    }
    if (blocking == 0 && earlier_.empty()) {
        return true;
    }
    if (!overwrite) {
        error = "it already holds " +
                (blocking > 0 ? std::to_string(blocking) + " " + what : "files of an earlier run") +
                "; choose another folder or pass --overwrite";
        return false;
    }
    if (earlier_.empty()) {
        return true;
    }
    std::string pattern = (std::filesystem::path(folder) / (std::string(STAGING_PREFIX) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = std::string("cannot make a staging folder: ") + std::strerror(errno);
        return false;
    }
    staging_ = pattern;
    setScratchFolder(staging_);
    return true;
}

std::string RunFolder::pathFor(const std::string& name)
{
    if (std::find(written_.begin(), written_.end(), name) == written_.end()) {
        written_.push_back(name);
    }
    return (std::filesystem::path(staged() ? staging_ : folder_) / name).string();
}

bool RunFolder::commit(std::string& error)
{
    if (staged() && !moveIn(error)) {
        return false;
    }
    dropStaging();
    syncFolder(folder_);
    earlier_.clear();
    return true;
}

// The earlier run's files go aside into the staging folder first and the new
// ones take their names; every rename is undone on a failure, so that no
// failure leaves the folder holding files of both runs.
bool RunFolder::moveIn(std::string& error)
{
    const std::filesystem::path folder(folder_);
    const std::filesystem::path staging(staging_);
    const std::filesystem::path aside = staging / ASIDE_NAME;
    struct Move {
        std::string from;
        std::string to;
    };
    std::vector<Move> done;
    bool moved = ::mkdir(aside.c_str(), 0700) == 0;
    if (!moved) {
        error = "cannot make " + aside.string() + ": " + std::strerror(errno);
    }
    for (std::size_t at = 0; moved && at < earlier_.size(); ++at) {
        const std::string from = (folder / earlier_[at]).string();
        const std::string to = (aside / earlier_[at]).string();
        if (::rename(from.c_str(), to.c_str()) == 0) {
            done.push_back({from, to});
        } else if (errno != ENOENT) {  // gone since the run began: nothing to keep
            error = "cannot move " + earlier_[at] + " out of " + folder_ + ": " + std::strerror(errno);
            moved = false;
        }
    }
    for (std::size_t at = 0; moved && at < written_.size(); ++at) {
        const std::string from = (staging / written_[at]).string();
        const std::string to = (folder / written_[at]).string();
        if (::access(from.c_str(), F_OK) != 0) {
            continue;  // never written
        }
        if (::rename(from.c_str(), to.c_str()) == 0) {
            done.push_back({from, to});
        } else {
            error = "cannot move " + written_[at] + " into " + folder_ + ": " + std::strerror(errno);
            moved = false;
        }
    }
    if (moved) {
        return true;
    }
    restored_ = true;
    for (auto move = done.rbegin(); move != done.rend(); ++move) {
        if (::rename(move->to.c_str(), move->from.c_str()) != 0 && restored_) {
            error += "; cannot move " + move->to + " back: " + std::strerror(errno);
            restored_ = false;
        }
    }
    (void)::rmdir(aside.c_str());  // when empty
    // The new files stay for the user to take.
    setScratchFolder("");
    kept_ = staging_;
    staging_.clear();
    syncFolder(folder_);
    return false;
}

std::string RunFolder::keptAside() const
{
    return (std::filesystem::path(kept_) / ASIDE_NAME).string();
}

void RunFolder::dropStaging()
{
    if (staging_.empty()) {
        return;
    }
    setScratchFolder("");
    std::error_code code;
    std::filesystem::remove_all(staging_, code);
    staging_.clear();
}

}  // namespace ravkacap::tool
