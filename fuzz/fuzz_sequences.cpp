// Runs the input as a program of calls to the sensor… functions against the
// simulator, with faults switched on between calls: failed image reads and
// opens, devices removed and added, a device that is not ready, and memory
// running out in the library or in the core. A model of the devices and
// handles says what each call may answer; any other answer, a crash, a
// leaked core handle or a sanitiser report is a finding.
//
// Closed handles and stray pointers go only to the functions that check
// handles against the open contexts: the four parameter functions check for
// null only, and a closed handle there is the caller's fault.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <unistd.h>

#include "common/failing_new.h"
#include "handshake_settings.h"
#include "mvsensorcore.h"
#include "mvsim.h"
#include "ravkacap.h"

// Memory of the whole process, the core's included, can be made to run out
// for one call: the n-th operator new during it fails (common/failing_new.h).
// Off otherwise, so the fuzzer's own allocations never fail.

namespace {

// Bounds on one input: at most six live handles, four devices counting removed ones, and 96 steps,
// so a long input cannot run on without end.
constexpr int MAX_HANDLES = 6;
constexpr int MAX_DEVICES = 4;
constexpr int MAX_STEPS = 96;
constexpr uint16_t FIRST_PRODUCT_CODE = MVSIM_DEFAULT_PRODUCT_CODE;

// Prints the step and the answer, then aborts, which libFuzzer records as a crash together with
// the input that caused it. It does not return, so nothing runs on with a model that has gone
// wrong.
[[noreturn]] void finding(int step, const char* call, int result, const char* why)
{
    std::fprintf(stderr, "fuzz_sequences: step %d: %s answered %d: %s\n", step, call, result, why);
    std::abort();
}

// Turns the fuzzer's bytes into choices. Past the end it gives zeros, so a step begun on the last
// byte still completes, and the same input replays the same choices.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return position_ >= size_; }
    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    int32_t integer()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // Most significant byte first: 00 00 01 02 gives 258, and 01 alone gives 0x01000000,
            // the three absent bytes counting as 0.
            value = (value << 8) | byte();
        }
        return static_cast<int32_t>(value);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// What the program knows of a simulated device. Device n has product code
// FIRST_PRODUCT_CODE + n, so an entry names its device.
struct Device {
    // Cleared by removeDevice and not set again; the entry stays in devices_ so that the indexes
    // of later devices and of open handles hold.
    bool attached = true;
    bool ready = true;
    int type = 2;
};

// A handle sensorOpen returned and sensorClose has not released.
struct Handle {
    void* pointer = nullptr;
    int device = 0;
    // Must follow each mode set through either setter, since getParameter compares it with the
    // library's answer and capture chooses its check by it.
    int mode = SENSOR_CAPTURE_DETECTED;
    bool connected = true;  // a reboot drops it, a reopen makes it again
};

// The calls of one step go through this: it arms the fault chosen for the
// step and reports afterwards whether it fired.
struct Fault {
    int64_t libraryAllocation = 0;  // the n-th allocation through the library's helpers fails
    int64_t processAllocation = 0;  // the n-th operator new of any form fails
    int64_t allocations = 0;        // through the library's helpers during the call

    // Called last before the library call under test: the model's own vectors and enumerations
    // must come earlier, or they could take the fault. A process-wide fault wins over a library
    // one; with neither, 0 is passed and nothing is made to fail.
    void arm() const
    {
        if (processAllocation > 0) {
            ravkacap::test::failAllocationAt(processAllocation, ravkacap::test::Allocations::ANY);
        } else {
            ravkacap::test::failAllocationAt(libraryAllocation);
        }
    }
    // True when a failure was injected during the call.
    bool disarm()
    {
        // In a process-wide step the count is given as 0, so capture's check that nothing was
        // allocated has force only in the other steps.
        allocations = processAllocation > 0 ? 0 : ravkacap::test::allocationCount();
        const bool fired = ravkacap::test::allocationHasFailed();
        // Switched off at once, or the checks and vectors that follow could meet a failure meant
        // for the library.
        ravkacap::test::failAllocationAt(0);
        return fired;
    }
    bool any() const { return libraryAllocation > 0 || processAllocation > 0; }
};

// A placement of a synthetic finger, recorded once into a folder that every
// input replays: growing a finger's print for each input would take seconds
// under the sanitisers.
constexpr int RECORDED_FRAMES = 8;

void removeFingerFolder();

// Records on the first call only, through the static initialiser, and afterwards returns the same
// path. One placement of 2 + 2 + 2 + 2 frames makes the eight files frame-0.pgm to frame-7.pgm. A
// single failed read or write makes the whole recording count as failed.
const char* fingerFolder()
{
    static char folder[] = "/tmp/fuzz_sequences.XXXXXX";
    static const bool recorded = [] {
        if (mkdtemp(folder) == nullptr) {
            return false;
        }
        // Registered once the folder exists; it runs when the process exits, not after each input,
        // because all inputs replay the same frames.
        std::atexit(removeFingerFolder);
        mvsimReset();
        MvsimScenario scenario;
        mvsimDefaultScenario(&scenario);
        scenario.placements = 1;
        scenario.emptyFrames = 2;
        scenario.arrivingFrames = 2;
        scenario.heldFrames = 2;
        scenario.liftingFrames = 2;
        mvsimSetScenario(0, &scenario);
        DeviceEntry entry{};
        void* device = MVFPI_EnumDevice(MVSIM_VENDOR_ID, 0, &entry, 1, 0) == 1 ? MVFPI_Open(&entry, 1, 1) : nullptr;
        std::vector<unsigned char> raw(MVFPI_FRAME_BYTES);
        bool written = device != nullptr;
        for (int i = 0; i < RECORDED_FRAMES && written; ++i) {
            written = MVFPI_GetImage(device, raw.data(), MVFPI_FRAME_BYTES) == 0;
            char path[sizeof folder + 32];
            std::snprintf(path, sizeof path, "%s/frame-%d.pgm", folder, i);
            if (FILE* out = std::fopen(path, "wb")) {
                std::fprintf(out, "P5\n%d %d\n255\n", SENSOR_IMAGE_WIDTH, SENSOR_IMAGE_HEIGHT);
                written = written && std::fwrite(raw.data(), 1, SENSOR_IMAGE_BYTES, out) == SENSOR_IMAGE_BYTES;
                // fclose stands first so that the file is closed even after a short write; its
                // result matters because buffered data may fail only here.
                written = std::fclose(out) == 0 && written;
            } else {
                written = false;
            }
        }
        MVFPI_Close(device);
        mvsimReset();
        return written;
    }();
    return recorded ? folder : "";
}

