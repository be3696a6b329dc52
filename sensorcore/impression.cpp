#include "impression.h"

#include <algorithm>
#include <cmath>

#include "smooth_noise.h"

namespace mvsim {

namespace {

constexpr uint64_t PURPOSE_BACKGROUND = 0x6261636B;  // "back"

// Sensor noise: a sum of four random bytes, scaled. Close to normal with a
// deviation of about 1.85 grey levels, and never beyond 6.4, so that the
// empty sensor binarised at its mean less 12 stays white.
constexpr float NOISE_SCALE = 1.0f / 80.0f;

// Width of the soft rim of the contact area, pixels.
constexpr double EDGE_WIDTH = 5.0;
// Towards the rim only the ridge crests touch: the ink level rises by this
// much at the edge, and by RIM_LIFT over a wider band inside it.
constexpr double EDGE_LIFT = 0.4;
constexpr double RIM_LIFT = 0.1;
constexpr double RIM_BAND = 45.0;
// The contact area widens a little towards the palm.
constexpr double EGG = 0.08;
// Skin drag grows with the squared elliptical radius of the contact from
// DRAG_INNER to the rim.
constexpr float DRAG_INNER = 0.04f;
// Ink rises from none to full over this span of the ridge level: narrow
// enough that the level the press cuts at sets how wide ridges print.
constexpr double INK_SOFTNESS = 0.6;
// How pressure p (0..1) prints: the ridge level above which skin touches
// (lower: thicker ridges; a light press prints ridges about half the
// period wide, a heavy one three quarters), the grey of a touching ridge,
// and how much the valleys darken. A normal press (p near 0.5) leaves a
// frame whose mean grey is well below that of the empty sensor, as on an
// optical sensor.
constexpr float INK_LEVEL_NORMAL = -0.45f;
constexpr float INK_LEVEL_SPAN = 1.1f;
constexpr float RIDGE_GREY_LIGHT = 60.0f;
constexpr float RIDGE_GREY_SPAN = 80.0f;
constexpr float VALLEY_DROP_LIGHT = 25.0f;
constexpr float VALLEY_DROP_SPAN = 45.0f;

class SensorNoise {
public:
    explicit SensorNoise(RandomBits& rng) : rng_(rng) {}

