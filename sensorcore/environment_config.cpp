#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "simulator.h"

namespace mvsim {

namespace {

bool parseInt(const char* text, long minimum, long maximum, long& out)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || value < minimum || value > maximum) {
        return false;
    }
    out = value;
    return true;
}

void readInt(const char* name, long minimum, long maximum, int& target)
{
    long value = 0;
    if (parseInt(std::getenv(name), minimum, maximum, value)) {
        target = static_cast<int>(value);
    }
}

// Splits "a,b,c" into its fields.
template <typename Visit>
void forEachField(const char* text, Visit visit)
{
    std::string field;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            visit(field);
            field.clear();
            if (*p == '\0') {
                break;
            }
        } else {
            field += *p;
        }
    }
}

}  // namespace

EnvironmentConfig readEnvironmentConfig()
{
    EnvironmentConfig config;
    mvsimDefaultScenario(&config.scenario);

    readInt("MVSIM_DEVICES", 0, 128, config.devices);
    readInt("MVSIM_TYPE", -2147483647L - 1, 2147483647L, config.type);
    readInt("MVSIM_READY", 0, 2147483647L, config.ready);
    readInt("MVSIM_OPTION0", -2147483647L - 1, 2147483647L, config.option0);
    readInt("MVSIM_PLACEMENTS", 0, 1000000, config.scenario.placements);
    readInt("MVSIM_FPS", 0, 1000, config.scenario.framesPerSecond);

    if (const char* codes = std::getenv("MVSIM_PRODUCT_CODES")) {
        forEachField(codes, [&](const std::string& field) {
            long value = 0;
            if (parseInt(field.c_str(), 0, 0xFFFF, value)) {
                config.productCodes.push_back(static_cast<uint16_t>(value));
            }
        });
    }
    if (const char* seed = std::getenv("MVSIM_SEED")) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(seed, &end, 0);
        if (errno == 0 && *seed != '\0' && *end == '\0') {
            config.scenario.seed = value;
        }
    }
    if (const char* phases = std::getenv("MVSIM_PHASES")) {
        int values[4] = {config.scenario.emptyFrames, config.scenario.arrivingFrames,
                         config.scenario.heldFrames, config.scenario.liftingFrames};
        int count = 0;
        bool valid = true;
        forEachField(phases, [&](const std::string& field) {
            long value = 0;
            if (count < 4 && parseInt(field.c_str(), 0, 100000, value)) {
                values[count] = static_cast<int>(value);
            } else {
                valid = false;
            }
            ++count;
        });
        if (valid && count == 4) {
            config.scenario.emptyFrames = values[0];
            config.scenario.arrivingFrames = values[1];
            config.scenario.heldFrames = values[2];
            config.scenario.liftingFrames = values[3];
        }
    }
    if (const char* classes = std::getenv("MVSIM_CLASSES")) {
        unsigned bits = 0;
        forEachField(classes, [&](const std::string& field) {
            if (field == "arch") {
                bits |= MVSIM_CLASS_ARCH;
            } else if (field == "loop") {
                bits |= MVSIM_CLASS_LOOP;
            } else if (field == "whorl") {
                bits |= MVSIM_CLASS_WHORL;
            }
        });
        config.scenario.classes = bits;
    }
    if (const char* folder = std::getenv("MVSIM_REPLAY")) {
        config.replayFolder = folder;
    }
    if (const char* pattern = std::getenv("MVSIM_PATTERN")) {
        config.testPattern = std::strcmp(pattern, "1") == 0;
    }
    return config;
}

}  // namespace mvsim
