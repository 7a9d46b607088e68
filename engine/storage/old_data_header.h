// The data-file header of the table versions 0 to 5 (127 bytes at offset 0,
// little-endian), read into the current TDataHeader for the properties of
// a closed old table and for its upgrade, and written by the test kit's
// old-table writer:
//
//   off size field
//   0   4    UpdateStamp
//   4   4    BlobBlockSize
//   8   1    VersionNum (0 .. 5)
//   9   4    NextFreeRecord
//   13  4    NextEndingRecord
//   17  4    LastRecordID (also the last auto-increment value)
//   21  2    RecordLength
//   23  2    FieldCount
//   25  2    BlobFieldCount
//   27  8    LastUpdated (double, day count as stored)
//   35  51   Description (length byte + 50 characters)
//   86  1    Encrypted
//   87  16   Password (length byte + 15 characters)
//   103 2    locale language identifier
//   105 2    locale sort identifier
//   107 2    UserMajorVersion
//   109 2    UserMinorVersion
//   111 1    (reserved)
//   112 4    LastBlobSignature
//   116 11   (reserved)
//
// In an encrypted table the characters of Description and Password (the
// bytes after each length byte, the whole slot) are scrambled with the old
// header pair (kOldHeaderScramble); the length bytes are plain. A length
// byte past its slot reads as the slot's capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/data_records.h"

namespace nimbra {

inline constexpr size_t kOldDataHeaderSize = 127;
inline constexpr size_t kOldDescriptionCapacity = 50;
inline constexpr size_t kOldPasswordCapacity = 15;
// Index pages of the old versions.
inline constexpr int32_t kOldIndexPageSize = 4096;

// The two parameter pairs of ScrambleBuffer in old tables: pair A for the
// header's description and password, pair B for the definitions, index
// pages, BLOB header, blocks and records of encrypted old tables. Tables
// another program scrambled with other pairs cannot be read.
struct TScramblePair {
  uint8_t Key;
  uint8_t Seed;
};
inline constexpr TScramblePair kOldHeaderScramble{0x4E, 0xA7};   // pair A
inline constexpr TScramblePair kOldContentScramble{0x6B, 0x39};  // pair B

struct TOldDataHeader {
  TDataHeader Header;    // the current form (see DecodeOldDataHeader)
  std::string Password;  // the old header's own password, unscrambled
};

// In holds kOldDataHeaderSize bytes. The current form: a zeroed header with
// the values above, LastAutoIncID := LastRecordID, RecordCount 0,
// IndexPageSize 4096, FileSignature := Signature (the engine's digest), the
// digest zeroed, LocaleID made from the two identifiers.
TOldDataHeader DecodeOldDataHeader(const uint8_t* In, const TMD5Digest& Signature);
// The inverse for the test kit's writer: Out receives kOldDataHeaderSize
// bytes (reserved bytes zero; LocaleID split into its two identifiers).
void EncodeOldDataHeader(const TDataHeader& Header, const std::string& Password, uint8_t* Out);

}  // namespace nimbra
