// ravkacap fprint-bridge against a stand-in for libfprint's virtual_image
// socket: it makes the socket file, drops its connection when a new one
// comes, and reads images only while told to, as libfprint does while it
// waits for a finger.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ravkacap.h"
#include "tool_runner.h"

// Runs the bridge command as a child process against a Unix socket listener inside the test, and
// checks what is sent, dropped, withdrawn and reported. The listener's background thread cuts
// images from the byte stream and counts them, while the child writes JSON lines to a file that
// the test polls. The two records meet in the assertions, which often wait first for the listener
// to catch up with the bridge's own totals. Simulator behaviour is set by MVSIM_ variables in the
// child's environment. Whether listener or bridge starts first matters, and totals are read from
// the last event after stop().
extern char** environ;

namespace ravkacap::test {
namespace {

using namespace std::chrono_literals;

// The serving thread alone touches the client connection and its pending bytes. The test thread
// steers it and reads its counts through atomics, so no lock is needed.
class FakeListener {
public:
    // Any file at the path is unlinked first, because bind fails on a name that exists, even when
    // no process listens there any more.
    FakeListener(const std::string& path, bool reading) : path_(path), reading_(reading)
    {
        ::unlink(path.c_str());
        server_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (server_ < 0 || ::bind(server_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(server_, 4) != 0) {
            throw std::runtime_error("cannot listen at " + path);
        }
        struct stat status {};
        ::stat(path.c_str(), &status);
        // The inode tells this listener's socket file from a later one at the same path; the
        // destructor compares it before it unlinks.
        inode_ = status.st_ino;
        // The thread starts last, once server_ listens and inode_ is set. A bridge may connect as
        // soon as the constructor returns: the backlog holds the connection until serve() accepts
        // it.
        thread_ = std::thread([this] { serve(); });
    }
    // As libfprint closing the device: the connection ends and the socket
    // goes, unless another listener has made its own in its place.
    ~FakeListener()
    {
        // The thread sees the flag after at most one poll timeout of about 10 ms. It must be
        // joined before server_ is closed, since serve() still polls that descriptor.
        stop_ = true;
        thread_.join();
        struct stat status {};
        if (::stat(path_.c_str(), &status) == 0 && status.st_ino == inode_) {
            ::unlink(path_.c_str());
        }
        ::close(server_);
    }
    FakeListener(const FakeListener&) = delete;
    FakeListener& operator=(const FakeListener&) = delete;

    // Takes effect at the next round of serve(). While it is false, connections are still accepted
    // but their bytes stay in the socket.
    void setReading(bool reading) { reading_ = reading; }
    int images() const { return images_; }
    int badImages() const { return badImages_; }
    int connections() const { return connections_; }

private:
    void serve()
    {
        int client = -1;
        std::vector<unsigned char> pending;
        while (!stop_) {
            // Both revents start at 0, so the client entry reads as idle in rounds where poll is
            // given the server alone. The 10 ms timeout lets the loop notice changes to stop_ and
            // reading_ without a wake-up.
            pollfd watched[2] = {{server_, POLLIN, 0}, {client, POLLIN, 0}};
            ::poll(watched, reading_ && client >= 0 ? 2 : 1, 10);
            if ((watched[0].revents & POLLIN) != 0) {
                const int fresh = ::accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fresh >= 0) {
                    // Whatever the old connection still holds is lost.
                    if (client >= 0) {
                        ::close(client);
                    }
                    client = fresh;
                    // Bytes of a half-received image belong to the old connection. Kept, they
                    // would shift the start of the first header on the new one.
                    pending.clear();
                    ++connections_;
                }
            }
            if (reading_ && client >= 0 && (watched[1].revents & (POLLIN | POLLHUP)) != 0) {
                unsigned char buffer[65536];
                // The client may have been replaced a few lines above, so watched[1] can describe
                // the old connection. MSG_DONTWAIT keeps recv from blocking on a new one that has
                // sent nothing yet; the resulting -1 is ignored.
                const ssize_t count = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
                // Zero bytes mean that the peer closed. Setting client to -1 keeps it out of the
                // next poll and from being closed twice.
                if (count == 0) {
                    ::close(client);
                    client = -1;
                    continue;
                }
                if (count > 0) {
                    pending.insert(pending.end(), buffer, buffer + count);
                    takeImages(pending);
                }
            }
        }
        if (client >= 0) {
            ::close(client);
        }
    }

