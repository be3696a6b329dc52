// SIGINT and SIGTERM: a command ends promptly and leaves no temporary
// behind, with the exit status a shell gives a program the signal ended
// (130 for SIGINT, 143 for SIGTERM).
//
// By default the first signal ends the tool at once, after removing the
// temporaries of the files being written: what they would replace stays as
// it was. A command that can stop cleanly on its own (capture, record)
// holds an InterruptCheck while it works: the first signal then only asks
// it to stop, at a point of its choosing, and it returns
// interruptedStatus(). A second signal always ends the tool at once.
#pragma once

#include <string>

namespace ravkacap::tool {

// Installed once, by main().
void installInterruptHandlers();

class InterruptCheck {
public:
    InterruptCheck();
    ~InterruptCheck();
    InterruptCheck(const InterruptCheck&) = delete;
    InterruptCheck& operator=(const InterruptCheck&) = delete;

    // Whether a signal asked the command to stop.
    bool requested() const;
};

// The signal that asked the command to stop, or 0.
int interruptSignal();

// 128 + the signal: 130 after SIGINT, 143 after SIGTERM.
int interruptedStatus();

// A folder of the tool's own making (a staging folder) that a signal ending
// the tool at once removes with every file in it. One at a time; an empty
// path forgets it.
void setScratchFolder(const std::string& path);

}  // namespace ravkacap::tool
