// ravkacap fprint-bridge: hand each detected image to libfprint's
// virtual_image device through the Unix socket it listens on.
//
// libfprint makes the socket when a program opens the device and removes it
// on close, drops its current connection when a new one comes, and reads
// only while it waits for a finger: anything sent at another time waits in
// the socket and would be taken by the next operation. So the bridge keeps
// following the socket's file, and withdraws an image that is not read soon
// by connecting anew, which makes libfprint discard the old connection with
// what is queued in it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "command.h"
#include "result_text.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr OptionRule BRIDGE_OPTIONS[] = {
    DEVICE_OPTION, {"--socket", true}, {"--read-within", true}, {"--placement-frames", true}, JSON_OPTION,
};

constexpr double DEFAULT_READ_WITHIN_SECONDS = 1.0;
// On the simulator's default phases a placement's later images came at most
// 11 frames after its first, and the next placement's first at least 17.
constexpr long long DEFAULT_PLACEMENT_FRAMES = 14;
// Bounds both the option and the frame counter in run. The counter may stop here because even the
// widest window, 1000000, is over once the count reaches 1000000.
constexpr long long MAX_PLACEMENT_FRAMES = 1000000;
// Shortest time between the starts of two polls when the first brings no image, so a capture that
// returns at once does not spin the loop.
constexpr std::chrono::milliseconds MIN_POLL_PERIOD{5};
constexpr std::chrono::milliseconds CONNECT_PERIOD{100};
constexpr std::size_t HEADER_BYTES = 2 * sizeof(int32_t);

// Written by the signal handler and read by the loop in run; volatile sig_atomic_t is a type the
// language allows for that. 0 means keep running.
volatile sig_atomic_t stopSignal = 0;

// Only stores the number, since little else may be done inside a signal handler; reporting and
// withdrawing happen in run after the loop ends.
void onStopSignal(int signal)
{
    stopSignal = signal;
}

// Filled by readSettings. Bridge keeps a reference to it, so it has to outlive the Bridge.
struct BridgeSettings {
    std::string socketPath;
    std::chrono::duration<double> readWithin{DEFAULT_READ_WITHIN_SECONDS};
    long long placementFrames = DEFAULT_PLACEMENT_FRAMES;
    bool json = false;
};

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The socket file as it was when connected: a file of the same name made
// since is another listener.
struct FileIdentity {
    // An inode number is unique only within one device, so both are compared.
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// False when the path cannot be examined, as after the socket has been removed; out then keeps its
// old value.
bool identify(const std::string& path, FileIdentity& out)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    out = {status.st_dev, status.st_ino};
    return true;
}

// Carries images from the sensor to libfprint over one connection at a time. run alternates
// between followSocket, which keeps the connection current, followImage, which sees an image
// through until it is read or withdrawn, and a capture. The socket calls do not wait, so capturing
// goes on while libfprint is not reading. fd_ is -1 without a connection, and inFlight_ is true
// only while fd_ is open.
class Bridge {
public:
    Bridge(void* handle, const BridgeSettings& settings) : handle_(handle), settings_(settings)
    {
        // Two native int32, width and height, then the grey bytes.
        message_.assign(HEADER_BYTES + SENSOR_IMAGE_BYTES, 0);
        // The header is written once; each capture puts its pixels behind it in the same buffer,
        // so sending needs no copy.
        const int32_t header[2] = {SENSOR_IMAGE_WIDTH, SENSOR_IMAGE_HEIGHT};
        std::memcpy(message_.data(), header, HEADER_BYTES);
    }
    ~Bridge() { closeConnection(); }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    int run();

private:
    enum class Outcome { Sent, NoListener, SamePlacement };

    void followSocket(Clock::time_point now);
    void followImage(Clock::time_point now);
    void tryConnect(Clock::time_point now);
    int openConnection();
    void disconnect(const char* reason, const char* text);
    void withdraw(const char* reason);
    void closeConnection();
    void handOn(Clock::time_point now);
    bool writePending();
    bool unread() const;
    void reportImage(Outcome outcome);
    void reportWaiting();
    void event(const nlohmann::json& object, const std::string& text);

