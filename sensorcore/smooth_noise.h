// Smooth random variation over the plane (value noise): random levels on a
// square lattice, blended with a smooth step. Used for slow changes such as
// ridge spacing, skin dryness and sensor unevenness.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "random_bits.h"

namespace mvsim {

class SmoothNoise {
public:
    SmoothNoise(uint64_t seed, double cellSize) : seed_(seed), scale_(1.0 / cellSize) {}

    // In [-1, 1], continuous, about one swing per cell.
    double at(double x, double y) const
    {
        const double gx = x * scale_;
        const double gy = y * scale_;
        const double fx = std::floor(gx);
        const double fy = std::floor(gy);
        const auto ix = static_cast<int64_t>(fx);
        const auto iy = static_cast<int64_t>(fy);
        const double tx = smooth(gx - fx);
        const double ty = smooth(gy - fy);
        const double top = lattice(ix, iy) + (lattice(ix + 1, iy) - lattice(ix, iy)) * tx;
        const double bottom = lattice(ix, iy + 1) + (lattice(ix + 1, iy + 1) - lattice(ix, iy + 1)) * tx;
        return top + (bottom - top) * ty;
    }

    // The lattice level at a lattice point, in [-1, 1].
    double lattice(int64_t ix, int64_t iy) const
    {
        const uint64_t key = (static_cast<uint64_t>(ix) << 32) ^ static_cast<uint64_t>(iy & 0xFFFFFFFF);
        const uint64_t bits = deriveSeed(seed_, key, 0x5EED);
        return static_cast<double>(bits >> 11) * 0x1.0p-52 - 1.0;
    }

    static double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

private:
    uint64_t seed_;
    double scale_;
};

// The same variation over [0, width) x [0, height) with its lattice worked
// out once: for sampling every pixel of a canvas.
class SmoothNoiseField {
public:
    SmoothNoiseField(uint64_t seed, double cellSize, int width, int height)
        : scale_(1.0 / cellSize),
          columns_(static_cast<int>(width * scale_) + 2),
          rows_(static_cast<int>(height * scale_) + 2),
          levels_(static_cast<size_t>(columns_) * rows_)
    {
        const SmoothNoise noise(seed, cellSize);
        for (int iy = 0; iy < rows_; ++iy) {
            for (int ix = 0; ix < columns_; ++ix) {
                levels_[static_cast<size_t>(iy) * columns_ + ix] = noise.lattice(ix, iy);
            }
        }
    }

    // (x, y) inside the field.
    double at(double x, double y) const
    {
        const double gx = x * scale_;
        const double gy = y * scale_;
        const int ix = static_cast<int>(gx);
        const int iy = static_cast<int>(gy);
        const double tx = SmoothNoise::smooth(gx - ix);
        const double ty = SmoothNoise::smooth(gy - iy);
        const double* top = &levels_[static_cast<size_t>(iy) * columns_ + ix];
        const double* bottom = top + columns_;
        const double upper = top[0] + (top[1] - top[0]) * tx;
        const double lower = bottom[0] + (bottom[1] - bottom[0]) * tx;
        return upper + (lower - upper) * ty;
    }

private:
    double scale_;
    int columns_;
    int rows_;
    std::vector<double> levels_;
};

}  // namespace mvsim
