#include "master_print.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "random_bits.h"
#include "smooth_noise.h"

namespace mvsim {

namespace {

constexpr double PI = 3.14159265358979323846;

constexpr uint64_t PURPOSE_SEEDS = 0x7365656473;  // "seeds"
constexpr uint64_t PURPOSE_SKIN = 0x736B696E;     // "skin"

// Ridges grow on a canvas of half the resolution, where a pass reaches twice
// as far at an eighth of the cost; the grown pattern is then interpolated to
// full resolution and filtered once more there.
constexpr int COARSE_WIDTH = FINGER_CANVAS_WIDTH / 2;
constexpr int COARSE_HEIGHT = FINGER_CANVAS_HEIGHT / 2;

// Kernels are tuned to one of these angles and periods (full resolution).
constexpr int ANGLE_BINS = 48;
constexpr int PERIOD_BINS = 13;
constexpr double PERIOD_LOW = 7.5;
constexpr double PERIOD_STEP = 0.25;
// Envelope of the kernel across and along the ridges at full resolution:
// longer along, so that ridges grow on in their own direction rather than
// sideways.
constexpr double SIGMA_ACROSS = 3.2;
constexpr double SIGMA_ALONG = 4.2;

// Work is skipped in tiles the pattern has not reached yet.
constexpr int TILE = 16;
// One kernel serves a small square block: ridge flow barely turns within it.
constexpr int KERNEL_BLOCK = 4;
static_assert(COARSE_WIDTH % TILE == 0 && COARSE_HEIGHT % TILE == 0);
static_assert(FINGER_CANVAS_WIDTH % TILE == 0 && FINGER_CANVAS_HEIGHT % TILE == 0);

// Seeds: one in most cells of a grid of this size (full resolution), at a
// random place within the cell, so that no part of the canvas is far from
// one. Where patterns grown from different seeds meet, ridges end or fork.
constexpr int SEED_CELL = 40;
constexpr double SEED_CHANCE = 0.9;
// Each pass amplifies and clips, so weak responses at the edge of the grown
// area saturate and the pattern spreads.
constexpr float GROWTH_GAIN = 4.0f;
// The canvas counts as filled when no more tiles than this lack ridges
// (near a core or delta the pattern never gets strong).
constexpr int FILLED_UNREACHED = 2;
// Passes after the canvas has filled, letting the ridges settle.
constexpr int SETTLE_PASSES = 6;
constexpr int MAX_PASSES = 60;

// One resolution of the canvas.
struct Level {
    int width;
    int height;
    double scale;  // pixels of this level per full-resolution pixel
    int radius;    // of its kernels
};
constexpr Level COARSE = {COARSE_WIDTH, COARSE_HEIGHT, 0.5, 4};
constexpr Level FINE = {FINGER_CANVAS_WIDTH, FINGER_CANVAS_HEIGHT, 1.0, 6};

// Gabor kernels for every angle and period bin of one level, zero mean,
// scaled so that a unit sine of the tuned angle and period gives a unit
// response.
class KernelBank {
public:
    static const KernelBank& forLevel(const Level& level)
    {
        static const KernelBank coarse(COARSE);
        static const KernelBank fine(FINE);
        return level.scale < 1.0 ? coarse : fine;
    }

    int side() const { return side_; }
    const float* kernel(int index) const { return &taps_[static_cast<size_t>(index) * side_ * side_]; }

    static int indexFor(double angle, double period)
    {
        int angleBin = static_cast<int>(std::lround(angle / PI * ANGLE_BINS)) % ANGLE_BINS;
        if (angleBin < 0) {
            angleBin += ANGLE_BINS;
        }
        const int periodBin =
            std::clamp(static_cast<int>(std::lround((period - PERIOD_LOW) / PERIOD_STEP)), 0, PERIOD_BINS - 1);
        return angleBin * PERIOD_BINS + periodBin;
    }

private:
    explicit KernelBank(const Level& level)
        : side_(2 * level.radius + 1), taps_(static_cast<size_t>(ANGLE_BINS) * PERIOD_BINS * side_ * side_)
    {
        for (int a = 0; a < ANGLE_BINS; ++a) {
            for (int p = 0; p < PERIOD_BINS; ++p) {
                build(level, a * PI / ANGLE_BINS, PERIOD_LOW + p * PERIOD_STEP,
                      &taps_[static_cast<size_t>(a * PERIOD_BINS + p) * side_ * side_]);
            }
        }
    }

