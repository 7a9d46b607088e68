// The values read from a table file's headers that are checked at every
// open and every use, with or without header checks, because they size
// memory or drive loops:
//   version and signature of every header (12035, 12036)
//   FieldCount above 1024 (8961 at open)
//   RecordLength below 25 serves no records (8962)
//   IndexPageSize outside 1024..16384 serves no pages (8965)
//   BlobBlockSize outside 64..65536 serves no blocks (8963)
//   a field whose null byte and value (DataSize recomputed from type and
//   length) pass RecordLength is never read or written (8961)
#pragma once

#include <cstdint>

#include "engine/storage/data_records.h"
#include "engine/storage/md5.h"

namespace nimbra {

class TStorageEngine;

// The version of the current table files; below it the old layouts.
inline constexpr uint8_t kCurrentTableVersion = 6;
inline constexpr uint16_t kMaxFieldCount = 1024;
inline constexpr uint16_t kMinRecordLength = 25;
inline constexpr int32_t kMinIndexPageSize = 1024;
inline constexpr int32_t kMaxIndexPageSize = 16384;
inline constexpr int32_t kMinBlobBlockSize = 64;
inline constexpr int32_t kMaxBlobBlockSize = 65536;

// 0, or 12035 for an older version the engine knows, 12036 for anything
// else or a signature that is neither the engine's nor the default one.
uint16_t CheckFileVersion(const TStorageEngine& Engine, uint8_t VersionNum, const TMD5Digest& Signature);
// The data header's open checks in order: version, signature, FieldCount.
uint16_t CheckDataHeaderOnOpen(const TStorageEngine& Engine, const TDataHeader& Header);

// 0 when the value serves its cache, else the kind's corruption error.
uint16_t CheckRecordLength(uint16_t RecordLength);
uint16_t CheckIndexPageSize(int32_t IndexPageSize);
uint16_t CheckBlobBlockSize(int32_t BlobBlockSize);
// 0 when the field's bytes lie inside the record, else 8961.
uint16_t CheckFieldInRecord(const TFieldDefinition& Field, uint16_t RecordLength);

}  // namespace nimbra
