// TTableStructure: the checks a proposed table structure passes before a
// table is created or altered, or before a cursor takes over field
// definitions, and the comparisons an alteration uses to decide what it
// must rebuild.
//
// The checks run in a fixed order and raise on the first violation, with
// the database and table names given at construction and the field or index
// name where the message has one ("Primary" for slot 0). Nothing is written
// anywhere: the definitions that pass are completed in place (names trimmed,
// data sizes, offsets from 25, key field counts and key sizes, the primary
// and full-text slots' defaults) and are ready for the file headers.
//
//   table:  password 1..128 characters when encrypted (10015), a known
//           locale (15878), 1..1024 fields (9492), index pages of 1024 ..
//           16384 bytes and at most 30 secondary indexes (9487), BLOB blocks
//           of 64 .. 65536 bytes (9498), then the fields, then the indexes.
//   field:  a unique identifier name that is not "RecordID" or "RecordHash"
//           (10038), a unique number, a known type, lengths and compression
//           in range, no expression field unless allowed (10000), valid
//           default, minimum and maximum texts (10006). A record of more
//           than 65,535 bytes gives 9492.
//   index:  secondary names are identifiers (10022) and unique (10027); key
//           fields are proposed fields (10023, also for a gap in the list)
//           and no BLOB (12292); the key size, the 4-byte record ID of a
//           non-unique index included, is 1 .. 4106 bytes and leaves room
//           for three keys on a page (10026). The full-text slot (31) takes
//           string and memo fields only (12292).
//
// A definition carrying an implicit field number (the record ID, the record
// hash) is that implicit field, as a result set's columns list it: it may
// bear its own reserved name and shares its number with no check.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"

namespace nimbra {

class TDataEngine;

using TIndexSlots = std::array<TIndexDefinition, kIndexDefinitionCount>;

// A structure as a creator or an alteration proposes it. Indexes: slot 0
// the primary index, 1 .. IndexCount the secondary ones, 31 the full-text
// index. The page and block sizes are already rounded up to multiples of 8.
struct TProposedStructure {
  uint32_t LocaleID = 0;
  bool Encrypted = false;
  std::string Password;
  std::vector<TFieldDefinition> Fields;
  int32_t IndexCount = 0;
  TIndexSlots Indexes{};
  int32_t IndexPageSize = 0;
  int32_t BlobBlockSize = 0;
};

struct TFieldCheckOptions {
  bool AssignOffsets = true;
  bool AllowExpressions = false;
};

class TTableStructure {
 public:
  TTableStructure(TDataEngine& Engine, std::string DatabaseName, std::string TableName);

  void CheckTableStructure(TProposedStructure& Structure) const;
  void CheckFieldDefinitions(std::vector<TFieldDefinition>& Fields, const TFieldCheckOptions& Options) const;
  // Fields must have passed CheckFieldDefinitions.
  void CheckIndexDefinitions(int32_t IndexPageSize, int32_t IndexCount, TIndexSlots& Indexes,
                             const std::vector<TFieldDefinition>& Fields) const;

  // The index page size for a result table: 4096 when its largest key is at
  // most 256 bytes, 8192 when at most 512, else 16384. Never raises.
  static int32_t GetMaxPageSize(std::vector<TFieldDefinition> Fields, int32_t IndexCount, TIndexSlots Indexes);

  // True when a stored field must be converted to become New.
  static bool FieldDefinitionChanged(const TFieldDefinition& Old, const TFieldDefinition& New);
  // True when the index must be rebuilt to become New. StoredFields are the
  // table's fields before the alteration; a key field number not among
  // NewFields raises 9985.
  bool IndexNeedsRebuild(const TIndexDefinition& New, const TIndexDefinition& Old,
                         const std::vector<TFieldDefinition>& NewFields,
                         const std::vector<TFieldDefinition>& StoredFields) const;

 private:
  [[noreturn]] void Raise(uint16_t Code, std::string FieldName = {}, std::string IndexName = {}) const;
  void CheckField(std::vector<TFieldDefinition>& Fields, size_t Pos, const TFieldCheckOptions& Options) const;
  void CheckFieldName(const std::vector<TFieldDefinition>& Fields, size_t Pos) const;
  void CheckIndexName(TIndexSlots& Indexes, int32_t Pos) const;
  void CheckKeyFields(TIndexDefinition& Index, uint8_t Pos, const std::vector<TFieldDefinition>& Fields,
                      int32_t IndexPageSize) const;
  void CheckTextIndex(TIndexDefinition& Index, const std::vector<TFieldDefinition>& Fields) const;

  TDataEngine& FEngine;
  std::string FDatabaseName;
  std::string FTableName;
};

}  // namespace nimbra
