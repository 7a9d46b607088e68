// TNIMBRATable: the dataset over one table of a database component. It
// opens the table's cursor with the chosen index, reads the table's field
// and index definitions, answers the table header's properties, locks the
// table, and runs the table-level maintenance operations (create, delete,
// empty, rename, copy, optimise, verify, repair, upgrade, index add and
// delete, import, export, streams).
//
// Cursors: an operation on an open table uses the table's own cursor; on a
// closed table a temporary cursor (the component's ReadOnly and the
// operation's exclusive flag), freed afterwards on every path. The database
// is held for the operation by use flag 3 (5 for indexes), released on
// every path. Operations that replace or rewrite the table's files (delete,
// rename, optimise, verify, repair, upgrade, create) require a closed table.
//
// Names: TableName with a folder ("/" or "\" in it) splits into
// DatabaseName (the folder) and the table name; "./x" gives ".". Names,
// descriptions and texts reach the engine as cp1252, cut to the engine's
// limits after conversion; log and step texts reach the events as UTF-8.
//
// Events: each progress, log or data-lost wish is passed to the engine only
// while its event is assigned.
//
// One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/field_defs.h"
#include "engine/components/index_defs.h"
#include "engine/components/nimbra_db_dataset.h"
#include "platform/rtl/string_list.h"
#include "platform/data/data_link.h"

namespace nimbra {

// The new-table settings of CreateTable (texts UTF-8).
struct TNIMBRATableSettings {
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password{};
  std::string Description{};
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  int32_t LastAutoIncValue = 0;
  // ";"-separated field names of the text index; empty: none.
  std::string TextIndexFields{};
  // Nothing: the engine's default stop words.
  std::optional<std::vector<std::string>> TextIndexStopWords{};
  // Empty: the engine's default sets.
  std::string TextIndexSpaceChars{};
  std::string TextIndexIncludeChars{};
};

// The values of AddIndex.
struct TNIMBRAAddIndexValues {
  std::string Name{};
  std::string Fields{};
  plat::TIndexOptions Options = 0;
  std::string DescFields{};
  TIndexCompression Compression = icNone;
  bool NoKeyStatistics = false;
};

class TNIMBRATable : public TNIMBRADBDataSet {
 public:
  explicit TNIMBRATable(plat::TComponent* Owner = nullptr);
  ~TNIMBRATable() override;

  // ---- Names and modes ---------------------------------------------------------
  const std::string& TableName() const { return FTableName; }
  // The dataset must be closed; a folder part becomes DatabaseName.
  void SetTableName(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  std::string EngineVersion() const;
  // Active: the database's folder, "/" and the table name.
  std::string FullTableName();

  // ---- Definitions and indexes ---------------------------------------------------
  TNIMBRAFieldDefs& TableFieldDefs() { return FFieldDefs; }
  TNIMBRAIndexDefs& IndexDefs() { return FIndexDefs; }
  bool StoreDefs = false;
  void UpdateIndexDefs() override;
  void GetIndexNames(plat::TStrings& List);
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& Value);
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& Value);
  int IndexFieldCount();
  // "Field index out of range", "Cannot access index field '%s'".
  plat::TField* IndexFields(int Index);

