#include "interruption.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

#include "output_file.h"
#include "working_notice.h"

namespace ravkacap::tool {

namespace {

volatile std::sig_atomic_t caughtSignal = 0;
std::atomic<int> checks{0};

// The scratch folder, with the same lock-free hand-over as the pending
// temporaries: 0 none, 1 being set, 2 set.
std::atomic<int> scratchState{0};
char scratchPath[PATH_MAX] = {};

struct LinuxDirent64 {
    ino64_t inode;
    off64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Every file in the scratch folder, then the folder: with system calls
// alone, as a signal handler may.
void removeScratchFolderNow()
{
    if (scratchState.load(std::memory_order_acquire) != 2) {
        return;
    }
    const int folder = ::open(scratchPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        alignas(LinuxDirent64) char buffer[8192];
        for (;;) {
            const long count = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            for (long at = 0; at < count;) {
                const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
                const char* name = entry->name;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                    ::unlinkat(folder, name, 0);
                }
                at += entry->length;
            }
        }
        ::close(folder);
    }
    ::rmdir(scratchPath);
}

void onSignal(int signal)
{
    if (caughtSignal == 0 && checks.load() > 0) {
        caughtSignal = signal;
        return;
    }
    removePendingTemporaries();
    removeScratchFolderNow();
    clearWorkingLineNow();
    ::_exit(128 + signal);
}

}  // namespace

void installInterruptHandlers()
{
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // Slow system calls go on: the command looks at the request itself.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        // A signal ignored by whoever started the tool (nohup, a
        // background job of a shell without job control) stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signal, &action, nullptr);
    }
}

InterruptCheck::InterruptCheck()
{
    checks.fetch_add(1);
}

InterruptCheck::~InterruptCheck()
{
    checks.fetch_sub(1);
}

bool InterruptCheck::requested() const
{
    return caughtSignal != 0;
}

int interruptSignal()
{
    return caughtSignal;
}

int interruptedStatus()
{
    return 128 + caughtSignal;
}

void setScratchFolder(const std::string& path)
{
    scratchState.store(0, std::memory_order_release);
    if (path.empty() || path.size() >= PATH_MAX) {
        return;
    }
    scratchState.store(1);
    std::memcpy(scratchPath, path.c_str(), path.size() + 1);
    scratchState.store(2, std::memory_order_release);
}

}  // namespace ravkacap::tool
