#include "working_notice.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace ravkacap::tool {

namespace {

// The same redraw as capture's status line: back to the start, clear it.
constexpr std::string_view CLEAR_LINE = "\r\x1b[K";

// Where a notice's line shows, or -1, for a signal handler: lock-free.
std::atomic<int> shownOn{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // a notice is not worth failing the work for
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

WorkingNotice::WorkingNotice(std::string label, int fd, bool shown, NoticeTiming timing)
    : label_(std::move(label)), fd_(fd), timing_(timing)
{
    if (!shown) {
        return;
    }
    try {
        timer_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to spare: the work goes on without its notice.
    }
}

WorkingNotice::~WorkingNotice()
{
    stop();
}

void WorkingNotice::stop()
{
    if (!timer_.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    timer_.join();
    if (drawn_ && shownOn.exchange(-1) >= 0) {
        writeAll(fd_, CLEAR_LINE);
    }
}

void WorkingNotice::run()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start + timing_.delay;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
        // A terminal that blocks the write must not hold up stop().
        lock.unlock();
        writeAll(fd_, std::string(CLEAR_LINE) + label_ + ": working, " + std::to_string(seconds) + " s");
        lock.lock();
        drawn_ = true;
        shownOn.store(fd_);
        next = std::max(next + timing_.period, Clock::now());
    }
}

void clearWorkingLineNow()
{
    const int fd = shownOn.exchange(-1);
    if (fd >= 0) {
        // write() alone: this runs in a signal handler.
        (void)!::write(fd, CLEAR_LINE.data(), CLEAR_LINE.size());
    }
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace ravkacap::tool
