// The fused kernels and the detector built on them against the plain frame
// measures: same bytes, same figures, same answers and state, on synthetic
// frames with block structure, on the simulator's fingers and on odd sizes.
#include "capture/fused_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "capture/detector.h"
#include "capture/frame_measures.h"
#include "capture/plain_detector.h"
#include "common/allocation.h"
#include "common/cpu_dispatch.h"
#include "common/simulator_fixture.h"
#include "mvsensorcore.h"

namespace ravkacap::testing {
namespace {

using Rng = std::mt19937;

// Both ends are included, and low must not exceed high. The distribution is built anew on each
// call, so nothing but rng carries state between draws and a fixed seed repeats the same run.
// Adding, removing or reordering a draw changes everything drawn after it.
int draw(Rng& rng, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// The bounds must lie within 0..255 for the cast to keep the value. With low equal to high the
// answer is fixed, but a draw is still made.
uint8_t drawLevel(Rng& rng, int low = 0, int high = 255)
{
    return static_cast<uint8_t>(draw(rng, low, high));
}

// Signed, because the empty-size test also passes zero and negative sides. Code that multiplies
// the two converts each to size_t first, which is only meaningful for sides of zero or more.
struct Size {
    int32_t width, height;
};

// Whole blocks only, partial blocks right, below or both, too small for any
// block, and the capture's own size.
constexpr Size ODD_SIZES[] = {{1, 1},   {15, 15}, {16, 16},   {17, 33},   {33, 17},   {31, 16},  {16, 31},
                              {7, 300}, {48, 48}, {255, 361}, {256, 360}, {600, 256}, {300, 500}};

// Rows a whole number of 64-byte vectors long, where the kernels align
// their wide steps to the output.
constexpr Size ROW_ALIGNED_SIZES[] = {{64, 16}, {128, 47}, {256, 360}, {320, 48}, {1024, 17}};

// Every path of the measures that the processor runs, each forced in turn,
// and the one the library picks by itself.
struct PathToCheck {
    // When false, path is informative only: neither OnPath nor nameOf reads it in that case.
    bool forced;
    CpuPath path;
};

// The list is built before a loop creates its first OnPath, so the last entry is asked for while
// this code forces nothing. The unforced entry runs the library's own selection, which the forced
// entries bypass.
std::vector<PathToCheck> pathsToCheck()
{
    std::vector<PathToCheck> paths;
    for (const CpuPath path : runnablePaths(KernelFamily::FRAME_MEASURES)) {
        paths.push_back({true, path});
    }
    paths.push_back({false, kernelPath(KernelFamily::FRAME_MEASURES)});
    return paths;
}

// The name goes into failure messages, to tell which path differed. The switch has no default
// label, so a compiler can warn when an enumerator has no name here; the final return serves
// values outside the enumerators.
std::string nameOf(PathToCheck checked)
{
    if (!checked.forced) {
        return "best";
    }
    switch (checked.path) {
    case CpuPath::BASELINE:
        return "16-byte";
    case CpuPath::AVX2:
        return "32-byte";
    case CpuPath::AVX512:
        return "64-byte";
    }
    return "?";
}

// The measures take the checked path while it lives.
class OnPath {
public:
    // Declare it inside the loop body, before the measured call: it then ends with that iteration,
    // and the next path is forced only after this one is released.
    explicit OnPath(PathToCheck checked)
    {
        if (checked.forced) {
            forced_.emplace(KernelFamily::FRAME_MEASURES, checked.path);
        }
    }

private:
    // Stays empty for the unforced entry, so that the library's choice is left alone.
    std::optional<ForcedKernelPath> forced_;
};

// A buffer of `bytes` whose start lies `offset` bytes past a 64-byte
// boundary, filled with `fill`, with room before and after for guard bytes.
class PlacedBuffer {
public:
    // The 192 extra bytes cover the worst case: start_ falls in 64..127, which leaves at least 64
    // guard bytes in front and at least 65 behind, whatever address the vector gets.
    PlacedBuffer(std::size_t bytes, std::size_t offset, uint8_t fill) : storage_(bytes + 192, fill)
    {
        // Adding 64 leaves the remainder modulo 64 as it was. If storage begins 16 bytes past a
        // boundary and offset is 5, start_ is 64 + (5 + 64 - 16) % 64 = 117, and 16 + 117 = 133
        // lies 5 past the boundary at 128. The added 64 inside the brackets keeps the unsigned
        // subtraction from wrapping. The result holds for this allocation only, so a copy of the
        // object would lose the placement.
        const std::size_t address = reinterpret_cast<std::uintptr_t>(storage_.data()) + 64;
        start_ = 64 + (offset + 64 - address % 64) % 64;
        bytes_ = bytes;
    }
    uint8_t* data() { return storage_.data() + start_; }
    // Returns a copy without the guard bytes, so it can be compared directly with an expected
    // vector of the raster's size.
    std::vector<uint8_t> contents() const
    {
        return {storage_.begin() + static_cast<std::ptrdiff_t>(start_),
                storage_.begin() + static_cast<std::ptrdiff_t>(start_ + bytes_)};
    }
    // Whether every byte outside the buffer still holds fill.
    bool guardsHold(uint8_t fill) const
    {
        // A stray write shows only if it changes the byte. The fills in use are neither 0 nor 255,
        // the two values that binarising and matching produce.
        for (std::size_t i = 0; i < storage_.size(); ++i) {
            if ((i < start_ || i >= start_ + bytes_) && storage_[i] != fill) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<uint8_t> storage_;
    std::size_t start_ = 0;
    std::size_t bytes_ = 0;
};

// The order matters: paintCell draws from STRIPED to FLAT for a random kind, so a new kind belongs
// between those two, and ANY_CELL must stay outside that range.
enum CellKind { STRIPED, NOISY, SPECKLED, FLAT, ANY_CELL };

// One 16 x 16 cell of a frame: striped, noisy, with a random number of bright
// pixels, or flat, between two levels drawn from low..high.
void paintCell(uint8_t* image, int32_t width, int32_t height, int32_t left, int32_t top, Rng& rng, int low, int high,
               int kind = ANY_CELL)
{
    // Bright is drawn from dark upward, so dark <= bright holds and the noisy case below gets a
    // valid range. The two can be equal, which makes a cell of any kind uniform.
    const uint8_t dark = drawLevel(rng, low, high);
    const uint8_t bright = drawLevel(rng, dark, high);
    kind = kind == ANY_CELL ? draw(rng, STRIPED, FLAT) : kind;
    // All stripe and speckle parameters are drawn even when the kind does not use them, so the
    // draws ahead of the pixel loop do not depend on which kind was chosen.
    const int period = draw(rng, 2, 16);
    const int phase = draw(rng, 0, period - 1);
    const bool vertical = draw(rng, 0, 1) == 1;
    // Out of 256, compared below with a draw from 0..255: 0 gives no bright pixel, 256 makes them
    // all bright, and 64 makes about a quarter bright.
    const int brightShare = draw(rng, 0, 256);
    // The cell may start above or left of the frame and end beyond it. The bounds clip it, so a
    // cell at top -5 paints rows 0 to 10 only.
    for (int32_t y = std::max(top, 0); y < std::min(top + 16, height); ++y) {
        for (int32_t x = std::max(left, 0); x < std::min(left + 16, width); ++x) {
            uint8_t level = dark;
            if (kind == STRIPED) {
                // The dark part is the first half of the period, rounded down. With period 5 and
                // phase 0, vertical stripes put dark on columns 0 and 1 and bright on 2, 3 and 4.
                // The coordinates are those of the frame, not of the cell, so the pattern does not
                // restart at the cell's edge.
                level = ((vertical ? x : y) + phase) % period < period / 2 ? dark : bright;
            } else if (kind == NOISY) {
                level = drawLevel(rng, dark, bright);
            } else if (kind == SPECKLED) {
                level = draw(rng, 0, 255) < brightShare ? bright : dark;
            }
            image[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = level;
        }
    }
}

// A finger whose high-block count is chosen: the first `high` cells half
// white, the others white on their first 36 to 48 pixels, which keeps the
// contrast above 7000 on few high blocks.
void paintCountedFinger(uint8_t* image, int32_t width, int32_t height, Rng& rng)
{
    // Cells are counted along the rows of cells, partial ones at the right and lower edges
    // included. A frame with fewer cells than this gets only half-white ones.
    const int high = draw(rng, 10, 100);
    // Staying at 48 or below matters: a block counts as high from 49 whites on. With 36 whites the
    // variance is still about 255 * 255 * 36 * 220 / 65536, near 7858, so these blocks lift the
    // contrast without adding to the count.
    const int sparseWhites = draw(rng, 36, 48);
    int cell = 0;
    for (int32_t top = 0; top < height; top += 16) {
        for (int32_t left = 0; left < width; left += 16, ++cell) {
            for (int32_t y = top; y < std::min(top + 16, height); ++y) {
                for (int32_t x = left; x < std::min(left + 16, width); ++x) {
                    // The half-white cells have columns 8 to 15 white, 128 pixels of 256, which
                    // gives the highest variance. The sparse ones fill in reading order: 36 whites
                    // are rows 0 and 1 plus the first 4 pixels of row 2.
                    const bool white = cell < high ? x - left >= 8 : (y - top) * 16 + (x - left) < sparseWhites;
                    image[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                        white ? 255 : 0;
                }
            }
        }
    }
}

// One image of a frame sequence: block structure over a random level range
// (the cell grid shifted or not), a finger-like share of contrasted stripes
// on a bright ground, a uniform level, a frame too dim to binarise (mean
// below 12) or plain noise; or, at the given odds in percent, a finger of a
// chosen high-block count.
void paintImage(uint8_t* image, int32_t width, int32_t height, Rng& rng, int countedFingerOdds = 15)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Odds of 0 exclude the counted finger and odds of 100 force it, since the draw ends at 99. Of
    // the remaining frames, kinds 0 to 2 are random cells, 3 to 5 finger-like, 6 and 7 uniform, 8
    // dim and 9 noise.
    const int kind = draw(rng, 0, 99) < countedFingerOdds ? -1 : draw(rng, 0, 9);
    if (kind < 0) {
        paintCountedFinger(image, width, height, rng);
    } else if (kind <= 5) {
        const bool fingerLike = kind >= 3;
        const int low = draw(rng, 0, 200);
        const int high = draw(rng, low, 255);
        const int stripedShare = draw(rng, 0, 100);
        // Half the frames keep the cells on the 16-pixel grid that the measures use. In the others
        // a measured block straddles several cells, so its variance mixes their levels.
        const int32_t shift = draw(rng, 0, 1) == 1 ? draw(rng, 1, 15) : 0;
        // Starting at -shift covers the strip before the first full cell. Starting at shift
        // instead would leave that strip with whatever the buffer held.
        for (int32_t top = -shift; top < height; top += 16) {
            for (int32_t left = -shift; left < width; left += 16) {
                if (!fingerLike) {
                    paintCell(image, width, height, left, top, rng, low, high);
                } else if (draw(rng, 0, 99) < stripedShare) {
                    paintCell(image, width, height, left, top, rng, 0, 255, STRIPED);
                } else {
                    // A flat cell takes its darker level, which here lies in 200..255, so the
                    // ground stays bright but varies from cell to cell.
                    paintCell(image, width, height, left, top, rng, 200, 255, FLAT);
                }
            }
        }
    } else if (kind <= 7) {
        // All blocks come out uniform, the lowest variance there is. Binarising at mean - 12 turns
        // such a frame white when its level is 12 or more, and below that the threshold wraps.
        std::memset(image, drawLevel(rng), pixels);
    } else if (kind == 8) {
        // Levels of at most 11 keep the mean at 11 or less, so mean - 12 wraps round in unsigned
        // arithmetic to a huge threshold that no pixel exceeds.
        for (std::size_t i = 0; i < pixels; ++i) {
            image[i] = drawLevel(rng, 0, 11);
        }
    } else {
        for (std::size_t i = 0; i < pixels; ++i) {
            image[i] = drawLevel(rng);
        }
    }
}

// A raw buffer for the next call: a new first image, or the previous one
// again, as it was or slightly disturbed; then a second image and padding.
void nextRawFrame(uint8_t* raw, const std::vector<uint8_t>& previous, int32_t width, int32_t height, Rng& rng,
                  int countedFingerOdds)
{
    // The raw buffer must hold FRAME_BUFFER_BYTES, and two images of this size must fit in it,
    // since the second one is written straight after the first.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (pixels == 0) {
        return;
    }
    const int kind = draw(rng, 0, 7);
    // Kind 6 repeats the previous image exactly and kind 7 disturbs it, which gives the detector
    // runs of similar frames as a resting finger would. The first frame of a sequence has no
    // previous image and is painted anew whatever the kind.
    if (kind >= 6 && !previous.empty()) {
        std::memcpy(raw, previous.data(), pixels);
        // Positions may repeat and a new level may equal the old one, so the number of pixels that
        // really change is at most the number drawn.
        for (int n = kind == 7 ? draw(rng, 1, 2000) : 0; n > 0; --n) {
            raw[static_cast<std::size_t>(draw(rng, 0, static_cast<int>(pixels) - 1))] = drawLevel(rng);
        }
    } else {
        paintImage(raw, width, height, rng, countedFingerOdds);
    }
    // The second image is one level throughout except for at most one pixel, so it is nearly
    // uniform but cannot be taken as exactly so.
    std::memset(raw + pixels, drawLevel(rng), pixels);
    raw[pixels + static_cast<std::size_t>(draw(rng, 0, static_cast<int>(pixels) - 1))] = drawLevel(rng);
    // The padding depends on the position: byte 10 gets 310 - 256 = 54. Reads or writes past the
    // two images then meet known, varying bytes instead of one constant.
    for (std::size_t i = 2 * pixels; i < static_cast<std::size_t>(FRAME_BUFFER_BYTES); ++i) {
        raw[i] = static_cast<uint8_t>(i * 31);
    }
}

TEST(BinaryBlockVariance, IsWhatBlockContrastFindsForEachCount)
{
    // The table is also checked at compile time: an all-black and an all-white block are both
    // uniform and share the lowest entry, and the even split holds the peak.
    static_assert(BINARY_BLOCK_VARIANCE[0] == 2 && BINARY_BLOCK_VARIANCE[256] == 2);
    static_assert(BINARY_BLOCK_VARIANCE[128] == 16257);
    Rng rng(11);
    std::vector<int> order(MEASURE_BLOCK_PIXELS);
    std::iota(order.begin(), order.end(), 0);
    // The upper bound is included because a block of 256 pixels has 257 possible white counts,
    // from none to all.
    for (int whites = 0; whites <= MEASURE_BLOCK_PIXELS; ++whites) {
        // Shuffling again for each count scatters the whites, which shows that the variance
        // depends on their number alone and can be looked up without regard to where they are.
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<uint8_t> block(MEASURE_BLOCK_PIXELS, 0);
        for (int i = 0; i < whites; ++i) {
            block[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = 255;
        }
        int32_t contrast = -1;
        int32_t high = -1;
        // The raster is exactly one block, so the contrast is that block's variance and the high
        // count is 0 or 1. The assertion stops the test if no figure was produced, since the
        // starting -1 would be compared next.
        ASSERT_EQ(blockContrast(block.data(), 16, 16, 0, &contrast, &high), 1);
        const int32_t variance = BINARY_BLOCK_VARIANCE[static_cast<std::size_t>(whites)];
        EXPECT_EQ(contrast, variance) << whites << " whites";
        EXPECT_EQ(high, variance > HIGH_BLOCK_VARIANCE ? 1 : 0) << whites << " whites";
        // The range is symmetric, because swapping black and white keeps the variance: 256 - 49 =
        // 207. This pins the limit to the counts on either side of it, 48 and 49 as well as 207
        // and 208.
        EXPECT_EQ(variance > HIGH_BLOCK_VARIANCE, whites >= 49 && whites <= 207) << whites << " whites";
        EXPECT_LE(variance, 16257);
    }
}

TEST(FusedKernels, CopyFrameSummedCopiesAndSumsAsThePlainSteps)
{
    Rng rng(12);
    for (const Size size : ODD_SIZES) {
        const std::size_t pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
        // Unaligned starts too: the kernel reads and writes many bytes at a time.
        const std::size_t skew = static_cast<std::size_t>(draw(rng, 0, 63));
        // The image starts skew bytes into the vector, which moves the source off whatever
        // alignment the allocation has. The bytes before it stay zero.
        std::vector<uint8_t> frame(pixels + skew);
        paintImage(frame.data() + skew, size.width, size.height, rng);
        for (const bool invert : {false, true}) {
            std::vector<uint8_t> expected(frame.begin() + static_cast<std::ptrdiff_t>(skew), frame.end());
            if (invert) {
                invertFrame(expected.data(), size.width, size.height);
            }
            // The sum is over the output, so it is taken after the inversion. It fits 32 bits
            // easily: the largest size here, 600 x 256, gives at most 153600 * 255 = 39168000.
            uint32_t expectedSum = 0;
            for (const uint8_t value : expected) {
                expectedSum += value;
            }
            const std::string where =
                std::to_string(size.width) + "x" + std::to_string(size.height) + (invert ? " inverted" : "");

            for (const PathToCheck width : pathsToCheck()) {
                const OnPath onPath(width);
                const std::string at = where + ", " + nameOf(width);
                // The copy starts anywhere in a 64-byte line.
                PlacedBuffer copy(pixels, static_cast<std::size_t>(draw(rng, 0, 63)), 0x5A);
                const uint32_t sum = copyFrameSummed(frame.data() + skew, copy.data(), pixels, invert);
                EXPECT_EQ(sum, expectedSum) << at;
                EXPECT_EQ(copy.contents(), expected) << at;
                EXPECT_TRUE(copy.guardsHold(0x5A)) << at;

                // The whole vector is copied, skew included, so the image begins at the same place
                // within it. Source and destination are then the same pointer, and the kernel has
                // to read each byte before it overwrites it.
                std::vector<uint8_t> inPlace(frame);
                EXPECT_EQ(copyFrameSummed(inPlace.data() + skew, inPlace.data() + skew, pixels, invert), expectedSum)
                    << at << " in place";
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                                       inPlace.begin() + static_cast<std::ptrdiff_t>(skew)))
                    << at << " in place";
            }
        }
    }
    // The largest sums: every byte 255, over more than one run of the vector sums.
    for (const PathToCheck width : pathsToCheck()) {
        const OnPath onPath(width);
        // 92160 is 256 * 360; 63 more bytes leave the longest tail that does not fill a 64-byte
        // vector; 65536 is a power of two. White bytes make any partial sum in the kernel grow as
        // fast as it can.
        for (const std::size_t pixels : {std::size_t{92160}, std::size_t{92160 + 63}, std::size_t{1} << 16}) {
            std::vector<uint8_t> white(pixels, 255);
            std::vector<uint8_t> copy(pixels);
            EXPECT_EQ(copyFrameSummed(white.data(), copy.data(), pixels, false), 255u * pixels) << nameOf(width);
            // This also checks the bytes of the first call: only if copy was filled with 255 does
            // inverting it give zeros and a sum of 0. The zeros it began with would have summed to
            // the maximum.
            EXPECT_EQ(copyFrameSummed(copy.data(), copy.data(), pixels, true), 0u) << nameOf(width);
        }
    }
}

// Threshold edges: none above, everything but 255 above, 255 and wrapped
// thresholds with nothing above, and the detector's mean - 12.
TEST(FusedKernels, BinarizeMeasuredMatchesBinarizeByMeanAndBlockContrast)
{
    // Each test seeds its own generator, so its frames do not depend on which other tests run or
    // in what order.
    Rng rng(13);
    for (const Size size : ODD_SIZES) {
        for (int round = 0; round < 8; ++round) {
            std::vector<uint8_t> raster(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
            paintImage(raster.data(), size.width, size.height, rng);
            uint32_t sum = 0;
            for (const uint8_t value : raster) {
                sum += value;
            }
            const uint32_t mean = sum / static_cast<uint32_t>(raster.size());
            // Goes past 255, so some rounds use a threshold that no byte can exceed.
            const uint32_t randomThreshold = static_cast<uint32_t>(draw(rng, 0, 300));
            for (const uint32_t threshold :
                 {mean + DETECT_BINARIZE_OFFSET, 0u, 254u, 255u, 256u, 0xFFFFFFF4u, randomThreshold}) {
                auto plain = raster;
                int32_t darkness = 0;
                // binarizeByMean takes an offset from the mean, not a threshold, so the mean is
                // subtracted here modulo 2^32. With mean 100 and threshold 0 the offset is
                // 0xFFFFFF9C, and adding 100 wraps back to 0.
                binarizeByMean(plain.data(), static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height),
                               threshold - mean, &darkness);
                // Confirms that the plain step really worked at the intended threshold before its
                // output serves as the reference. A threshold of 256 gives -1 and 0xFFFFFFF4 gives
                // 267.
                ASSERT_EQ(darkness, static_cast<int32_t>(255u - threshold));
                // Both sides start from the same odd value, so the comparison also covers figures
                // that are left unwritten: if one side writes and the other does not, they differ.
                int32_t plainContrast = -7;
                int32_t plainHigh = -7;
                const int32_t plainResult =
                    blockContrast(plain.data(), size.width, size.height, 0, &plainContrast, &plainHigh);

                for (const PathToCheck width : pathsToCheck()) {
                    const OnPath onPath(width);
                    // The kernel overwrites its raster, so each path needs a fresh copy of the
                    // painted one.
                    auto fast = raster;
                    int32_t fastContrast = -7;
                    int32_t fastHigh = -7;
                    const int32_t fastResult =
                        binarizeMeasured(fast.data(), size.width, size.height, threshold, &fastContrast, &fastHigh);
                    const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                              " threshold " + std::to_string(threshold) + ", " + nameOf(width);
                    // Compares the whole raster, including the pixels right of and below the last
                    // whole block, which enter no block variance but must still be binarised.
                    EXPECT_EQ(fast, plain) << where;
                    EXPECT_EQ(fastResult, plainResult) << where;
                    EXPECT_EQ(fastContrast, plainContrast) << where;
                    EXPECT_EQ(fastHigh, plainHigh) << where;
                }
            }
        }
    }
}

TEST(FusedKernels, MatchMeasuredMatchesTheMaskLoopAndBlockContrast)
{
    Rng rng(14);
    for (const Size size : ODD_SIZES) {
        const std::size_t pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
        for (int round = 0; round < 8; ++round) {
            // A binarised frame against a binary background that agrees on a
            // random share of pixels, or against arbitrary bytes.
            std::vector<uint8_t> first(pixels);
            std::vector<uint8_t> second(pixels);
            // At 0 the second raster is the exact complement and the mask is all 0; at 256 the two
            // are equal and the mask is all 255. Values between give blocks of mixed agreement.
            const int agreement = draw(rng, 0, 256);
            // Rounds 3 and 7 use arbitrary bytes, where equality has to hold over the full byte
            // value and not just one bit.
            const bool binarySecond = round % 4 != 3;
            for (std::size_t i = 0; i < pixels; ++i) {
                first[i] = draw(rng, 0, 1) == 1 ? 255 : 0;
                second[i] = binarySecond ? (draw(rng, 0, 255) < agreement ? first[i] : static_cast<uint8_t>(~first[i]))
                                         : drawLevel(rng);
            }
            // The last byte is a guard. It is part of the vector comparison below, so a write one
            // past the raster makes the test fail without a separate check.
            std::vector<uint8_t> plain(pixels + 1, 0x33);
            for (std::size_t i = 0; i < pixels; ++i) {
                plain[i] = first[i] == second[i] ? 255 : 0;
            }
            int32_t plainChange = -7;
            int32_t plainHigh = -7;
            const int32_t plainResult =
                blockContrast(plain.data(), size.width, size.height, 0, &plainChange, &plainHigh);

            for (const PathToCheck width : pathsToCheck()) {
                const OnPath onPath(width);
                const std::string where =
                    std::to_string(size.width) + "x" + std::to_string(size.height) + ", " + nameOf(width);
                std::vector<uint8_t> fast(pixels + 1, 0x33);
                int32_t fastChange = -7;
                int32_t fastHigh = -7;
                const int32_t fastResult = matchMeasured(first.data(), second.data(), fast.data(), size.width,
                                                         size.height, &fastChange, &fastHigh);
                EXPECT_EQ(fast, plain) << where;
                EXPECT_EQ(fastResult, plainResult) << where;
                EXPECT_EQ(fastChange, plainChange) << where;
                EXPECT_EQ(fastHigh, plainHigh) << where;

                // In place over the second raster.
                std::vector<uint8_t> inPlace(second);
                inPlace.push_back(0x33);
                EXPECT_EQ(matchMeasured(first.data(), inPlace.data(), inPlace.data(), size.width, size.height,
                                        &fastChange, &fastHigh),
                          plainResult)
                    << where << " in place";
                EXPECT_EQ(inPlace, plain) << where << " in place";
            }
        }
    }
}

// The plain steps behind binarizeMatchMeasured: binarizeByMean at the
// threshold and blockContrast, then the mask loop and blockContrast.
struct PlainBinaryMatch {
    // Both have the length of the source. The figures start at -7 like those of the kernel under
    // test, so a figure that neither side writes still compares equal.
    std::vector<uint8_t> binary, mask;
    int32_t result = 0, contrast = -7, high = -7;
    int32_t maskResult = 0, change = -7, changeBlocks = -7;
};

// The source must not be empty, since its mean is a division by its size, and the background must
// be at least as long. Both are left untouched: the work is done on a copy.
PlainBinaryMatch plainBinaryMatch(const std::vector<uint8_t>& source, const std::vector<uint8_t>& background, Size size,
                                  uint32_t threshold)
{
    PlainBinaryMatch plain;
    plain.binary = source;
    uint32_t sum = 0;
    for (const uint8_t value : source) {
        sum += value;
    }
    int32_t darkness = 0;
    binarizeByMean(plain.binary.data(), static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height),
                   threshold - sum / static_cast<uint32_t>(source.size()), &darkness);
    plain.result = blockContrast(plain.binary.data(), size.width, size.height, 0, &plain.contrast, &plain.high);
    plain.mask.resize(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        // The mask compares the already binarised bytes with the background, so this step has to
        // follow binarizeByMean. A background byte other than 0 or 255 can never match.
        plain.mask[i] = plain.binary[i] == background[i] ? 255 : 0;
    }
    plain.maskResult = blockContrast(plain.mask.data(), size.width, size.height, 0, &plain.change, &plain.changeBlocks);
    return plain;
}

// Every width, the output anywhere in a 64-byte line, separate buffers and
// each allowed overlap (binarised in place, mask over the background,
// background read from the binary buffer itself).
TEST(FusedKernels, BinarizeMatchMeasuredMatchesThePlainSteps)
{
    Rng rng(15);
    std::vector<Size> sizes(std::begin(ODD_SIZES), std::end(ODD_SIZES));
    sizes.insert(sizes.end(), std::begin(ROW_ALIGNED_SIZES), std::end(ROW_ALIGNED_SIZES));
    // The last enumerator is the number of layouts and serves as the bound of the draw below, so
    // new layouts go before it.
    enum Layout { SEPARATE, IN_PLACE, MASK_OVER_BACKGROUND, BACKGROUND_IN_BINARY, LAYOUTS };
    for (const Size size : sizes) {
        const std::size_t pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
        for (int round = 0; round < 6; ++round) {
            std::vector<uint8_t> source(pixels);
            paintImage(source.data(), size.width, size.height, rng);
            uint32_t sum = 0;
            for (const uint8_t value : source) {
                sum += value;
            }
            const uint32_t mean = sum / static_cast<uint32_t>(pixels);
            // A binary background agreeing on a share of pixels with a
            // random binarisation, a new context's zeros, or arbitrary bytes.
            std::vector<uint8_t> background(pixels);
            // Six rounds meet each kind of background twice.
            const int backgroundKind = round % 3;
            const int agreement = draw(rng, 0, 256);
            for (std::size_t i = 0; i < pixels; ++i) {
                // Splits at the mean itself, not at the tested threshold, so even at full
                // agreement the background can differ from the binarised frame where the two
                // thresholds part.
                const uint8_t white = source[i] > mean ? 255 : 0;
                background[i] = backgroundKind == 0   ? (draw(rng, 0, 255) < agreement ? white : uint8_t(~white))
                                : backgroundKind == 1 ? 0
                                                      : drawLevel(rng);
            }
            for (const uint32_t threshold : {mean + DETECT_BINARIZE_OFFSET, 0u, 254u, 255u, 0xFFFFFFF4u,
                                             static_cast<uint32_t>(draw(rng, 0, 300))}) {
                std::vector<uint8_t> expectedBackground = background;
                const PlainBinaryMatch plain = plainBinaryMatch(source, background, size, threshold);
                for (const PathToCheck width : pathsToCheck()) {
                    const OnPath onPath(width);
                    // One layout is drawn for each threshold and path instead of running them all.
                    // The many sizes and rounds spread the draws over the combinations.
                    const int layout = draw(rng, 0, LAYOUTS - 1);
                    // Three times in four the offset is a multiple of 16, otherwise 1 to 15 more,
                    // for example 16 * 2 + 5 = 37. The range is 0..63. Binary, background and mask
                    // share it, so they have the same alignment, while the source gets its own.
                    const std::size_t offset =
                        static_cast<std::size_t>(16 * draw(rng, 0, 3) + (draw(rng, 0, 3) == 0 ? draw(rng, 1, 15) : 0));
                    PlacedBuffer sourceBuffer(pixels, static_cast<std::size_t>(draw(rng, 0, 63)), 0x11);
                    PlacedBuffer binaryBuffer(pixels, offset, 0x22);
                    PlacedBuffer backgroundBuffer(pixels, offset, 0x33);
                    PlacedBuffer maskBuffer(pixels, offset, 0x44);
                    std::memcpy(sourceBuffer.data(), source.data(), pixels);
                    std::memcpy(backgroundBuffer.data(), background.data(), pixels);
                    // In this layout the output takes the source's placement, so the binary bytes
                    // can start at any offset and not just the shared one.
                    uint8_t* binary = layout == IN_PLACE ? sourceBuffer.data() : binaryBuffer.data();
                    uint8_t* mask = layout == MASK_OVER_BACKGROUND ? backgroundBuffer.data() : maskBuffer.data();
                    const uint8_t* backgroundBytes = backgroundBuffer.data();
                    // The background is put where the binary output will go. Each of its bytes
                    // must be read for the mask before the binarised byte replaces it; otherwise
                    // the frame would be compared with itself and the mask would be all white.
                    if (layout == BACKGROUND_IN_BINARY) {
                        std::memcpy(binary, background.data(), pixels);
                        backgroundBytes = binary;
                    }
                    int32_t contrast = -7, high = -7, change = -7, changeBlocks = -7;
                    const int32_t result =
                        binarizeMatchMeasured(sourceBuffer.data(), binary, size.width, size.height, threshold,
                                              backgroundBytes, mask, &contrast, &high, &change, &changeBlocks);
                    const std::string where =
                        std::to_string(size.width) + "x" + std::to_string(size.height) + " threshold " +
                        std::to_string(threshold) + ", " + nameOf(width) + ", layout " + std::to_string(layout) +
                        ", offset " + std::to_string(offset);
                    const std::vector<uint8_t> binaryBytes =
                        layout == IN_PLACE ? sourceBuffer.contents() : binaryBuffer.contents();
                    const std::vector<uint8_t> maskBytes =
                        layout == MASK_OVER_BACKGROUND ? backgroundBuffer.contents() : maskBuffer.contents();
                    EXPECT_EQ(binaryBytes, plain.binary) << where;
                    EXPECT_EQ(maskBytes, plain.mask) << where;
                    EXPECT_EQ(result, plain.result) << where;
                    // When the plain steps do not answer 1, the figures below must still hold -7,
                    // although the bytes have been compared in either case.
                    if (plain.result == 1) {
                        EXPECT_EQ(contrast, plain.contrast) << where;
                        EXPECT_EQ(high, plain.high) << where;
                        EXPECT_EQ(change, plain.change) << where;
                        EXPECT_EQ(changeBlocks, plain.changeBlocks) << where;
                    } else {
                        EXPECT_EQ(contrast, -7) << where;
                        EXPECT_EQ(change, -7) << where;
                    }
                    // Only here does each input have a buffer that is not also an output: the
                    // other layouts write over the source or over the background.
                    if (layout == SEPARATE) {
                        EXPECT_EQ(sourceBuffer.contents(), source) << where << ": source kept";
                        EXPECT_EQ(backgroundBuffer.contents(), expectedBackground) << where << ": background kept";
                    }
                    // All four are checked in each layout, including buffers that the layout does
                    // not use. The different fills keep their guard bytes apart.
                    EXPECT_TRUE(sourceBuffer.guardsHold(0x11) && binaryBuffer.guardsHold(0x22) &&
                                backgroundBuffer.guardsHold(0x33) && maskBuffer.guardsHold(0x44))
                        << where << ": no write outside the rasters";
                }
            }
        }
    }
}

// Without a mask it is binarizeMeasured from a separate source; a missing
// output of either figure leaves every figure unwritten but the bytes done.
TEST(FusedKernels, BinarizeMatchMeasuredWithoutMaskOrOutputs)
{
    Rng rng(16);
    const Size size{256, 360};
    const std::size_t pixels = 256 * 360;
    std::vector<uint8_t> source(pixels);
    // Odds of 100 force a counted finger, whose pixels are all 0 or 255. Any threshold from 0 to
    // 254 separates them alike, and 120 is one of these.
    paintImage(source.data(), size.width, size.height, rng, 100);
    std::vector<uint8_t> background(pixels, 0);
    const PlainBinaryMatch plain = plainBinaryMatch(source, background, size, 120);
    ASSERT_EQ(plain.result, 1);
    for (const PathToCheck width : pathsToCheck()) {
        const OnPath onPath(width);
        std::vector<uint8_t> binary(pixels, 0x22);
        std::vector<uint8_t> mask(pixels, 0x44);
        int32_t contrast = -7, high = -7, change = -7, changeBlocks = -7;
        // Without a background there is nothing to match: the answer is still 1, with contrast and
        // high blocks filled in, but the mask buffer and the change figure stay as they were even
        // though both were passed.
        EXPECT_EQ(binarizeMatchMeasured(source.data(), binary.data(), size.width, size.height, 120, nullptr,
                                        mask.data(), &contrast, &high, &change, &changeBlocks),
                  1);
        EXPECT_EQ(binary, plain.binary) << nameOf(width);
        EXPECT_EQ(mask, std::vector<uint8_t>(pixels, 0x44)) << nameOf(width) << ": no background, no mask";
        EXPECT_EQ(contrast, plain.contrast);
        EXPECT_EQ(high, plain.high);
        EXPECT_EQ(change, -7);

        contrast = high = -7;
        // Only the change output is missing, yet the answer is 0 and the other three figures stay
        // unwritten. The mask is written all the same, so an answer of 0 does not mean that the
        // buffers are untouched.
        EXPECT_EQ(binarizeMatchMeasured(source.data(), binary.data(), size.width, size.height, 120, background.data(),
                                        mask.data(), &contrast, &high, nullptr, &changeBlocks),
                  0);
        EXPECT_EQ(mask, plain.mask) << nameOf(width);
        EXPECT_EQ(contrast, -7) << nameOf(width);
        EXPECT_EQ(high, -7) << nameOf(width);
        EXPECT_EQ(changeBlocks, -7) << nameOf(width);
    }
}

TEST(FusedKernels, LeaveEmptyRastersAndMissingOutputsAlone)
{
    // A level of 100 is above the threshold of 10, so a byte that was stepped by mistake would
    // become 255 and show up.
    std::vector<uint8_t> raster(64, 100);
    std::vector<uint8_t> other(64, 100);
    int32_t contrast = -7;
    int32_t high = -7;
    EXPECT_EQ(binarizeMeasured(raster.data(), 0, 4, 10, &contrast, &high), 0);
    EXPECT_EQ(binarizeMeasured(raster.data(), 4, -1, 10, &contrast, &high), 0);
    EXPECT_EQ(binarizeMeasured(nullptr, 4, 4, 10, &contrast, &high), 0);
    // The two rasters are equal, so a match that ignored the zero width would write 255 over the
    // second one.
    EXPECT_EQ(matchMeasured(raster.data(), other.data(), other.data(), 0, 4, &contrast, &high), 0);
    EXPECT_EQ(raster, std::vector<uint8_t>(64, 100));
    EXPECT_EQ(other, std::vector<uint8_t>(64, 100));
    EXPECT_EQ(contrast, -7);
    EXPECT_EQ(high, -7);

    // Without outputs the bytes are still stepped, as binarizeByMean would.
    std::vector<uint8_t> block(256, 200);
    // The bytes, all 200, lie above 10 and turn white. The high count is left alone although its
    // pointer is valid, because the two figures are given together or not at all.
    EXPECT_EQ(binarizeMeasured(block.data(), 16, 16, 10, nullptr, &high), 0);
    EXPECT_EQ(block, std::vector<uint8_t>(256, 255));
    EXPECT_EQ(high, -7);
}

// Two contexts with the same buffers and state: one for detectFinger, one for
// the plain reference.
class TwinContexts {
public:
    explicit TwinContexts(Rng& rng)
    {
        // Both contexts need their own buffers before the loop below fills the plain one and
        // mirror copies into the other.
        for (SensorContext* context : {&fast, &plain}) {
            context->marker = SENSOR_CONTEXT_MARKER;
            context->width = IMAGE_WIDTH;
            context->height = IMAGE_HEIGHT;
            for (FrameBuffer* buffer : buffersOf(*context)) {
                *buffer = allocateArray<uint8_t>(FRAME_BUFFER_BYTES);
            }
        }
        // Stale bytes everywhere show any write past a frame; the background
        // is a new context's zeros, a random binary frame or arbitrary bytes.
        const int backgroundKind = draw(rng, 0, 2);
        // One 32-bit draw feeds all five buffers, each from different bits, which keeps filling
        // them cheap. The binary background uses a single bit for black or white.
        for (std::size_t i = 0; i < static_cast<std::size_t>(FRAME_BUFFER_BYTES); ++i) {
            const uint32_t bits = static_cast<uint32_t>(rng());
            plain.rawFrame[i] = static_cast<uint8_t>(bits);
            plain.workFrame[i] = static_cast<uint8_t>(bits >> 8);
            plain.workFrameCopy[i] = static_cast<uint8_t>(bits >> 16);
            plain.matchMask[i] = static_cast<uint8_t>(bits >> 24);
            plain.backgroundFrame[i] = backgroundKind == 0   ? 0
                                       : backgroundKind == 1 ? ((bits & 0x100) != 0 ? 255 : 0)
                                                             : static_cast<uint8_t>(bits >> 4);
        }
        // A third of the twins start as if in the middle of a sequence, with hits and last figures
        // already set. The rest keep the initial state of a SensorContext.
        if (draw(rng, 0, 2) == 0) {
            plain.detectArmed = draw(rng, 0, 1);
            plain.detectHits = draw(rng, 0, 3);
            plain.detectLastBlocks = draw(rng, 0, 120);
            plain.detectLastContrast = draw(rng, 0, 16257);
        }
        // Comes last, since everything above was set on the plain context only.
        mirror();
    }

    // Copies the plain context's buffers and state into the fast one.
    void mirror()
    {
        // Both arrays come from buffersOf, so equal positions are the same buffer in each context.
        // State that a test sets on the plain twin must be among the fields copied here, or the
        // twins start apart.
        const auto from = buffersOf(plain);
        const auto to = buffersOf(fast);
        for (std::size_t b = 0; b < from.size(); ++b) {
            std::memcpy(to[b]->get(), from[b]->get(), static_cast<std::size_t>(FRAME_BUFFER_BYTES));
        }
        fast.detectArmed = plain.detectArmed;
        fast.detectHits = plain.detectHits;
        fast.detectLastBlocks = plain.detectLastBlocks;
        fast.detectLastContrast = plain.detectLastContrast;
    }

    SensorContext fast{};
    SensorContext plain{};

private:
    // The one list of buffers, used for both allocating and copying. A buffer added here needs the
    // array size raised too. The pointers lead into the given context and are valid only while it
    // lives.
    static std::array<FrameBuffer*, 5> buffersOf(SensorContext& context)
    {
        return {&context.rawFrame, &context.workFrame, &context.workFrameCopy, &context.backgroundFrame,
                &context.matchMask};
    }
};

// The order is that of the detector's arguments after the frame, and the tests fill it by
// position, so reordering fields would silently swap values of the same type.
struct Levels {
    int32_t width, height, presence, background, invert, requiredHits, withoutBackground;
};

std::string describe(const Levels& levels)
{
    return std::to_string(levels.width) + "x" + std::to_string(levels.height) + " levels " +
           std::to_string(levels.presence) + "/" + std::to_string(levels.background) + " invert " +
           std::to_string(levels.invert) + " hits " + std::to_string(levels.requiredHits) + " without background " +
           std::to_string(levels.withoutBackground);
}

using ExitTally = std::array<int, static_cast<std::size_t>(PlainExit::COUNT)>;

// One call on each twin with the raw buffer that the plain twin holds (null
// when asked); both must answer alike and leave the same state and bytes.
::testing::AssertionResult stepBoth(TwinContexts& twins, const Levels& levels, bool nullFrame, ExitTally& tally)
{
    // Only the raw frame is handed over. The other buffers and the state stay as each detector
    // left them, so a difference in one call is carried into the next instead of being wiped out.
    std::memcpy(twins.fast.rawFrame.get(), twins.plain.rawFrame.get(), static_cast<std::size_t>(FRAME_BUFFER_BYTES));
    // A null frame is passed while rawFrame still holds a full image, so the detector has to go by
    // the argument and not by its context's buffer.
    const int32_t fastAnswer =
        detectFinger(twins.fast, nullFrame ? nullptr : twins.fast.rawFrame.get(), levels.width, levels.height,
                     levels.presence, levels.background, levels.invert, levels.requiredHits, levels.withoutBackground);
    PlainExit exit = PlainExit::NullFrame;
    const int32_t plainAnswer = plainDetectFinger(twins.plain, nullFrame ? nullptr : twins.plain.rawFrame.get(),
                                                  levels.width, levels.height, levels.presence, levels.background,
                                                  levels.invert, levels.requiredHits, levels.withoutBackground, &exit);
    // Counted before the comparison, so a failing call appears in the tally as well.
    ++tally[static_cast<std::size_t>(exit)];
    const std::string difference = detectorDifference(twins.fast, twins.plain);
    // Equal answers are not enough: a wrong hit count or mask might affect an answer only some
    // frames later, so state and buffers are compared after each call.
    if (fastAnswer != plainAnswer || !difference.empty()) {
        return ::testing::AssertionFailure()
               << describe(levels) << ", exit " << static_cast<int>(exit) << ": answers " << fastAnswer << " vs "
               << plainAnswer << "; " << difference;
    }
    return ::testing::AssertionSuccess();
}

// Random sequences of frames through both detectors; returns the ways the
// plain steps answered.
ExitTally runSequences(Rng& rng, int32_t width, int32_t height, int sequences, int frames)
{
    ExitTally tally{};
    for (int s = 0; s < sequences; ++s) {
        TwinContexts twins(rng);
        // Braces evaluate from left to right, so these draws come in a fixed order for a given
        // seed. One sequence in four runs without the background.
        Levels levels{width, height, 7000, 6500, draw(rng, 0, 1), draw(rng, 1, 3), draw(rng, 0, 3) == 0 ? 1 : 0};
        // A quarter of the sequences use arbitrary levels, drawn independently, so the background
        // level can lie above the presence level. The range goes past 16257, the highest variance
        // of a binary block, so some levels cannot be reached.
        if (draw(rng, 0, 3) == 0) {
            levels.presence = draw(rng, 0, 16500);
            levels.background = draw(rng, 0, 16500);
        }
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const int countedFingerOdds = draw(rng, 0, 60);
        std::vector<uint8_t> previous;
        for (int f = 0; f < frames; ++f) {
            nextRawFrame(twins.plain.rawFrame.get(), previous, width, height, rng, countedFingerOdds);
            // Taken before the detectors run, so a later repeat gives the image as it went in,
            // whatever is done to the buffer during the call.
            previous.assign(twins.plain.rawFrame.get(), twins.plain.rawFrame.get() + pixels);
            const bool nullFrame = draw(rng, 0, 99) == 0;
            const auto result = stepBoth(twins, levels, nullFrame, tally);
            EXPECT_TRUE(result) << "sequence " << s << ", frame " << f;
            // Stops at the first difference, because the twins have diverged and later frames
            // would only report its consequences. The function returns a value, so a fatal
            // assertion, which needs a void function, cannot be used here.
            if (!result) {
                return tally;
            }
        }
    }
    return tally;
}

TEST(FusedDetector, MatchesThePlainStepsOnRandomSequences)
{
    Rng rng(21);
    // These are 48 * 40 = 1920 calls, at the capture's own size.
    const ExitTally tally = runSequences(rng, IMAGE_WIDTH, IMAGE_HEIGHT, 48, 40);
    // The frames must drive the detector down every way it can answer.
    for (std::size_t exit = 0; exit < tally.size(); ++exit) {
        // Without this check the comparison could pass while some branch of the detector was not
        // exercised. If a change to the painting or the seed leaves an exit at 0, the frames need
        // adjusting.
        EXPECT_GT(tally[exit], 0) << "exit " << exit << " never taken";
    }
}

TEST(FusedDetector, MatchesThePlainStepsOnOddSizes)
{
    Rng rng(22);
    for (const Size size : ODD_SIZES) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        // The tally is not used: no particular exit is demanded at these sizes, only that both
        // detectors agree over 6 * 25 = 150 calls for each.
        runSequences(rng, size.width, size.height, 6, 25);
    }
}

TEST(FusedDetector, AnEmptySizeAnswersNoAndChangesNothing)
{
    Rng rng(23);
    // Two negative sides multiply to a positive 92160, so a test of the product alone would take
    // the last size for a real one.
    for (const Size size : {Size{0, 360}, Size{256, 0}, Size{-256, -360}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        TwinContexts twins(rng);
        for (int32_t withoutBackground : {0, 1}) {
            EXPECT_EQ(detectFinger(twins.fast, twins.fast.rawFrame.get(), size.width, size.height, 7000, 6500, 0, 2,
                                   withoutBackground),
                      0);
        }
        // The plain twin is not called here, so it still holds the state from before and serves as
        // the record of what must be unchanged after both calls.
        EXPECT_EQ(detectorDifference(twins.fast, twins.plain), "");
    }
}

class FusedDetectorOnFingers : public SimulatorTest {};

TEST_F(FusedDetectorOnFingers, MatchesThePlainStepsOnSimulatedPlacements)
{
    // The first entry is the base and each of the others departs from it in one respect: one hit,
    // three hits, inversion, no background, and levels set further apart.
    const Levels variants[] = {
        {IMAGE_WIDTH, IMAGE_HEIGHT, 7000, 6500, 0, 2, 0}, {IMAGE_WIDTH, IMAGE_HEIGHT, 7000, 6500, 0, 1, 0},
        {IMAGE_WIDTH, IMAGE_HEIGHT, 7000, 6500, 0, 3, 0}, {IMAGE_WIDTH, IMAGE_HEIGHT, 7000, 6500, 1, 2, 0},
        {IMAGE_WIDTH, IMAGE_HEIGHT, 7000, 6500, 0, 2, 1}, {IMAGE_WIDTH, IMAGE_HEIGHT, 9000, 4000, 0, 2, 0},
    };
    void* handle = openFirst();
    ASSERT_NE(handle, nullptr);
    // The handle is the sensor context itself. Its core handle lets the test read raw images
    // directly, without running the detector on them.
    void* core = static_cast<SensorContext*>(handle)->coreHandle;
    Rng rng(23);
    ExitTally tally{};
    for (const uint64_t seed : {1u, 2u, 3u}) {
        MvsimScenario scenario;
        mvsimDefaultScenario(&scenario);
        scenario.seed = seed;
        scenario.placements = 3;
        // The scenario has to be in place before the first image is read, since the frame count
        // below relies on its phases.
        ASSERT_EQ(mvsimSetScenario(0, &scenario), 0);
        const int frames = scenario.placements * (scenario.emptyFrames + scenario.arrivingFrames + scenario.heldFrames +
                                                  scenario.liftingFrames);
        // The images are recorded once for each seed and then replayed, so all six variants see
        // exactly the same frames and a failure can be put down to the levels.
        std::vector<std::vector<uint8_t>> raws;
        for (int f = 0; f < frames; ++f) {
            raws.emplace_back(static_cast<std::size_t>(FRAME_BUFFER_BYTES));
            ASSERT_EQ(MVFPI_GetImage(core, raws.back().data(), FRAME_BUFFER_BYTES), 0);
        }
        for (const Levels& levels : variants) {
            // A new context's state and background, stale bytes elsewhere.
            TwinContexts twins(rng);
            // The constructor may have left a random background and a state from mid-sequence.
            // Both are cleared on the plain twin, and the call to mirror must follow, or the fast
            // twin would keep the old ones.
            std::memset(twins.plain.backgroundFrame.get(), 0, static_cast<std::size_t>(FRAME_BUFFER_BYTES));
            twins.plain.detectArmed = twins.plain.detectHits = 0;
            twins.plain.detectLastBlocks = twins.plain.detectLastContrast = 0;
            twins.mirror();
            for (std::size_t f = 0; f < raws.size(); ++f) {
                // Copies the full buffer, the bytes after the first image included, so both
                // detectors get what the core delivered.
                std::memcpy(twins.plain.rawFrame.get(), raws[f].data(), raws[f].size());
                const auto result = stepBoth(twins, levels, false, tally);
                ASSERT_TRUE(result) << "seed " << seed << ", frame " << f;
            }
        }
    }
    // Sums four exits, because which of them a placement takes depends on the variant. Two
    // detectors that both refused each frame would agree perfectly, so agreement alone does not
    // prove that a finger was found.
    int handedOut = 0;
    for (const PlainExit exit :
         {PlainExit::Detected, PlainExit::DetectedSecondImage, PlainExit::Covered, PlainExit::Changed}) {
        handedOut += tally[static_cast<std::size_t>(exit)];
    }
    EXPECT_GT(handedOut, 0) << "the fingers must be detected";
    // The simulated placements must also reach this exit at least once over all seeds and
    // variants.
    EXPECT_GT(tally[static_cast<std::size_t>(PlainExit::Refresh)], 0);
    sensorClose(handle);
}

}  // namespace
}  // namespace ravkacap::testing
