#include "device/handshake.h"

// Both values are build settings (see the top-level CMakeLists.txt); an
// application that checks the answer is built with the same ones.
#ifndef RAVKACAP_HANDSHAKE_MULTIPLIER
#error "RAVKACAP_HANDSHAKE_MULTIPLIER must be set by the build"
#endif

namespace ravkacap {

namespace {

constexpr uint8_t MASK_BYTES[4] = {
    RAVKACAP_HANDSHAKE_MASK_BYTE0, RAVKACAP_HANDSHAKE_MASK_BYTE1,
    RAVKACAP_HANDSHAKE_MASK_BYTE2, RAVKACAP_HANDSHAKE_MASK_BYTE3};

}  // namespace

uint32_t handshakeMultiplier()
{
    return static_cast<uint32_t>(RAVKACAP_HANDSHAKE_MULTIPLIER);
}

uint32_t handshakeMask()
{
    uint32_t mask = 0;
    for (uint8_t byte : MASK_BYTES) {
        mask = (mask << 8) | byte;
    }
    return mask;
}

uint32_t answerChallenge(uint32_t challenge)
{
    return ~(challenge * handshakeMultiplier()) ^ handshakeMask();
}

}  // namespace ravkacap