void removeFingerFolder()
{
    const char* folder = fingerFolder();
    for (int i = 0; i < RECORDED_FRAMES; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "%s/frame-%d.pgm", folder, i);
        std::remove(path);
    }
    // rmdir removes only an empty folder, so the loop above must name the same files as the
    // recording did.
    rmdir(folder);
}

// Runs one input against the library and the simulator while keeping a model of both: devices,
// live and closed handles, and failures still to come. A typical step method reads its choices,
// arms the fault, makes one call, disarms, compares the answer with the model and then updates the
// model. The order matters: the check needs the state before the call, and the update must follow
// only what the call really changed, or later steps report false findings.
class Program {
public:
    explicit Program(Input& input) : input_(input) {}

    // The model starts with one device, as the simulator is taken to have after a reset; bit 0 of
    // the first byte chooses recorded fingers or the test pattern for it. After the steps every
    // live handle must close with SENSOR_OK, and the core must count no open handle.
    void run()
    {
        // Before the reset, since the first call records and uses the simulator itself.
        fingerFolder();
        mvsimReset();
        const uint8_t setup = input_.byte();
        configureFrames(0, setup & 1);
        fingers_ = (setup & 1) != 0;
        devices_.push_back(Device{});
        for (step_ = 0; step_ < MAX_STEPS && !input_.empty(); ++step_) {
            runStep();
            checkHandleCount();
        }
        for (const Handle& handle : handles_) {
            expect("sensorClose", sensorClose(handle.pointer) == SENSOR_OK, 0, "closing a live handle");
        }
        handles_.clear();
        if (mvsimOpenHandleCount() != 0) {
            finding(step_, "mvsimOpenHandleCount", mvsimOpenHandleCount(), "core handles left after closing all");
        }
    }

private:
    void expect(const char* call, bool holds, int result, const char* why) const
    {
        if (!holds) {
            finding(step_, call, result, why);
        }
    }

    // Runs after each step, so a handle leaked by a failed open is caught at the step that leaked
    // it. Handles whose connection was dropped by a reboot count as well, until they are closed.
    void checkHandleCount() const
    {
        // Every live context holds exactly one core connection.
        const int open = mvsimOpenHandleCount();
        if (open != static_cast<int>(handles_.size())) {
            finding(step_, "mvsimOpenHandleCount", open, "core handles differ from live contexts");
        }
    }

    void configureFrames(int device, bool fingers)
    {
        // The pattern also serves when the folder is refused. fingers_ may then still be true,
        // which only loosens the check in capture.
        if (!fingers || mvsimSetReplayFolder(device, fingerFolder()) != 0) {
            mvsimSetTestPattern(device);
        }
    }

    // Takes an index outside the list too: rebootEntry passes -1 for a null or made-up entry, and
    // that counts as no device.
    bool deviceUsable(int device) const
    {
        return device >= 0 && device < static_cast<int>(devices_.size()) && devices_[device].attached;
    }

    // Removing a device does not clear connected in its handles, so both are asked here.
    bool connectedNow(const Handle& handle) const { return handle.connected && deviceUsable(handle.device); }

    // Decides which results capture accepts. A mode that is neither of the two named values, which
    // setMode can store, counts as detecting, where both an image and 0 are allowed.
    bool capturesRaw(const Handle& handle) const
    {
        return handle.mode == SENSOR_CAPTURE_RAW ||
               (handle.mode == SENSOR_CAPTURE_DETECTED && devices_[handle.device].type == 1);
    }

    // Drops the connections of every handle on the device, as a reboot does.
    void dropConnections(int device)
    {
        for (Handle& handle : handles_) {
            if (handle.device == device) {
                handle.connected = false;
            }
        }
    }

    // A live handle, or none when there is none.
    Handle* pickLive()
    {
        if (handles_.empty()) {
            return nullptr;
        }
        // The pointer leads into handles_, so it holds only until the vector grows or shrinks;
        // close erases only after its last use of it.
        return &handles_[input_.byte() % handles_.size()];
    }

    // What goes to a function that checks handles: live, null, closed or stray.
    enum class Kind { Live, Null, Closed, Stray };
    // The pointer goes to the library, the handle to the model. handle is set only for Live, so it
    // may be read only after the other kinds have returned.
    struct Target {
        Kind kind;
        void* pointer;
        Handle* handle;
    };
    // Three of eight remainders ask for a bad target and five for a live one. Selector 17 gives 17
    // % 8 = 1, a closed handle, at index 17 / 8 = 2 modulo the number of closed ones. With no
    // closed handle it falls to a live one, and with no live one to null.
    Target pickTarget()
    {
        const uint8_t selector = input_.byte();
        switch (selector % 8) {
        case 0:
            return {Kind::Null, nullptr, nullptr};
        case 1:
            if (!closed_.empty()) {
                return {Kind::Closed, closed_[selector / 8 % closed_.size()], nullptr};
            }
            break;
        case 2:
            return {Kind::Stray, stray_, nullptr};
        default:
            break;
        }
        if (Handle* handle = pickLive()) {
            return {Kind::Live, handle->pointer, handle};
        }
        return {Kind::Null, nullptr, nullptr};
    }