    void build(const Level& level, double angle, double period, float* out) const
    {
        const int taps = side_ * side_;
        const double alongX = std::cos(angle);
        const double alongY = std::sin(angle);
        const double across2 = SIGMA_ACROSS * SIGMA_ACROSS * level.scale * level.scale;
        const double along2 = SIGMA_ALONG * SIGMA_ALONG * level.scale * level.scale;
        const double wave = 2.0 * PI / (period * level.scale);
        std::vector<double> envelope(static_cast<size_t>(taps));
        std::vector<double> carrier(static_cast<size_t>(taps));
        double envelopeSum = 0.0;
        double weightedSum = 0.0;
        for (int dy = -level.radius; dy <= level.radius; ++dy) {
            for (int dx = -level.radius; dx <= level.radius; ++dx) {
                const auto tap = static_cast<size_t>((dy + level.radius) * side_ + dx + level.radius);
                const double along = dx * alongX + dy * alongY;
                const double across = -dx * alongY + dy * alongX;
                envelope[tap] = std::exp(-0.5 * (across * across / across2 + along * along / along2));
                carrier[tap] = std::cos(wave * across);
                envelopeSum += envelope[tap];
                weightedSum += envelope[tap] * carrier[tap];
            }
        }
        // Take out the response to a flat area, keeping the envelope's shape.
        const double offset = weightedSum / envelopeSum;
        double gain = 0.0;
        for (size_t tap = 0; tap < envelope.size(); ++tap) {
            gain += envelope[tap] * (carrier[tap] - offset) * carrier[tap];
        }
        for (size_t tap = 0; tap < envelope.size(); ++tap) {
            out[tap] = static_cast<float>(envelope[tap] * (carrier[tap] - offset) / gain);
        }
    }

    int side_;
    std::vector<float> taps_;
};

// A level's canvas with a border of zeros wide enough for its kernels.
class PaddedCanvas {
public:
    explicit PaddedCanvas(const Level& level)
        : radius_(level.radius),
          stride_(level.width + 2 * level.radius),
          cells_(static_cast<size_t>(stride_) * (level.height + 2 * level.radius), 0.0f)
    {
    }

