// The challenge-response handshake that pairs the library with its
// applications. It is not a cryptographic protection.
#pragma once

#include <cstdint>

namespace ravkacap {

// ~(challenge * multiplier) ^ mask, in wrapping unsigned 32-bit arithmetic.
uint32_t answerChallenge(uint32_t challenge);

uint32_t handshakeMultiplier();
uint32_t handshakeMask();

}  // namespace ravkacap
