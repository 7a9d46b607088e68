/*
 * Writes a table as one little-endian byte stream and parses it back. A header with signature,
 * version and field descriptions comes first, then for each record a record header and its field
 * values, each value led by a flag byte. The writer appends to FOut; the reader moves FPos through
 * FData, checks the bytes left before it takes them, and returns the item that failed. ReadHeader
 * has to run first, because the version it stores decides how wide the later parts are. Values
 * carry no field number or type, so the caller must read them in the order they were written.
 */
#include "engine/cursor/table_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

// Record number, record ID, record hash and status byte, in stream order.
constexpr size_t kRecordHeaderSize = 4 + 4 + 16 + 1;
static_assert(kRecordHeaderSize == 25);

bool IsEngineDataType(uint8_t Type) {
  return (Type >= kTypeString && Type <= kTypeWord) || Type == kTypeVarBytes || Type == kTypeLargeInt;
}

}  // namespace

const char* StreamItemDetail(TStreamItem Item) {
  switch (Item) {
    case TStreamItem::Signature: return "Invalid signature in stream data";
    case TStreamItem::Version: return "Invalid engine version number in stream data";
    case TStreamItem::FieldCount: return "Invalid field count in stream data";
    case TStreamItem::FieldDefinitions: return "Invalid field definitions in stream data";
    case TStreamItem::RecordHeader: return "Invalid record header in stream data";
    case TStreamItem::NullByte: return "Invalid NULL byte in stream data";
    case TStreamItem::DataValue: return "Invalid data value in stream data";
    case TStreamItem::BlobSize: return "Invalid BLOB field size in stream data";
    case TStreamItem::BlobDataValue: return "Invalid BLOB data value in stream data";
    case TStreamItem::None: break;
  }
  return "";
}

TMD5Digest DefaultStreamSignature() { return MD5String("NIMBRA_SIG"); }

// The size decides how many bytes a value takes in the stream, so a wrong one would shift
// everything after it. Types without a range of their own must have exactly the size
// CalcFieldDataSize gives.
bool IsValidStreamField(uint8_t DataType, uint16_t DataSize) {
  if (!IsEngineDataType(DataType)) return false;
  if (DataType == kTypeString) return DataSize >= 2 && DataSize <= 513;
  if (DataType == kTypeBytes || DataType == kTypeVarBytes) return DataSize >= 1 && DataSize <= 512;
  return DataSize == CalcFieldDataSize(DataType, 0, 0);
}

// ---- Writer ----------------------------------------------------------------------------

void TTableStreamWriter::WriteHeader(const TMD5Digest& Signature, const std::vector<TStreamField>& Fields) {
  uint8_t Fixed[kStreamHeaderFixedSize];
  PutDigestBytes(Fixed, Signature);
  PutLE64(Fixed + 16, static_cast<uint64_t>(kTableStreamVersion));
  PutLE16(Fixed + 24, static_cast<uint16_t>(Fields.size()));
  FOut.insert(FOut.end(), Fixed, Fixed + sizeof Fixed);
  for (const TStreamField& F : Fields) {
    // The length is stored in one byte, so a name of 300 bytes is cut to 255 and the length byte
    // still matches the bytes that follow.
    const size_t NameLength = std::min<size_t>(F.Name.size(), 255);
    uint8_t Head[5] = {F.DataType, 0, 0, F.DataDecimals, static_cast<uint8_t>(NameLength)};
    PutLE16(Head + 1, F.DataSize);
    FOut.insert(FOut.end(), Head, Head + sizeof Head);
    FOut.insert(FOut.end(), F.Name.begin(), F.Name.begin() + static_cast<ptrdiff_t>(NameLength));
  }
}

void TTableStreamWriter::WriteRecordHeader(const TStreamRecordHeader& Header) {
  uint8_t Bytes[kRecordHeaderSize];
  PutLEInt32(Bytes, Header.RecordNumber);
  PutLEInt32(Bytes + 4, Header.RecordID);
  PutDigestBytes(Bytes + 8, Header.RecordHash);
  Bytes[24] = Header.Status;
  FOut.insert(FOut.end(), Bytes, Bytes + sizeof Bytes);
}

void TTableStreamWriter::WriteNull() { FOut.push_back(0); }

// No length is written: the reader must pass the same Size to ReadValue, or it loses its place.
void TTableStreamWriter::WriteValue(const uint8_t* Value, size_t Size) {
  FOut.push_back(1);
  FOut.insert(FOut.end(), Value, Value + Size);
}

void TTableStreamWriter::WriteBlob(const uint8_t* Content, int32_t Length) {
  uint8_t* Target = AppendBlob(Length);
  if (Length > 0) std::memcpy(Target, Content, static_cast<size_t>(Length));
}

