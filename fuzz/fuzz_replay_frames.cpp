// Hands arbitrary bytes to the simulator as a recorded frame file (PGM, or PNG
// when the bytes start like one): it must refuse or replay them, never crash
// or read past them. The simulator names each refused file on stderr; run
// libFuzzer with -close_fd_mask=2 to keep its own output readable.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mvsensorcore.h"
#include "mvsim.h"

namespace {

const std::string& scratchFolder()
{
    static const std::string folder = [] {
        std::string pattern = "/tmp/fuzz-replay-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return pattern;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool png = size >= 4 && std::memcmp(data, "\x89PNG", 4) == 0;
    const std::string path = scratchFolder() + (png ? "/frame.png" : "/frame.pgm");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    mvsimReset();
    if (mvsimSetReplayFolder(0, scratchFolder().c_str()) == 0) {
        DeviceEntry entry{};
        if (MVFPI_EnumDevice(MVSIM_VENDOR_ID, 0, &entry, 1, 0) == 1) {
            void* device = MVFPI_Open(&entry, 0, 0);
            std::vector<unsigned char> frame(307200);
            if (device == nullptr || MVFPI_GetImage(device, frame.data(), 307200) != 0) {
                __builtin_trap();  // a folder that was taken must replay
            }
            MVFPI_Close(device);
        }
    }
    std::remove(path.c_str());
    return 0;
}