    // A result for the kinds that are not live: null, then closed and stray.
    static bool refused(const Target& target, int result, int forNull, int forOther)
    {
        return target.kind == Kind::Null ? result == forNull : result == forOther;
    }

    // Gives fresh entries for the attached devices and checks their count on the way. It asks for
    // one entry more than the model can hold, so a surplus device would show. It is called with no
    // fault armed, hence the count must match exactly.
    std::vector<DeviceEntry> enumerateAll()
    {
        DeviceEntry entries[MAX_DEVICES + 1] = {};
        const int count = sensorEnumDevices(entries, MAX_DEVICES + 1);
        int attached = 0;
        for (const Device& device : devices_) {
            attached += device.attached ? 1 : 0;
        }
        expect("sensorEnumDevices", count == attached, count, "not every attached device");
        return std::vector<DeviceEntry>(entries, entries + std::clamp(count, 0, MAX_DEVICES + 1));
    }

    // The reverse of addDevice's numbering: FIRST_PRODUCT_CODE + 2 gives device 2.
    int deviceOf(const DeviceEntry& entry) const { return sensorEntryProductCode(&entry) - FIRST_PRODUCT_CODE; }

    // Called by open for each new handle: the allocator may return the address of a closed
    // context, and left in closed_ it would be used as a stale handle while it is live.
    void forget(void* pointer)
    {
        // A pointer handed out again names the new connection.
        closed_.erase(std::remove(closed_.begin(), closed_.end(), pointer), closed_.end());
    }

    // One byte picks the call: its top bit asks for a fault and the rest modulo 32 the operation,
    // with several values for some calls, capture having six of 32. The fault byte is read even
    // when the chosen operation, such as version or addDevice, takes no fault.
    void runStep()
    {
        Fault fault;
        const uint8_t operation = input_.byte();
        if (operation & 0x80) {
            // A fault for this step's call: the library's allocations or any.
            const uint8_t which = input_.byte();
            if (which & 1) {
                // which = 7 is odd, so any operator new may fail: 7 >> 1 & 7 is 3, and plus 1
                // makes it the fourth. The range is 1 to 8 in both branches.
                fault.processAllocation = (which >> 1 & 7) + 1;
            } else {
                fault.libraryAllocation = (which >> 1 & 7) + 1;
            }
        }
        switch ((operation & 0x7F) % 32) {
        case 0:
        case 1:
            enumerate(fault);
            break;
        case 2:
        case 3:
        case 4:
            open(fault);
            break;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            capture(fault);
            break;
        case 10:
        case 11:
            setMode(fault);
            break;
        case 12:
            getParameter(fault);
            break;
        case 13:
            setParameter(fault);
            break;
        case 14:
            getParameterEx(fault);
            break;
        case 15:
            setParameterEx(fault);
            break;
        case 16:
            reopen(fault);
            break;
        case 17:
            reboot(fault);
            break;
        case 18:
            rebootEntry(fault);
            break;
        case 19:
            upgrade(fault);
            break;
        case 20:
            status(fault);
            break;
        case 21:
            check();
            break;
        case 22:
            watchdog();
            break;
        case 23:
            logLevel(fault);
            break;
        case 24:
            close(fault);
            break;
        case 25:
            version();
            break;
        case 26:
            failImages();
            break;
        case 27:
            failOpens();
            break;
        case 28:
            removeDevice();
            break;
        case 29:
            addDevice();
            break;
        case 30:
            setReady();
            break;
        default:
            capture(fault);
            break;
        }
    }

    // Unlike enumerateAll, it tries limits from -2 to 5, null entries and faults. Null entries
    // with a limit of 0 or less must give 0, not an error, since the count is then bounded by 0 on
    // both sides.
    void enumerate(Fault& fault)
    {
        const uint8_t choice = input_.byte();
        const int max = choice % 8 - 2;
        std::vector<DeviceEntry> entries(8);
        DeviceEntry* buffer = choice & 0x80 ? nullptr : entries.data();
        fault.arm();
        const int count = sensorEnumDevices(buffer, max);
        const bool fired = fault.disarm();
        if (buffer == nullptr && max > 0) {
            expect("sensorEnumDevices", count == SENSOR_ERR_INVALID, count, "null entries with max above 0");
            return;
        }
        expect("sensorEnumDevices", count >= 0 && count <= std::max(max, 0), count, "count outside 0..max");
        // After a fault a shorter list is accepted, so the exact count is required only without
        // one. With three attached and max 2 the answer must be 2.
        if (!fired && max > 0) {
            int attached = 0;
            for (const Device& device : devices_) {
                attached += device.attached ? 1 : 0;
            }
            expect("sensorEnumDevices", count == std::min(max, attached), count, "wrong count of devices");
        }
    }

    // Tries a null entry, an entry kept from a removed device, or one freshly listed. The listing
    // happens before the fault is armed. Only a listed entry may yield a handle, so the limit of
    // MAX_HANDLES is tested there alone.
    void open(Fault& fault)
    {
        const uint8_t choice = input_.byte();
        if (choice % 16 == 0) {
            expect("sensorOpen", sensorOpen(nullptr) == nullptr, 0, "a null entry opened");
            return;
        }
        DeviceEntry entry{};
        if (choice % 16 == 1 && !removedEntries_.empty()) {
            entry = removedEntries_[choice / 16 % removedEntries_.size()];
        } else {
            const std::vector<DeviceEntry> entries = enumerateAll();
            if (entries.empty() || handles_.size() >= MAX_HANDLES) {
                return;
            }
            entry = entries[choice / 16 % entries.size()];
        }
        const int device = deviceOf(entry);
        fault.arm();
        void* handle = sensorOpen(&entry);
        const bool fired = fault.disarm();
        // A queued failure is used up only by a device that is attached: opening a removed one
        // must fail without taking from the count, here and in reopen.
        const bool failsOpen = pendingOpenFailures_ > 0 && deviceUsable(device);
        if (failsOpen) {
            --pendingOpenFailures_;
        }
        if (!deviceUsable(device) || failsOpen) {
            expect("sensorOpen", handle == nullptr, 0, "a removed device or a failed core open gave a handle");
            return;
        }
        // The one reason left for a null handle is an injected memory failure. The converse is not
        // required: a fault may fire and the open still succeed, and the handle is then kept like
        // any other.
        if (handle == nullptr) {
            expect("sensorOpen", fired, 0, "no handle though nothing failed");
            return;
        }
        forget(handle);
        handles_.push_back(Handle{handle, device, SENSOR_CAPTURE_DETECTED, true});
    }

