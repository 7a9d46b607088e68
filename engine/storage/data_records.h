// The data file's two on-disk records: TDataHeader (512 bytes at offset 0,
// never enciphered) and TFieldDefinition (768 bytes per field from offset
// 512). Both are read and written field by field, little-endian:
//
// TDataHeader
//   off size field               off size field
//   0   4    UpdateStamp         59  4    IndexPageSize
//   4   4    (zero)              63  8    LastUpdated (double, now - 693594.0)
//   8   1    VersionNum          71  101  Description (length byte + 100)
//   9   16   FileSignature (MD5) 172 1    Encrypted
//   25  4    NextFreeRecord      173 16   Digest (enciphered password digest)
//   29  4    NextEndingRecord    189 4    LocaleID
//   33  4    LastRecordID        193 2    UserMajorVersion
//   37  4    LastAutoIncID       195 2    UserMinorVersion
//   41  4    RecordCount         197 1    IsDirty (written as held, cleared on read)
//   45  2    RecordLength        198 314  (zero)
//   47  2    FieldCount
//   49  2    BlobFieldCount
//   51  4    BlobBlockSize
//   55  4    LastBlobSignature
//
// TFieldDefinition (on disk; the fields marked * are written as zero and
// not taken over on read: they describe result-set columns only)
//   0 2 FieldNum, 2 61 FieldName, 63 101 Description, 164 1 DataType,
//   165 1 SubType, 166 2 Length, 168 1 Decimals, 169 2 DataSize,
//   171 1 DataDecimals, 172 2 Offset, 174 1 Required, 175 1 CharCase,
//   176 101 Minimum, 277 101 Maximum, 378 101 Default, 479 1 Compression,
//   480 1 ExpressionField*, 481 4 ExpressionTokens (always zero),
//   485 1 Hidden, 486 101 FieldOrigin*, 587 2 OriginFieldNum*,
//   589 2 FieldPos*, 591 101 FieldDatabaseOrigin*, 692 76 (zero)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/md5.h"

namespace nimbra {

inline constexpr size_t kDataHeaderSize = 512;
inline constexpr size_t kFieldDefinitionSize = 768;
// Stored LastUpdated = local date-time - this offset.
inline constexpr double kLastUpdatedOffset = 693594.0;
// The implicit fields every table has: "RecordID" and "RecordHash".
inline constexpr uint16_t kRecordIDFieldNum = 0xFFFF;
inline constexpr uint16_t kRecordHashFieldNum = 0xFFFE;

struct TDataHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature;
  int32_t NextFreeRecord = 0;
  int32_t NextEndingRecord = 0;
  int32_t LastRecordID = 0;
  int32_t LastAutoIncID = 0;
  int32_t RecordCount = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastBlobSignature = 0;
  int32_t IndexPageSize = 0;
  double LastUpdated = 0;  // as stored
  std::string Description;
  bool Encrypted = false;
  std::array<uint8_t, 16> Digest{};
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool IsDirty = false;
};

struct TFieldDefinition {
  uint16_t FieldNum = 0;
  std::string FieldName;
  std::string Description;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Length = 0;
  uint8_t Decimals = 0;
  uint16_t DataSize = 0;
  uint8_t DataDecimals = 0;
  uint16_t Offset = 0;
  bool Required = false;
  uint8_t CharCase = 0;
  std::string Minimum;
  std::string Maximum;
  std::string Default;
  uint8_t Compression = 0;
  bool ExpressionField = false;
  bool Hidden = false;
  std::string FieldOrigin;
  uint16_t OriginFieldNum = 0;
  uint16_t FieldPos = 0;
  std::string FieldDatabaseOrigin;
};

// Out must hold kDataHeaderSize bytes; every byte is written.
void EncodeDataHeader(const TDataHeader& Header, uint8_t* Out);
// In holds kDataHeaderSize bytes. IsDirty is taken as stored; the file
// clears it after a read.
TDataHeader DecodeDataHeader(const uint8_t* In);

// The disk form: Out must hold kFieldDefinitionSize bytes.
void EncodeFieldDefinition(const TFieldDefinition& Definition, uint8_t* Out);
// Only the stored fields are taken; the others keep their defaults.
TFieldDefinition DecodeFieldDefinition(const uint8_t* In);
// The form of a result set's field on the wire: the disk form with the
// members marked * written and read too (ExpressionTokens stays zero).
void EncodeResultFieldDefinition(const TFieldDefinition& Definition, uint8_t* Out);
TFieldDefinition DecodeResultFieldDefinition(const uint8_t* In);

}  // namespace nimbra
