// Decodes arbitrary bytes as an image file (PNG or binary PGM), as the
// ravkacap tool does with what a user hands it: refused or decoded, never a
// crash, an over-read or an image whose size disagrees with its pixels.
#include <cstdint>
#include <string>
#include <vector>

#include "image_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> bytes(data, data + size);
    ravkacap::GrayImage image;
    std::string error;
    if (ravkacap::decodeImageBytes(bytes, image, error)) {
        if (image.width <= 0 || image.height <= 0 ||
            image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
            __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap();  // a refusal always says why
    }
    return 0;
}
