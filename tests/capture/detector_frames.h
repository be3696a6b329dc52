// Frames whose detector measures are known by construction: each 16 x 16 block
// of a 256 x 360 frame is striped (128 of 255, a high block), sparse (48 of
// 255, variance just under the high mark) or black.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace ravkacap::testing {

inline constexpr int FRAME_W = 256;
inline constexpr int FRAME_H = 360;
inline constexpr int FRAME_PIXELS = FRAME_W * FRAME_H;
inline constexpr int RAW_BYTES = 307200;
inline constexpr int BLOCK_COLUMNS = FRAME_W / 16;             // 16
inline constexpr int BLOCKS = BLOCK_COLUMNS * (FRAME_H / 16);  // 352

enum class Block { Striped, Sparse, Grey };

inline void paintBlock(uint8_t* frame, int index, Block kind, uint8_t grey)
{
    const int bx = (index % BLOCK_COLUMNS) * 16;
    const int by = (index / BLOCK_COLUMNS) * 16;
    for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 16; ++i) {
            uint8_t level = grey;
            if (kind == Block::Striped) {
                level = i >= 8 ? 255 : 0;
            } else if (kind == Block::Sparse) {
                level = j < 3 ? 255 : 0;
            }
            frame[(by + j) * FRAME_W + bx + i] = level;
        }
    }
}

// A raw buffer: image one with `high` striped blocks, then `sparse` sparse
// blocks, the rest (and the rows below the last whole block) at grey level
// 100, which binarises to white; image two filled with secondLevel.
inline std::vector<uint8_t> blockFrame(int high, int sparse, uint8_t secondLevel = 77)
{
    constexpr uint8_t grey = 100;
    std::vector<uint8_t> raw(RAW_BYTES, 0);
    std::memset(raw.data(), grey, FRAME_PIXELS);
    for (int b = 0; b < BLOCKS; ++b) {
        paintBlock(raw.data(), b, b < high ? Block::Striped : (b < high + sparse ? Block::Sparse : Block::Grey), grey);
    }
    std::memset(raw.data() + FRAME_PIXELS, secondLevel, FRAME_PIXELS);
    return raw;
}

// A finger-like frame: `high` high blocks and every other block sparse, so
// its contrast stays above 9000 whatever `high` is.
inline std::vector<uint8_t> fingerFrame(int high, uint8_t secondLevel = 77)
{
    return blockFrame(high, BLOCKS - high, secondLevel);
}

// A bright raw buffer (mean above 180): image one with `striped` striped
// blocks, then one block whose first `oddWhites` pixels are 255 and the rest
// 0, then white blocks and rows; image two filled with secondLevel. The odd
// block tunes the contrast to an exact value (see the frame measures check).
inline std::vector<uint8_t> brightFrame(int striped, int oddWhites, uint8_t secondLevel = 77)
{
    std::vector<uint8_t> raw(RAW_BYTES, 255);
    for (int b = 0; b < striped; ++b) {
        paintBlock(raw.data(), b, Block::Striped, 255);
    }
    paintBlock(raw.data(), striped, Block::Grey, 0);
    const int bx = (striped % BLOCK_COLUMNS) * 16;
    const int by = (striped / BLOCK_COLUMNS) * 16;
    for (int p = 0; p < oddWhites; ++p) {
        raw[static_cast<std::size_t>((by + p / 16) * FRAME_W + bx + p % 16)] = 255;
    }
    std::memset(raw.data() + FRAME_PIXELS, secondLevel, FRAME_PIXELS);
    return raw;
}

// A raw buffer of one grey level.
inline std::vector<uint8_t> uniformFrame(uint8_t level)
{
    return std::vector<uint8_t>(RAW_BYTES, level);
}

}  // namespace ravkacap::testing