    float* row(int y) { return &cells_[static_cast<size_t>(y + radius_) * stride_ + radius_]; }
    const float* row(int y) const { return &cells_[static_cast<size_t>(y + radius_) * stride_ + radius_]; }

private:
    int radius_;
    int stride_;
    std::vector<float> cells_;
};

// Filters COUNT pixels from (x, y) with one kernel into out. The sums stay
// in a local array so that they can live in registers.
template <int COUNT>
void filterRun(const PaddedCanvas& in, const float* kernel, int radius, int x, int y, float* out)
{
    const int side = 2 * radius + 1;
    float acc[COUNT] = {};
    for (int dy = -radius; dy <= radius; ++dy) {
        const float* source = in.row(y + dy) + x - radius;
        const float* weights = kernel + (dy + radius) * side;
        for (int k = 0; k < side; ++k) {
            const float weight = weights[k];
            for (int i = 0; i < COUNT; ++i) {
                acc[i] += weight * source[k + i];
            }
        }
    }
    for (int i = 0; i < COUNT; ++i) {
        out[i] = acc[i];
    }
}

// One pass of oriented filtering over the tiles marked in work; the others
// are cleared. With clip, out = clamp(gain * response, -1, 1).
void filterPass(const Level& level, const PaddedCanvas& in, PaddedCanvas& out,
                const std::vector<uint16_t>& blockKernels, const std::vector<uint8_t>& work, float gain, bool clip)
{
    const KernelBank& bank = KernelBank::forLevel(level);
    const int tileColumns = level.width / TILE;
    const int tileRows = level.height / TILE;
    const int blockColumns = level.width / KERNEL_BLOCK;
    float acc[TILE];
    for (int tileRow = 0; tileRow < tileRows; ++tileRow) {
        for (int tileColumn = 0; tileColumn < tileColumns; ++tileColumn) {
            const bool active = work[tileRow * tileColumns + tileColumn] != 0;
            const int x0 = tileColumn * TILE;
            for (int y = tileRow * TILE; y < tileRow * TILE + TILE; ++y) {
                float* target = out.row(y) + x0;
                if (!active) {
                    std::fill(target, target + TILE, 0.0f);
                    continue;
                }
                const uint16_t* kernels =
                    &blockKernels[static_cast<size_t>(y / KERNEL_BLOCK) * blockColumns + x0 / KERNEL_BLOCK];
                bool same = true;
                for (int b = 1; b < TILE / KERNEL_BLOCK; ++b) {
                    same = same && kernels[b] == kernels[0];
                }
                if (same) {
                    filterRun<TILE>(in, bank.kernel(kernels[0]), level.radius, x0, y, acc);
                } else {
                    for (int b = 0; b < TILE / KERNEL_BLOCK; ++b) {
                        filterRun<KERNEL_BLOCK>(in, bank.kernel(kernels[b]), level.radius, x0 + b * KERNEL_BLOCK, y,
                                                acc + b * KERNEL_BLOCK);
                    }
                }
                for (int i = 0; i < TILE; ++i) {
                    const float value = gain * acc[i];
                    target[i] = clip ? std::clamp(value, -1.0f, 1.0f) : value;
                }
            }
        }
    }
}

// Marks the tiles that hold or border a non-zero pixel; returns how many
// tiles the pattern has not reached yet (no pixel near saturation).
int markWork(const Level& level, const PaddedCanvas& canvas, std::vector<uint8_t>& work)
{
    const int tileColumns = level.width / TILE;
    const int tileRows = level.height / TILE;
    std::vector<float> peak(static_cast<size_t>(tileRows) * tileColumns, 0.0f);
    for (int y = 0; y < level.height; ++y) {
        const float* row = canvas.row(y);
        for (int x = 0; x < level.width; ++x) {
            float& tilePeak = peak[(y / TILE) * tileColumns + x / TILE];
            tilePeak = std::max(tilePeak, std::fabs(row[x]));
        }
    }
    work.assign(peak.size(), 0);
    int unreached = 0;
    for (int r = 0; r < tileRows; ++r) {
        for (int c = 0; c < tileColumns; ++c) {
            bool any = false;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = r + dr;
                    const int cc = c + dc;
                    if (rr >= 0 && rr < tileRows && cc >= 0 && cc < tileColumns) {
                        any = any || peak[rr * tileColumns + cc] > 0.0f;
                    }
                }
            }
            work[r * tileColumns + c] = any ? 1 : 0;
            if (peak[r * tileColumns + c] < 0.9f) {
                ++unreached;
            }
        }
    }
    return unreached;
}

// The kernel of each block of a level, from the ridge angle and period at
// the block's centre.
std::vector<uint16_t> blockKernelIndexes(const Level& level, const FingerDesign& design)
{
    const int columns = level.width / KERNEL_BLOCK;
    const int rows = level.height / KERNEL_BLOCK;
    std::vector<uint16_t> indexes(static_cast<size_t>(columns) * rows);
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < columns; ++bx) {
            const double x = (bx * KERNEL_BLOCK + 0.5 * (KERNEL_BLOCK - 1) + 0.5) / level.scale - 0.5;
            const double y = (by * KERNEL_BLOCK + 0.5 * (KERNEL_BLOCK - 1) + 0.5) / level.scale - 0.5;
            indexes[static_cast<size_t>(by) * columns + bx] =
                static_cast<uint16_t>(KernelBank::indexFor(ridgeAngleAt(design, x, y), ridgePeriodAt(design, x, y)));
        }
    }
    return indexes;
}

