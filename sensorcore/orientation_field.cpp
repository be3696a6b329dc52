#include "orientation_field.h"

#include <cmath>

#include "random_bits.h"
#include "smooth_noise.h"

namespace mvsim {

namespace {

constexpr double PI = 3.14159265358979323846;

constexpr uint64_t PURPOSE_DESIGN = 0x64657369676E;  // "design"
constexpr uint64_t PURPOSE_PERIOD = 0x706572696F64;  // "period"

// How often each class occurs among the fingers drawn when all are allowed:
// loops are the most common, arches the rarest (but frequent enough here to
// show up in a short session).
struct ClassWeight {
    unsigned fingerClass;
    double weight;
};
constexpr ClassWeight CLASS_WEIGHTS[] = {
    {MVSIM_CLASS_ARCH, 0.2},
    {MVSIM_CLASS_LOOP, 0.5},
    {MVSIM_CLASS_WHORL, 0.3},
};

unsigned chooseClass(RandomBits& rng, unsigned classes)
{
    const unsigned known = MVSIM_CLASS_ARCH | MVSIM_CLASS_LOOP | MVSIM_CLASS_WHORL;
    if ((classes & known) == 0) {
        classes = known;
    }
    double total = 0.0;
    for (const ClassWeight& entry : CLASS_WEIGHTS) {
        if ((classes & entry.fingerClass) != 0) {
            total += entry.weight;
        }
    }
    double pick = rng.uniform() * total;
    unsigned chosen = 0;
    for (const ClassWeight& entry : CLASS_WEIGHTS) {
        if ((classes & entry.fingerClass) != 0) {
            chosen = entry.fingerClass;
            pick -= entry.weight;
            if (pick < 0.0) {
                break;
            }
        }
    }
    return chosen;
}

// Multiplies (re, im) by the unit vector of (dx, dy), or by its conjugate.
void turnBy(double& re, double& im, double dx, double dy, bool conjugate)
{
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length < 1e-9) {
        return;
    }
    dx /= length;
    dy /= length;
    if (conjugate) {
        dy = -dy;
    }
    const double newRe = re * dx - im * dy;
    im = re * dy + im * dx;
    re = newRe;
}

}  // namespace

FingerDesign designFinger(uint64_t seed, unsigned classes)
{
    RandomBits rng(deriveSeed(seed, PURPOSE_DESIGN, 0));
    FingerDesign design;
    design.seed = seed;
    design.fingerClass = chooseClass(rng, classes);
    design.baseAngle = rng.bell() * 0.05;
    design.basePeriod = rng.uniform(8.6, 9.4);
    design.periodSwing = 0.45;

    const double centerX = FINGER_CENTER_X + rng.bell() * 8.0;
    if (design.fingerClass == MVSIM_CLASS_LOOP) {
        // The delta sits below the core, to one side; ridges enter from the
        // other side, turn round the core and leave where they came in.
        const double side = rng.below(2) == 0 ? -1.0 : 1.0;
        design.coreCount = 1;
        design.deltaCount = 1;
        design.cores[0].x = centerX - side * rng.uniform(5.0, 25.0);
        design.cores[0].y = FINGER_CENTER_Y - rng.uniform(25.0, 65.0);
        design.deltas[0].x = design.cores[0].x + side * rng.uniform(75.0, 115.0);
        design.deltas[0].y = design.cores[0].y + rng.uniform(105.0, 150.0);
    } else if (design.fingerClass == MVSIM_CLASS_WHORL) {
        // Two cores close together make the ridges circle; a delta on each
        // side below them.
        design.coreCount = 2;
        design.deltaCount = 2;
        design.cores[0].x = centerX + rng.bell() * 6.0;
        design.cores[0].y = FINGER_CENTER_Y - rng.uniform(45.0, 75.0);
        design.cores[1].x = design.cores[0].x + rng.uniform(-16.0, 16.0);
        design.cores[1].y = design.cores[0].y + rng.uniform(20.0, 42.0);
        const double lowest = design.cores[1].y;
        design.deltas[0].x = centerX - rng.uniform(95.0, 130.0);
        design.deltas[0].y = lowest + rng.uniform(85.0, 130.0);
        design.deltas[1].x = centerX + rng.uniform(95.0, 130.0);
        design.deltas[1].y = lowest + rng.uniform(85.0, 130.0);
    } else {
        design.archX = centerX + rng.bell() * 10.0;
        design.archY = FINGER_CENTER_Y - rng.uniform(10.0, 50.0);
        design.archWidth = rng.uniform(60.0, 90.0);
        design.archSpread = rng.uniform(95.0, 130.0);
        design.archRise = rng.uniform(0.7, 1.1) * design.archSpread;
    }
    return design;
}

void doubledRidgeDirection(const FingerDesign& design, double x, double y, double& cos2,
                           double& sin2)
{
    double re = 1.0;
    double im = 0.0;
    if (design.fingerClass == MVSIM_CLASS_ARCH) {
        // Tangent of the level line of F = y + rise * g(x) * h(y).
        const double dx = x - design.archX;
        const double dy = y - design.archY;
        const double wide = design.archWidth * design.archWidth;
        const double tall = design.archSpread * design.archSpread;
        const double bump =
            design.archRise * std::exp(-0.5 * (dx * dx / wide + dy * dy / tall));
        const double slopeX = -bump * dx / wide;
        const double slopeY = 1.0 - bump * dy / tall;
        const double tx = slopeY;
        const double ty = -slopeX;
        const double norm = tx * tx + ty * ty;
        re = (tx * tx - ty * ty) / norm;
        im = 2.0 * tx * ty / norm;
    } else {
        for (int i = 0; i < design.coreCount; ++i) {
            turnBy(re, im, x - design.cores[i].x, y - design.cores[i].y, false);
        }
        for (int i = 0; i < design.deltaCount; ++i) {
            turnBy(re, im, x - design.deltas[i].x, y - design.deltas[i].y, true);
        }
    }
    turnBy(re, im, std::cos(2.0 * design.baseAngle), std::sin(2.0 * design.baseAngle), false);
    cos2 = re;
    sin2 = im;
}

double ridgeAngleAt(const FingerDesign& design, double x, double y)
{
    double cos2 = 1.0;
    double sin2 = 0.0;
    doubledRidgeDirection(design, x, y, cos2, sin2);
    double angle = 0.5 * std::atan2(sin2, cos2);
    if (angle < 0.0) {
        angle += PI;
    }
    return angle;
}

double ridgePeriodAt(const FingerDesign& design, double x, double y)
{
    const SmoothNoise swing(deriveSeed(design.seed, PURPOSE_PERIOD, 0), 120.0);
    return design.basePeriod + design.periodSwing * swing.at(x, y);
}

}  // namespace mvsim
