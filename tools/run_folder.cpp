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
// since the lock is held, and of no use to anyone, unless that run died
// during its final move with earlier files set aside in it: those are kept.
void removeStaleStaging(const std::filesystem::path& path)
{
    std::error_code code;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, code))) {
        return;
    }
    const std::filesystem::path aside = path / ASIDE_NAME;
    if (std::filesystem::exists(std::filesystem::symlink_status(aside, code)) &&
        !std::filesystem::is_empty(aside, code)) {
        return;
    }
    std::filesystem::remove_all(path, code);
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
// failure leaves the folder holding files of both runs. The paths are all
// made before the first rename, so that running out of memory cannot stop
// the moves half-way.
bool RunFolder::moveIn(std::string& error)
{
    const std::filesystem::path folder(folder_);
    const std::filesystem::path staging(staging_);
    const std::string aside = (staging / ASIDE_NAME).string();
    struct Move {
        std::string from;
        std::string to;
        const std::string* name;
        bool earlier;
        bool skipped;
    };
    std::vector<Move> moves;
    moves.reserve(earlier_.size() + written_.size());
    for (const std::string& name : earlier_) {
        moves.push_back({(folder / name).string(), (std::filesystem::path(aside) / name).string(), &name, true, false});
    }
    for (const std::string& name : written_) {
        std::string from = (staging / name).string();
        if (::access(from.c_str(), F_OK) == 0) {  // else never written
            moves.push_back({std::move(from), (folder / name).string(), &name, false, false});
        }
    }
    if (::mkdir(aside.c_str(), 0700) != 0) {
        error = "cannot make " + aside + ": " + std::strerror(errno);
        keepStaging();
        return false;
    }
    std::size_t done = 0;
    int failure = 0;
    for (; done < moves.size(); ++done) {
        Move& move = moves[done];
        if (::rename(move.from.c_str(), move.to.c_str()) != 0) {
            failure = errno;
            // An earlier file gone since the run began: nothing to keep.
            move.skipped = move.earlier && failure == ENOENT;
            if (!move.skipped) {
                break;
            }
        }
    }
    if (done == moves.size()) {
        return true;
    }
    const Move* stuck = nullptr;
    int stuckFailure = 0;
    for (std::size_t at = done; at-- > 0;) {
        const Move& move = moves[at];
        if (!move.skipped && ::rename(move.to.c_str(), move.from.c_str()) != 0 && stuck == nullptr) {
            stuck = &move;
            stuckFailure = errno;
        }
    }
    (void)::rmdir(aside.c_str());  // when empty
    keepStaging();
    restored_ = stuck == nullptr;
    const Move& failed = moves[done];
    error = "cannot move " + *failed.name + (failed.earlier ? " out of " : " into ") + folder_ + ": " +
            std::strerror(failure);
    if (stuck != nullptr) {
        error += "; cannot move " + stuck->to + " back: " + std::strerror(stuckFailure);
    }
    return false;
}

// The new files stay for the user to take.
void RunFolder::keepStaging()
{
    setScratchFolder("");
    kept_ = std::move(staging_);
    staging_.clear();
    syncFolder(folder_);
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
