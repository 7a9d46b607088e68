// The engine's pseudo-random numbers (random read-lock bytes, the RAND
// function).
//
// Each thread draws from its own generator, seeded from std::random_device on
// first use, so two processes started at the same moment still draw
// different numbers and no thread waits for another.
#pragma once

#include <cstdint>

namespace nimbra {

// A number in [0, range); 0 when range <= 0.
int32_t Random(int32_t range);

// A number in [0, 1).
double RandomFloat();

// Reseeds the calling thread's generator from std::random_device.
void Randomize();

}  // namespace nimbra
