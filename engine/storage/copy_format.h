// The engine's file copy format: whole-file copies, plain or compressed piece
// by piece, written to a file of their own (kept copies of tables) or inside
// a backup, and read back or skipped (TStorageEngine::CopyToFile and its
// siblings, file_copy.cpp).
//
// A plain copy is the source's bytes unchanged. A compressed copy
// (all numbers little-endian):
//
//   offset  width  content
//   0       16     marker: the MD5 digest of the 11 characters "NIMBRA_COMP"
//   16      1      compression level 1..9
//   17      4      length n of the first piece, signed 32-bit
//   21      n      one zlib stream of the first 65,536 source bytes
//   ...     4 + n  further pieces in source order, each of the next 65,536
//                  source bytes, the last of the remainder
//
// An empty source, or one whose length is a multiple of 65,536, has no empty
// last piece. A copy whose first 16 bytes are not the marker is plain data.
// A stored piece is 1..131,072 bytes and inflates to at most 65,536.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace nimbra {

inline constexpr int32_t kCopyPieceSize = 65536;
inline constexpr int32_t kCopyMaxStoredPiece = 131072;
inline constexpr size_t kCopyMarkerSize = 16;
inline constexpr size_t kCopyHeaderSize = kCopyMarkerSize + 1;
inline constexpr size_t kCopyPieceLengthSize = 4;
static_assert(kCopyHeaderSize == 17);

// The 16 marker bytes.
const std::array<uint8_t, kCopyMarkerSize>& CopyMarker();

// Progress of a copy: FileName is the table-side file (the source of a copy
// out, the destination of a copy in); PercentDone 0..100.
using pCopyFileCallback = void (*)(void* ClientData, std::string_view FileName, uint16_t PercentDone);

}  // namespace nimbra