    // The checks follow the order in which sensorCapture is expected to refuse: null or empty
    // arguments, a stale handle, a short buffer, a dropped connection, a sensor not ready, a
    // queued read failure. Only then does the result depend on the mode. Swapping two of them
    // could turn a right answer into a finding, for instance when a closed handle comes with a
    // length of 1.
    void capture(Fault& fault)
    {
        const Target target = pickTarget();
        const uint8_t choice = input_.byte();
        static const int lengths[] = {SENSOR_IMAGE_BYTES, SENSOR_IMAGE_BYTES + 16, SENSOR_IMAGE_BYTES - 1, 1, 0, -1};
        const int length = lengths[choice % 6];
        // Filled with 0xA5 so that an untouched byte differs from one set to zero; the 16 spare
        // bytes allow one length above the image size.
        std::vector<unsigned char> buffer(SENSOR_IMAGE_BYTES + 16, 0xA5);
        unsigned char* image = choice & 0x80 ? nullptr : buffer.data();
        fault.arm();
        const int result = sensorCapture(target.pointer, image, length);
        const bool fired = fault.disarm();
        expect("sensorCapture", fault.allocations == 0, result, "the capture path allocated");
        if (target.kind == Kind::Null || image == nullptr || length <= 0) {
            expect("sensorCapture", result == SENSOR_ERR_INVALID, result, "null handle, null image or no length");
            expect("sensorCapture", image == nullptr || buffer[0] == 0xA5, result, "untouched buffer was written");
            return;
        }
        // Every byte not holding an image is zero.
        const size_t start = result == SENSOR_IMAGE_BYTES ? SENSOR_IMAGE_BYTES : 0;
        // Holds for refusals too: after an image with length SENSOR_IMAGE_BYTES + 16 the last 16
        // bytes are checked, after another result the whole stated length is.
        for (size_t i = start; i < static_cast<size_t>(length); ++i) {
            expect("sensorCapture", buffer[i] == 0, result, "a byte outside the image is not zero");
        }
        // The first byte past the length must keep its 0xA5; the longest length fills the buffer
        // and leaves no such byte to look at.
        expect("sensorCapture",
               length == static_cast<int>(buffer.size()) || buffer[static_cast<size_t>(length)] == 0xA5, result,
               "written past the length");
        if (target.kind != Kind::Live) {
            expect("sensorCapture", result == SENSOR_ERR_NOT_CONTEXT, result, "a stale handle was accepted");
            return;
        }
        if (length < SENSOR_IMAGE_BYTES) {
            expect("sensorCapture", result == SENSOR_ERR_INVALID, result, "a short buffer was accepted");
            return;
        }
        const Handle& handle = *target.handle;
        if (!connectedNow(handle)) {
            expect("sensorCapture", result == SENSOR_ERR_DEVICE, result, "a dropped connection gave a frame");
            return;
        }
        // A sensor that is not ready delivers no frame, before any pending
        // read failure is used up.
        if (!devices_[handle.device].ready) {
            expect("sensorCapture", result == SENSOR_ERR_DEVICE, result, "a sensor that is not ready gave a frame");
            return;
        }
        if (pendingImageFailures_ > 0) {
            // Counted down only past the refusals above, because the model must stay in step with
            // the simulator's queue; one count too many and later captures are judged wrongly.
            --pendingImageFailures_;
            expect("sensorCapture", result == SENSOR_ERR_DEVICE, result, "a failed read was not reported");
            return;
        }
        // A fault that fired may cost the frame, so a device error is allowed beside the usual
        // results, whatever the mode.
        if (fired) {
            expect("sensorCapture", result == SENSOR_IMAGE_BYTES || result == 0 || result == SENSOR_ERR_DEVICE, result,
                   "not a capture result");
            return;
        }
        if (capturesRaw(handle)) {
            expect("sensorCapture", result == SENSOR_IMAGE_BYTES, result, "raw mode gave no image");
        } else {
            expect("sensorCapture", result == SENSOR_IMAGE_BYTES || result == 0, result, "not a detected result");
            // fingers_ describes device 0 alone; the choice made for devices added later is not
            // kept, so for them an image is accepted too.
            expect("sensorCapture", fingers_ || handle.device != 0 || result == 0, result,
                   "the detector saw a finger in the test pattern");
        }
    }

    // The library is expected to accept any integer as the mode and to keep it, even under a
    // fault. A choice of 7 has remainder 3 and takes four more bytes; 5 gives 5 % 3 = 2.
    void setMode(Fault& fault)
    {
        Handle* handle = pickLive();
        if (handle == nullptr) {
            return;
        }
        const uint8_t choice = input_.byte();
        const int mode = choice % 4 == 3 ? input_.integer() : choice % 3;
        fault.arm();
        const int result = sensorSetParameter(handle->pointer, SENSOR_PARAM_CAPTURE_MODE, mode);
        fault.disarm();
        expect("sensorSetParameter", result == SENSOR_OK, result, "the capture mode was not set");
        handle->mode = mode;
    }

