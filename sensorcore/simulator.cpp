/*
 * Holds the simulated devices, the handles opened on them and a bounded log of calls, all in one
 * process-wide object behind one mutex. Constructing a SimulatorLock takes that mutex and, the
 * first time, builds the devices from the environment. Callers then find a device by index, by the
 * id packed into an entry, or by handle; the last two refuse a detached device, and a handle also
 * goes stale when its device reboots. Each device owns a frame source, and synthetic ones put off
 * their costly setup until the first frame is asked for.
 */
#include "simulator.h"

#include "printable_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace mvsim {

namespace {

// Bytes of a DeviceEntry's opaque part that identify a simulated device.
constexpr uint8_t ENTRY_MAGIC[4] = {'M', 'V', 'S', 'M'};

// Each byte is widened before its shift: a plain uint8_t promotes to int, where a top byte of 0x80
// or more shifted by 24 would not fit.
uint32_t readLe32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

Simulator& Simulator::instance()
{
    static Simulator simulator;
    return simulator;
}

// sim_ is declared before guard_, so it is bound first and its mutex can be locked here. The
// configuration check then runs with the lock held, so two threads making first use together
// configure only once.
SimulatorLock::SimulatorLock() : sim_(Simulator::instance()), guard_(sim_.mutex_)
{
    sim_.ensureConfigured();
}

void Simulator::ensureConfigured()
{
    if (!configured_) {
        resetFromEnvironment();
    }
}

// Drops all devices, handles and logged calls, then builds the devices anew. The id and handle
// counters keep running, so an entry written before the reset matches none of the new devices.
void Simulator::resetFromEnvironment()
{
    configured_ = true;
    handles_.clear();
    clearDevices();
    calls_.clear();
    failOpens = 0;
    failImages = 0;
    failImageStatus = -1;
    logLevel = 0;

    const EnvironmentConfig config = readEnvironmentConfig();
    std::string replayFolder = config.replayFolder;
    // When there are fewer product codes than devices, the last code repeats: codes A and B with
    // four devices give A, B, B, B.
    for (int i = 0; i < config.devices; ++i) {
        const uint16_t code =
            config.productCodes.empty()
                ? static_cast<uint16_t>(MVSIM_DEFAULT_PRODUCT_CODE)
                : config
                      .productCodes[std::min<std::size_t>(static_cast<std::size_t>(i), config.productCodes.size() - 1)];
        SimDevice& device = addDevice(code, nullptr, config.type);
        device.option4 = config.ready;
        device.option0 = config.option0;
        // addDevice gave the device the default fingers; the environment's
        // source replaces them.
        std::unique_ptr<FrameSource> source;
        if (config.testPattern) {
            source = makeTestPatternSource();
        } else if (!replayFolder.empty()) {
            source = makeReplaySource(replayFolder);
            if (!source) {
                // Said once, and not read again for the other devices.
                std::fprintf(stderr,
                             "mvsim: MVSIM_REPLAY=%s: no 256 x 360 PGM or PNG frames there; using synthetic fingers\n",
                             ravkacap::printableText(replayFolder).c_str());
                // With the local copy empty, later devices go straight to the synthetic branch
                // below.
                replayFolder.clear();
            }
        }
        if (source) {
            device.source = std::move(source);
        } else {
            MvsimScenario scenario = config.scenario;
            scenario.seed += static_cast<uint64_t>(i);
            // The pool must be set before useScenario, which hands its current value to the new
            // source.
            device.fingerPool = config.fingers;
            useScenario(device, scenario);
        }
        // Set for both branches, since a replay or test pattern source skips useScenario and would
        // otherwise keep the default scenario's rate.
        device.framesPerSecond = config.scenario.framesPerSecond;
    }
}

void Simulator::clearDevices()
{
    for (auto& device : devices_) {
        device->attached = false;
    }
    // Handles point into devices; drop them first.
    handles_.clear();
    devices_.clear();
}

SimDevice& Simulator::addDevice(uint16_t productCode, const char* serial, int type)
{
    auto device = std::make_unique<SimDevice>();
    device->index = static_cast<int>(devices_.size());
    device->id = nextDeviceId_++;
    device->productCode = productCode;
    device->type = type;
    if (serial != nullptr) {
        // At most 63 bytes are copied into the zero-filled array, so a cut serial still ends in a
        // null byte.
        device->serialLength = static_cast<int>(std::min<std::size_t>(std::strlen(serial), SERIAL_CAPACITY - 1));
        std::memcpy(device->serial, serial, static_cast<std::size_t>(device->serialLength));
    } else {
        device->serialLength = std::snprintf(device->serial, SERIAL_CAPACITY, "MVS%04X-%06u", productCode, device->id);
    }
    MvsimScenario scenario;
    mvsimDefaultScenario(&scenario);
    // Seeded by index rather than id, so the first device added after a clear gets the same seed
    // as before, although its id is new.
    scenario.seed += device->index;
    useScenario(*device, scenario);
    devices_.push_back(std::move(device));
    // The vector holds pointers, so this reference stays valid as more devices are added, until
    // clearDevices.
    return *devices_.back();
}

SimDevice* Simulator::deviceAt(int index)
{
    if (index < 0 || index >= static_cast<int>(devices_.size())) {
        return nullptr;
    }
    return devices_[static_cast<std::size_t>(index)].get();
}

SimDevice* Simulator::deviceForEntry(const DeviceEntry* entry)
{
    if (entry == nullptr || std::memcmp(entry->opaque, ENTRY_MAGIC, sizeof ENTRY_MAGIC) != 0) {
        return nullptr;
    }
    const uint32_t id = readLe32(entry->opaque + 4);
    for (auto& device : devices_) {
        if (device->id == id && device->attached) {
            return device.get();
        }
    }
    return nullptr;
}

SimDevice* Simulator::deviceForHandle(void* handle, int* number)
{
    const auto found = handles_.find(handle);
    if (found == handles_.end()) {
        return nullptr;
    }
    // Filled in before the staleness check, so a caller gets the number of a stale handle even
    // though the result is null. For an unknown handle it is left untouched.
    if (number != nullptr) {
        *number = found->second->number;
    }
    SimDevice* device = found->second->device;
    if (!device->attached || found->second->generation != device->generation) {
        return nullptr;
    }
    return device;
}

int Simulator::attachedCount() const
{
    return static_cast<int>(std::count_if(devices_.begin(), devices_.end(), [](const auto& device) {
        return device->attached;
    }));
}

void* Simulator::openHandle(SimDevice& device)
{
    auto handle = std::make_unique<SimHandle>();
    handle->number = nextHandleNumber_++;
    handle->device = &device;
    handle->generation = device.generation;
    // The address serves as both map key and the caller's handle; it is taken before the move
    // empties the pointer.
    void* key = handle.get();
    handles_.emplace(key, std::move(handle));
    return key;
}

// Staleness is not checked, so a handle from before a reboot can still be closed. An unknown or
// already closed one gives false.
bool Simulator::closeHandle(void* handle)
{
    return handles_.erase(handle) == 1;
}

void Simulator::rebootDevice(SimDevice& device)
{
    ++device.rebootCount;
    // A handle opened at generation 0 no longer matches once this reads 1, but it stays in the map
    // and in the open count until closed.
    ++device.generation;
    device.lines.clear();
}

void Simulator::record(MvsimFunction function, int device, int handle, std::initializer_list<int> args,
                       int result) noexcept
{
    MvsimCall call{};
    call.function = function;
    call.device = device;
    call.handle = handle;
    int i = 0;
    for (int arg : args) {
        // Arguments past the fourth are dropped; unused slots stay zero.
        if (i < 4) {
            call.args[i++] = arg;
        }
    }
    call.result = result;
    if (calls_.size() == CALL_LOG_CAPACITY) {
        calls_.pop_front();
    }
    // A call that worked is not turned into a failure for want of a log entry.
    try {
        calls_.push_back(call);
    } catch (const std::bad_alloc&) {
    }
}

namespace {

// Builds the synthetic source on the first frame: a master print costs
// time, and most devices set up by a reset never deliver one.
class LazySyntheticSource final : public FrameSource {
public:
    LazySyntheticSource(const MvsimScenario& scenario, int fingers) : scenario_(scenario), fingers_(fingers) {}

