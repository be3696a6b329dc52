// Synthetic finger placements. Each placement runs through its phases
//   empty (emptyFrames) -> arriving (arrivingFrames) -> held (heldFrames)
//   -> lifting (liftingFrames)
// and the next placement follows; after the last one of a finite scenario
// the sensor stays empty. Zero or fewer placements mean endless; negative
// phase lengths count as zero.
//
// Each placement takes a finger: a new one, or (two times in five) one of
// the last three fingers again, pressed differently; with a pool of N
// fingers, one of those N at random. Finger n is the same finger either way,
// for a seed. The first placement is a clean, centred press of normal
// pressure. A finger's master print is grown at the start of its placement
// (during the empty frames) and kept for the most recent fingers: a pool's
// fingers come back often, so it keeps more of them.
//
// Truth: finger is 1 while any of the contact area lies on the sensor;
// placement and phase follow the timeline, so an arriving or lifting frame
// of a placement that is mostly off the sensor still names its placement.
//
// Every random choice comes from the scenario's seed through our own
// generator, keyed by placement or frame number: the same scenario gives the
// same frames, byte for byte, on the same platform.
#include <algorithm>
#include <climits>
#include <cstring>

#include "frame_source.h"
#include "impression.h"
#include "master_print.h"
#include "placement_plan.h"
#include "random_bits.h"

namespace mvsim {

namespace {

constexpr uint64_t PURPOSE_FINGER = 0x66696E676572;   // "finger"
constexpr uint64_t PURPOSE_PLACEMENT = 0x706C616365;  // "place"
constexpr uint64_t PURPOSE_NOISE = 0x6E6F697365;      // "noise"
constexpr uint64_t PURPOSE_JITTER = 0x6A6974746572;   // "jitter"

constexpr double REUSE_CHANCE = 0.4;
constexpr size_t RECENT_FINGERS = 3;
constexpr size_t CACHED_PRINTS = 4;
// A master print takes about 1.5 MB.
constexpr size_t CACHED_POOL_PRINTS = 32;

// Where a frame falls on the timeline.
struct Moment {
    int phase = MVSIM_PHASE_EMPTY;
    uint64_t placement = 0;    // meaningful unless phase is empty
    double progress = 0.0;     // through arriving or lifting, image one
    double progressTwo = 0.0;  // the same for image two, half a frame later
};

class SyntheticSource final : public FrameSource {
public:
    SyntheticSource(const MvsimScenario& scenario, int fingers)
        : seed_(scenario.seed),
          pool_(static_cast<uint64_t>(std::max(0, fingers))),
          cacheLimit_(pool_ > 0 ? std::min<size_t>(std::max<size_t>(pool_, CACHED_PRINTS), CACHED_POOL_PRINTS)
                                : CACHED_PRINTS),
          classes_(scenario.classes),
          placements_(scenario.placements > 0 ? static_cast<uint64_t>(scenario.placements) : 0),
          empty_(static_cast<uint64_t>(std::max(0, scenario.emptyFrames))),
          arriving_(static_cast<uint64_t>(std::max(0, scenario.arrivingFrames))),
          held_(static_cast<uint64_t>(std::max(0, scenario.heldFrames))),
          lifting_(static_cast<uint64_t>(std::max(0, scenario.liftingFrames))),
          background_(makeSensorBackground(scenario.seed))
    {
    }

    void next(uint8_t* raw, MvsimFrameTruth& truth) override
    {
        truth.finger = 0;
        truth.placement = -1;
        truth.phase = MVSIM_PHASE_EMPTY;
        RandomBits noise(deriveSeed(seed_, PURPOSE_NOISE, frame_));
        try {
            renderFrame(raw, truth, noise);
        } catch (...) {
            // Out of memory for a master print: show the empty sensor.
            truth.finger = 0;
            truth.placement = -1;
            truth.phase = MVSIM_PHASE_EMPTY;
            exposeScene(background_.level, noise, raw);
            exposeScene(background_.level, noise, raw + FRAME_BYTES);
        }
        std::memset(raw + 2 * FRAME_BYTES, 0, RAW_FRAME_BYTES - 2 * FRAME_BYTES);
        ++frame_;
    }

private:
    struct CachedPrint {
        uint64_t finger;
        uint64_t lastUse;
        std::unique_ptr<MasterPrint> print;
    };

    uint64_t cycle() const { return empty_ + arriving_ + held_ + lifting_; }

    bool placementExists(uint64_t placement) const { return placements_ == 0 || placement < placements_; }

    Moment momentOf(uint64_t frame) const
    {
        Moment moment;
        if (cycle() == 0 || !placementExists(frame / cycle())) {
            return moment;
        }
        moment.placement = frame / cycle();
        uint64_t position = frame % cycle();
        if (position < empty_) {
            return moment;
        }
        position -= empty_;
        if (position < arriving_) {
            moment.phase = MVSIM_PHASE_ARRIVING;
            moment.progress = (static_cast<double>(position) + 1.0) / static_cast<double>(arriving_ + 1);
            moment.progressTwo = (static_cast<double>(position) + 1.5) / static_cast<double>(arriving_ + 1);
            return moment;
        }
        position -= arriving_;
        if (position < held_) {
            moment.phase = MVSIM_PHASE_HELD;
            return moment;
        }
        position -= held_;
        moment.phase = MVSIM_PHASE_LIFTING;
        moment.progress = (static_cast<double>(position) + 1.0) / static_cast<double>(lifting_ + 1);
        moment.progressTwo = (static_cast<double>(position) + 1.5) / static_cast<double>(lifting_ + 1);
        return moment;
    }

