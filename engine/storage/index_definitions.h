// TIndexDefinitions: the index file's header and its 32 definition slots in
// memory, with the rules for adding, deleting, checking and repairing index
// definitions. The index file reads and writes them (index_records.h) and
// raises the codes these routines return with the table's names.
//
// Slot 0 is the primary index (a user key, or the automatic one on the
// RecordID), slots 1..IndexCount the secondary indexes, slot 31 the
// full-text index. The key size of a definition is the sum over its key
// fields of GetFieldKeySize + 1 (5 for the RecordID, 17 for the record
// hash); it is valid when not 0, at most 4106 and at most a third of the
// page's data area; a non-unique index stores it + 4.
//
// A slot whose values would overrun the fixed key buffers (KeySize above
// 4106, KeyFieldCount above 128, a key field the table lacks) is never used
// for keys or pages: SlotUsable is false and the index raises its
// corruption error; the checks still report it and repair still marks it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"

namespace nimbra {

inline constexpr uint8_t kMaxSecondaryIndexes = 30;

class TIndexDefinitions {
 public:
  // Fields: the table's field definitions, field 1 first. IndexPageSize
  // from the data header.
  TIndexDefinitions(const std::vector<TFieldDefinition>& Fields, int32_t IndexPageSize);

  TIndexHeader Header;
  std::array<TIndexDefinition, kIndexDefinitionCount> Slots{};

  void SetIndexPageSize(int32_t Value) { FIndexPageSize = Value; }

  // The key size of a definition's key fields (without the RecordID
  // suffix), 0 for a field the table lacks or no field at all.
  uint32_t ComputeKeySize(const TIndexDefinition& Definition) const;
  bool IsValidKeySize(uint32_t KeySize) const;
  bool IsValidPageNumber(int32_t Page) const;
  bool SlotUsable(uint8_t IndexPos) const;
  bool AutoPrimaryIndex() const { return Slots[0].KeyFields[0] == kRecordIDFieldNum; }

  // 0 or the error code; nothing changes on an error.
  uint16_t AddPrimaryIndex(const TIndexDefinition& Definition);
  uint16_t AddSecondaryIndex(const TIndexDefinition& Definition);
  void DeleteIndex(uint8_t IndexPos, bool AdjustIndexDefinitions);
  bool IndexExists(const std::string& Name) const;
  // Stores a definition in a slot as given (name cut to 60 characters,
  // IndexChanged and RemoveIndex cleared, the slot's root page 0; the data
  // root stays): the header is dirty.
  void SetDefinition(uint8_t IndexPos, const TIndexDefinition& Definition) { StoreDefinition(IndexPos, Definition); }
  // Only the name, KeyFields and KeyDescendingFields of the slot.
  void UpdateDefinition(uint8_t IndexPos, const TIndexDefinition& Definition);

  // 0 or 8961 at the first problem; a stored KeySize other than its key
  // fields' size (+ 4 when not unique) is one, since keys are built by it.
  uint16_t CheckHeader() const;
  // One Log line per finding (repair form and fix unless VerifyOnly); true
  // when nothing was found.
  bool RepairHeader(bool VerifyOnly, const std::function<void(const std::string&)>& Log);

  static TIndexDefinition AutomaticPrimaryIndex();
  // The full-text slot without key fields: "Sys Text", key size 68, full
  // compression, no key statistics.
  static TIndexDefinition TextIndex();

 private:
  const TFieldDefinition* FindField(uint16_t FieldNum) const;
  bool SecondaryNameTaken(uint8_t IndexPos, const std::string& Name) const;
  void StoreDefinition(uint8_t IndexPos, const TIndexDefinition& Definition);

  const std::vector<TFieldDefinition>& FFields;
  int32_t FIndexPageSize;
};

}  // namespace nimbra