    float next()
    {
        if (left_ == 0) {
            bits_ = rng_.nextU64();
            left_ = 2;
        }
        const auto word = static_cast<uint32_t>(bits_);
        bits_ >>= 32;
        --left_;
        const int sum = static_cast<int>((word & 0xFF) + ((word >> 8) & 0xFF) + ((word >> 16) & 0xFF) + (word >> 24));
        return static_cast<float>(sum - 510) * NOISE_SCALE;
    }

private:
    RandomBits& rng_;
    uint64_t bits_ = 0;
    int left_ = 0;
};

// Clamping by min and max compiles to branch-free code in the pixel loops.
float clampTo(float value, float low, float high)
{
    return std::min(std::max(value, low), high);
}

uint8_t toPixel(float value)
{
    return static_cast<uint8_t>(clampTo(value + 0.5f, 0.0f, 255.0f));
}

float smoothStep(float t)
{
    t = clampTo(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Bilinear sample of one channel of the master print at (u, v) inside its
// canvas.
struct Sample {
    size_t at;
    float fx;
    float fy;
    int width;
};

inline Sample samplePoint(const MasterPrint& print, float u, float v)
{
    const int x = static_cast<int>(u);
    const int y = static_cast<int>(v);
    return {static_cast<size_t>(y) * print.width + x, u - static_cast<float>(x), v - static_cast<float>(y),
            print.width};
}

// Channel 0 is the ridge level, 1 the tone.
inline float sampleChannel(const std::vector<float>& texels, const Sample& sample, int channel)
{
    const float* top = &texels[2 * sample.at + static_cast<size_t>(channel)];
    const float* bottom = top + 2 * static_cast<size_t>(sample.width);
    const float upper = top[0] + (top[2] - top[0]) * sample.fx;
    const float lower = bottom[0] + (bottom[2] - bottom[0]) * sample.fx;
    return upper + (lower - upper) * sample.fy;
}

// How far the outline's lobed edge lies towards each direction, as the
// inverse of its squared radius over the plain ellipse's: a table over the
// "diamond angle" of (x, y), which needs one division where the angle would
// need atan2, and the lobes a sum of harmonics.
class EdgeTable {
public:
    explicit EdgeTable(const FingerOutline& outline)
    {
        for (int i = 0; i <= STEPS; ++i) {
            // The point of the diamond |x| + |y| = 1 at this parameter.
            const double d = 4.0 * i / STEPS;
            const int quadrant = std::min(3, static_cast<int>(d));
            const double f = d - quadrant;
            const double xs[4] = {1.0 - f, -f, -(1.0 - f), f};
            const double ys[4] = {f, 1.0 - f, -f, -(1.0 - f)};
            const double t = std::atan2(ys[quadrant], xs[quadrant]);
            double scale = 1.0;
            for (int k = 0; k < OUTLINE_LOBES; ++k) {
                scale += outline.lobeCos[k] * std::cos((k + 2) * t) + outline.lobeSin[k] * std::sin((k + 2) * t);
            }
            inverse2_[i] = static_cast<float>(1.0 / (scale * scale));
        }
    }

    float inverseScale2(float x, float y) const
    {
        const float ax = std::fabs(x);
        const float ay = std::fabs(y);
        const float sum = ax + ay;
        if (sum < 1e-3f) {
            return 1.0f;
        }
        // Counter-clockwise from the x axis, one unit per quadrant.
        const float within = (x < 0.0f) == (y < 0.0f) ? ay / sum : ax / sum;
        const float d = within + (y >= 0.0f ? (x >= 0.0f ? 0.0f : 1.0f) : (x < 0.0f ? 2.0f : 3.0f));
        const float at = d * (STEPS / 4.0f);
        const int i = std::min(STEPS - 1, static_cast<int>(at));
        const float w = at - static_cast<float>(i);
        return inverse2_[i] + (inverse2_[i + 1] - inverse2_[i]) * w;
    }

private:
    static constexpr int STEPS = 256;
    float inverse2_[STEPS + 1];
};

}  // namespace

SensorBackground makeSensorBackground(uint64_t seed)
{
    RandomBits rng(deriveSeed(seed, PURPOSE_BACKGROUND, 0));
    SensorBackground background;
    background.level.resize(FRAME_BYTES);
    const double brightness = rng.uniform(208.0, 222.0);
    const SmoothNoiseField shading(rng.nextU64(), 150.0, FRAME_WIDTH, FRAME_HEIGHT);
    const double slopeX = rng.uniform(-1.5, 1.5) / FRAME_WIDTH;
    const double slopeY = rng.uniform(-1.5, 1.5) / FRAME_HEIGHT;
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            const double level = brightness + 2.5 * shading.at(x, y) + slopeX * (x - FRAME_WIDTH / 2.0) +
                                 slopeY * (y - FRAME_HEIGHT / 2.0) + rng.uniform(-0.6, 0.6);
            background.level[static_cast<size_t>(y) * FRAME_WIDTH + x] = static_cast<float>(level);
        }
    }
    return background;
}

void exposeScene(const std::vector<float>& scene, RandomBits& noise, uint8_t* out)
{
    SensorNoise sensorNoise(noise);
    for (int i = 0; i < FRAME_BYTES; ++i) {
        out[i] = toPixel(scene[static_cast<size_t>(i)] + sensorNoise.next());
    }
}

int renderScene(const MasterPrint& print, const Impression& impression, const SensorBackground& background,
                SensorScene& scene)
{
    scene = background.level;
    const float p = static_cast<float>(std::clamp(impression.pressure, 0.0, 1.0));
    const float inkLevel = INK_LEVEL_NORMAL + INK_LEVEL_SPAN * (0.5f - p);
    const float ridgeGrey = RIDGE_GREY_LIGHT - RIDGE_GREY_SPAN * p;
    const float valleyDrop = VALLEY_DROP_LIGHT + VALLEY_DROP_SPAN * p;

    const FingerOutline& outline = impression.outline;
    const double grow = std::sqrt(std::clamp(impression.contact, 0.0, 1.0));
    const double halfWidth = std::max(1.0, outline.halfWidth * grow);
    const double halfTop = std::max(1.0, outline.halfHeightTop * grow);
    const double halfBottom = std::max(1.0, outline.halfHeightBottom * grow);
    const auto meanRadius = static_cast<float>(std::sqrt(halfWidth * 0.5 * (halfTop + halfBottom)));
    const auto invTop2 = static_cast<float>(1.0 / (halfTop * halfTop));
    const auto invBottom2 = static_cast<float>(1.0 / (halfBottom * halfBottom));
    const auto invBottom = static_cast<float>(1.0 / halfBottom);
    const auto halfWidthF = static_cast<float>(halfWidth);
    // The lobes move the edge in or out by at most this part of the radius.
    double lobeReach = 0.0;
    for (int k = 0; k < OUTLINE_LOBES; ++k) {
        lobeReach += std::hypot(outline.lobeCos[k], outline.lobeSin[k]);
    }
    // Inside this elliptical radius (squared) a pixel is clear of the rim
    // band: full contact, no lift; inside lobeFree2 the lobes cannot reach.
    const float clear = std::max(0.0f, 1.0f - static_cast<float>(std::max(EDGE_WIDTH, RIM_BAND)) / meanRadius);
    const float clear2 = clear * clear;
    const auto lobeFree = static_cast<float>(clear / (1.0 + lobeReach));
    const float lobeFree2 = lobeFree * lobeFree;
    // Beyond this the lobes cannot bring a pixel inside.
    const auto lobeOut = static_cast<float>(1.0 + lobeReach) * 1.01f;
    const float lobeOut2 = lobeOut * lobeOut;
    const EdgeTable edges(outline);
    // Print coordinates turn with the finger; the outline a little more.
    const auto cosR = static_cast<float>(std::cos(impression.rotation));
    const auto sinR = static_cast<float>(std::sin(impression.rotation));
    const auto cosO = static_cast<float>(std::cos(impression.rotation + outline.tilt));
    const auto sinO = static_cast<float>(std::sin(impression.rotation + outline.tilt));
    const auto dragCos = static_cast<float>(std::cos(impression.dragTurn) - 1.0);
    const auto dragSin = static_cast<float>(std::sin(impression.dragTurn));
    const auto dragX = static_cast<float>(impression.dragX);
    const auto dragY = static_cast<float>(impression.dragY);
    const auto fingerX = static_cast<float>(impression.fingerX);
    const auto fingerY = static_cast<float>(impression.fingerY);
    const float maxU = static_cast<float>(print.width) - 1.001f;
    const float maxV = static_cast<float>(print.height) - 1.001f;

    // Rows and columns the contact area may reach.
    const double reach = std::max(halfWidth * (1.0 + EGG), std::max(halfTop, halfBottom)) * (1.0 + lobeReach) + 2.0;
    const int left = std::max(0, static_cast<int>(std::floor(impression.centerX - reach)));
    const int right = std::min(FRAME_WIDTH - 1, static_cast<int>(std::ceil(impression.centerX + reach)));
    const int top = std::max(0, static_cast<int>(std::floor(impression.centerY - reach)));
    const int bottom = std::min(FRAME_HEIGHT - 1, static_cast<int>(std::ceil(impression.centerY + reach)));

    int touched = 0;
    for (int y = top; y <= bottom && left <= right; ++y) {
        float* row = &scene[static_cast<size_t>(y) * FRAME_WIDTH];
        const int from = left;
        const int to = right + 1;
        // Print and outline coordinates of the pixel: its offset turned
        // back, stepped along the row.
        const auto dx0 = static_cast<float>(from - impression.centerX);
        const auto dy = static_cast<float>(y - impression.centerY);
        float lx = dx0 * cosR + dy * sinR;
        float ly = -dx0 * sinR + dy * cosR;
        float ox = dx0 * cosO + dy * sinO;
        float oy = -dx0 * sinO + dy * cosO;
        for (int x = from; x < to; ++x, lx += cosR, ly -= sinR, ox += cosO, oy -= sinO) {
            float value = row[x];
            const float halfX = halfWidthF * (1.0f + static_cast<float>(EGG) * clampTo(oy * invBottom, -1.0f, 1.0f));
            const float plain = ox * ox / (halfX * halfX) + oy * oy * (oy < 0.0f ? invTop2 : invBottom2);
            float q = plain;
            if (q > lobeFree2) {
                if (q > lobeOut2) {
                    row[x] = value;
                    continue;
                }
                q *= edges.inverseScale2(ox, oy);
            }
            if (q < 1.0f) {
                float rim = 1.0f;
                float lift = 0.0f;
                if (q > clear2) {
                    const float depth = (1.0f - std::sqrt(q)) * meanRadius;
                    rim = smoothStep(depth * static_cast<float>(1.0 / EDGE_WIDTH));
                    lift =
                        static_cast<float>(EDGE_LIFT) * (1.0f - rim) +
                        static_cast<float>(RIM_LIFT) * (1.0f - smoothStep(depth * static_cast<float>(1.0 / RIM_BAND)));
                }
                if (rim > 0.0f) {
                    ++touched;
                    const float drag = smoothStep((plain - DRAG_INNER) * (1.0f / (1.0f - DRAG_INNER)));
                    const float u = lx + drag * (lx * dragCos - ly * dragSin + dragX);
                    const float v = ly + drag * (lx * dragSin + ly * dragCos + dragY);
                    const Sample sample =
                        samplePoint(print, clampTo(fingerX + u, 0.0f, maxU), clampTo(fingerY + v, 0.0f, maxV));
                    const float ridge = sampleChannel(print.texels, sample, 0);
                    const float tone = sampleChannel(print.texels, sample, 1);
                    const float ink =
                        smoothStep((ridge - inkLevel - lift) * static_cast<float>(1.0 / INK_SOFTNESS) + 0.5f);
                    const float valley = value - valleyDrop * rim;
                    value = std::max(0.0f, valley - (valley - ridgeGrey) * ink * rim * tone);
                }
            }
            row[x] = value;
        }
    }
    return touched;
}

}  // namespace mvsim
