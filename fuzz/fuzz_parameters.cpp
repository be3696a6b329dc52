// Drives the parameter and maintenance functions of an open simulated sensor
// with arbitrary codes, sizes and buffers: nothing may crash or write past
// the stated capacity.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mvsim.h"
#include "ravkacap.h"

namespace {

// Hands out the fuzzer's bytes in order and gives zeros once they run out, so a step begun on the
// last byte still completes.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return position_ >= size_; }
    int32_t nextInt()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // The first byte lands highest: 01 02 with nothing after them gives 0x01020000.
            value = (value << 8) | (position_ < size_ ? data_[position_++] : 0);
        }
        return static_cast<int32_t>(value);
    }
    uint8_t nextByte() { return position_ < size_ ? data_[position_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Codes near the interesting ones, or anything.
int pickCode(Input& input)
{
    static const int known[] = {1, 2, 3, 4, 5, 7, 101, 106, 107, 200, 202, 1002, 1016, 1103, 1104, 2001, 2005, 31001};
    const uint8_t selector = input.nextByte();
    // Selectors 0 to 199 wrap around the 18 listed codes, so 20 gives known[2], which is 3; 200 to
    // 255 take four more bytes as the code.
    if (selector < 200) {
        return known[selector % (sizeof known / sizeof known[0])];
    }
    return input.nextInt();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The simulator is set up once per process, not per input, so its state carries over from one
    // input to the next.
    static bool configured = false;
    if (!configured) {
        mvsimReset();
        mvsimSetTestPattern(0);
        configured = true;
    }
    DeviceEntry entry{};
    if (sensorEnumDevices(&entry, 1) != 1) {
        return 0;
    }
    void* handle = sensorOpen(&entry);
    if (handle == nullptr) {
        return 0;
    }
    Input input(data, size);
    for (int step = 0; step < 64 && !input.empty(); ++step) {
        const uint8_t operation = input.nextByte() % 7;
        const int code = pickCode(input);
        // The buffer is larger than any capacity handed out, with a guard.
        std::vector<uint8_t> buffer(80, 0xA5);
        // The remainder less 4 spans -4 to 67, so at least 13 of the 80 bytes stay behind the
        // stated capacity as the guard.
        int capacity = input.nextByte() % 72 - 4;
        const int value = input.nextInt();
        switch (operation) {
        case 0:
            sensorGetParameter(handle, code);
            break;
        case 1:
            sensorSetParameter(handle, code, value);
            break;
        case 2: {
            // Kept because the call may store a new size in capacity; the guard check must start
            // from the size that was offered.
            const int before = capacity;
            if (sensorGetParameterEx(handle, code, buffer.data(), &capacity) == 0 && capacity > before) {
                __builtin_trap();
            }
            for (size_t i = before > 0 ? static_cast<size_t>(before) : 0; i < buffer.size(); ++i) {
                if (buffer[i] != 0xA5) {
                    __builtin_trap();  // written past the capacity
                }
            }
            break;
        }
        case 3:
            sensorSetParameterEx(handle, code, &value, capacity);
            break;
        case 4:
            sensorCheck(handle, value);
            break;
        case 5:
            sensorStatus(handle);
            break;
        default: {
            unsigned char image[SENSOR_IMAGE_BYTES];
            // An even value offers the full length, an odd one a shorter length that cannot be
            // negative.
            sensorCapture(handle, image, value % 2 == 0 ? SENSOR_IMAGE_BYTES : (value & 0xFFFF) % SENSOR_IMAGE_BYTES);
            break;
        }
        }
    }
    sensorClose(handle);
    return 0;
}
