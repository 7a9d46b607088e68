// The conversion of an old table's field definitions (versions 0 to 5,
// old_table_layout.h) into the current definitions, for the upgrade:
//
//   UpgradeDefaultValue: a minimum, maximum or default text of versions 0
//   to 4 in the engine's own text form. Texts are read with the table
//   locale's settings passed in (nothing process-wide changes): a date or
//   time in the locale's short date and long time format, numbers with its
//   decimal separator. "DATE", "TIME" and "NOW" (case ignored) become
//   "CURRENT_DATE", "CURRENT_TIME" and "CURRENT_TIMESTAMP" where the type
//   takes them. A text that does not read as its type is kept as it stands
//   (the upgrade never stops on a default), as are the texts of every other
//   type.
//
//   UpgradeFieldDefinitions: each old definition as a current one: number,
//   names, type, sizes, required flag and texts copied; offsets running
//   from 25 (data size + 1 each); character case from versions 4 and 5; a
//   BLOB's subtype kept when it is 0, memo or graphic, else 0; texts of
//   versions 0 to 4 upgraded as above; a field named "RecordID" or
//   "RecordHash" (case ignored) renamed to "_" + its name (cut to 60
//   characters) with the log line that says so. The record length is the
//   running offset rounded up to a multiple of 8. BCD values grow from 8 to
//   34 bytes, so a full old record can outgrow the 16-bit offsets: Code is
//   then NIMBRA_FLDLIMIT (9492) and FieldName the first field that does not
//   fit.
//
//   UpgradeRecord: one old record (unscrambled) as a record of the new
//   fields, zeroed first: status, next free record and record ID (the first
//   9 bytes) kept; each field's null byte and data moved to its new offset,
//   except that an auto-increment field is never NULL; a BLOB field of
//   version 5 keeps block and signature, of version 4 its block becomes a
//   block number, of versions 0 to 3 too, and its signature becomes
//   (RecordNo - 1) x BlobFieldCount + k for the record's k-th BLOB field;
//   a BCD value of versions 0 to 4 (a scaled 64-bit integer) becomes the
//   34-byte form with the old definition's decimal count. A BCD value
//   beyond the currency range is left NULL and counted in the result. The
//   record hash (bytes 9 .. 24) is left zero for the caller.
//
//   UpgradeIndexDefinitions: the 32 slots of the new index file. Positions
//   0 .. IndexCount take name, flags, key fields and (versions 3-5) key
//   compression; a descending index has every key field descending; the
//   key size is computed from the new fields (BCD keys grow with their
//   values; the old size would not match them). A version-5 table without
//   a user primary index gets the automatic one at 0. Slot 31 is the
//   full-text index, with version 5's text fields.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/storage/locale_settings.h"
#include "engine/storage/old_table_layout.h"

namespace nimbra {

std::string UpgradeDefaultValue(std::string_view Text, uint8_t DataType, const TLocaleSettings& Locale);

struct TUpgradedFields {
  std::vector<TFieldDefinition> Fields;
  uint16_t RecordLength = 0;
  uint16_t Code = 0;
  std::string FieldName;
};

using TUpgradeLog = std::function<void(const std::string& Line)>;

TUpgradedFields UpgradeFieldDefinitions(const std::vector<TOldFieldDefinition>& Old, uint8_t Version,
                                        const TLocaleSettings& Locale, const TUpgradeLog& Log);

struct TRecordUpgrade {
  uint8_t Version = 0;
  const std::vector<TOldFieldDefinition>* Old = nullptr;
  const TUpgradedFields* New = nullptr;
  uint16_t BlobFieldCount = 0;
  // A stored BLOB position as a block number (TOldTableReader::BlobBlockNumber).
  std::function<int32_t(int32_t Stored)> BlobBlockNumber;
};

// New receives New->RecordLength bytes; returns the BCD values left NULL.
int32_t UpgradeRecord(const TRecordUpgrade& Upgrade, const uint8_t* Old, int32_t RecordNo, std::vector<uint8_t>& New);

using TIndexSlots = std::array<TIndexDefinition, kIndexDefinitionCount>;
TIndexSlots UpgradeIndexDefinitions(const TOldIndexPage& Old, uint8_t Version, const std::vector<TFieldDefinition>& New);

}  // namespace nimbra
