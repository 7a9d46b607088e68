// TNIMBRARecordDataSet and TNIMBRARecord: one engine record that is no
// dataset's current record (the record a trigger is about to write, the
// record an error or a cached update's failure concerns), shown to an event
// handler as a dataset of exactly one record.
//
// The record buffer belongs to the engine: every framework buffer slot is
// that one buffer, fields are read and written in it directly through the
// cursor's field routines (the table's stored fields with PhysicalFields,
// else the cursor's own), and posting or cancelling touches no table. The
// buffers change with every Bind and are never freed here.
//
// States: assignments change the buffer only in edit, insert and set-key
// state (in browse state they do nothing). The old-value state reads the
// old buffer. Bind opens the dataset the first time and refreshes it later.
//
// TNIMBRARecord is made once per engine cursor, on first use, and kept in
// the cursor's CallbackRecordObject slot, which frees it with the cursor.
//
// One thread at a time: the thread of the engine operation that fired.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/nimbra_dataset.h"
#include "engine/storage/index_records.h"
#include "platform/rtl/streams.h"

namespace nimbra {

class TNIMBRARecordDataSet : public TNIMBRABaseDataSet {
 public:
  explicit TNIMBRARecordDataSet(plat::TComponent* Owner = nullptr);
  ~TNIMBRARecordDataSet() override;

  struct TBinding {
    TDataCursor* Cursor = nullptr;
    int32_t RecordNumber = 0;
    bool PhysicalFields = false;
    uint8_t* RecordBuffer = nullptr;
    const uint8_t* OldRecordBuffer = nullptr;
  };
  // Shows the record: opens the dataset the first time, refreshes it later.
  void Bind(const TBinding& Binding);
  // Ends an edit state (the values are in the engine's buffer already,
  // posting and cancelling differ in nothing else; the buffer is not read).
  void FinishEdit();
  bool Editing() const { return State() == plat::dsEdit || State() == plat::dsInsert; }
  const uint8_t* BoundRecordBuffer() const { return FRecordBuffer; }

  bool UsePhysicalFields() const override { return FPhysicalFields; }
  int RecordCount() override { return 1; }
  int RecNo() override { return FRecordNumber; }
  int32_t RecordID();
  // 32 upper-case hexadecimal characters.
  std::string RecordHash();
  uint16_t RecordSize() const;

  bool GetFieldData(plat::TField* Field, void* Buffer) override;
  bool GetFieldData(int FieldNo, void* Buffer) override;
  void SetFieldData(plat::TField* Field, const void* Buffer) override;
  void SetStateFieldValue(plat::TDataSetState State, plat::TField* Field, const plat::Variant& Value) override;
  // Through a BLOB stream in write mode; nothing outside edit state.
  void SetBlobFieldData(plat::TField* Field, const std::string& Bytes) override;
  bool IsIndexField(const plat::TField* Field) const override;

 protected:
  virtual void ClearFieldDefs() { FieldDefs().Clear(); }

  bool GetActiveRecordBuffer(std::byte*& Buffer) override;
  void InternalInitFieldDefs() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr && FOpen; }
  std::byte* AllocRecordBuffer() override;
  void FreeRecordBuffer(std::byte*& Buffer) override { Buffer = nullptr; }
  plat::TGetResult GetRecord(std::byte* Buffer, plat::TGetMode Mode, bool DoCheck) override;
  int GetRecordSize() const override { return RecordSize(); }
  bool GetCanModify() override { return true; }
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalInitRecord(std::byte*) override {}
  void InitRecord(std::byte*) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  void InternalAddRecord(std::byte*, bool) override {}
  void InternalSetToRecord(std::byte*) override {}
  void InternalGotoBookmark(const plat::TBookmark&) override {}
  plat::TBookmarkFlag GetBookmarkFlag(std::byte*) override { return plat::TBookmarkFlag{}; }
  void SetBookmarkFlag(std::byte*, plat::TBookmarkFlag) override {}
  void GetBookmarkData(std::byte*, plat::TBookmark& Bookmark) override { Bookmark.clear(); }
  void SetBookmarkData(std::byte*, const plat::TBookmark&) override {}

 private:
  void GetIndexInfo();
  uint16_t EngineDataSize(uint16_t FieldNo) const;
  uint8_t* ActiveRecord();

  bool FOpen = false;
  bool FPhysicalFields = false;
  int32_t FPosition = 0;
  std::array<uint16_t, kMaxKeyFields> FIndexFieldMap{};
  bool FCaseInsIndex = false;
  uint32_t FKeySize = 0;
  uint32_t FIndexFieldCount = 0;
  int32_t FRecordNumber = 0;
  uint8_t* FRecordBuffer = nullptr;
  const uint8_t* FOldRecordBuffer = nullptr;
};

// The record handed to trigger, error and cache-error handlers.
class TNIMBRARecord {
 public:
  TNIMBRARecord();
  ~TNIMBRARecord();
  TNIMBRARecord(const TNIMBRARecord&) = delete;
  TNIMBRARecord& operator=(const TNIMBRARecord&) = delete;

  // The record object of Cursor's slot, made and stored on first use.
  static TNIMBRARecord& ForCursor(TDataCursor& Cursor);

  TNIMBRARecordDataSet& RecordDataSet() const { return *FRecordDataSet; }
  plat::Variant FieldValues(const std::string& FieldName) const { return FRecordDataSet->FieldValues(FieldName); }
  void SetFieldValues(const std::string& FieldName, const plat::Variant& Value) {
    FRecordDataSet->SetFieldValues(FieldName, Value);
  }
  int FieldCount() const { return FRecordDataSet->FieldCount(); }
  plat::TFields& Fields() const { return FRecordDataSet->Fields(); }
  bool Modified() const { return FRecordDataSet->Modified(); }
  int RecNo() const { return FRecordDataSet->RecNo(); }
  int32_t RecordID() const { return FRecordDataSet->RecordID(); }
  std::string RecordHash() const { return FRecordDataSet->RecordHash(); }
  uint16_t RecordSize() const { return FRecordDataSet->RecordSize(); }
  std::unique_ptr<plat::TStream> CreateBlobStream(plat::TField& Field, plat::TBlobStreamMode Mode) const {
    return FRecordDataSet->CreateBlobStream(&Field, Mode);
  }
  plat::TField& FieldByName(const std::string& FieldName) const { return FRecordDataSet->FieldByName(FieldName); }
  plat::TField* FindField(const std::string& FieldName) const { return FRecordDataSet->FindField(FieldName); }
  int GetBlobFieldData(int FieldNo, std::string& Bytes) const {
    return FRecordDataSet->GetBlobFieldData(FieldNo, Bytes);
  }
  void GetFieldNames(plat::TStrings& List) const;

 private:
  std::unique_ptr<TNIMBRARecordDataSet> FRecordDataSet;
};

}  // namespace nimbra
