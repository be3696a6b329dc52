// The tuning of the contrast enhancement: its level fractions, bands, block
// grid, map radii and regime limits, in one place for the routine and for
// the plain version its tests compare it with.
#pragma once

#include <cstdint>

namespace ravkacap::contrast_tuning {

inline constexpr int32_t LEVELS = 256;

// The histogram walks compare running counts with these fractions of the
// pixel count; a block looks for its white level and body level nearer the
// top than the whole image does.
struct LevelFractions {
    int32_t whiteDivisor;
    int32_t bodyDivisor;
    int32_t darkDivisor;
    int32_t lastDarkLevel;
};

inline constexpr LevelFractions GLOBAL_FRACTIONS = {15, 3, 40, 192};
inline constexpr LevelFractions BLOCK_FRACTIONS = {30, 10, 40, 249};

// The walk from above stops here, so white and body levels are at least 40.
inline constexpr int32_t LOWEST_BRIGHT_LEVEL = 40;

struct Levels {
    int32_t white = 255;
    int32_t body = 255;
    int32_t dark = 0;
};

// Output bands of the images that are only flattened.
inline constexpr int32_t DARK_BAND_LOW = 4;
inline constexpr int32_t DARK_BAND_HIGH = 15;
inline constexpr int32_t FAINT_BAND_LOW = 238;
inline constexpr int32_t FAINT_BAND_HIGH = 251;

// Block grid: one block every 4 pixels, each reaching 16 pixels either way.
inline constexpr int32_t BLOCK_STEP = 4;
inline constexpr int32_t BLOCK_REACH = 16;

inline constexpr uint8_t PLAIN_MARK = 255;
inline constexpr int32_t PLAIN_MAX_BODY_SPREAD = 39;
inline constexpr int32_t PLAIN_MIN_BODY = 80;

// The structure score m (see enhanceSpread) falls as more blocks are plain:
// on a 256 x 360 frame 240 with none, -15 with all. At or below this floor
// there is too little structure for the local mapping, and the image is
// flattened as a faint one.
inline constexpr int32_t STRUCTURE_SCORE_FLOOR = 50;

inline constexpr int32_t CLEANUP_DISC_SIDE = 15;
inline constexpr int32_t PLAIN_MAP_RADIUS = 20;
inline constexpr int32_t WHITE_MAP_RADIUS = 4;

// Final mapping: plain areas lift the dark end toward PLAIN_LEVEL, and
// nothing ends above TOP_LEVEL.
inline constexpr int32_t PLAIN_LEVEL = 220;
inline constexpr int32_t TOP_LEVEL = 250;

enum class Regime { SPREAD, DARK, FAINT };

// Regime limits on the global levels: white H, body M, dark L. An image is
// spread when its darkest pixels reach near black under a white level that
// is not itself dark, or when white and dark lie far apart; it is dark when
// even its white level is low and its bright third hardly spreads below it.
inline constexpr int32_t SPREAD_NEAR_BLACK = 29;   // L at most
inline constexpr int32_t SPREAD_WHITE_FLOOR = 50;  // H above
inline constexpr int32_t SPREAD_LEVEL_RANGE = 50;  // H - L above
inline constexpr int32_t DARK_WHITE_CEILING = 49;  // H at most
inline constexpr int32_t DARK_BODY_SPREAD = 9;     // H - M at most

}  // namespace ravkacap::contrast_tuning
