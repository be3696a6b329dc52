// A small seeded generator of our own, so that a scenario gives the same
// frames with every compiler and standard library (std distributions differ).
#pragma once

#include <cstdint>

namespace mvsim {

// One step of splitmix64: a good 64-bit mix of any counter or seed.
inline uint64_t mixBits(uint64_t value)
{
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// A seed for one named purpose of one thing, e.g. (scenario seed, "finger", 3).
inline uint64_t deriveSeed(uint64_t seed, uint64_t purpose, uint64_t number)
{
    return mixBits(mixBits(seed ^ mixBits(purpose)) + number);
}

// xoshiro256**.
class RandomBits {
public:
    explicit RandomBits(uint64_t seed)
    {
        for (uint64_t& word : state_) {
            seed = mixBits(seed);
            word = seed;
        }
    }

    uint64_t nextU64()
    {
        const uint64_t result = rotate(state_[1] * 5, 7) * 9;
        const uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotate(state_[3], 45);
        return result;
    }

    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(nextU64() >> 11) * 0x1.0p-53; }

    double uniform(double low, double high) { return low + (high - low) * uniform(); }

    // Uniform in [0, count); count > 0.
    int below(int count) { return static_cast<int>((nextU64() >> 33) % static_cast<uint64_t>(count)); }

    // Roughly normal with mean 0 and deviation 1, bounded to +-3.46: the sum
    // of four uniforms, which needs no transcendental function.
    double bell()
    {
        const double sum = uniform() + uniform() + uniform() + uniform();
        return (sum - 2.0) * 1.7320508075688772;
    }

private:
    static uint64_t rotate(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

    uint64_t state_[4];
};

}  // namespace mvsim
