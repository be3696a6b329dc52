/*
 * Runs the tool as a child process with its output going to files, waits for it under a deadline
 * and returns its exit status, text and peak memory. The blocking runners all go through
 * runToolIn, which starts the child with startTool and collects it with waitForTool in a temporary
 * folder of its own. BackgroundTool splits the same two steps, so that a test can wait for output
 * and send a signal in between; finish collects the child and clears child_, after which the pid
 * is no longer used. FifoFeeder fills a named pipe from its own thread, which shares stop_ and
 * written_ with finish.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ravkacap::test {

namespace {

// The parent's own MVSIM_ variables are dropped, so settings in a developer's shell cannot change
// a run; only those in extra reach the tool. An extra of another name is added after an inherited
// one, not in its place.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "MVSIM_", 6) != 0) {
            result.emplace_back(*entry);
        }
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

// The pointers lead into the strings' own buffers, so texts must outlive the result and stay
// unchanged while it is in use. The null at the end is how exec finds the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A limit of the child's: setrlimit's resource, and its value (none when
// negative).
struct ChildLimit {
    int resource = RLIMIT_FSIZE;
    long long value = -1;
};

// Starts the tool with its output in files; a limit, when given, holds in
// the child only.
pid_t startTool(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                const std::string& outPath, const std::string& errPath, ChildLimit limit = {})
{
    const long long maxFileBytes = limit.value;
    std::vector<std::string> argv{RAVKACAP_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = childEnvironment(environment);
    std::vector<char*> argvPointers = pointersTo(argv);
    std::vector<char*> envpPointers = pointersTo(envp);
    // posix_spawn has no attribute for resource limits, so only a run without one can take this
    // way. A limit has to be set between fork and exec, in the child itself.
    if (maxFileBytes < 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        // posix_spawn returns the error number instead of setting errno, which is why strerror
        // gets spawned.
        const int spawned =
            posix_spawn(&child, argvPointers[0], &actions, nullptr, argvPointers.data(), envpPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            throw std::runtime_error(std::string("cannot start the tool: ") + std::strerror(spawned));
        }
        return child;
    }
    // The output files are opened before the limit, which then holds for
    // what the tool writes; only async-signal-safe calls after fork.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || err < 0) {
        throw std::runtime_error("cannot open the tool's output files");
    }
    // Soft and hard limit are the same, so an unprivileged tool cannot raise its own limit again.
    const rlimit fileSize{static_cast<rlim_t>(maxFileBytes), static_cast<rlim_t>(maxFileBytes)};
    const auto resource = static_cast<__rlimit_resource>(limit.resource);
    const pid_t child = fork();
    if (child == 0) {
        // Failures in the child can reach the parent only as a status: 126 when the setup failed,
        // 127 when the tool could not be executed. _exit leaves the buffers and exit handlers
        // copied from the test process alone.
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || setrlimit(resource, &fileSize) != 0) {
            _exit(126);
        }
        execve(argvPointers[0], argvPointers.data(), envpPointers.data());
        _exit(127);
    }
    close(in);
    close(out);
    close(err);
    if (child < 0) {
        throw std::runtime_error("cannot start the tool: fork failed");
    }
    return child;
}

// Polls until the child ends or the limit passes, and collects it in both cases, so the caller
// must not use the pid afterwards. A tool that overruns is killed and comes back with killed set
// and status 128 + 9 = 137.
ToolRun waitForTool(pid_t child, std::chrono::seconds limit, const std::string& outPath, const std::string& errPath)
{
    ToolRun run;
    int waitStatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // wait4 reports the usage of this one child. getrusage for children would give the largest
        // peak of all those collected so far.
        rusage usage{};
        const pid_t done = wait4(child, &waitStatus, WNOHANG, &usage);
        if (done == child) {
            run.peakKilobytes = usage.ru_maxrss;
        }
        if (done == child) {
            break;
        }
        if (done < 0) {
            throw std::runtime_error("waitpid failed");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &waitStatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(waitStatus)) {
        run.exitStatus = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        run.exitStatus = 128 + WTERMSIG(waitStatus);
        run.killed = true;
    }
    if (!outPath.empty()) {
        run.out = readText(outPath);
    }
    run.err = readText(errPath);
    return run;
}

// The files are read while the return value is made, before the destructor of folder deletes them.
// With an outPath given, standard output goes there and run.out is not filled from it.
ToolRun runToolIn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                  std::chrono::seconds limit, ChildLimit childLimit, const std::string& outPath = "")
{
    // Output goes to files, so a chatty child can never block on a pipe.
    TemporaryFolder folder;
    const std::string errPath = folder.file("stderr");
    const std::string out = outPath.empty() ? folder.file("stdout") : outPath;
    const pid_t child = startTool(args, environment, out, errPath, childLimit);
    // What went elsewhere (/dev/full reads as endless zeros) is not read back.
    return waitForTool(child, limit, outPath.empty() ? out : std::string(), errPath);
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                std::chrono::seconds limit)
{
    return runToolIn(args, environment, limit, {});
}

ToolRun runToolWithFileSizeLimit(const std::vector<std::string>& args, long long maxFileBytes,
                                 const std::vector<std::string>& environment)
{
    return runToolIn(args, environment, std::chrono::seconds(60), {RLIMIT_FSIZE, maxFileBytes});
}

// A negative value means no limit, as in ChildLimit, and the tool is then started the plain way.
ToolRun runToolWithLimit(const std::vector<std::string>& args, int resource, long long value,
                         const std::vector<std::string>& environment)
{
    return runToolIn(args, environment, std::chrono::seconds(60), {resource, value});
}

ToolRun runToolWritingTo(const std::vector<std::string>& args, const std::string& outPath,
                         const std::vector<std::string>& environment)
{
    return runToolIn(args, environment, std::chrono::seconds(60), {}, outPath);
}

BackgroundTool::BackgroundTool(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    char pattern[] = "/tmp/ravkacap-background-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot make a folder for the tool's output");
    }
    folder_ = pattern;
    child_ = startTool(args, environment, folder_ + "/stdout", folder_ + "/stderr");
}

BackgroundTool::~BackgroundTool()
{
    // Reached with a live child when a test returns early from an ASSERT. The test for a positive
    // pid matters, since kill with -1 would signal every process this user may signal.
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool BackgroundTool::waitForOutput(const std::string& text, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (readText(folder_ + "/stdout").find(text) != std::string::npos) {
            return true;
        }
        // Ended, but left for finish() to collect.
        siginfo_t info{};
        // WNOWAIT leaves the ended child to be collected later. With WNOHANG the call also returns
        // 0 when nothing has ended, so si_pid, zero from the start, tells the two cases apart.
        if (waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child_) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void BackgroundTool::signal(int number)
{
    if (child_ > 0) {
        kill(child_, number);
    }
}

// May be called once: the child is collected here, and its pid may then be given to another
// process, so child_ is cleared to keep signal and the destructor from using it.
ToolRun BackgroundTool::finish(std::chrono::seconds limit)
{
    ToolRun run = waitForTool(child_, limit, folder_ + "/stdout", folder_ + "/stderr");
    child_ = -1;
    return run;
}

// Sends start first and then filler until total bytes are written. With 10 bytes of start and a
// total of 100000 the writes are at most 10, 65536 and 34454 bytes; a total below the size of
// start cuts start short.
FifoFeeder::FifoFeeder(const std::string& path, std::vector<unsigned char> start, unsigned char filler,
                       unsigned long long total)
    : path_(path)
{
    if (mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make the pipe " + path);
    }
    // A reader that stops early must end the feeding with an error, not the
    // test process with a signal.
    signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this, start = std::move(start), filler, total] {
        // Waits for a reader without blocking for good: a command may refuse
        // before it opens the pipe.
        int fd = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fd < 0 && !stop_ && std::chrono::steady_clock::now() < deadline) {
            // Opening a pipe for writing without blocking fails as long as nobody has it open for
            // reading, so the loop tries again and can see stop_ in between.
            fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        if (fd >= 0 && stop_) {
            close(fd);  // the reader is the one that ends the feeding
            fd = -1;
        }
        if (fd < 0) {
            return;
        }
        // Back to blocking, so that a full pipe makes write wait for the reader. Otherwise write
        // would fail, and the loop below would take that for the end.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::vector<unsigned char> block(65536, filler);
        std::size_t startDone = 0;
        while (written_ < total) {
            const unsigned char* data = block.data();
            std::size_t size = block.size();
            if (startDone < start.size()) {
                data = start.data() + startDone;
                size = start.size() - startDone;
            }
            size = static_cast<std::size_t>(std::min<unsigned long long>(size, total - written_));
            // write may take fewer bytes than offered. Both counters advance by what it took, and
            // the next pass goes on from there.
            const ssize_t count = write(fd, data, size);
            if (count <= 0) {
                break;
            }
            written_ += static_cast<unsigned long long>(count);
            if (startDone < start.size()) {
                startDone += static_cast<std::size_t>(count);
            }
        }
        close(fd);
    });
}

FifoFeeder::~FifoFeeder()
{
    finish();
    unlink(path_.c_str());
}

// stop_ ends only the wait for a reader. Once feeding has begun, join waits until total is reached
// or the reader closes its end. A second call finds no thread to join and returns the same count.
unsigned long long FifoFeeder::finish()
{
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
    }
    return written_;
}

TemporaryFolder::TemporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ravkacap-tool-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<unsigned char> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool hasShape(const std::string& text, const std::string& shape)
{
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A # in shape stands for one digit, and any other character for itself: ##:## fits 12:34
        // but not 1a:34. The conditional covers the whole test, so each branch is true on a
        // mismatch.
        if (shape[i] == '#' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace ravkacap::test
