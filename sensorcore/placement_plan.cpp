#include "placement_plan.h"

#include <algorithm>
#include <cmath>

namespace mvsim {

namespace {

// Where a centred finger rests: a little above the middle, so that the
// fingertip's curve shows near the top edge and the finger runs off the
// bottom, as on a real sensor.
constexpr double REST_X = FRAME_WIDTH / 2.0;
constexpr double REST_Y = FRAME_HEIGHT / 2.0 - 4.0;

constexpr double LIGHT_SHARE = 0.15;
constexpr double HEAVY_SHARE = 0.15;
constexpr double PARTIAL_SHARE = 0.2;

// At the first touch the pressure is this part of the resting pressure.
constexpr double FIRST_TOUCH_PRESSURE = 0.65;

}  // namespace

PlacementPlan drawPlacement(RandomBits& rng, bool clean, const FingerOutline& outline)
{
    PlacementPlan plan;
    Impression& held = plan.held;
    if (clean) {
        held.pressure = 0.5 + rng.bell() * 0.03;
        held.rotation = rng.bell() * 0.03;
        held.centerX = REST_X + rng.bell() * 4.0;
        held.centerY = REST_Y + rng.bell() * 5.0;
        held.fingerX = FINGER_CENTER_X + rng.bell() * 2.0;
        held.fingerY = FINGER_CENTER_Y + rng.bell() * 2.0;
    } else {
        const double kind = rng.uniform();
        if (kind < LIGHT_SHARE) {
            plan.press = MVSIM_PRESS_LIGHT;
            held.pressure = rng.uniform(0.12, 0.28);
        } else if (kind < LIGHT_SHARE + HEAVY_SHARE) {
            plan.press = MVSIM_PRESS_HEAVY;
            held.pressure = rng.uniform(0.78, 0.95);
        } else {
            held.pressure = std::clamp(0.5 + rng.bell() * 0.07, 0.35, 0.65);
        }
        held.rotation = rng.bell() * 0.12;
        held.centerX = REST_X + rng.bell() * 10.0;
        held.centerY = REST_Y + rng.bell() * 12.0;
        if (rng.uniform() < PARTIAL_SHARE) {
            // Part of the finger off one edge of the sensor.
            plan.partial = true;
            switch (rng.below(4)) {
            case 0:
                held.centerX -= rng.uniform(90.0, 140.0);
                break;
            case 1:
                held.centerX += rng.uniform(90.0, 140.0);
                break;
            case 2:
                held.centerY -= rng.uniform(110.0, 170.0);
                break;
            default:
                held.centerY += rng.uniform(110.0, 170.0);
                break;
            }
        }
        held.fingerX = FINGER_CENTER_X + std::clamp(rng.bell() * 5.0, -10.0, 10.0);
        held.fingerY = FINGER_CENTER_Y + std::clamp(rng.bell() * 5.0, -10.0, 10.0);
    }
    // A firmer press flattens more of the fingertip onto the sensor. A
    // finger is wider than the sensor: centred, only the fingertip's curve
    // and the corners show its edge.
    const double spread = (0.95 + 0.1 * held.pressure) * (clean ? 1.0 : 1.0 + rng.bell() * 0.02);
    held.outline = outline;
    held.outline.halfWidth *= spread;
    held.outline.halfHeightTop *= spread;
    held.outline.halfHeightBottom *= spread;
    held.contact = 1.0;

    // The skin stretches a little differently each time: more when the
    // finger is pressed or turned into place than in a clean press.
    const double drag = clean ? 0.5 : 1.0;
    held.dragTurn = rng.bell() * 0.03 * drag;
    held.dragX = rng.bell() * 2.5 * drag;
    held.dragY = rng.bell() * 2.5 * drag;

    // The finger comes down slightly behind and slides forward into place.
    plan.arriveX = rng.bell() * 4.0;
    plan.arriveY = rng.uniform(4.0, 12.0);
    plan.arriveTurn = rng.bell() * 0.02;
    plan.liftX = rng.bell() * 4.0;
    plan.liftY = rng.uniform(-4.0, 10.0);
    return plan;
}

Impression impressionAt(const PlacementPlan& plan, int phase, double progress, RandomBits& jitter)
{
    Impression impression = plan.held;
    progress = std::clamp(progress, 0.0, 1.0);
    if (phase == MVSIM_PHASE_ARRIVING || phase == MVSIM_PHASE_LIFTING) {
        const bool arriving = phase == MVSIM_PHASE_ARRIVING;
        // A finger lands and leaves quickly: most of the contact is made in
        // the first arriving frame and lost in the first lifting one.
        const double rest = 1.0 - progress;
        const double contact = arriving ? 1.0 - rest * rest * rest : rest * rest * rest;
        const double away = 1.0 - contact;
        impression.contact = contact;
        impression.pressure *= FIRST_TOUCH_PRESSURE + (1.0 - FIRST_TOUCH_PRESSURE) * contact;
        impression.centerX += away * (arriving ? plan.arriveX : plan.liftX);
        impression.centerY += away * (arriving ? plan.arriveY : plan.liftY);
        if (arriving) {
            impression.rotation += away * plan.arriveTurn;
        }
    } else {
        // Resting, the finger still trembles a little.
        impression.centerX += jitter.bell() * 0.25;
        impression.centerY += jitter.bell() * 0.25;
        impression.rotation += jitter.bell() * 0.003;
        impression.pressure = std::clamp(impression.pressure + jitter.bell() * 0.02, 0.0, 1.0);
    }
    return impression;
}

}  // namespace mvsim
