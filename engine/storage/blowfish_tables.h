// The initial P-array and S-boxes of Blowfish: the hexadecimal digits of
// pi's fraction, P first (P[0] = 0x243F6A88), then S0 to S3.
#pragma once

#include <cstdint>

namespace nimbra {

extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];

}  // namespace nimbra