    void* handle_;
    const BridgeSettings& settings_;
    std::vector<unsigned char> message_;
    int fd_ = -1;
    FileIdentity identity_;
    Clock::time_point nextConnect_{};
    bool waitingShown_ = false;
    // The image last sent, until it has been read or withdrawn.
    bool inFlight_ = false;
    // Bytes of message_ the socket has accepted; when its buffer is full, the rest is left for a
    // later round.
    std::size_t written_ = 0;
    Clock::time_point sentAt_{};
    int inFlightNumber_ = 0;
    int images_ = 0;
    long long polls_ = 0;
    int sent_ = 0;
    int withdrawn_ = 0;
    long long framesSinceSent_ = -1;  // -1: none sent yet
};

// Callers give each event in both forms and one is printed. A socket path may hold bytes that are
// not UTF-8, for which dump would throw by default; the replace handler substitutes them, and
// non-ASCII characters are escaped.
void Bridge::event(const nlohmann::json& object, const std::string& text)
{
    if (settings_.json) {
        printJsonLine(object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    } else {
        printLine(text);
    }
}

void Bridge::reportWaiting()
{
    if (!waitingShown_) {
        event({{"event", "waiting"}, {"socket", settings_.socketPath}},
              "waiting for libfprint to listen at " + settings_.socketPath);
        waitingShown_ = true;
    }
}

// Returns a connected descriptor, or -1 with nothing left open. It does not touch fd_, so withdraw
// can hold the old and the new connection at once.
int Bridge::openConnection()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // readSettings has kept the path shorter than sun_path, and the zeroed structure supplies the
    // terminating null.
    std::memcpy(address.sun_path, settings_.socketPath.data(), settings_.socketPath.size());
    // Non-blocking, so that a listener whose queue is full makes connect fail at once instead of
    // stalling the capture loop.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Bridge::tryConnect(Clock::time_point now)
{
    if (now < nextConnect_) {
        return;
    }
    // Set before the attempt, so that failed ones are spaced too: a try at 0 ms that fails is
    // followed by the next at 100 ms or later.
    nextConnect_ = now + CONNECT_PERIOD;
    FileIdentity before;
    if (!identify(settings_.socketPath, before)) {
        reportWaiting();
        return;
    }
    fd_ = openConnection();
    if (fd_ < 0) {
        reportWaiting();
        return;
    }
    // Compared with the file as it is later; a replacement in between shows
    // as a change then.
    identity_ = before;
    waitingShown_ = false;
    event({{"event", "connected"}, {"socket", settings_.socketPath}}, "connected to " + settings_.socketPath);
}

// Also called by the destructor, so it has to do no harm without a connection. The image in flight
// is forgotten, because its progress means nothing without the connection it was sent on.
void Bridge::closeConnection()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    inFlight_ = false;
}

// For a connection that has ended or whose socket file is gone. Clearing nextConnect_ lets the
// next attempt come at once instead of after the rest of the 100 ms period.
void Bridge::disconnect(const char* reason, const char* text)
{
    closeConnection();
    event({{"event", "disconnected"}, {"reason", reason}}, std::string("disconnected: ") + text);
    nextConnect_ = Clock::time_point{};
}

// A new connection makes libfprint drop the old one with the image queued
// in it; only then is the old one closed, since libfprint would still read
// what a closed connection left behind.
void Bridge::withdraw(const char* reason)
{
    // Callers make sure that fd_ is open. If the fresh connection fails, fd_ becomes -1 and the
    // bridge is back to looking for a listener.
    const int fresh = openConnection();
    ::close(fd_);
    fd_ = fresh;
    inFlight_ = false;
    ++withdrawn_;
    const std::string number = std::to_string(inFlightNumber_);
    if (fresh < 0) {
        event({{"event", "withdrawn"}, {"image", inFlightNumber_}, {"reason", reason}, {"connected", false}},
              "image " + number + " withdrawn (" + reason + "): disconnected, the socket takes no connection");
        nextConnect_ = Clock::time_point{};
        return;
    }
    identify(settings_.socketPath, identity_);
    event({{"event", "withdrawn"}, {"image", inFlightNumber_}, {"reason", reason}, {"connected", true}},
          "image " + number + " withdrawn (" + reason + "): reconnected to " + settings_.socketPath);
}