    int pickCode()
    {
        static const int known[] = {1,    2,    3,    4,    5,    7,    8,    100,  101,   106,
                                    107,  108,  200,  201,  202,  203,  1001, 1002, 1014,  1015,
                                    1016, 1017, 1103, 1104, 2000, 2001, 2005, 2006, 31000, 31001};
        const uint8_t selector = input_.byte();
        // Selectors below 240 are spread evenly over the 30 listed codes, eight each: 65 gives
        // known[5], which is 7. The top 16 values read a free integer instead.
        if (selector < 240) {
            return known[selector % (sizeof known / sizeof known[0])];
        }
        return input_.integer();
    }

    // The value sensorGetParameter must give for a live handle; fired: memory
    // ran out during the call.
    bool expectedValue(const Handle& handle, int code, int value, bool fired) const
    {
        switch (code) {
        case SENSOR_PARAM_WIDTH:
            return value == SENSOR_IMAGE_WIDTH;
        case SENSOR_PARAM_HEIGHT:
            return value == SENSOR_IMAGE_HEIGHT;
        case SENSOR_PARAM_RESOLUTION:
            return value == 500;
        case SENSOR_PARAM_CAPTURE_MODE:
            return value == handle.mode;
        case SENSOR_PARAM_IMAGE_BYTES:
            return value == SENSOR_IMAGE_BYTES;
        case SENSOR_PARAM_STATUS_SNAPSHOT:
            return value >= 0 && value <= 0xFFFF;
        case SENSOR_PARAM_CORE_OPTION0:
            // The device's option 0 is 1; a device that answers nothing gives 0.
            return value == (connectedNow(handle) ? 1 : 0) || (fired && value == 0);
        default:
            // Codes without a value answer with the error itself, so getParameterEx finds this
            // number stored as an int in its buffer while its result is SENSOR_OK.
            return value == SENSOR_ERR_UNSUPPORTED;
        }
    }

    void getParameter(Fault& fault)
    {
        Handle* handle = input_.byte() % 8 == 0 ? nullptr : pickLive();
        const int code = pickCode();
        fault.arm();
        const int value = sensorGetParameter(handle != nullptr ? handle->pointer : nullptr, code);
        const bool fired = fault.disarm();
        if (handle == nullptr) {
            expect("sensorGetParameter", value == SENSOR_ERR_INVALID, value, "null handle");
            return;
        }
        expect("sensorGetParameter", expectedValue(*handle, code, value, fired), value, "wrong value");
    }

    // Shared by both setters: the resolution is refused as fixed, the capture mode can be set, and
    // the rest is unsupported.
    static int setResult(int code)
    {
        if (code == SENSOR_PARAM_RESOLUTION) {
            return SENSOR_ERR_REJECTED;
        }
        return code == SENSOR_PARAM_CAPTURE_MODE ? SENSOR_OK : SENSOR_ERR_UNSUPPORTED;
    }

    void setParameter(Fault& fault)
    {
        Handle* handle = input_.byte() % 8 == 0 ? nullptr : pickLive();
        const int code = pickCode();
        const int value = input_.integer();
        fault.arm();
        const int result = sensorSetParameter(handle != nullptr ? handle->pointer : nullptr, code, value);
        fault.disarm();
        if (handle == nullptr) {
            expect("sensorSetParameter", result == SENSOR_ERR_INVALID, result, "null handle");
            return;
        }
        expect("sensorSetParameter", result == setResult(code), result, "wrong result");
        if (code == SENSOR_PARAM_CAPTURE_MODE) {
            handle->mode = value;
        }
    }

    // Both ends belong to a range, so a single code is written as {31001, 31001}.
    static bool inRanges(int code, std::initializer_list<std::pair<int, int>> ranges)
    {
        for (const auto& [first, last] : ranges) {
            if (code >= first && code <= last) {
                return true;
            }
        }
        return false;
    }

    // Null arguments come first and must give SENSOR_ERR_NULL whatever the code. Then the code
    // decides: outside the integer ranges and the two text codes it is rejected; inside, a value
    // is either stored whole with its size, or refused with size left as it was.
    void getParameterEx(Fault& fault)
    {
        const uint8_t choice = input_.byte();
        Handle* handle = choice % 8 == 0 ? nullptr : pickLive();
        const int code = pickCode();
        // Spans -4 to 75, so at least 21 of the 96 bytes lie past the capacity and show a stray
        // write.
        const int capacity = input_.byte() % 80 - 4;
        unsigned char buffer[96];
        std::memset(buffer, 0xA5, sizeof buffer);
        int size = capacity;
        void* out = choice & 0x40 ? nullptr : buffer;
        int* sizePointer = choice & 0x20 ? nullptr : &size;
        fault.arm();
        const int result = sensorGetParameterEx(handle != nullptr ? handle->pointer : nullptr, code, out, sizePointer);
        const bool fired = fault.disarm();
        if (handle == nullptr || out == nullptr || sizePointer == nullptr) {
            expect("sensorGetParameterEx", result == SENSOR_ERR_NULL, result, "null handle, out or size");
            return;
        }
        const bool integer = inRanges(code, {{1, 7}, {101, 107}, {200, 202}, {1002, 1016}, {31001, 31001}});
        const bool text = code == SENSOR_PARAM_SERIAL_NUMBER || code == SENSOR_PARAM_AUX_TEXT;
        const size_t written = capacity > 0 ? static_cast<size_t>(capacity) : 0;
        for (size_t i = written; i < sizeof buffer; ++i) {
            expect("sensorGetParameterEx", buffer[i] == 0xA5, result, "written past the capacity");
        }
        if (!integer && !text) {
            expect("sensorGetParameterEx", result == SENSOR_ERR_REJECTED, result, "a code outside the set");
        } else if (result != SENSOR_OK) {
            expect("sensorGetParameterEx", result == SENSOR_ERR_UNSUPPORTED && size == capacity, result,
                   "a failure other than the capacity, or size changed");
            // An int is refused only for lack of room: capacity 3 may fail, capacity 4 may not.
            expect("sensorGetParameterEx", !integer || capacity < 4, result, "room for an int was refused");
        } else if (integer) {
            int value = 0;
            std::memcpy(&value, buffer, sizeof value);
            expect("sensorGetParameterEx", size == 4 && capacity >= 4, result, "an int stores 4");
            expect("sensorGetParameterEx", expectedValue(*handle, code, value, fired), value, "wrong value");
        } else {
            // size comes back without the terminating NUL: a text of 10 characters needs a
            // capacity of at least 11, gives size 10 and has buffer[10] equal to 0.
            expect("sensorGetParameterEx",
                   size >= 0 && size < capacity && buffer[size] == 0 &&
                       strnlen(reinterpret_cast<char*>(buffer), 64) == static_cast<size_t>(size),
                   result, "text without its NUL or of the wrong length");
            expect("sensorGetParameterEx", code != SENSOR_PARAM_AUX_TEXT || size == 0, result,
                   "the auxiliary text is not empty");
        }
    }

