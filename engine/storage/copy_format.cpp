/*
 * Computes the marker of compressed copies by hashing a fixed string, then keeps it for later
 * calls.
 */
#include "engine/storage/copy_format.h"

#include "engine/storage/md5.h"

namespace nimbra {

const std::array<uint8_t, kCopyMarkerSize>& CopyMarker() {
  // Concurrent first calls still run the initialiser once.
  static const std::array<uint8_t, kCopyMarkerSize> marker = [] {
    uint8_t bytes[kCopyMarkerSize];
    MD5DigestToBytes(MD5String("NIMBRA_COMP"), bytes);
    std::array<uint8_t, kCopyMarkerSize> result{};
    for (size_t i = 0; i < kCopyMarkerSize; ++i) result[i] = bytes[i];
    return result;
  }();
  return marker;
}

}  // namespace nimbra
