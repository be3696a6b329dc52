// Collects the images detected capture hands out from a pool of simulated
// fingers, for bench/match_survey to run through a fingerprint matcher. A
// measurement, not a test:
//
//   match_collect --out=DIR [--seeds=1,2,...] [--fingers=N] [--placements=P]
//                 [--classes=arch,loop,whorl]
//
// For each seed the simulated sensor is opened through the library, in
// detected mode, with a pool of N fingers (default 12), and read frame by
// frame until P placements (default 150) have passed. Every image handed out
// is saved as DIR/s<seed>-p<placement>-<n>.pgm with a row in DIR/index.csv;
// DIR/placements.csv has one row per placement, with the images it gave.
// Finger ids are written seed:id, unique across seeds. A bridge to a matcher
// hands on at most one image per placement, so a row says whether its image
// was the placement's first. --classes narrows the classes the fingers are
// drawn from, as MVSIM_CLASSES does (a survey wants more arches than the 5 %
// of a population).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mvsim.h"
#include "ravkacap.h"

namespace {

struct Placement {
    int fingerId = -1;
    unsigned fingerClass = 0;
    int press = MVSIM_PRESS_NONE;
    int partial = 0;
    int images = 0;
};

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "match_collect: %s\n", message.c_str());
    std::exit(1);
}

const char* option(int argc, char** argv, const char* name)
{
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0) {
            return argv[i] + length;
        }
    }
    return nullptr;
}

long number(const char* text, const char* name, long smallest)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < smallest) {
        fail(std::string(name) + " takes a whole number from " + std::to_string(smallest));
    }
    return value;
}

unsigned classList(const char* text)
{
    unsigned classes = 0;
    std::string rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string name = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        if (name == "arch") {
            classes |= MVSIM_CLASS_ARCH;
        } else if (name == "loop") {
            classes |= MVSIM_CLASS_LOOP;
        } else if (name == "whorl") {
            classes |= MVSIM_CLASS_WHORL;
        } else {
            fail("--classes= takes arch, loop and whorl, comma-separated");
        }
    }
    return classes;
}

std::vector<long> seedList(const char* text)
{
    std::vector<long> seeds;
    std::string rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        seeds.push_back(number(rest.substr(0, comma).c_str(), "--seeds=", 0));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    if (seeds.empty()) {
        fail("--seeds= takes a comma-separated list");
    }
    return seeds;
}

