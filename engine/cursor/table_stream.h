// The table stream: the binary image of a table's field descriptions and
// records that SaveToStream writes and LoadFromStream reads
// (engine/transfer/table_stream_transfer.h). This file holds only the
// format: the writer appends items to a byte string, the reader takes them
// from a buffer and checks every size against the bytes that remain.
//
// Stream (all integers little-endian):
//   offset size  field
//   0      16    signature: the MD5 digest of the engine's signature text
//                (this engine's, or MD5("NIMBRA_SIG"))
//   16     8     version: signed 64-bit engine version of the writer (44400)
//   24     2     field count, 1 to 1,024
//   26     ...   field descriptions, one per field in the writer's order
//   ...    ...   records until the end of the buffer (no record count)
//
// Field description:
//   0      1     data type (field_type_codes.h)
//   1      2     data size (1 byte for versions below 40200)
//   3      1     data decimals
//   4      1     name length n
//   5      n     name
//
// Record header (modes 1 and 2 only):
//   0      4     record number (mode 2: the source record's, 0 for a record
//                inserted in a cache)
//   4      4     record ID
//   8      16    record hash (versions 41800 and later)
//   24     1     status byte (mode 2: 1 deleted, other non-zero changed)
//
// Then each described field in description order:
//   0      1     null flag: 1 a value follows, anything else NULL
//   1      4     BLOB fields (type 3): length n (signed 32-bit) ...
//   5      n     ... and n bytes of content
//   1      size  other fields: the stored value bytes (the described size)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/md5.h"

namespace nimbra {

inline constexpr int64_t kTableStreamVersion = 44400;
inline constexpr int64_t kStreamOneByteSizesBefore = 40200;
inline constexpr int64_t kStreamRecordHashFrom = 41800;
inline constexpr uint16_t kMaxStreamFields = 1024;
inline constexpr size_t kStreamSignatureSize = 16;
inline constexpr size_t kStreamHeaderFixedSize = 16 + 8 + 2;
static_assert(kStreamHeaderFixedSize == 26);

enum class TStreamMode : uint8_t { AllRecords = 0, WithRecordHeader = 1, ChangedRecords = 2 };

struct TStreamField {
  uint8_t DataType = 0;
  uint16_t DataSize = 0;
  uint8_t DataDecimals = 0;
  std::string Name;
};

struct TStreamRecordHeader {
  int32_t RecordNumber = 0;
  int32_t RecordID = 0;
  TMD5Digest RecordHash{};
  uint8_t Status = 0;
};

// The item a read found cut or bad; its detail text (error 11312).
enum class TStreamItem {
  None,
  Signature,
  Version,
  FieldCount,
  FieldDefinitions,
  RecordHeader,
  NullByte,
  DataValue,
  BlobSize,
  BlobDataValue
};
const char* StreamItemDetail(TStreamItem Item);

// MD5("NIMBRA_SIG"), the signature every engine accepts.
TMD5Digest DefaultStreamSignature();

// True when a field of this type can have this data size: a fixed-size type
// exactly its size, a string 2..513 bytes, Bytes and VarBytes 1..512.
bool IsValidStreamField(uint8_t DataType, uint16_t DataSize);

class TTableStreamWriter {
 public:
  explicit TTableStreamWriter(std::vector<uint8_t>& Out) : FOut(Out) {}
  void WriteHeader(const TMD5Digest& Signature, const std::vector<TStreamField>& Fields);
  void WriteRecordHeader(const TStreamRecordHeader& Header);
  void WriteNull();
  void WriteValue(const uint8_t* Value, size_t Size);
  void WriteBlob(const uint8_t* Content, int32_t Length);
  // The null flag and length of a BLOB value; returns where its Length
  // content bytes go, so that a BLOB is copied once, straight into the
  // stream (valid until the next write).
  uint8_t* AppendBlob(int32_t Length);

 private:
  std::vector<uint8_t>& FOut;
};

class TTableStreamReader {
 public:
  TTableStreamReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

  // Each read returns the item that failed (None on success) and consumes
  // nothing then. Signatures: the digests accepted.
  TStreamItem ReadHeader(const std::vector<TMD5Digest>& Signatures);
  TStreamItem ReadRecordHeader(TStreamRecordHeader& Header);
  // Present: a value follows.
  TStreamItem ReadNullFlag(bool& Present);
  TStreamItem ReadValue(size_t Size, const uint8_t*& Value);
  TStreamItem ReadBlob(const uint8_t*& Content, int32_t& Length);

  int64_t Version() const { return FVersion; }
  const std::vector<TStreamField>& Fields() const { return FFields; }
  bool AtEnd() const { return FPos >= FSize; }
  size_t Position() const { return FPos; }
  size_t Remaining() const { return FSize - FPos; }

 private:
  TStreamItem ReadFieldDescription(TStreamField& Field);

  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
  int64_t FVersion = 0;
  std::vector<TStreamField> FFields;
};

}  // namespace nimbra