  // ---- Keys and ranges (key buffer slots: 0 lookup, 1/2 range start/end,
  // 3/4 the range in effect) ------------------------------------------------------
  void SetKey() { BeginKeyEdit(0, true); }
  void EditKey() { BeginKeyEdit(0, false); }
  // Exact search on the lookup key; the before- and after-scroll events
  // fire around a found record.
  bool GotoKey();
  // The nearest record at or after the key; no before-scroll event.
  void GotoNearest();
  bool FindKey(const std::vector<plat::Variant>& Values);
  void FindNearest(const std::vector<plat::Variant>& Values);
  void SetRangeStart() { BeginKeyEdit(1, true); }
  void SetRangeEnd() { BeginKeyEdit(2, true); }
  void EditRangeStart() { BeginKeyEdit(1, false); }
  void EditRangeEnd() { BeginKeyEdit(2, false); }
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<plat::Variant>& StartValues, const std::vector<plat::Variant>& EndValues);
  // The edited key's field count; only in dsSetKey.
  int KeyFieldCount();
  void SetKeyFieldCount(int Value);

  // ---- Master/detail: the range of the current index follows the master's
  // fields (in index field order); a new row takes the master's values.
  plat::TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  // "Circular data links are not allowed" for a source leading back here.
  void SetMasterSource(plat::TDataSource* Value);
  const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
  void SetMasterFields(const std::string& Value) { FMasterLink.SetFieldNames(Value); }
  plat::TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }
  // Both lists cleared; with a master and MasterFields, the master's fields
  // by name and the detail fields of the current index.
  void GetDetailLinkFields(std::vector<plat::TField*>& MasterFields, std::vector<plat::TField*>& DetailFields);
  // Moves to Table's current record. Both must be active and on the same
  // table (folders by canonical path, "Memory" by name in any case, table
  // names in any case), else "Source and destination tables are
  // incompatible".
  void GotoCurrent(TNIMBRATable& Table);

  // ---- Table and header properties ------------------------------------------------
  bool Exists();
  std::string VersionNum();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  int32_t LocaleID();
  bool Encrypted();
  std::string Password();
  std::string Description();
  double LastUpdated();
  int32_t IndexPageSize();
  int32_t BlobBlockSize();
  int32_t LastAutoIncValue();
  int32_t PhysicalRecordCount();
  int64_t TableSize();
  bool Ranged();
  // The text index's fields (";"-separated), stop words and character sets
  // (each set's member characters 1..255 in ascending cp1252 order), UTF-8.
  std::string TextIndexFields();
  plat::TStrings& TextIndexStopWords();
  std::string TextIndexSpaceChars();
  std::string TextIndexIncludeChars();

  // ---- Locks ------------------------------------------------------------------------
  void LockTable();
  void UnlockTable();
  bool RecordIsLocked();
  bool TableIsLocked();
  bool LockSemaphore(int32_t Value);
  bool UnlockSemaphore(int32_t Value);

  // ---- Maintenance -----------------------------------------------------------------
  void CreateTable(const TNIMBRATableSettings& Settings = {});
  // The table (closed) given TableFieldDefs and IndexDefs: fields keep
  // their numbers (FieldNo), a field numbered 0 is new and numbered after
  // the highest; OnAlterProgress and OnDataLost report.
  void AlterTable(const TNIMBRATableSettings& Settings = {}, bool SuppressBackups = false);
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& NewTableName);
  // NewDatabaseName: a folder, or the name of a database of the session.
  void CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName, bool CopyData = true);
  void OptimizeTable(const std::string& OptimizeIndexName = {}, bool SuppressBackups = false);
  bool VerifyTable();
  bool RepairTable(bool ForceIndexRebuild = false);
  void UpgradeTable();
  void AddIndex(const TNIMBRAAddIndexValues& Values);
  void DeleteIndex(const std::string& Name);
  void DeleteAllIndexes();

  // Provider support: the table, its key (the first unique index whose
  // fields are all in the dataset), its order and a range from parameters.
  std::string PSGetTableName() override { return TableName(); }
  void PSSetCommandText(const std::string& CommandText) override;
  std::string PSGetKeyFields() override;
  std::unique_ptr<plat::TIndexDefs> PSGetIndexDefs(plat::TIndexOptions Kinds) override;
  std::unique_ptr<plat::TIndexDef> PSGetDefaultOrder() override;
  void PSSetParams(const plat::TParams& Params) override;

  void ImportTable(const TDataSetTransferOptions& Options) override;
  void ExportTable(const TDataSetTransferOptions& Options) override;
  void LoadFromStream(plat::TStream& Stream) override;
  void SaveToStream(plat::TStream& Stream) override;

 protected:
  TDataCursor* CreateHandle() override;
  void CursorOpened() override;
  void CloseCursor() override;
  void InternalInitFieldDefs() override;
  bool GetCanModify() override;
  void NamesChanged() override;
  void DoOnNewRecord() override;
  // The framework's definitions and the table's own (TableFieldDefs) are
  // filled together.
  void ClearFieldDefs() override;
  void AddFieldDefinition(const TTranslatedField& Field) override;
  bool KeepsFieldDefs() const override { return false; }

 private:
  struct TTempCursorMode {
    bool Exclusive = false;
    bool Open = true;
    bool Writable = false;
  };
  using TCursorStep = std::function<void(TDataCursor&)>;
  // Runs Step on the table's own cursor when open, else on a temporary
  // cursor freed afterwards; Flag holds the database meanwhile.
  void WithCursor(int Flag, TTempCursorMode Mode, const TCursorStep& Step);
  // Runs Step on a temporary cursor (not opened) of a closed table.
  void WithClosedTable(TTempCursorMode Mode, const TCursorStep& Step);
  template <typename Result, typename Get>
  Result ReadHeader(Get&& Getter);
  std::unique_ptr<TDataCursor> NewCursor(TTempCursorMode Mode);
  std::string EngineTableName() const;
  // The index the component names ("" the primary), as engine text.
  std::string ResolveIndexName();
  void SwitchIndex(const std::string& Value, bool FieldsIndex);
  void ReadIndexDefinitions(TDataCursor& Cursor);
  TIndexDefinition BuildIndexDefinition(const TNIMBRAAddIndexValues& Values,
                                        const std::vector<TFieldDefinition>& Fields) const;
  std::vector<TFieldDefinition> BuildFieldDefinitions();
  // The index slots from IndexDefs (the primary first, the text index in
  // the last slot) and the number of secondary indexes.
  std::array<TIndexDefinition, kIndexDefinitionCount> BuildIndexSlots(const std::vector<TFieldDefinition>& Fields,
                                                                    const std::string& TextIndexFields,
                                                                    uint8_t& NumberOfIndexes) const;
  // Slot's key from Values, assigned to the index fields in order.
  void SetKeyFields(int Slot, const std::vector<plat::Variant>& Values);
  bool FindOnKey(bool SoftSeek);
  uint8_t* KeyRecord(int Slot) { return KeyBuffer(Slot) + kKeyBufferHeaderSize; }
  bool MasterLinked() const { return FMasterLink.Active() && !FMasterLink.Fields().empty(); }
  // The master's values into the range slots, then the range applied (on
  // the cursor alone while the dataset opens).
  void ApplyLinkRange();
  bool FieldsInDataSet(const std::string& Fields) const;
  void WithTableFiles(TTempCursorMode Mode, const TCursorStep& Step);
  void CreateTableFiles(const TNIMBRATableSettings& Settings);
  bool DesignMemoryTable() const;
  void CreateDesignTable();
  void DeleteDesignTable();

  plat::TMasterDataLink FMasterLink{this};
  TNIMBRAFieldDefs FFieldDefs;
  TNIMBRAIndexDefs FIndexDefs;
  bool FIndexDefsUpdated = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FFieldsIndex = false;
  std::string FTableName;
  std::string FIndexName;
  plat::TStringList FTempStopWords;
  bool FDesignTableCreated = false;  // the design-time open made the in-memory table
};

}  // namespace nimbra