    // Four tests decide the answer in turn: null arguments, a code outside the ranges, fewer than
    // 4 bytes, and then setResult. So an unknown code with size 2 is rejected for its code, not
    // for its size. The ranges differ from those for reading: 202 is among those but not among
    // these.
    void setParameterEx(Fault& fault)
    {
        const uint8_t choice = input_.byte();
        Handle* handle = choice % 8 == 0 ? nullptr : pickLive();
        const int code = pickCode();
        const int size = input_.byte() % 12 - 2;
        const int value = choice & 0x10 ? input_.integer() : choice % 3;
        const int* in = choice & 0x40 ? nullptr : &value;
        fault.arm();
        const int result = sensorSetParameterEx(handle != nullptr ? handle->pointer : nullptr, code, in, size);
        fault.disarm();
        if (handle == nullptr || in == nullptr) {
            expect("sensorSetParameterEx", result == SENSOR_ERR_NULL, result, "null handle or in");
            return;
        }
        int expected = SENSOR_ERR_REJECTED;
        if (inRanges(code, {{1, 7}, {101, 107}, {200, 201}, {1002, 1014}, {2001, 2005}})) {
            expected = size < 4 ? SENSOR_ERR_UNSUPPORTED : setResult(code);
        }
        expect("sensorSetParameterEx", result == expected, result, "wrong result");
        // setResult gives SENSOR_OK for the capture mode alone, so the value that was set is a
        // mode.
        if (result == SENSOR_OK) {
            handle->mode = value;
        }
    }

    // Brings back a handle dropped by a reboot, and may also be called on a connected one. The
    // same handle stays live, so handles_ keeps its size; only the connected flag is set, and only
    // after SENSOR_OK.
    void reopen(Fault& fault)
    {
        const Target target = pickTarget();
        fault.arm();
        const int result = sensorReOpen(target.pointer);
        const bool fired = fault.disarm();
        if (target.kind != Kind::Live) {
            expect("sensorReOpen", refused(target, result, SENSOR_ERR_INVALID, SENSOR_ERR_NOT_CONTEXT), result,
                   "a null or stale handle");
            return;
        }
        Handle& handle = *target.handle;
        const bool usable = deviceUsable(handle.device);
        const bool failsOpen = pendingOpenFailures_ > 0 && usable;
        if (failsOpen) {
            --pendingOpenFailures_;
        }
        if (!usable || failsOpen) {
            expect("sensorReOpen", result == SENSOR_ERR_DEVICE, result, "the device cannot be opened");
            return;
        }
        expect("sensorReOpen", result == SENSOR_OK || (fired && result == SENSOR_ERR_DEVICE), result,
               "not reopened though nothing failed");
        if (result == SENSOR_OK) {
            handle.connected = true;
        }
    }

    // For a live handle the core's own answers are expected, hence the MVSIM codes in place of
    // SENSOR ones. A success drops the connections of all handles on the device, this one
    // included, so a second reboot through it must answer MVSIM_ERR_NO_DEVICE until sensorReOpen
    // succeeds.
    void reboot(Fault& fault)
    {
        const Target target = pickTarget();
        fault.arm();
        const int result = sensorReboot(target.pointer);
        const bool fired = fault.disarm();
        if (target.kind != Kind::Live) {
            expect("sensorReboot", refused(target, result, SENSOR_ERR_NULL, SENSOR_ERR_NOT_CONTEXT), result,
                   "a null or stale handle");
            return;
        }
        Handle& handle = *target.handle;
        // Out of memory is taken to mean that nothing was rebooted, so the model must not change.
        // If the fault fired but the call answered otherwise, the usual checks apply.
        if (fired && result == MVSIM_ERR_OUT_OF_MEMORY) {
            return;
        }
        if (!connectedNow(handle)) {
            expect("sensorReboot", result == MVSIM_ERR_NO_DEVICE, result, "the core's answer for no device");
            return;
        }
        expect("sensorReboot", result == 0, result, "the core's answer for a reboot");
        dropConnections(handle.device);
    }

    // Needs no handle, so it asks for deviceUsable and not for a connection: a device can be
    // rebooted again while its handles are still dropped. device stays -1 for a null or made-up
    // entry, which the check below treats as no device.
    void rebootEntry(Fault& fault)
    {
        const uint8_t choice = input_.byte();
        DeviceEntry entry{};
        const DeviceEntry* pointer = &entry;
        int device = -1;
        if (choice % 4 == 0) {
            pointer = nullptr;
        } else if (choice % 4 == 1 && !removedEntries_.empty()) {
            entry = removedEntries_[choice / 4 % removedEntries_.size()];
            device = deviceOf(entry);
        } else if (choice % 4 == 2) {
            entry.opaque[0] = choice;  // not an entry the core wrote
        } else {
            const std::vector<DeviceEntry> entries = enumerateAll();
            if (entries.empty()) {
                return;
            }
            entry = entries[choice / 4 % entries.size()];
            device = deviceOf(entry);
        }
        fault.arm();
        const int result = sensorRebootEx(pointer);
        const bool fired = fault.disarm();
        if (fired && result == MVSIM_ERR_OUT_OF_MEMORY) {
            return;
        }
        if (!deviceUsable(device)) {
            expect("sensorRebootEx", result == MVSIM_ERR_NO_DEVICE, result, "the core's answer for no device");
            return;
        }
        expect("sensorRebootEx", result == 0, result, "the core's answer for a reboot");
        dropConnections(device);
    }

