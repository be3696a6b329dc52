// The shape of a synthetic finger: its class, singular points, ridge flow and
// ridge spacing, all in the coordinates of its master print (a canvas larger
// than the sensor, y pointing down, the fingertip at the top).
#pragma once

#include <cstdint>

#include "frame_source.h"

namespace mvsim {

inline constexpr int FINGER_CANVAS_WIDTH = 384;
inline constexpr int FINGER_CANVAS_HEIGHT = 480;
// Centre of a full contact area on the canvas.
inline constexpr double FINGER_CENTER_X = 192.0;
inline constexpr double FINGER_CENTER_Y = 210.0;

struct SingularPoint {
    double x = 0.0;
    double y = 0.0;
};

// The fingertip's contact area at a normal press, in master-print pixels: an
// egg-shaped ellipse, rounder towards the fingertip (top) and longer towards
// the palm (bottom), turned a little against the finger's axis, its edge
// bulging and flattening in a few gentle lobes. Each finger has its own.
inline constexpr int OUTLINE_LOBES = 4;  // harmonics 2 to 5 of the edge

struct FingerOutline {
    double halfWidth = 146.0;
    double halfHeightTop = 172.0;
    double halfHeightBottom = 212.0;
    double tilt = 0.0;  // radians
    // Relative change of the radius: sum of cos * cos(k t) + sin * sin(k t).
    double lobeCos[OUTLINE_LOBES] = {};
    double lobeSin[OUTLINE_LOBES] = {};
};

struct FingerDesign {
    uint64_t seed = 0;
    unsigned fingerClass = MVSIM_CLASS_LOOP;  // one MVSIM_CLASS_ bit
    // Ridge angle far from the singular points, radians.
    double baseAngle = 0.0;
    // Zero-pole model: each core turns the flow by +1/2, each delta by -1/2.
    int coreCount = 0;
    int deltaCount = 0;
    SingularPoint cores[2];
    SingularPoint deltas[2];
    // Arch: ridges are the level lines of y - rise * bump(x, y), a bump of
    // the given width and height spread centred at (archX, archY).
    double archX = 0.0;
    double archY = 0.0;
    double archWidth = 1.0;
    double archSpread = 1.0;
    double archRise = 0.0;
    // Ridge period in pixels: basePeriod, varied smoothly by up to periodSwing.
    double basePeriod = 9.0;
    double periodSwing = 0.0;
    // Each finger's flow bends a little its own way: the angle is turned by
    // a smooth random field of up to about this many radians, so that two
    // fingers of one class differ beyond where their singular points lie.
    // A turn everywhere leaves the singular points where they are.
    double bend = 0.0;
    FingerOutline outline;
};

// A finger of one of the allowed classes (MVSIM_CLASS_ bits, 0 for all),
// drawn from the seed.
MVSIM_INTERNAL_API FingerDesign designFinger(uint64_t seed, unsigned classes);

// The ridge direction at (x, y) as the unit vector of twice its angle:
// (cos 2a, sin 2a). Continuous everywhere but at the singular points.
MVSIM_INTERNAL_API void doubledRidgeDirection(const FingerDesign& design, double x, double y, double& cos2,
                                              double& sin2);

// The ridge angle at (x, y) in [0, pi), measured from the x axis towards y.
MVSIM_INTERNAL_API double ridgeAngleAt(const FingerDesign& design, double x, double y);

// Distance between neighbouring ridges at (x, y), in pixels.
MVSIM_INTERNAL_API double ridgePeriodAt(const FingerDesign& design, double x, double y);

}  // namespace mvsim
