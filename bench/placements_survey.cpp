// Images per finger placement in detected capture, over many simulated
// placements, by press kind and contact, with the detector's reasons for the
// placements that do not give exactly one image. A measurement, not a test:
//
//   placements_survey [--placements=N] [--seed=S]
//
// N defaults to 9000 placements of the default phases (180,000 frames), so
// that each press kind has over 1,000 placements of full contact. Every frame
// is read through sensorCapture; the simulator's truth names the placement,
// and the detector's state in the handle's record, with the frame's figures
// measured again by the detector's own kernels, says which rule acted.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "capture/capture.h"
#include "capture/detector.h"
#include "capture/fused_measures.h"
#include "device/context.h"
#include "mvsim.h"
#include "ravkacap.h"

namespace {

using ravkacap::SensorContext;

constexpr int32_t WIDTH = SENSOR_IMAGE_WIDTH;
constexpr int32_t HEIGHT = SENSOR_IMAGE_HEIGHT;
constexpr std::size_t BYTES = SENSOR_IMAGE_BYTES;
// The detector's thresholds (src/capture/detector.cpp): frames darker than
// this are never taken as a new background.
constexpr int32_t BACKGROUND_DARKNESS = 135;
constexpr int32_t CLEAR_CHANGE_MARGIN = 2500;

struct Figures {
    int32_t darkness = 0;
    int32_t contrast = 0;
    int32_t highBlocks = 0;
    int32_t change = 0;
};

// The figures detectFinger works from, for image one of the frame just read
// (kept in the context's copy) against the background it was compared with.
Figures measure(const SensorContext& context, const std::vector<uint8_t>& background)
{
    static std::vector<uint8_t> work(BYTES), mask(BYTES);
    Figures figures;
    const uint32_t sum = ravkacap::copyFrameSummed(context.workFrameCopy.get(), work.data(), BYTES, false);
    const uint32_t threshold = sum / static_cast<uint32_t>(WIDTH * HEIGHT) + ravkacap::DETECT_BINARIZE_OFFSET;
    figures.darkness = static_cast<int32_t>(255u - threshold);
    ravkacap::binarizeMeasured(work.data(), WIDTH, HEIGHT, threshold, &figures.contrast, &figures.highBlocks);
    int32_t unused = 0;
    ravkacap::matchMeasured(work.data(), background.data(), mask.data(), WIDTH, HEIGHT, &figures.change, &unused);
    return figures;
}

struct Placement {
    int press = MVSIM_PRESS_NONE;
    bool partial = false;
    int images = 0;
    int imagesArriving = 0;
    // Re-armed (new background taken) on a frame that showed the finger, and
    // did so because it changed clearly from the background, not because it
    // looked empty.
    int rearmsOnFinger = 0;
    int rearmsOnFingerByChange = 0;
    int rearmsArriving = 0;
    // Finger frames the detector dismissed at once while armed: block
    // contrast below the background level, the way a covered or empty
    // sensor looks.
    int fingerFrames = 0;
    int dismissedLowContrast = 0;
    int darkFrames = 0;  // darkness above BACKGROUND_DARKNESS
    int32_t maxDarkness = 0;
    int32_t maxContrast = 0;
};

// The first placement numbers that match, to replay them.
template <typename Match>
void listFirst(const std::map<int, Placement>& seen, Match match)
{
    int listed = 0;
    for (const auto& [number, placement] : seen) {
        if (match(placement) && listed < 12) {
            std::printf("%s%d", listed++ == 0 ? "          placements " : ", ", number);
        }
    }
    if (listed > 0) {
        std::printf("\n");
    }
}

long argument(int argc, char** argv, const char* name, long fallback)
{
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0) {
            char* end = nullptr;
            const long value = std::strtol(argv[i] + length, &end, 10);
            if (end == argv[i] + length || *end != '\0' || value < 1) {
                std::fprintf(stderr, "placements_survey: %s takes a positive number\n", name);
                std::exit(2);
            }
            return value;
        }
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    const long placements = argument(argc, argv, "--placements=", 9000);
    const long seed = argument(argc, argv, "--seed=", 1);
    mvsimReset();
    MvsimScenario scenario;
    mvsimDefaultScenario(&scenario);
    scenario.seed = static_cast<uint64_t>(seed);
    scenario.placements = static_cast<int>(placements);
    mvsimSetScenario(0, &scenario);
    DeviceEntry entry{};
    if (sensorEnumDevices(&entry, 1) != 1) {
        std::fprintf(stderr, "placements_survey: no simulated sensor\n");
        return 1;
    }
    void* handle = sensorOpen(&entry);
    if (handle == nullptr) {
        std::fprintf(stderr, "placements_survey: the sensor does not open\n");
        return 1;
    }
    // The handle is the context record; the survey only reads it.
    const SensorContext& context = *static_cast<const SensorContext*>(handle);
    const long perPlacement =
        scenario.emptyFrames + scenario.arrivingFrames + scenario.heldFrames + scenario.liftingFrames;
    const long frames = placements * perPlacement + 10;
    std::vector<unsigned char> image(BYTES);
    std::vector<uint8_t> background(BYTES);
    std::map<int, Placement> seen;
    long imagesOnEmpty = 0;
    for (long frame = 0; frame < frames; ++frame) {
        std::memcpy(background.data(), context.backgroundFrame.get(), BYTES);
        const int32_t armedBefore = context.detectArmed;
        const int32_t hitsBefore = context.detectHits;
        const int result = sensorCapture(handle, image.data(), static_cast<int>(BYTES));
        if (result != 0 && result != SENSOR_IMAGE_BYTES) {
            std::fprintf(stderr, "placements_survey: capture failed: %d\n", result);
            return 1;
        }
        MvsimFrameTruth truth{};
        mvsimLastFrameTruth(0, &truth);
        if (truth.placement < 0) {
            imagesOnEmpty += result == SENSOR_IMAGE_BYTES ? 1 : 0;
            continue;
        }
        Placement& placement = seen[truth.placement];
        placement.press = truth.press;
        placement.partial = truth.partial != 0;
        if (result == SENSOR_IMAGE_BYTES) {
            ++placement.images;
            placement.imagesArriving += truth.phase == MVSIM_PHASE_ARRIVING ? 1 : 0;
        }
        if (truth.finger == 0) {
            continue;
        }
        const Figures figures = measure(context, background);
        ++placement.fingerFrames;
        placement.maxDarkness = std::max(placement.maxDarkness, figures.darkness);
        placement.maxContrast = std::max(placement.maxContrast, figures.contrast);
        placement.darkFrames += figures.darkness > BACKGROUND_DARKNESS ? 1 : 0;
        if (armedBefore == 0 && context.detectArmed == 1) {
            ++placement.rearmsOnFinger;
            placement.rearmsArriving += truth.phase == MVSIM_PHASE_ARRIVING ? 1 : 0;
            if (figures.contrast >= ravkacap::CAPTURE_BACKGROUND_CONTRAST &&
                figures.change > ravkacap::CAPTURE_BACKGROUND_CONTRAST + CLEAR_CHANGE_MARGIN) {
                ++placement.rearmsOnFingerByChange;
            }
        }
        if (armedBefore == 1 && hitsBefore <= 0 && figures.contrast < ravkacap::CAPTURE_BACKGROUND_CONTRAST) {
            ++placement.dismissedLowContrast;
        }
    }
    sensorClose(handle);

