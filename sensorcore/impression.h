// One exposure of the sensor: its bright, slightly uneven empty field, and a
// finger's master print pressed onto it.
#pragma once

#include <cstdint>
#include <vector>

#include "master_print.h"
#include "random_bits.h"

namespace mvsim {

// The empty sensor of one device, per pixel, before noise.
struct SensorBackground {
    std::vector<float> level;  // FRAME_WIDTH x FRAME_HEIGHT
};

// Bright (about 205-225), with a gentle shading of a few grey levels and a
// faint fixed pattern, drawn from the seed.
MVSIM_INTERNAL_API SensorBackground makeSensorBackground(uint64_t seed);

// How a finger lies on the sensor for one exposure.
struct Impression {
    // Centre of the contact area on the sensor, in sensor pixels; it may lie
    // off the sensor for a partial contact.
    double centerX = FRAME_WIDTH / 2.0;
    double centerY = FRAME_HEIGHT / 2.0;
    // The point of the master print under that centre.
    double fingerX = FINGER_CENTER_X;
    double fingerY = FINGER_CENTER_Y;
    // Turn of the finger against the sensor, radians, clockwise on the image.
    double rotation = 0.0;
    // 0: barely touching (faint, thin ridges) .. 1: pressed hard (dark,
    // thick ridges).
    double pressure = 0.5;
    // The full contact area: the finger's outline, spread by the press.
    FingerOutline outline;
    // Elastic skin: the contact centre holds while the skin further out is
    // dragged by up to this turn (radians) and shift (pixels) of the print,
    // growing from none inside a fifth of the contact to all at its rim.
    double dragTurn = 0.0;
    double dragX = 0.0;
    double dragY = 0.0;
    // Part of that area in contact, 0..1 (the area grows while the finger
    // arrives and shrinks while it lifts).
    double contact = 1.0;
};

// The light reaching each sensor pixel, FRAME_WIDTH x FRAME_HEIGHT, before
// sensor noise.
using SensorScene = std::vector<float>;

// The scene of the finger on the sensor; returns the number of sensor
// pixels the finger touches. scene is resized as needed.
MVSIM_INTERNAL_API int renderScene(const MasterPrint& print, const Impression& impression,
                                   const SensorBackground& background, SensorScene& scene);

// Writes one FRAME_BYTES image of a scene (or of the empty sensor's
// background level) with fresh sensor noise.
MVSIM_INTERNAL_API void exposeScene(const std::vector<float>& scene, RandomBits& noise, uint8_t* out);

}  // namespace mvsim