// Written beside, then renamed, so a reader never sees half a file.
void writeFile(const std::string& path, const void* data, std::size_t size, const char* header)
{
    const std::string partial = path + ".part";
    FILE* file = std::fopen(partial.c_str(), "wb");
    bool written = file != nullptr;
    if (written && header != nullptr) {
        written = std::fputs(header, file) >= 0;
    }
    if (written) {
        written = std::fwrite(data, 1, size, file) == size;
    }
    if (file != nullptr && std::fclose(file) != 0) {
        written = false;
    }
    if (!written || std::rename(partial.c_str(), path.c_str()) != 0) {
        fail("cannot write " + path);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* out = option(argc, argv, "--out=");
    if (out == nullptr || *out == '\0') {
        std::fprintf(stderr, "usage: match_collect --out=DIR [--seeds=1,2,...] [--fingers=N] [--placements=P] "
                             "[--classes=arch,loop,whorl]\n");
        return 2;
    }
    const char* seedsText = option(argc, argv, "--seeds=");
    const std::vector<long> seeds = seedList(seedsText != nullptr ? seedsText : "1");
    const char* fingersText = option(argc, argv, "--fingers=");
    const long fingers = fingersText != nullptr ? number(fingersText, "--fingers=", 1) : 12;
    const char* placementsText = option(argc, argv, "--placements=");
    const long placements = placementsText != nullptr ? number(placementsText, "--placements=", 1) : 150;
    const char* classesText = option(argc, argv, "--classes=");
    const unsigned classes = classesText != nullptr ? classList(classesText) : 0;
    if (fingers > MVSIM_MAX_FINGERS || placements > 1000000) {
        fail("too many fingers or placements");
    }

    const std::string folder = out;
    std::string index = "file,seed,finger_id,class,placement,press,partial,phase,first\n";
    std::string placementRows = "seed,placement,finger_id,class,press,partial,images\n";
    char header[64];
    std::snprintf(header, sizeof header, "P5\n%d %d\n255\n", SENSOR_IMAGE_WIDTH, SENSOR_IMAGE_HEIGHT);
    std::vector<unsigned char> image(SENSOR_IMAGE_BYTES);

    for (const long seed : seeds) {
        mvsimReset();
        MvsimScenario scenario;
        mvsimDefaultScenario(&scenario);
        scenario.seed = static_cast<uint64_t>(seed);
        scenario.placements = static_cast<int>(placements);
        if (classes != 0) {
            scenario.classes = classes;
        }
        // The pool restarts the scenario last set, so it comes second.
        if (mvsimSetScenario(0, &scenario) != 0 || mvsimSetFingerPool(0, static_cast<int>(fingers)) != 0) {
            fail("the simulator refuses the scenario");
        }
        DeviceEntry entry{};
        if (sensorEnumDevices(&entry, 1) != 1) {
            fail("no simulated sensor");
        }
        void* handle = sensorOpen(&entry);
        if (handle == nullptr) {
            fail("the sensor does not open");
        }
        if (sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_DETECTED) != 0) {
            fail("detected capture cannot be set");
        }
        const long perPlacement =
            scenario.emptyFrames + scenario.arrivingFrames + scenario.heldFrames + scenario.liftingFrames;
        const long frames = placements * perPlacement + 10;
        std::map<int, Placement> seen;
        for (long frame = 0; frame < frames; ++frame) {
            const int result = sensorCapture(handle, image.data(), static_cast<int>(image.size()));
            if (result != 0 && result != SENSOR_IMAGE_BYTES) {
                fail("capture failed: " + std::to_string(result));
            }
            MvsimFrameTruth truth{};
            if (mvsimGetFrameTruth(0, &truth, static_cast<int>(sizeof truth)) != 0) {
                fail("no frame truth");
            }
            if (truth.placement < 0) {
                continue;
            }
            Placement& placement = seen[truth.placement];
            if (truth.finger != 0) {
                placement.fingerId = truth.fingerId;
                placement.fingerClass = static_cast<unsigned>(truth.fingerClass);
            }
            placement.press = truth.press;
            placement.partial = truth.partial;
            if (result != SENSOR_IMAGE_BYTES) {
                continue;
            }
            ++placement.images;
            char name[96];
            std::snprintf(name, sizeof name, "s%ld-p%d-%d.pgm", seed, truth.placement, placement.images);
            writeFile(folder + "/" + name, image.data(), image.size(), header);
            // The finger is read from this frame's truth where it shows one,
            // else from the placement's frames so far.
            const int fingerId = truth.finger != 0 ? truth.fingerId : placement.fingerId;
            const unsigned fingerClass =
                truth.finger != 0 ? static_cast<unsigned>(truth.fingerClass) : placement.fingerClass;
            char row[256];
            std::snprintf(row, sizeof row, "%s,%ld,%ld:%d,%s,%d,%s,%d,%s,%d\n", name, seed, seed, fingerId,
                          mvsimClassName(fingerClass), truth.placement, mvsimPressName(truth.press), truth.partial,
                          mvsimPhaseName(truth.phase), placement.images == 1 ? 1 : 0);
            index += row;
        }
        sensorClose(handle);
        for (const auto& [placementNumber, placement] : seen) {
            char row[160];
            std::snprintf(row, sizeof row, "%ld,%d,%ld:%d,%s,%s,%d,%d\n", seed, placementNumber, seed,
                          placement.fingerId, mvsimClassName(placement.fingerClass), mvsimPressName(placement.press),
                          placement.partial, placement.images);
            placementRows += row;
        }
        std::fprintf(stderr, "match_collect: seed %ld: %zu placements\n", seed, seen.size());
    }
    writeFile(folder + "/index.csv", index.data(), index.size(), nullptr);
    writeFile(folder + "/placements.csv", placementRows.data(), placementRows.size(), nullptr);
    return 0;
}