    // Cuts whole images off the front of pending and leaves a partial one for the next call. An
    // image is two native 32-bit integers, width and height, then one byte per pixel: 256 by 360
    // would take 8 + 92160 = 92168 bytes, more than one 65536-byte read.
    void takeImages(std::vector<unsigned char>& pending)
    {
        constexpr std::size_t header = 2 * sizeof(int32_t);
        while (pending.size() >= header) {
            int32_t size[2];
            std::memcpy(size, pending.data(), header);
            const std::size_t total = header + static_cast<std::size_t>(size[0]) * static_cast<std::size_t>(size[1]);
            // The size is checked before the pixels have arrived, so a wrong header counts as bad
            // at once instead of leaving the loop waiting for its total. With a wrong size the
            // next header cannot be found, so everything pending is dropped.
            if (size[0] != SENSOR_IMAGE_WIDTH || size[1] != SENSOR_IMAGE_HEIGHT) {
                ++badImages_;
                pending.clear();
                return;
            }
            if (pending.size() < total) {
                return;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
            ++images_;
        }
    }

    std::string path_;
    // Atomic, as are the flag and counters below, because the test thread and the serving thread
    // both use them.
    std::atomic<bool> reading_;
    std::atomic<bool> stop_{false};
    std::atomic<int> images_{0};
    std::atomic<int> badImages_{0};
    std::atomic<int> connections_{0};
    int server_ = -1;
    ino_t inode_ = 0;
    std::thread thread_;
};

// The bridge running as a child, its --json lines read back as they come.
class RunningBridge {
public:
    // Starts the child and returns without waiting for it to be ready; callers learn of its
    // progress through waitFor().
    RunningBridge(const std::string& socketPath, const std::vector<std::string>& options,
                  const std::vector<std::string>& environment)
        : outPath_(folder_.file("stdout"))
    {
        std::vector<std::string> argv{RAVKACAP_TOOL_PATH, "fprint-bridge", "--json", "--socket", socketPath};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<std::string> envp;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // MVSIM_ variables of the surrounding shell are left out, so the simulator sees just
            // the settings that the test passes in.
            if (std::strncmp(*entry, "MVSIM_", 6) != 0) {
                envp.emplace_back(*entry);
            }
        }
        envp.insert(envp.end(), environment.begin(), environment.end());
        // The pointers are taken only after both string vectors are complete: a later insertion
        // could move the strings and leave them dangling. Both arrays end in a null pointer, as
        // posix_spawn requires.
        std::vector<char*> argvPointers;
        std::vector<char*> envpPointers;
        for (std::string& text : argv) {
            argvPointers.push_back(text.data());
        }
        for (std::string& text : envp) {
            envpPointers.push_back(text.data());
        }
        argvPointers.push_back(nullptr);
        envpPointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Output goes to a file, not a pipe, so the child does not stall when the test is slow to
        // read, and events() can start from the first line each time.
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, folder_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const int spawned =
            posix_spawn(&child_, argvPointers[0], &actions, nullptr, argvPointers.data(), envpPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            throw std::runtime_error("cannot start the tool");
        }
    }
    ~RunningBridge()
    {
        // After stop() child_ is 0 and the child is already reaped. The guard also matters because
        // kill with pid 0 would signal the test's own process group.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    RunningBridge(const RunningBridge&) = delete;
    RunningBridge& operator=(const RunningBridge&) = delete;

    // Parses the whole file anew on each call, so events come in the order written and earlier
    // ones are included again.
    std::vector<nlohmann::json> events() const
    {
        std::ifstream in(outPath_);
        std::vector<nlohmann::json> result;
        std::string line;
        while (std::getline(in, line)) {
            result.push_back(nlohmann::json::parse(line));
        }
        return result;
    }

    // The events that pass test, once at least count of them have come.
    std::vector<nlohmann::json> waitFor(const std::function<bool(const nlohmann::json&)>& test, std::size_t count = 1,
                                        std::chrono::milliseconds limit = 20s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::vector<nlohmann::json> found;
            for (const nlohmann::json& event : events()) {
                if (test(event)) {
                    found.push_back(event);
                }
            }
            // On a timeout the list is returned short rather than raising a failure, so callers
            // check its size. Matches count from the start of the run: waiting for 2 connections
            // includes the first. A count of 0 returns at once with whatever matches so far, which
            // makes this a plain filter after stop().
            if (found.size() >= count || std::chrono::steady_clock::now() > deadline) {
                return found;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    // Call it once per bridge, since it reaps the child. Death by a signal gives 128 plus its
    // number, so an unhandled SIGINT (2) returns 130, and a test that expects 0 also checks that
    // the signal was handled.
    int stop(int signal = SIGINT)
    {
        ::kill(child_, signal);
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // Declared before outPath_, whose initialiser asks it for a path.
    TemporaryFolder folder_;
    std::string outPath_;
    pid_t child_ = 0;
};

std::function<bool(const nlohmann::json&)> isEvent(const std::string& name)
{
    return [name](const nlohmann::json& event) { return event.at("event") == name; };
}

std::function<bool(const nlohmann::json&)> isImage(const std::string& outcome, const std::string& reason = "")
{
    // Captures by value, as the returned function outlives the arguments. The reason is looked up
    // only when one was asked for, because at() throws on a missing key.
    return [=](const nlohmann::json& event) {
        return event.at("event") == "image" && event.at("outcome") == outcome &&
               (reason.empty() || event.at("reason") == reason);
    };
}

// Gives up silently at the limit; the assertion after the call reports the failure.
void waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
}

TEST(ToolFprintBridge, HandsEachPlacementToTheListenerAndStopsCleanly)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        TemporaryFolder folder;
        const std::string path = folder.file("socket");
        FakeListener listener(path, true);
        RunningBridge bridge(path, {}, {"MVSIM_PLACEMENTS=4"});
        bridge.waitFor(isImage("sent"), 3);
        std::this_thread::sleep_for(500ms);  // past the last placement
        EXPECT_EQ(bridge.stop(signal), 0);
        const std::vector<nlohmann::json> events = bridge.events();
        // The checks below index into the list, so too short a list must end the test here.
        ASSERT_GE(events.size(), 3U);
        EXPECT_EQ(events.front().at("event"), "started");
        // The listener was up before the bridge started, so the connection comes right after the
        // start with no waiting event between.
        EXPECT_EQ(events[1].at("event"), "connected");
        EXPECT_EQ(events.back().at("event"), "stopped");
        const int sent = events.back().at("sent");
        // Only three images were awaited, so the fourth placement may or may not be among those
        // sent when the signal arrives.
        EXPECT_GE(sent, 3);
        EXPECT_LE(sent, 4);
        EXPECT_EQ(events.back().at("withdrawn"), 0);
        // The bridge has ended, but the listener's thread may still be reading what it sent.
        waitUntil([&] { return listener.images() >= sent; }, 2s);
        EXPECT_EQ(listener.images(), sent);
        EXPECT_EQ(listener.badImages(), 0);
        EXPECT_EQ(listener.connections(), 1);
    }
}

TEST(ToolFprintBridge, SendsOnePerPlacementWhenTheDetectorGivesTwo)
{
    // On seed 6 the detector hands out more images than the 3 placements.
    const std::vector<std::string> environment{"MVSIM_SEED=6", "MVSIM_PLACEMENTS=3"};
    TemporaryFolder captures;
    const ToolRun capture =
        runTool({"capture", "--count", "4", "--timeout", "2", "--quiet", "--out", captures.path()}, environment);
    // Four images from three placements mean that at least one placement gave two, which the rest
    // of the test relies on.
    ASSERT_EQ(capture.exitStatus, 0) << "the fixture needs a placement with two images: " << capture.err;

    TemporaryFolder folder;
    const std::string path = folder.file("socket");
    FakeListener listener(path, true);
    RunningBridge bridge(path, {}, environment);
    bridge.waitFor(isImage("sent"), 3);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(bridge.stop(), 0);
    const std::vector<nlohmann::json> events = bridge.events();
    EXPECT_EQ(bridge.waitFor(isImage("sent"), 0).size(), 3U);
    EXPECT_GE(bridge.waitFor(isImage("dropped", "same placement"), 0).size(), 1U);
    waitUntil([&] { return listener.images() >= 3; }, 2s);
    EXPECT_EQ(listener.images(), 3);
}

TEST(ToolFprintBridge, DropsImagesWhileNothingListens)
{
    TemporaryFolder folder;
    const std::string path = folder.file("socket");
    // Started before any listener exists, so the first images have nowhere to go.
    RunningBridge bridge(path, {}, {});
    EXPECT_EQ(bridge.waitFor(isEvent("waiting")).size(), 1U);
    EXPECT_EQ(bridge.waitFor(isImage("dropped", "no listener"), 2).size(), 2U);
    FakeListener listener(path, true);
    EXPECT_EQ(bridge.waitFor(isEvent("connected")).size(), 1U);
    bridge.waitFor(isImage("sent"), 2);
    EXPECT_EQ(bridge.stop(), 0);
    const std::vector<nlohmann::json> events = bridge.events();
    const int sent = events.back().at("sent");
    // Every image sent came after the connection: none was kept for later.
    bool connected = false;
    for (const nlohmann::json& event : events) {
        connected = connected || event.at("event") == "connected";
        if (isImage("sent")(event)) {
            EXPECT_TRUE(connected);
        }
    }
    waitUntil([&] { return listener.images() >= sent; }, 2s);
    EXPECT_EQ(listener.images(), sent);
}

TEST(ToolFprintBridge, ConnectsAgainWhenTheSocketGoesOrIsReplaced)
{
    struct Case {
        const char* name;
        bool closeFirst;  // the old listener goes before the new one comes
        // Any one of these reasons passes, as the outcome depends on when the bridge looks.
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        // A new listener unlinks the old file before it binds its own, as
        // libfprint does: a bridge that looks in between sees it removed.
        {"replaced while the old listener stays", false, {"replaced", "removed"}},
        {"closed, then opened again", true, {"closed", "removed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::string path = folder.file("socket");
        auto first = std::make_unique<FakeListener>(path, true);
        RunningBridge bridge(path, {}, {});
        bridge.waitFor(isImage("sent"), 1);
        if (c.closeFirst) {
            first.reset();
            bridge.waitFor(isEvent("disconnected"));
            // Leaves a stretch in which no socket file exists at the path.
            std::this_thread::sleep_for(300ms);
        }
        FakeListener second(path, true);
        // In the closed case this finds the event already logged above. Exactly one is expected,
        // so the bridge must not have lost a second connection by now.
        const std::vector<nlohmann::json> gone = bridge.waitFor(isEvent("disconnected"));
        ASSERT_EQ(gone.size(), 1U);
        EXPECT_NE(std::find(c.reasons.begin(), c.reasons.end(), gone[0].at("reason")), c.reasons.end())
            << gone[0].dump();
        EXPECT_EQ(bridge.waitFor(isEvent("connected"), 2).size(), 2U);
        waitUntil([&] { return second.images() >= 2; });
        EXPECT_GE(second.images(), 2);
        EXPECT_EQ(second.connections(), 1);
        EXPECT_EQ(bridge.stop(), 0);
    }
}

TEST(ToolFprintBridge, WithdrawsAnImageThatIsNotReadInTime)
{
    TemporaryFolder folder;
    const std::string path = folder.file("socket");
    FakeListener listener(path, false);
    RunningBridge bridge(path, {"--read-within", "0.2"}, {"MVSIM_FPS=20"});
    // The listener accepts but does not read, so each image sent outlasts its 0.2 limit.
    const std::vector<nlohmann::json> withdrawn = bridge.waitFor(isEvent("withdrawn"), 2);
    ASSERT_EQ(withdrawn.size(), 2U);
    EXPECT_EQ(withdrawn[0].at("connected"), true);
    EXPECT_EQ(bridge.stop(), 0);
    // The listener now waits for a finger: no image left in the socket may
    // be taken for one.
    listener.setReading(true);
    // Gives the listener several rounds to read anything left over before the count is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(listener.images(), 0);
    // The first connection, plus a new one after each of the two withdrawals awaited.
    EXPECT_GE(listener.connections(), 3);
    const nlohmann::json stopped = bridge.events().back();
    // Holds for an image still unread when the signal came, too: it has to be counted as
    // withdrawn.
    EXPECT_EQ(stopped.at("withdrawn"), stopped.at("sent"));
}

TEST(ToolFprintBridge, AnImageLeftInTheSocketIsTakenLaterWithoutWithdrawal)
{
    // The fixture shows the fault withdrawal prevents: an image sent while
    // the listener does not read is taken once it reads.
    TemporaryFolder folder;
    const std::string path = folder.file("socket");
    FakeListener listener(path, false);
    // The limit is far longer than the test runs, so no withdrawal interferes, and the single
    // placement makes the expected count exactly 1.
    RunningBridge bridge(path, {"--read-within", "1000"}, {"MVSIM_PLACEMENTS=1"});
    ASSERT_EQ(bridge.waitFor(isImage("sent")).size(), 1U);
    std::this_thread::sleep_for(300ms);
    listener.setReading(true);
    waitUntil([&] { return listener.images() >= 1; }, 2s);
    EXPECT_EQ(listener.images(), 1);
    EXPECT_EQ(bridge.stop(), 0);
}

TEST(ToolFprintBridge, ExitStatuses)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
        const char* message;
    };
    // Status 2 is for bad arguments, 3 for no sensor and 1 for a run that fails. The 200-character
    // path cannot fit a Unix socket address, which holds 108 bytes on Linux.
    const Case cases[] = {
        {{"fprint-bridge"}, {}, 2, "--socket needs"},
        {{"fprint-bridge", "--socket", std::string(200, 'x')}, {}, 2, "too long"},
        {{"fprint-bridge", "--socket", "s", "--read-within", "0"}, {}, 2, "bad time"},
        {{"fprint-bridge", "--socket", "s"}, {"MVSIM_DEVICES=0"}, 3, "no sensor"},
        {{"fprint-bridge", "--socket", "s"}, {"MVSIM_TYPE=1"}, 1, "every frame"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args, c.environment);
        EXPECT_EQ(run.exitStatus, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace ravkacap::test