// A short piece of ridge at (cx, cy) of the coarse canvas, at a random phase.
void plantSeed(const FingerDesign& design, RandomBits& rng, int cx, int cy, PaddedCanvas& canvas)
{
    const double fullX = (cx + 0.5) / COARSE.scale - 0.5;
    const double fullY = (cy + 0.5) / COARSE.scale - 0.5;
    const double angle = ridgeAngleAt(design, fullX, fullY);
    const double period = ridgePeriodAt(design, fullX, fullY) * COARSE.scale;
    const double phase = rng.uniform(0.0, 2.0 * PI);
    const int radius = 3;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const int x = cx + dx;
            const int y = cy + dy;
            if (x < 0 || x >= COARSE.width || y < 0 || y >= COARSE.height || dx * dx + dy * dy > radius * radius) {
                continue;
            }
            const double across = -dx * std::sin(angle) + dy * std::cos(angle);
            canvas.row(y)[x] = static_cast<float>(std::cos(2.0 * PI * across / period + phase));
        }
    }
}

void plantSeeds(const FingerDesign& design, PaddedCanvas& canvas)
{
    RandomBits rng(deriveSeed(design.seed, PURPOSE_SEEDS, 0));
    const double cell = SEED_CELL * COARSE.scale;
    const int count =
        static_cast<int>(COARSE.width * COARSE.height / (cell * cell) * SEED_CHANCE * rng.uniform(0.75, 1.3));
    for (int i = 0; i < count; ++i) {
        const int x = rng.below(COARSE.width);
        const int y = rng.below(COARSE.height);
        plantSeed(design, rng, x, y, canvas);
    }
}

// Catmull-Rom weights for a sample at fraction t between p1 and p2.
void cubicWeights(double t, double weights[4])
{
    const double t2 = t * t;
    const double t3 = t2 * t;
    weights[0] = 0.5 * (-t3 + 2.0 * t2 - t);
    weights[1] = 0.5 * (3.0 * t3 - 5.0 * t2 + 2.0);
    weights[2] = 0.5 * (-3.0 * t3 + 4.0 * t2 + t);
    weights[3] = 0.5 * (t3 - t2);
}

// Interpolates the coarse canvas to full resolution. Each full-resolution
// pixel falls a quarter or three quarters of the way between coarse ones.
void upsample(const PaddedCanvas& coarse, PaddedCanvas& fine)
{
    static_assert(FINE.width == 2 * COARSE.width && FINE.height == 2 * COARSE.height);
    double weights[2][4];
    cubicWeights(0.75, weights[0]);
    cubicWeights(0.25, weights[1]);
    for (int y = 0; y < FINE.height; ++y) {
        // Coarse position (y + 0.5) / 2 - 0.5: y0 = floor, fraction 0.75 or 0.25.
        const int y0 = (y - 1) >> 1;
        const double* wy = weights[y & 1];
        float* target = fine.row(y);
        for (int x = 0; x < FINE.width; ++x) {
            const int x0 = (x - 1) >> 1;
            const double* wx = weights[x & 1];
            double sum = 0.0;
            for (int j = 0; j < 4; ++j) {
                const float* source = coarse.row(std::clamp(y0 - 1 + j, 0, COARSE.height - 1));
                double line = 0.0;
                for (int i = 0; i < 4; ++i) {
                    line += wx[i] * source[std::clamp(x0 - 1 + i, 0, COARSE.width - 1)];
                }
                sum += wy[j] * line;
            }
            target[x] = static_cast<float>(sum);
        }
    }
}

// Box mean of radius r along rows, then along columns, in place. The column
// pass goes row by row through a copy, adding the same values in the same
// order as a walk down each column would, but along cache lines.
void boxBlur(std::vector<float>& values, int width, int height, int radius)
{
    std::vector<float> line(static_cast<size_t>(width));
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    for (int y = 0; y < height; ++y) {
        float* row = &values[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (int k = -radius; k <= radius; ++k) {
                sum += row[std::clamp(x + k, 0, width - 1)];
            }
            line[x] = sum * scale;
        }
        std::copy(line.begin(), line.end(), row);
    }
    const std::vector<float> rows = values;
    for (int y = 0; y < height; ++y) {
        std::fill(line.begin(), line.end(), 0.0f);
        for (int k = -radius; k <= radius; ++k) {
            const float* source = &rows[static_cast<size_t>(std::clamp(y + k, 0, height - 1)) * width];
            for (int x = 0; x < width; ++x) {
                line[x] += source[x];
            }
        }
        float* target = &values[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x) {
            target[x] = line[x] * scale;
        }
    }
}

