// Contents for the differential tests of the imaging kernels: the binary
// levels, a uniform grey, noise, the brightest sums, sharp-edged blocks and
// small spikes on a flat level; and a run of a kernel at every alignment.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ravkacap::differential {

enum class Content { Dark, White, Grey, Noise, Bright, Blocks, Spikes };

inline constexpr Content CONTENTS[] = {Content::Dark,   Content::White,  Content::Grey,  Content::Noise,
                                       Content::Bright, Content::Blocks, Content::Spikes};

inline const char* nameOf(Content content)
{
    switch (content) {
    case Content::Dark:
        return "dark";
    case Content::White:
        return "white";
    case Content::Grey:
        return "grey";
    case Content::Noise:
        return "noise";
    case Content::Bright:
        return "bright";
    case Content::Blocks:
        return "blocks";
    case Content::Spikes:
        return "spikes";
    }
    return "?";
}

inline std::vector<uint8_t> paint(int32_t width, int32_t height, Content content, std::mt19937& rng)
{
    const std::size_t pixels =
        static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    auto level = [&](int low, int high) {
        return static_cast<uint8_t>(std::uniform_int_distribution<int>(low, high)(rng));
    };
    std::vector<uint8_t> image(pixels);
    switch (content) {
    case Content::Dark:
        std::fill(image.begin(), image.end(), uint8_t{0});
        break;
    case Content::White:
        std::fill(image.begin(), image.end(), uint8_t{255});
        break;
    case Content::Grey:
        std::fill(image.begin(), image.end(), level(1, 254));
        break;
    case Content::Noise:
        for (uint8_t& pixel : image) {
            pixel = level(0, 255);
        }
        break;
    case Content::Bright:  // the largest sums
        for (uint8_t& pixel : image) {
            pixel = level(250, 255);
        }
        break;
    case Content::Blocks: {  // 0/255 blocks of a random side: sharp edges both ways
        const int side = level(1, 40);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                image[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    ((x / side + y / side) % 2 == 0) ? 0 : 255;
            }
        }
        break;
    }
    case Content::Spikes: {  // a flat level with deviations around 10 levels
        const int flat = level(20, 235);
        for (uint8_t& pixel : image) {
            pixel = level(0, 3) == 0 ? level(flat - 15, flat + 15) : static_cast<uint8_t>(flat);
        }
        break;
    }
    }
    return image;
}

// For kernels whose vector loops start at a 32-byte boundary: `fast` and
// `plain` run on copies of `original` placed at each offset from such a
// boundary, and the whole buffers are compared, so that a write past the
// raster shows too. The first offset where they differ, or -1.
template <typename Fast, typename Plain>
int32_t firstMisalignedDifference(const std::vector<uint8_t>& original, Fast fast, Plain plain)
{
    constexpr std::size_t BOUNDARY = 32;
    for (std::size_t offset = 0; offset < BOUNDARY; ++offset) {
        std::vector<uint8_t> buffers[2];
        uint8_t* starts[2];
        for (int k = 0; k < 2; ++k) {
            buffers[k].assign(original.size() + 2 * BOUNDARY, 0x5A);
            const auto address = reinterpret_cast<std::uintptr_t>(buffers[k].data());
            starts[k] = buffers[k].data() + (BOUNDARY - address % BOUNDARY) % BOUNDARY + offset;
            std::copy(original.begin(), original.end(), starts[k]);
        }
        fast(starts[0]);
        plain(starts[1]);
        if (!std::equal(starts[0] - offset, starts[0] + original.size() + BOUNDARY - offset, starts[1] - offset)) {
            return static_cast<int32_t>(offset);
        }
    }
    return -1;
}

inline std::string describe(int32_t width, int32_t height, Content content)
{
    return std::to_string(width) + "x" + std::to_string(height) + " " + nameOf(content);
}

}  // namespace ravkacap::differential