    // choice sets several things at once: its remainder by 9 the payload length, 0 to 8 bytes, and
    // bits 4 and 5 the kind of image: whole, wrong checksum, cut short, or no data. For 0x23 the
    // payload has 35 % 9 = 8 bytes and the two bits give 2, a cut image.
    void upgrade(Fault& fault)
    {
        const Target target = pickTarget();
        const uint8_t choice = input_.byte();
        unsigned char image[64] = {};
        const unsigned char payload[] = {1, 2, 3, 4, 5, 6, 7, 8};
        int length = mvsimMakeFirmware(payload, choice % 9, static_cast<uint32_t>(choice), image, sizeof image);
        bool valid = true;
        const unsigned char* data = image;
        switch (choice >> 4 & 3) {
        case 1:
            image[MVSIM_FIRMWARE_HEADER_BYTES - 1] ^= 0x01;  // wrong checksum
            valid = false;
            break;
        case 2:
            // Takes off one to eight bytes; for a positive length the remainder keeps the result
            // at 0 or more.
            length -= 1 + (choice & 7) % std::max(length, 1);  // cut short
            valid = false;
            break;
        case 3:
            // Bit 6 separates null data with a length of 0 to 39 from real data with length 0;
            // both must be refused as bad firmware.
            data = choice & 0x40 ? nullptr : image;
            length = data == nullptr ? choice % 40 : 0;
            valid = false;
            break;
        default:
            break;
        }
        fault.arm();
        const int result = sensorUpgrade(target.pointer, data, length);
        const bool fired = fault.disarm();
        if (target.kind != Kind::Live) {
            expect("sensorUpgrade", refused(target, result, SENSOR_ERR_NULL, SENSOR_ERR_NOT_CONTEXT), result,
                   "a null or stale handle");
            return;
        }
        if (fired && result == MVSIM_ERR_OUT_OF_MEMORY) {
            return;
        }
        // Asked before the image is judged: a bad image sent over a dropped connection answers
        // MVSIM_ERR_NO_DEVICE.
        if (!connectedNow(*target.handle)) {
            expect("sensorUpgrade", result == MVSIM_ERR_NO_DEVICE, result, "the core's answer for no device");
            return;
        }
        expect("sensorUpgrade", result == (valid ? 0 : MVSIM_ERR_BAD_FIRMWARE), result,
               "the core's answer for the image");
    }

    // Ready takes a connection, an attached device and its ready flag together. A fault during the
    // call may hide the true state, so either status is then accepted, but no other code.
    void status(Fault& fault)
    {
        const Target target = pickTarget();
        fault.arm();
        const int result = sensorStatus(target.pointer);
        const bool fired = fault.disarm();
        if (target.kind != Kind::Live) {
            expect("sensorStatus", refused(target, result, SENSOR_ERR_NULL, SENSOR_ERR_NOT_CONTEXT), result,
                   "a null or stale handle");
            return;
        }
        const Handle& handle = *target.handle;
        if (fired) {
            expect("sensorStatus", result == SENSOR_OK || result == SENSOR_ERR_NOT_READY, result, "not a status");
            return;
        }
        const bool ready = connectedNow(handle) && devices_[handle.device].ready;
        expect("sensorStatus", result == (ready ? SENSOR_OK : SENSOR_ERR_NOT_READY), result, "wrong status");
    }

    // A null handle gives SENSOR_ERR_NOT_READY here and a stale one SENSOR_ERR_NULL, unlike in
    // status or close. A live handle must answer whatever the state of its device, since the
    // expected result is computed from the challenge alone.
    void check()
    {
        const Target target = pickTarget();
        const int challenge = input_.integer();
        const int result = sensorCheck(target.pointer, challenge);
        if (target.kind != Kind::Live) {
            expect("sensorCheck", refused(target, result, SENSOR_ERR_NOT_READY, SENSOR_ERR_NULL), result,
                   "a null or stale handle");
            return;
        }
        // Unsigned, so that the product wraps modulo 2^32 instead of overflowing; the complement
        // is taken before the exclusive or. A challenge of 0 gives the mask with all its bits
        // inverted.
        const uint32_t answer = ~(static_cast<uint32_t>(challenge) * ravkacap::settings::HANDSHAKE_MULTIPLIER) ^
                                ravkacap::settings::HANDSHAKE_MASK;
        expect("sensorCheck", result == static_cast<int>(answer), result, "not the build's answer");
    }

    // Both answers are the same for live, null, closed and stray pointers, so the kind is not
    // looked at.
    void watchdog()
    {
        const Target target = pickTarget();
        const int enable = input_.integer();
        const int enabled = sensorWDTEnable(target.pointer, enable);
        expect("sensorWDTEnable", enabled == SENSOR_ERR_UNSUPPORTED, enabled, "the watchdog is not supported");
        const int reset = sensorWDTReset(target.pointer);
        expect("sensorWDTReset", reset == SENSOR_OK, reset, "nothing to reset");
    }

    void logLevel(Fault& fault)
    {
        const int level = input_.integer();
        fault.arm();
        sensorSetLogLevel(level);
        const bool fired = fault.disarm();
        if (!fired) {
            expect("sensorSetLogLevel", mvsimLogLevel() == level, mvsimLogLevel(), "the level did not reach the core");
        }
    }

