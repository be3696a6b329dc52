// The simulated core's state: devices, open handles and the call log.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame_source.h"
#include "mvsim.h"

namespace mvsim {

inline constexpr int SERIAL_CAPACITY = 64;
inline constexpr std::size_t CALL_LOG_CAPACITY = MVSIM_CALL_LOG_CAPACITY;

struct SimDevice {
    int index = 0;
    uint32_t id = 0;  // written into its entries; never reused
    bool attached = true;
    uint16_t productCode = MVSIM_DEFAULT_PRODUCT_CODE;
    char serial[SERIAL_CAPACITY] = {};
    int serialLength = 0;
    int type = 2;
    int option0 = 1;
    int option4 = 1;
    std::map<int, int> lines;
    int rebootCount = 0;
    int firmwareVersion = 1;
    uint32_t generation = 0;  // bumped by a reboot: older handles go stale
    std::unique_ptr<FrameSource> source;
    // The synthetic fingers it shows unless replaying or showing the
    // pattern, kept so that a new finger pool can restart them.
    MvsimScenario scenario{};
    int fingerPool = 0;
    int framesPerSecond = 0;
    std::chrono::steady_clock::time_point nextFrameAt{};
    int frameIndex = 0;
    bool hasTruth = false;
    MvsimFrameTruth lastTruth{};
};

struct SimHandle {
    int number = 0;
    SimDevice* device = nullptr;
    uint32_t generation = 0;
};

struct EnvironmentConfig {
    int devices = 1;
    std::vector<uint16_t> productCodes;
    int type = 2;
    int ready = 1;
    int option0 = 1;
    MvsimScenario scenario{};
    int fingers = 0;
    std::string replayFolder;
    bool testPattern = false;
    // One line per malformed variable: its value and what is used instead.
    std::vector<std::string> warnings;
};

// Reads the MVSIM_ variables; unset or empty ones keep their defaults, and
// so do malformed ones, each with a line on stderr (also in warnings).
EnvironmentConfig readEnvironmentConfig();

class Simulator {
public:
    static Simulator& instance();

    std::mutex& mutex() { return mutex_; }

    // All below expect mutex() to be held.
    void resetFromEnvironment();
    void clearDevices();
    SimDevice& addDevice(uint16_t productCode, const char* serial, int type);
    SimDevice* deviceAt(int index);
    SimDevice* deviceForEntry(const DeviceEntry* entry);
    // The handle's device, or null for an unknown or stale handle.
    SimDevice* deviceForHandle(void* handle, int* number = nullptr);
    int attachedCount() const;
    const std::vector<std::unique_ptr<SimDevice>>& devices() const { return devices_; }

    void* openHandle(SimDevice& device);
    bool closeHandle(void* handle);
    int openHandleCount() const { return static_cast<int>(handles_.size()); }
    void rebootDevice(SimDevice& device);

    void record(MvsimFunction function, int device, int handle, std::initializer_list<int> args, int result) noexcept;
    const std::deque<MvsimCall>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    int failOpens = 0;
    int failImages = 0;
    int failImageStatus = -1;
    int logLevel = 0;

private:
    Simulator() = default;
    void ensureConfigured();

    std::mutex mutex_;
    std::vector<std::unique_ptr<SimDevice>> devices_;
    std::map<void*, std::unique_ptr<SimHandle>> handles_;
    std::deque<MvsimCall> calls_;
    uint32_t nextDeviceId_ = 1;
    int nextHandleNumber_ = 1;
    bool configured_ = false;

    friend class SimulatorLock;
};

// Holds the simulator's lock, configuring it from the environment on first use.
class SimulatorLock {
public:
    SimulatorLock();
    Simulator& sim() { return sim_; }

private:
    Simulator& sim_;
    std::lock_guard<std::mutex> guard_;
};

// Fills an entry that names the device.
void writeEntry(const SimDevice& device, DeviceEntry& entry);

// Gives a device synthetic fingers: the scenario, drawn from its finger pool.
void useScenario(SimDevice& device, const MvsimScenario& scenario);

}  // namespace mvsim