// Appends flag, length and room for the content, so a length of 700 adds 705 bytes. The caller
// fills the room through the returned pointer before the next write, since growing FOut may move
// its buffer.
uint8_t* TTableStreamWriter::AppendBlob(int32_t Length) {
  uint8_t Head[5] = {1, 0, 0, 0, 0};
  PutLEInt32(Head + 1, Length);
  FOut.insert(FOut.end(), Head, Head + sizeof Head);
  const size_t At = FOut.size();
  FOut.resize(At + static_cast<size_t>(std::max(Length, 0)));
  return FOut.data() + At;
}

// ---- Reader ----------------------------------------------------------------------------

TStreamItem TTableStreamReader::ReadHeader(const std::vector<TMD5Digest>& Signatures) {
  // The size is checked again before each item, so a cut stream reports the first item it lacks:
  // with an accepted signature, 20 bytes fail at Version and 25 at FieldCount.
  if (FSize < kStreamSignatureSize) return TStreamItem::Signature;
  const TMD5Digest Signature = GetDigestBytes(FData);
  if (std::find(Signatures.begin(), Signatures.end(), Signature) == Signatures.end()) return TStreamItem::Signature;
  if (FSize < 24) return TStreamItem::Version;
  FVersion = static_cast<int64_t>(GetLE64(FData + 16));
  if (FSize < 26) return TStreamItem::FieldCount;
  const uint16_t Count = GetLE16(FData + 24);
  // No table has no fields, and records without fields would take no
  // bytes: a loader would read them without end.
  if (Count == 0 || Count > kMaxStreamFields) return TStreamItem::FieldCount;
  FPos = kStreamHeaderFixedSize;
  FFields.assign(Count, {});
  for (TStreamField& F : FFields) {
    if (TStreamItem Failed = ReadFieldDescription(F); Failed != TStreamItem::None) return Failed;
  }
  return TStreamItem::None;
}

TStreamItem TTableStreamReader::ReadFieldDescription(TStreamField& F) {
  // Older streams store the field size in one byte, which moves what follows: decimals at offset 2
  // instead of 3, the name at 4 instead of 5.
  const size_t SizeBytes = FVersion < kStreamOneByteSizesBefore ? 1 : 2;
  const size_t Fixed = 1 + SizeBytes + 1 + 1;
  if (Remaining() < Fixed) return TStreamItem::FieldDefinitions;
  const uint8_t* P = FData + FPos;
  F.DataType = P[0];
  F.DataSize = SizeBytes == 1 ? P[1] : GetLE16(P + 1);
  F.DataDecimals = P[1 + SizeBytes];
  const size_t NameLength = P[2 + SizeBytes];
  // A second check, as the name's length is known only now. FPos moves only once the whole
  // description is accepted.
  if (Remaining() < Fixed + NameLength) return TStreamItem::FieldDefinitions;
  if (!IsValidStreamField(F.DataType, F.DataSize)) return TStreamItem::FieldDefinitions;
  F.Name.assign(reinterpret_cast<const char*>(P + Fixed), NameLength);
  FPos += Fixed + NameLength;
  return TStreamItem::None;
}

TStreamItem TTableStreamReader::ReadRecordHeader(TStreamRecordHeader& Header) {
  const bool HasHash = FVersion >= kStreamRecordHashFrom;
  // Streams from before the hash have 9-byte headers with the status at offset 8, not 24; their
  // hash is returned as zeros.
  const size_t Size = HasHash ? kRecordHeaderSize : kRecordHeaderSize - 16;
  if (Remaining() < Size) return TStreamItem::RecordHeader;
  const uint8_t* P = FData + FPos;
  Header.RecordNumber = GetLEInt32(P);
  Header.RecordID = GetLEInt32(P + 4);
  Header.RecordHash = HasHash ? GetDigestBytes(P + 8) : TMD5Digest{};
  Header.Status = P[Size - 1];
  FPos += Size;
  return TStreamItem::None;
}

TStreamItem TTableStreamReader::ReadNullFlag(bool& Present) {
  if (Remaining() < 1) return TStreamItem::NullByte;
  // Only 1 means a value follows; any other byte reads as NULL.
  Present = FData[FPos++] == 1;
  return TStreamItem::None;
}

// Value points into the stream's own buffer, so it is usable only as long as that buffer.
TStreamItem TTableStreamReader::ReadValue(size_t Size, const uint8_t*& Value) {
  if (Remaining() < Size) return TStreamItem::DataValue;
  Value = FData + FPos;
  FPos += Size;
  return TStreamItem::None;
}

// Expects ReadNullFlag to have taken the flag byte that AppendBlob puts before the length.
TStreamItem TTableStreamReader::ReadBlob(const uint8_t*& Content, int32_t& Length) {
  if (Remaining() < 4) return TStreamItem::BlobSize;
  Length = GetLEInt32(FData + FPos);
  // Must come before the cast to size_t, which would turn a negative length into a huge one.
  if (Length < 0) return TStreamItem::BlobSize;
  if (Remaining() - 4 < static_cast<size_t>(Length)) return TStreamItem::BlobDataValue;
  Content = FData + FPos + 4;
  FPos += 4 + static_cast<size_t>(Length);
  return TStreamItem::None;
}

}  // namespace nimbra
