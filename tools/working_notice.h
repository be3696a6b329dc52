// A line on a terminal for work that cannot say how far it has come, such
// as one of the image routines: "skeleton: working, 3 s". Nothing shows for
// work that ends within the delay; after it a timer thread draws the line
// and redraws it every period, and the line is taken away when the work
// ends, before anything else is written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace ravkacap::tool {

struct NoticeTiming {
    std::chrono::milliseconds delay{2000};
    std::chrono::milliseconds period{1000};
};

class WorkingNotice {
public:
    // Writes to fd, and only when shown is true (fd a terminal, no --quiet);
    // otherwise no thread is started.
    WorkingNotice(std::string label, int fd, bool shown, NoticeTiming timing = {});
    ~WorkingNotice();
    WorkingNotice(const WorkingNotice&) = delete;
    WorkingNotice& operator=(const WorkingNotice&) = delete;

    // Ends the timer and takes the line away; the destructor does it too.
    void stop();

private:
    void run();

    std::string label_;
    int fd_;
    NoticeTiming timing_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;  // the timer thread's until it is joined
    std::thread timer_;
};

// Takes away the line of a notice now shown, from a signal handler that
// ends the tool at once, so that the shell's prompt finds a clean line.
void clearWorkingLineNow();

// Whether standard error is a terminal, where a notice reaches a person.
bool standardErrorIsTerminal();

}  // namespace ravkacap::tool