// The bytes still queued in the connection, those libfprint has not read.
bool Bridge::unread() const
{
    int queued = 0;
    // An image only partly written counts as unread without asking the kernel, and so does a
    // failed query: the image is then withdrawn at the deadline rather than taken as delivered.
    return written_ < message_.size() || ::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued > 0;
}

// True means that the connection still works, not that everything is written: a full socket buffer
// also gives true, and written_ tells where the next call goes on.
bool Bridge::writePending()
{
    while (written_ < message_.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would by
        // default end the process.
        const ssize_t count =
            ::send(fd_, message_.data() + written_, message_.size() - written_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        written_ += static_cast<std::size_t>(count);
    }
    return true;
}

// Notices libfprint closing the connection, removing the socket or making
// a new one in its place.
void Bridge::followSocket(Clock::time_point now)
{
    if (fd_ < 0) {
        tryConnect(now);
        return;
    }
    pollfd watched{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) > 0) {
        // libfprint sends nothing: readable means the end of the connection.
        char ignored[64];
        // recv giving 0 is the end of the stream, for the case that poll shows it only as
        // readable.
        if ((watched.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0 || ::recv(fd_, ignored, sizeof ignored, 0) == 0) {
            disconnect("closed", "libfprint closed the connection");
            return;
        }
    }
    // An open connection outlives its socket file, so the file is checked separately: a new
    // program listening under the same path would otherwise go unnoticed.
    FileIdentity current;
    if (!identify(settings_.socketPath, current)) {
        disconnect("removed", "the socket was removed");
    } else if (!(current == identity_)) {
        disconnect("replaced", "the socket was replaced");
        // disconnect has cleared the wait, so the new socket is tried in this same round.
        tryConnect(now);
    }
}

// Moves the image in flight one step on: writes what the socket takes, then clears inFlight_ once
// all is read, or withdraws the image at the deadline. It does nothing without an image, so run
// can call it every round.
void Bridge::followImage(Clock::time_point now)
{
    if (fd_ < 0 || !inFlight_) {
        return;
    }
    if (!writePending()) {
        disconnect("closed", "libfprint closed the connection");
        return;
    }
    if (!unread()) {
        inFlight_ = false;
    } else if (now - sentAt_ >= settings_.readWithin) {
        withdraw(("not read within " + secondsText(settings_.readWithin.count()) + " s").c_str());
    }
}

void Bridge::reportImage(Outcome outcome)
{
    const std::string number = std::to_string(images_);
    switch (outcome) {
    case Outcome::Sent:
        event({{"event", "image"}, {"image", images_}, {"outcome", "sent"}}, "image " + number + " sent");
        break;
    case Outcome::NoListener:
        event({{"event", "image"}, {"image", images_}, {"outcome", "dropped"}, {"reason", "no listener"}},
              "image " + number + " dropped: nothing listens");
        break;
    case Outcome::SamePlacement:
        event({{"event", "image"}, {"image", images_}, {"outcome", "dropped"}, {"reason", "same placement"}},
              "image " + number + " dropped: a second image of the placement");
        break;
    }
}

// Decides what becomes of one image. The placement window is checked first and counts from the
// last image sent; dropped ones do not move it. With the default of 14, images 5 and 11 frames
// after a sent one are dropped, and one 17 frames after it can be sent.
void Bridge::handOn(Clock::time_point now)
{
    ++images_;
    if (framesSinceSent_ >= 0 && framesSinceSent_ < settings_.placementFrames) {
        reportImage(Outcome::SamePlacement);
        return;
    }
    if (fd_ < 0) {
        reportImage(Outcome::NoListener);
        return;
    }
    if (inFlight_) {
        // The newer placement replaces one libfprint has not taken yet.
        withdraw("a newer image came");
        if (fd_ < 0) {
            reportImage(Outcome::NoListener);
            return;
        }
    }
    // Back to 0 so that followImage starts with the header; the progress of the previous image is
    // still in it until here.
    written_ = 0;
    inFlight_ = true;
    inFlightNumber_ = images_;
    sentAt_ = now;
    framesSinceSent_ = 0;
    ++sent_;
    reportImage(Outcome::Sent);
    // The first write is made now rather than after the next capture, which may wait for a frame.
    followImage(now);
}

int Bridge::run()
{
    event({{"event", "started"}, {"socket", settings_.socketPath}},
          "bridging detected images to libfprint at " + settings_.socketPath + "; stop with Ctrl-C");
    while (stopSignal == 0) {
        const Clock::time_point pollStart = Clock::now();
        followSocket(pollStart);
        followImage(pollStart);
        const int result = sensorCapture(handle_, message_.data() + HEADER_BYTES, SENSOR_IMAGE_BYTES);
        // Counts captures with or without an image, before the result is looked at: the first
        // capture after a sent image makes it 1. Before any image is sent it stays at -1, so the
        // first image is never taken for a repeat.
        if (framesSinceSent_ >= 0 && framesSinceSent_ < MAX_PLACEMENT_FRAMES) {
            ++framesSinceSent_;
        }
        if (result < 0) {
            if (inFlight_ && fd_ >= 0) {
                withdraw("the bridge stops");
            }
            return reportSensorFailure(handle_, "capture failed", result);
        }
        if (result == SENSOR_IMAGE_BYTES) {
            if (++polls_ == 1) {
                // The detector needs an empty frame before its first image:
                // this sensor hands out every frame (type 1), which no
                // enrolment could use.
                return reportFailure("this sensor hands out every frame in detected mode: no images of "
                                     "placements to bridge");
            }
            handOn(Clock::now());
            continue;
        }
        ++polls_;
        if (result != 0) {
            return reportFailure("capture failed: unexpected image length " + std::to_string(result), EXIT_DEVICE);
        }
        // Measured from the start of the poll: one that took 3 ms sleeps about 2 ms more, and one
        // that took 5 ms or longer does not sleep.
        std::this_thread::sleep_until(pollStart + MIN_POLL_PERIOD);
    }
    // An unread image left behind would be taken by the next operation.
    if (inFlight_ && fd_ >= 0) {
        // A last look, as the image may have been read since the previous round. followImage may
        // also withdraw it at the deadline, so the test is repeated and the image is not withdrawn
        // twice.
        followImage(Clock::now());
        if (inFlight_ && fd_ >= 0) {
            withdraw("the bridge stops");
        }
    }
    event({{"event", "stopped"}, {"images", images_}, {"sent", sent_}, {"withdrawn", withdrawn_}},
          "stopped: " + std::to_string(images_) + " images, " + std::to_string(sent_) + " sent, " +
              std::to_string(withdrawn_) + " withdrawn");
    return EXIT_SUCCEEDED;
}

// Stops the loop on SIGINT and SIGTERM; without SA_RESTART a capture
// waiting for its frame returns.
class StopSignals {
public:
    StopSignals()
    {
        // Cleared before the handlers are installed, so that a signal arriving right after them is
        // not lost.
        stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
    }
    ~StopSignals()
    {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

// Turns the options into settings; on false, status holds the exit code of an error already
// reported. Optional settings left out keep the defaults of BridgeSettings.
bool readSettings(const Command& command, const ParsedOptions& options, BridgeSettings& settings, int& status)
{
    const std::string* path = options.value("--socket");
    if (path == nullptr || path->empty()) {
        status = reportUsageError(command, "--socket needs the path libfprint listens at (FP_VIRTUAL_IMAGE)");
        return false;
    }
    // sun_path needs one byte for the terminating null: on Linux it has 108, so 107 are allowed.
    // openConnection copies the path without a check of its own.
    if (path->size() >= sizeof(sockaddr_un{}.sun_path) || path->find('\0') != std::string::npos) {
        status = reportUsageError(command, "socket path '" + *path + "' is too long for a Unix socket (at most " +
                                               std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes)");
        return false;
    }
    settings.socketPath = *path;
    if (const std::string* text = options.value("--read-within")) {
        double seconds = 0;
        if (!parseSeconds(*text, seconds)) {
            status = reportUsageError(command, "bad time '" + *text + "': need seconds above 0, such as 1 or 0.5");
            return false;
        }
        settings.readWithin = std::chrono::duration<double>(seconds);
    }
    if (const std::string* text = options.value("--placement-frames")) {
        if (!parseInteger(*text, 0, MAX_PLACEMENT_FRAMES, settings.placementFrames)) {
            status = reportUsageError(command, "bad frame count '" + *text + "': need a whole number from 0 to " +
                                                   std::to_string(MAX_PLACEMENT_FRAMES));
            return false;
        }
    }
    settings.json = options.has("--json");
    return true;
}

int runFprintBridge(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, BRIDGE_OPTIONS, 0, options, status)) {
        return status;
    }
    BridgeSettings settings;
    if (!readSettings(command, options, settings, status)) {
        return status;
    }
    // Installed before the sensor is opened, so a signal during opening is remembered in
    // stopSignal and the loop in run ends before its first capture.
    const StopSignals signals;
    return runOnSensor(command, options, [&](const SensorSession& session) {
        Bridge bridge(session.handle(), settings);
        return bridge.run();
    });
}

}  // namespace