    void renderFrame(uint8_t* raw, MvsimFrameTruth& truth, RandomBits& noise)
    {
        // A placement is planned, and its finger grown, on its first frame.
        if (cycle() > 0 && arriving_ + held_ + lifting_ > 0) {
            const uint64_t placement = frame_ / cycle();
            if (placementExists(placement) && (!planned_ || placement != placement_)) {
                startPlacement(placement);
            }
        }
        const Moment moment = momentOf(frame_);
        if (moment.phase == MVSIM_PHASE_EMPTY || !planned_) {
            exposeScene(background_.level, noise, raw);
            exposeScene(background_.level, noise, raw + FRAME_BYTES);
            return;
        }
        // Image two is the next exposure: a resting finger the same, with
        // fresh noise; a moving one half a frame further on.
        const MasterPrint& print = *printOf(finger_);
        RandomBits jitter(deriveSeed(seed_, PURPOSE_JITTER, frame_));
        const Impression one = impressionAt(plan_, moment.phase, moment.progress, jitter);
        const int touched = renderScene(print, one, background_, scene_);
        exposeScene(scene_, noise, raw);
        if (moment.phase != MVSIM_PHASE_HELD) {
            const Impression two = impressionAt(plan_, moment.phase, moment.progressTwo, jitter);
            renderScene(print, two, background_, scene_);
        }
        exposeScene(scene_, noise, raw + FRAME_BYTES);
        truth.finger = touched > 0 ? 1 : 0;
        truth.fingerId = touched > 0 ? static_cast<int>(std::min<uint64_t>(finger_, INT_MAX)) : -1;
        truth.fingerClass = touched > 0 ? static_cast<int>(print.design.fingerClass) : 0;
        truth.placement = static_cast<int>(std::min<uint64_t>(moment.placement, INT_MAX));
        truth.phase = moment.phase;
        truth.press = plan_.press;
        truth.partial = plan_.partial ? 1 : 0;
    }

    void startPlacement(uint64_t placement)
    {
        RandomBits rng(deriveSeed(seed_, PURPOSE_PLACEMENT, placement));
        const bool reuse = placement > 0 && !recentFingers_.empty() && rng.uniform() < REUSE_CHANCE;
        uint64_t finger = fingersMade_;
        if (pool_ > 0) {
            finger = rng.nextU64() % pool_;
        } else if (reuse) {
            finger = recentFingers_[static_cast<size_t>(rng.below(static_cast<int>(recentFingers_.size())))];
        }
        // Growing the print may run out of memory; the placement is then
        // tried again on the next frame, with nothing counted twice.
        const MasterPrint& print = *printOf(finger);
        if (pool_ == 0 && !reuse) {
            ++fingersMade_;
            recentFingers_.push_back(finger);
            if (recentFingers_.size() > RECENT_FINGERS) {
                recentFingers_.erase(recentFingers_.begin());
            }
        }
        finger_ = finger;
        plan_ = drawPlacement(rng, placement == 0, print.design.outline);
        placement_ = placement;
        planned_ = true;
    }

    const MasterPrint* printOf(uint64_t finger)
    {
        ++uses_;
        for (CachedPrint& cached : cache_) {
            if (cached.finger == finger) {
                cached.lastUse = uses_;
                return cached.print.get();
            }
        }
        const FingerDesign design = designFinger(deriveSeed(seed_, PURPOSE_FINGER, finger), classes_);
        CachedPrint fresh{finger, uses_, growMasterPrint(design)};
        if (cache_.size() < cacheLimit_) {
            cache_.push_back(std::move(fresh));
            return cache_.back().print.get();
        }
        auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const CachedPrint& a, const CachedPrint& b) {
            return a.lastUse < b.lastUse;
        });
        *oldest = std::move(fresh);
        return oldest->print.get();
    }

    uint64_t seed_;
    uint64_t pool_;  // 0: no pool
    size_t cacheLimit_;
    unsigned classes_;
    uint64_t placements_;  // 0: endless
    uint64_t empty_;
    uint64_t arriving_;
    uint64_t held_;
    uint64_t lifting_;
    SensorBackground background_;
    SensorScene scene_;

    uint64_t frame_ = 0;
    bool planned_ = false;
    uint64_t placement_ = 0;
    PlacementPlan plan_;
    uint64_t finger_ = 0;
    uint64_t fingersMade_ = 0;
    std::vector<uint64_t> recentFingers_;
    uint64_t uses_ = 0;
    std::vector<CachedPrint> cache_;
};

}  // namespace

std::unique_ptr<FrameSource> makeSyntheticSource(const MvsimScenario& scenario, int fingers)
{
    return std::make_unique<SyntheticSource>(scenario, fingers);
}

}  // namespace mvsim
