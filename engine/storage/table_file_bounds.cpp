/*
 * Judges values read from table file headers and hands back an engine error code, with 0 for
 * accepted. The functions raise nothing themselves, so the caller must act on the result. The open
 * check returns the version or signature code before it looks at the field count.
 */
#include "engine/storage/table_file_bounds.h"

#include "engine/storage/storage_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"

namespace nimbra {

uint16_t CheckFileVersion(const TStorageEngine& Engine, uint8_t VersionNum, const TMD5Digest& Signature) {
  if (VersionNum != kCurrentTableVersion)
    return TStorageEngine::ValidVersion(VersionNum) ? NIMBRA_OLDVERSION : NIMBRA_BADSIGNATURE;
  // Hashed once, on the first call that gets past the version check, then kept for later calls.
  static const TMD5Digest kDefaultSignature = MD5String("NIMBRA_SIG");
  if (Signature != Engine.SignatureDigest() && Signature != kDefaultSignature) return NIMBRA_BADSIGNATURE;
  return 0;
}

uint16_t CheckDataHeaderOnOpen(const TStorageEngine& Engine, const TDataHeader& Header) {
  if (uint16_t code = CheckFileVersion(Engine, Header.VersionNum, Header.FileSignature)) return code;
  return Header.FieldCount > kMaxFieldCount ? NIMBRA_HEADERCORRUPT : 0;
}

uint16_t CheckRecordLength(uint16_t RecordLength) {
  return RecordLength < kMinRecordLength ? NIMBRA_FILECORRUPT : 0;
}

uint16_t CheckIndexPageSize(int32_t IndexPageSize) {
  // Both limits are accepted values. The size is signed, so a negative one falls below the minimum
  // and is refused too.
  return IndexPageSize < kMinIndexPageSize || IndexPageSize > kMaxIndexPageSize ? NIMBRA_INDEXCORRUPT : 0;
}

uint16_t CheckBlobBlockSize(int32_t BlobBlockSize) {
  return BlobBlockSize < kMinBlobBlockSize || BlobBlockSize > kMaxBlobBlockSize ? NIMBRA_MEMOCORRUPT : 0;
}

uint16_t CheckFieldInRecord(const TFieldDefinition& Field, uint16_t RecordLength) {
  const uint32_t size = CalcFieldDataSize(Field.DataType, Field.SubType, Field.Length);
  // Offset is where the null byte stands, hence the 1 before the value. An 8-byte value at offset
  // 52 ends at 61 and fits a 64-byte record; at 56 it would need 65.
  return uint32_t{Field.Offset} + 1 + size > RecordLength ? NIMBRA_HEADERCORRUPT : 0;
}

}  // namespace nimbra