    std::printf("Detected capture over %ld simulated placements (seed %ld, phases %d,%d,%d,%d: %ld frames)\n",
                placements, seed, scenario.emptyFrames, scenario.arrivingFrames, scenario.heldFrames,
                scenario.liftingFrames, frames);
    std::printf("images on empty frames: %ld\n\n", imagesOnEmpty);
    std::printf("%-7s %-8s %7s %7s %7s %7s %7s %8s\n", "press", "contact", "count", "0 img", "1 img", "2 img", ">2 img",
                "img/pl");
    for (int partial = 0; partial <= 1; ++partial) {
        for (int press : {MVSIM_PRESS_NORMAL, MVSIM_PRESS_LIGHT, MVSIM_PRESS_HEAVY}) {
            long count = 0, images = 0, byImages[4] = {0, 0, 0, 0};
            for (const auto& [number, placement] : seen) {
                if (placement.press == press && placement.partial == (partial != 0)) {
                    ++count;
                    images += placement.images;
                    ++byImages[std::min(placement.images, 3)];
                }
            }
            std::printf("%-7s %-8s %7ld %7ld %7ld %7ld %7ld %8.3f\n", mvsimPressName(press),
                        partial ? "partial" : "full", count, byImages[0], byImages[1], byImages[2], byImages[3],
                        count > 0 ? static_cast<double>(images) / static_cast<double>(count) : 0.0);
        }
    }

    // Why full-contact placements do not give exactly one image.
    std::printf("\nFull contact, more than one image:\n");
    for (int press : {MVSIM_PRESS_NORMAL, MVSIM_PRESS_LIGHT, MVSIM_PRESS_HEAVY}) {
        long count = 0, firstArriving = 0, rearmed = 0, rearmedByChange = 0, rearmedArriving = 0;
        for (const auto& [number, placement] : seen) {
            if (placement.press != press || placement.partial || placement.images < 2) {
                continue;
            }
            ++count;
            firstArriving += placement.imagesArriving > 0 ? 1 : 0;
            rearmed += placement.rearmsOnFinger > 0 ? 1 : 0;
            rearmedByChange += placement.rearmsOnFingerByChange > 0 ? 1 : 0;
            rearmedArriving += placement.rearmsArriving > 0 ? 1 : 0;
        }
        std::printf("  %-7s %5ld placements; an image while arriving: %ld; new background on a finger frame: %ld "
                    "(while arriving: %ld; taken for its clear change, not for looking empty: %ld)\n",
                    mvsimPressName(press), count, firstArriving, rearmed, rearmedArriving, rearmedByChange);
        listFirst(seen, [press](const Placement& p) { return p.press == press && !p.partial && p.images >= 2; });
    }
    std::printf("\nFull contact, no image:\n");
    for (int press : {MVSIM_PRESS_NORMAL, MVSIM_PRESS_LIGHT, MVSIM_PRESS_HEAVY}) {
        long count = 0, allDismissed = 0, dark = 0;
        int32_t darkest = 0, mostContrast = 0;
        for (const auto& [number, placement] : seen) {
            if (placement.press != press || placement.partial || placement.images != 0) {
                continue;
            }
            ++count;
            allDismissed += placement.dismissedLowContrast == placement.fingerFrames ? 1 : 0;
            dark += placement.darkFrames > 0 ? 1 : 0;
            darkest = std::max(darkest, placement.maxDarkness);
            mostContrast = std::max(mostContrast, placement.maxContrast);
        }
        std::printf("  %-7s %5ld placements; every finger frame dismissed for block contrast below %d: %ld; "
                    "darker than a background may be (%d): %ld; largest darkness %d, largest contrast %d\n",
                    mvsimPressName(press), count, ravkacap::CAPTURE_BACKGROUND_CONTRAST, allDismissed,
                    BACKGROUND_DARKNESS, dark, darkest, mostContrast);
        listFirst(seen, [press](const Placement& p) { return p.press == press && !p.partial && p.images == 0; });
    }
    return 0;
}