    void next(uint8_t* raw, MvsimFrameTruth& truth) override
    {
        if (!inner_) {
            inner_ = makeSyntheticSource(scenario_, fingers_);
        }
        inner_->next(raw, truth);
    }

private:
    MvsimScenario scenario_;
    int fingers_;
    std::unique_ptr<FrameSource> inner_;
};

}  // namespace

// Restarts the device's frame count and marks its last truth as absent, since that described a
// frame of the previous source.
void useScenario(SimDevice& device, const MvsimScenario& scenario)
{
    device.source = std::make_unique<LazySyntheticSource>(scenario, device.fingerPool);
    device.scenario = scenario;
    device.framesPerSecond = scenario.framesPerSecond;
    device.frameIndex = 0;
    device.hasTruth = false;
}

// Must mirror deviceForEntry: the magic, then the id with its lowest byte first. Id 258 is stored
// as 2, 1, 0, 0 and reads back as 2 + 1 * 256.
void writeEntry(const SimDevice& device, DeviceEntry& entry)
{
    std::memset(&entry, 0, sizeof entry);
    auto* bytes = reinterpret_cast<uint8_t*>(&entry);
    bytes[2] = static_cast<uint8_t>(device.productCode & 0xFF);
    bytes[3] = static_cast<uint8_t>(device.productCode >> 8);
    std::memcpy(entry.opaque, ENTRY_MAGIC, sizeof ENTRY_MAGIC);
    for (int i = 0; i < 4; ++i) {
        entry.opaque[4 + i] = static_cast<uint8_t>(device.id >> (8 * i));
    }
}

}  // namespace mvsim