    // Only null is an error; a closed or stray pointer answers SENSOR_OK as well but must change
    // nothing. checkHandleCount after the step then shows whether a live context was released by
    // mistake.
    void close(Fault& fault)
    {
        const Target target = pickTarget();
        const unsigned char strayBefore = stray_[8];
        fault.arm();
        const int result = sensorClose(target.pointer);
        fault.disarm();
        if (target.kind == Kind::Null) {
            expect("sensorClose", result == SENSOR_ERR_INVALID, result, "null handle");
            return;
        }
        expect("sensorClose", result == SENSOR_OK, result, "closing answers 0");
        expect("sensorClose", stray_[8] == strayBefore, result, "a stray pointer was written");
        if (target.kind == Kind::Live) {
            void* pointer = target.pointer;
            // The index is computed before the erase, which shifts later handles down, so
            // target.handle must not be used after this line.
            handles_.erase(handles_.begin() + (target.handle - handles_.data()));
            closed_.push_back(pointer);
        }
    }

    // The text has seven characters and its NUL takes index 7, so index 8 must still hold the
    // fill. A size below 20 is refused although the text would fit in 8, and the buffer is then
    // left alone.
    void version()
    {
        const uint8_t choice = input_.byte();
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        const int size = choice % 32;
        const int result = sensorGetVersion(choice & 0x80 ? nullptr : buffer, size);
        if ((choice & 0x80) != 0 || size < 20) {
            expect("sensorGetVersion", result == SENSOR_ERR_INVALID && buffer[0] == 'x', result,
                   "a null or small buffer");
            return;
        }
        expect("sensorGetVersion", result == SENSOR_OK && std::strcmp(buffer, "2.0.0.1") == 0 && buffer[8] == 'x',
               result, "the version text");
    }

    // The model takes a new count as replacing what was left of the old one, with 0 clearing it.
    // The status varies, but capture expects SENSOR_ERR_DEVICE for each. A choice of 14 gives 2
    // failures with statuses[3], which is 7.
    void failImages()
    {
        const uint8_t choice = input_.byte();
        const int count = choice % 4;
        static const int statuses[] = {-1, -3, -5, 7};
        mvsimFailImages(count, statuses[choice / 4 % 4]);
        pendingImageFailures_ = count;
    }

    void failOpens()
    {
        const int count = input_.byte() % 3;
        mvsimFailOpens(count);
        pendingOpenFailures_ = count;
    }

    // The entry is saved before the removal, while it is still listed; open and rebootEntry use it
    // to address a device that is gone. Handles on the device stay live and must still close.
    void removeDevice()
    {
        const int device = input_.byte() % static_cast<int>(devices_.size());
        if (!devices_[device].attached) {
            return;
        }
        for (const DeviceEntry& entry : enumerateAll()) {
            if (deviceOf(entry) == device) {
                removedEntries_.push_back(entry);
            }
        }
        expect("mvsimRemoveDevice", mvsimRemoveDevice(device) == 0, -1, "removing an attached device");
        devices_[device].attached = false;
    }

    // Removed devices still count towards MAX_DEVICES, as indexes are not reused. Bit 0 of choice
    // makes type 1 and bit 1 asks for the recorded fingers: 3 gives both.
    void addDevice()
    {
        const uint8_t choice = input_.byte();
        if (devices_.size() >= MAX_DEVICES) {
            return;
        }
        Device device;
        device.type = choice & 1 ? 1 : 2;
        const int index = static_cast<int>(devices_.size());
        const int added = mvsimAddDevice(static_cast<uint16_t>(FIRST_PRODUCT_CODE + index), nullptr, device.type);
        expect("mvsimAddDevice", added == index, added, "devices count from 0 in order");
        configureFrames(index, (choice & 2) != 0);
        devices_.push_back(device);
    }

    void setReady()
    {
        const uint8_t choice = input_.byte();
        const int device = choice % static_cast<int>(devices_.size());
        const bool ready = (choice & 0x80) == 0;
        // The model follows only an option the simulator accepted; a refusal leaves ready as it
        // was.
        if (mvsimSetOption(device, 4, ready ? 1 : 0) == 0) {
            devices_[device].ready = ready;
        }
    }

    Input& input_;
    int step_ = 0;
    bool fingers_ = false;
    std::vector<Device> devices_;
    std::vector<Handle> handles_;
    std::vector<void*> closed_;
    std::vector<DeviceEntry> removedEntries_;
    // Failures the simulator still has queued. They must be used up by the same calls as there,
    // which is why capture, open and reopen count them down only once other refusals are ruled
    // out.
    int pendingImageFailures_ = 0;
    int pendingOpenFailures_ = 0;
    // Looks like a context to a function that would read it: the marker word
    // first. A checked function must refuse it unread.
    alignas(16) unsigned char stray_[512] = {0x67, 0x45, 0x23, 0x01};
};

}  // namespace

// Builds a new Program for each input, so the model starts empty and run resets the simulator to
// match. The recorded finger frames are kept between inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once per process and before the first simulator call, because variables set in the
    // shell could give the simulator other devices or frames than the model assumes.
    static const bool plainSimulator = [] {
        // The model knows only the simulator's own defaults.
        for (const char* name :
             {"MVSIM_DEVICES", "MVSIM_PRODUCT_CODES", "MVSIM_TYPE", "MVSIM_READY", "MVSIM_OPTION0", "MVSIM_SEED",
              "MVSIM_PLACEMENTS", "MVSIM_PHASES", "MVSIM_CLASSES", "MVSIM_FPS", "MVSIM_REPLAY", "MVSIM_PATTERN"}) {
            unsetenv(name);
        }
        return true;
    }();
    (void)plainSimulator;
    Input input(data, size);
    Program program(input);
    program.run();
    return 0;
}
