// How one placement of a finger goes: where and how hard it rests, where it
// comes from while arriving and where it rolls off to while lifting.
#pragma once

#include "impression.h"
#include "random_bits.h"

namespace mvsim {

struct PlacementPlan {
    Impression held;  // at rest, before jitter
    int press = MVSIM_PRESS_NORMAL;
    bool partial = false;  // resting partly off the sensor
    // Offset of the contact centre (pixels) and turn (radians) when the
    // finger first touches; they shrink to nothing as the contact grows.
    double arriveX = 0.0;
    double arriveY = 0.0;
    double arriveTurn = 0.0;
    // Offset when the contact is almost gone while lifting.
    double liftX = 0.0;
    double liftY = 0.0;
};

// Draws a placement of a finger with the given outline. A clean one is
// centred, barely turned, at normal pressure and full contact; the others
// vary: translation, rotation, light or heavy pressure, skin stretch, and
// about one in five only partly on the sensor.
MVSIM_INTERNAL_API PlacementPlan drawPlacement(RandomBits& rng, bool clean, const FingerOutline& outline);

// The impression at one moment: phase MVSIM_PHASE_ARRIVING or _LIFTING with
// progress in [0, 1] through that phase, or _HELD with small random jitter.
MVSIM_INTERNAL_API Impression impressionAt(const PlacementPlan& plan, int phase, double progress, RandomBits& jitter);

}  // namespace mvsim
