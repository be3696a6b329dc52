#include "orientation_field.h"

#include <algorithm>
#include <cmath>

#include "random_bits.h"
#include "smooth_noise.h"

namespace mvsim {

namespace {

constexpr double PI = 3.14159265358979323846;

constexpr uint64_t PURPOSE_DESIGN = 0x64657369676E;  // "design"
constexpr uint64_t PURPOSE_PERIOD = 0x706572696F64;  // "period"
constexpr uint64_t PURPOSE_BEND = 0x62656E64;        // "bend"

// The bend field: a broad swing and a finer one at a third of its weight.
constexpr double BEND_CELL = 110.0;
constexpr double BEND_FINE_CELL = 40.0;
constexpr double BEND_FINE_SHARE = 0.8;
// Ridge spacing swings over these distances, the finer at this share.
constexpr double PERIOD_CELL = 120.0;
constexpr double PERIOD_FINE_CELL = 45.0;
constexpr double PERIOD_FINE_SHARE = 0.4;

// How often each class occurs among the fingers drawn when all are allowed,
// as among people: about two in three loops, three in ten whorls, one in
// twenty arches.
struct ClassWeight {
    unsigned fingerClass;
    double weight;
};
constexpr ClassWeight CLASS_WEIGHTS[] = {
    {MVSIM_CLASS_ARCH, 0.05},
    {MVSIM_CLASS_LOOP, 0.65},
    {MVSIM_CLASS_WHORL, 0.30},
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
    design.baseAngle = rng.bell() * 0.08;
    // Spacing differs from person to person; 9 pixels (0.46 mm) on average.
    design.basePeriod = rng.uniform(8.3, 9.8);
    design.periodSwing = rng.uniform(0.35, 0.65);
    design.bend = rng.uniform(0.3, 0.45);

    const double centerX = FINGER_CENTER_X + rng.bell() * 10.0;
    if (design.fingerClass == MVSIM_CLASS_LOOP) {
        // The delta sits below the core, to one side; ridges enter from the
        // other side, turn round the core and leave where they came in. How
        // far apart the two lie (the ridge count between them) and how the
        // loop leans differ from finger to finger.
        const double side = rng.below(2) == 0 ? -1.0 : 1.0;
        design.coreCount = 1;
        design.deltaCount = 1;
        design.cores[0].x = centerX - side * rng.uniform(0.0, 30.0);
        design.cores[0].y = FINGER_CENTER_Y - rng.uniform(15.0, 75.0);
        design.deltas[0].x = design.cores[0].x + side * rng.uniform(55.0, 135.0);
        design.deltas[0].y = design.cores[0].y + rng.uniform(80.0, 170.0);
    } else if (design.fingerClass == MVSIM_CLASS_WHORL) {
        // Two cores close together make the ridges circle, or spiral, or
        // form two loops side by side; a delta on each side below them.
        design.coreCount = 2;
        design.deltaCount = 2;
        design.cores[0].x = centerX + rng.bell() * 8.0;
        design.cores[0].y = FINGER_CENTER_Y - rng.uniform(35.0, 80.0);
        design.cores[1].x = design.cores[0].x + rng.uniform(-28.0, 28.0);
        design.cores[1].y = design.cores[0].y + rng.uniform(14.0, 46.0);
        const double lowest = std::max(design.cores[0].y, design.cores[1].y);
        design.deltas[0].x = centerX - rng.uniform(80.0, 140.0);
        design.deltas[0].y = lowest + rng.uniform(70.0, 145.0);
        design.deltas[1].x = centerX + rng.uniform(80.0, 140.0);
        design.deltas[1].y = lowest + rng.uniform(70.0, 145.0);
    } else {
        design.archX = centerX + rng.bell() * 12.0;
        design.archY = FINGER_CENTER_Y - rng.uniform(0.0, 60.0);
        design.archWidth = rng.uniform(50.0, 100.0);
        design.archSpread = rng.uniform(85.0, 140.0);
        design.archRise = rng.uniform(0.6, 1.2) * design.archSpread;
        // Arches have little of their own in the flow: bend them more.
        design.bend *= 1.4;
    }

    FingerOutline& outline = design.outline;
    outline.halfWidth = rng.uniform(128.0, 162.0);
    outline.halfHeightTop = outline.halfWidth * rng.uniform(1.05, 1.3);
    outline.halfHeightBottom = outline.halfHeightTop * rng.uniform(1.1, 1.35);
    outline.tilt = rng.bell() * 0.1;
    for (int k = 0; k < OUTLINE_LOBES; ++k) {
        const double size = rng.uniform(0.0, 0.045) / (1.0 + 0.5 * k);
        const double angle = rng.uniform(0.0, 2.0 * PI);
        outline.lobeCos[k] = size * std::cos(angle);
        outline.lobeSin[k] = size * std::sin(angle);
    }
    return design;
}

void doubledRidgeDirection(const FingerDesign& design, double x, double y, double& cos2, double& sin2)
{
    double re = 1.0;
    double im = 0.0;
    if (design.fingerClass == MVSIM_CLASS_ARCH) {
        // Tangent of the level line of F = y + rise * g(x) * h(y).
        const double dx = x - design.archX;
        const double dy = y - design.archY;
        const double wide = design.archWidth * design.archWidth;
        const double tall = design.archSpread * design.archSpread;
        const double bump = design.archRise * std::exp(-0.5 * (dx * dx / wide + dy * dy / tall));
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
    const SmoothNoise broad(deriveSeed(design.seed, PURPOSE_BEND, 0), BEND_CELL);
    const SmoothNoise fine(deriveSeed(design.seed, PURPOSE_BEND, 1), BEND_FINE_CELL);
    const double turn = design.baseAngle + design.bend * (broad.at(x, y) + BEND_FINE_SHARE * fine.at(x, y));
    turnBy(re, im, std::cos(2.0 * turn), std::sin(2.0 * turn), false);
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
    const SmoothNoise swing(deriveSeed(design.seed, PURPOSE_PERIOD, 0), PERIOD_CELL);
    const SmoothNoise fine(deriveSeed(design.seed, PURPOSE_PERIOD, 1), PERIOD_FINE_CELL);
    return design.basePeriod +
           design.periodSwing * (swing.at(x, y) + PERIOD_FINE_SHARE * fine.at(x, y)) / (1.0 + PERIOD_FINE_SHARE);
}

}  // namespace mvsim
