#include "device/handshake.h"

// Both values are build settings (see the top-level CMakeLists.txt); an
// application that checks the answer is built with the same ones.
#include "handshake_settings.h"

namespace ravkacap {

uint32_t handshakeMultiplier()
{
    return settings::HANDSHAKE_MULTIPLIER;
}

uint32_t handshakeMask()
{
    return settings::HANDSHAKE_MASK;
}

uint32_t answerChallenge(uint32_t challenge)
{
    return ~(challenge * handshakeMultiplier()) ^ handshakeMask();
}

}  // namespace ravkacap