// Scales the filtered pattern to a unit swing everywhere: the canvas border
// and places where grown patterns met out of step come out weaker, and
// would otherwise print as grey smudges.
void normalizeAmplitude(const PaddedCanvas& filtered, std::vector<float>& out)
{
    const int width = FINE.width;
    const int height = FINE.height;
    std::vector<float> power(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const float* row = filtered.row(y);
        for (int x = 0; x < width; ++x) {
            power[static_cast<size_t>(y) * width + x] = row[x] * row[x];
        }
    }
    boxBlur(power, width, height, 4);
    boxBlur(power, width, height, 4);
    for (int y = 0; y < height; ++y) {
        const float* row = filtered.row(y);
        for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            // A sine of amplitude a has a mean power of a * a / 2.
            const float amplitude = std::sqrt(2.0f * power[at]);
            out[at] = std::clamp(row[x] / std::max(amplitude, 0.2f), -1.0f, 1.0f);
        }
    }
}

// Lowers the ridge level by depth * shape over a small ellipse around
// (cx, cy), elongated along angle.
void carveSpot(MasterPrint& print, double cx, double cy, double angle, double halfLength, double halfWidth,
               double depth)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const int reach = static_cast<int>(std::ceil(std::max(halfLength, halfWidth))) + 1;
    const int x0 = std::max(0, static_cast<int>(cx) - reach);
    const int x1 = std::min(print.width - 1, static_cast<int>(cx) + reach);
    const int y0 = std::max(0, static_cast<int>(cy) - reach);
    const int y1 = std::min(print.height - 1, static_cast<int>(cy) + reach);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double along = ((x - cx) * c + (y - cy) * s) / halfLength;
            const double across = (-(x - cx) * s + (y - cy) * c) / halfWidth;
            const double inside = 1.0 - (along * along + across * across);
            if (inside > 0.0) {
                float& value = print.ridge[static_cast<size_t>(y) * print.width + x];
                value = static_cast<float>(std::max(-1.0, value - depth * std::min(1.0, 2.0 * inside)));
            }
        }
    }
}