// The defaults 1 and 14, the limit 1000000 and the exit codes stand here as plain text; they have
// to follow the constants, the checks in readSettings and the returns in run.
const Command FPRINT_BRIDGE_COMMAND{
    "fprint-bridge", "hand detected images to libfprint's virtual image device",
    "usage: ravkacap fprint-bridge --socket PATH [--device N]\n"
    "                              [--read-within SECONDS] [--placement-frames N]\n"
    "                              [--json]\n"
    "\n"
    "Captures in detected mode, one image per finger placement, and hands\n"
    "each image to libfprint's development device virtual_image, which\n"
    "listens on the Unix socket named by FP_VIRTUAL_IMAGE while a program\n"
    "(fprintd, say) has the device open. libfprint then detects minutiae and\n"
    "matches as for any reader, so fprintd-enroll and fprintd-verify work with\n"
    "the sensor. Runs until SIGINT (Ctrl-C) or SIGTERM.\n"
    "\n"
    "The bridge waits for the socket and connects; when libfprint closes the\n"
    "connection, removes the socket or makes a new one in its place, the\n"
    "bridge connects again. Images that come while nothing listens are\n"
    "dropped. libfprint reads an image only while it waits for a finger, and\n"
    "one sent at another time would be taken by its next operation: an image\n"
    "not read within --read-within seconds is withdrawn by connecting anew,\n"
    "which makes libfprint discard the old connection and what it holds; so\n"
    "is an unread one when a newer image comes or the bridge stops. An image\n"
    "that comes within --placement-frames frames of the last one sent counts\n"
    "as the same placement (the detector can hand out a second image of a\n"
    "finger still landing) and is dropped, so that a placement never fills\n"
    "two enrolment stages.\n"
    "\n"
    "One line per image the detector hands out (\"image 3 sent\", \"image 4\n"
    "dropped: a second image of the placement\") and per connection change\n"
    "(\"connected to PATH\", \"disconnected: the socket was removed\", \"image 5\n"
    "withdrawn (not read within 1 s): reconnected to PATH\").\n"
    "\n"
    "Options:\n"
    "  --socket PATH           the socket libfprint listens at, as in its\n"
    "                          FP_VIRTUAL_IMAGE\n"
    "  -d, --device N          the sensor to use, an index from 'ravkacap list'\n"
    "                          (default 0)\n"
    "  --read-within SECONDS   withdraw an image libfprint has not read after\n"
    "                          this long (default 1; fractions allowed)\n"
    "  --placement-frames N    frames after an image sent within which another\n"
    "                          image is of the same placement, 0 to 1000000\n"
    "                          (default 14)\n"
    "  --json                  one JSON object per line instead: {\"event\":\n"
    "                          \"image\", \"image\": 3, \"outcome\": \"sent\"}; events\n"
    "                          started, waiting, connected, disconnected\n"
    "                          (with \"reason\"), image, withdrawn, stopped\n"
    "\n"
    "Exit status: 0 when stopped by SIGINT or SIGTERM; 3 when there is no\n"
    "such sensor; 4 when it is not ready; 5 when the sensor or the library\n"
    "fails; 1 for a sensor that hands out every frame in detected mode\n"
    "(type 1), whose frames are no placements; 2 for a bad option.\n",
    runFprintBridge};

}  // namespace ravkacap::tool