// Skin detail on the grown ridges: sweat pores on the crests, short breaks
// in ridges, mottled dry patches on some fingers, and sometimes a crease.
void addSkinDetail(MasterPrint& print, RandomBits& rng)
{
    const int width = print.width;
    const int height = print.height;
    const FingerDesign& design = print.design;

    // Skin is not even: ridges run a little wider or narrower from place to
    // place, and whole areas press harder, or print darker, than others.
    const SmoothNoiseField grain(rng.nextU64(), 3.5, width, height);
    const SmoothNoiseField firmness(rng.nextU64(), 70.0, width, height);
    const SmoothNoiseField moisture(rng.nextU64(), 45.0, width, height);
    const SmoothNoiseField mottle(rng.nextU64(), 9.0, width, height);
    print.tone.resize(print.ridge.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            print.ridge[at] =
                static_cast<float>(std::clamp(print.ridge[at] + 0.12 * grain.at(x, y) + 0.15 * firmness.at(x, y), -1.0,
                                              1.0));
            print.tone[at] = static_cast<float>(0.88 + 0.17 * moisture.at(x, y) + 0.08 * mottle.at(x, y));
        }
    }

    // Dry skin: small spots where the ridges fail to touch, crowded in
    // patches.
    const double dryAmount = std::max(0.0, rng.uniform(-0.5, 1.0));
    const SmoothNoise patches(rng.nextU64(), 60.0);
    const int drySpots = static_cast<int>(dryAmount * width * height / 90);
    for (int i = 0; i < drySpots; ++i) {
        const double cx = rng.uniform(0.0, width - 1.0);
        const double cy = rng.uniform(0.0, height - 1.0);
        if (rng.uniform() > patches.at(cx, cy) || print.at(static_cast<int>(cx), static_cast<int>(cy)) < 0.0f) {
            continue;
        }
        const double radius = rng.uniform(0.8, 2.2);
        carveSpot(print, cx, cy, 0.0, radius, radius, rng.uniform(0.6, 1.4));
    }

    const int breaks = width * height / (1200 + rng.below(2400));
    for (int i = 0; i < breaks; ++i) {
        const double cx = rng.uniform(0.0, width - 1.0);
        const double cy = rng.uniform(0.0, height - 1.0);
        if (print.at(static_cast<int>(cx), static_cast<int>(cy)) < 0.2f) {
            continue;
        }
        carveSpot(print, cx, cy, ridgeAngleAt(design, cx, cy), rng.uniform(2.0, 4.5), 3.0, rng.uniform(1.2, 2.0));
    }

    const int pores = width * height / 700;
    for (int i = 0; i < pores; ++i) {
        const double cx = rng.uniform(0.0, width - 1.0);
        const double cy = rng.uniform(0.0, height - 1.0);
        if (print.at(static_cast<int>(cx), static_cast<int>(cy)) < 0.6f) {
            continue;
        }
        const double radius = rng.uniform(1.0, 1.7);
        carveSpot(print, cx, cy, 0.0, radius, radius, rng.uniform(0.8, 1.5));
    }

    const int creases = rng.below(3);
    for (int i = 0; i < creases; ++i) {
        // A gently bent line, mostly across the finger.
        const double angle = rng.bell() * 0.35;
        const double px = rng.uniform(0.25, 0.75) * width;
        const double py = rng.uniform(0.2, 0.85) * height;
        const double bend = rng.bell() * 0.0015;
        const double halfWidth = rng.uniform(0.8, 1.8);
        const double length = rng.uniform(40.0, 160.0);
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double along = (x - px) * c + (y - py) * s;
                if (std::fabs(along) > length) {
                    continue;
                }
                const double across = -(x - px) * s + (y - py) * c - bend * along * along;
                const double fade = 1.0 - std::fabs(along) / length;
                const double cut = (halfWidth + 1.0 - std::fabs(across)) * fade;
                if (cut > 0.0) {
                    float& value = print.ridge[static_cast<size_t>(y) * width + x];
                    value = static_cast<float>(std::max(-1.0, value - 2.0 * std::min(1.0, cut)));
                }
            }
        }
    }
}

}  // namespace

std::unique_ptr<MasterPrint> growMasterPrint(const FingerDesign& design)
{
    auto print = std::make_unique<MasterPrint>();
    print->design = design;

    // Grow on the coarse canvas until every tile holds ridges, then settle.
    const std::vector<uint16_t> coarseKernels = blockKernelIndexes(COARSE, design);
    PaddedCanvas current(COARSE);
    PaddedCanvas next(COARSE);
    plantSeeds(design, current);
    std::vector<uint8_t> work;
    int settling = -1;
    for (int pass = 0; pass < MAX_PASSES && settling != 0; ++pass) {
        const int unreached = markWork(COARSE, current, work);
        if (settling < 0 && unreached <= FILLED_UNREACHED) {
            settling = SETTLE_PASSES;
        }
        filterPass(COARSE, current, next, coarseKernels, work, GROWTH_GAIN, true);
        std::swap(current, next);
        if (settling > 0) {
            --settling;
        }
    }

    // At full resolution one pass without clipping rounds the clipped square
    // waves into a sine-like profile.
    PaddedCanvas fine(FINE);
    PaddedCanvas smooth(FINE);
    upsample(current, fine);
    const std::vector<uint16_t> fineKernels = blockKernelIndexes(FINE, design);
    markWork(FINE, fine, work);
    filterPass(FINE, fine, smooth, fineKernels, work, 1.0f, false);
    print->ridge.resize(static_cast<size_t>(print->width) * print->height);
    normalizeAmplitude(smooth, print->ridge);

    RandomBits skinRng(deriveSeed(design.seed, PURPOSE_SKIN, 0));
    addSkinDetail(*print, skinRng);

    // Impressions read only the texels: the channels are given back.
    print->texels.resize(2 * print->ridge.size());
    for (size_t i = 0; i < print->ridge.size(); ++i) {
        print->texels[2 * i] = print->ridge[i];
        print->texels[2 * i + 1] = print->tone[i];
    }
    std::vector<float>().swap(print->ridge);
    std::vector<float>().swap(print->tone);
    return print;
}

}  // namespace mvsim
