#include "testkit/index_table.h"

#include <cstring>

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/field_definition.h"

namespace testkit {

using namespace nimbra;

namespace {

std::vector<TFieldDefinition> Fields() {
  return {FieldDefinition(1, "I", kTypeInteger, 0, 0, 25), FieldDefinition(2, "S", kTypeString, 0, 300, 30),
          FieldDefinition(3, "T", kTypeString, 0, 20, 332), FieldDefinition(4, "J", kTypeInteger, 0, 0, 354)};
}

}  // namespace

TIndexDefinition KeyIndex(const std::string& Name, const std::vector<uint16_t>& Fields, bool Unique,
                          const std::vector<bool>& Descending) {
  const std::vector<TFieldDefinition> layout = testkit::Fields();
  TIndexDefinition index;
  index.IndexName = Name;
  index.KeyUnique = Unique;
  index.KeyFieldCount = static_cast<uint8_t>(Fields.size());
  uint32_t size = Unique ? 0 : 4;
  for (size_t i = 0; i < Fields.size(); ++i) {
    index.KeyFields[i] = Fields[i];
    index.KeyDescendingFields[i] = i < Descending.size() && Descending[i];
    const TFieldDefinition& field = layout[Fields[i] - 1u];
    size += GetFieldKeySize(field.DataType, field.DataSize) + 1u;
  }
  index.KeySize = static_cast<uint16_t>(size);
  return index;
}

IndexTable::IndexTable(TDataDirectory& Directory, IndexTableSpec Spec) : directory_(Directory), spec_(std::move(Spec)) {
  TDataTableDefinition definition;
  definition.LocaleID = spec_.LocaleID;
  definition.IndexPageSize = spec_.IndexPageSize;
  definition.BlobBlockSize = spec_.BlobBlockSize;
  definition.FieldDefinitions = Fields();
  if (spec_.Index.KeySize != 0) {
    definition.NumberOfIndexes = 1;
    definition.IndexDefinitions[1] = spec_.Index;
  }
  TDataTable* table = directory_.CreateDataTable(spec_.Name, definition, false, false, false);
  directory_.CloseDataTable(table, false, false, false, false);
  Open();
}

IndexTable::IndexTable(TDataDirectory& Directory, IndexTableSpec Spec, OpenExisting)
    : directory_(Directory), spec_(std::move(Spec)) {
  Open();
}

IndexTable::~IndexTable() {
  driver_.reset();
  cursor_.reset();
}

void IndexTable::Open() {
  cursor_ = std::make_unique<TDataCursor>(directory_, false);
  cursor_->SetTableName(spec_.Name);
  cursor_->SetExclusive(!spec_.Shared);
  cursor_->OpenCursor(false, false);
  if (spec_.Index.KeySize != 0) cursor_->SetIndexPos(1);
  driver_ = std::make_unique<RecordDriver>(*cursor_);
}

void IndexTable::Reopen() {
  driver_.reset();
  cursor_.reset();
  Open();
}

RecordDriver::Record IndexTable::Record(const KeyRecord& Values) {
  RecordDriver::Record record(cursor_->DataTable().RecordSize(), 0);
  uint8_t value[4];
  PutLEInt32(value, Values.I);
  cursor_->PutPhysicalField(1, record.data(), Values.INull ? nullptr : value, false);
  std::string s = Values.S;
  cursor_->PutPhysicalField(2, record.data(), reinterpret_cast<const uint8_t*>(s.c_str()), false);
  std::string t = Values.T;
  cursor_->PutPhysicalField(3, record.data(), reinterpret_cast<const uint8_t*>(t.c_str()), false);
  PutLEInt32(value, Values.J);
  cursor_->PutPhysicalField(4, record.data(), value, false);
  return record;
}

std::vector<uint8_t> IndexTable::Key(const RecordDriver::Record& Record, uint8_t Pos) {
  const uint8_t own = cursor_->IndexPos();
  cursor_->InternalSetIndexPos(Pos);
  std::vector<uint8_t> key(kMaxKeySize, 0);
  cursor_->GetKeyValues(Record.data(), key.data());
  cursor_->InternalSetIndexPos(own);
  return key;
}

int32_t IndexTable::RecordID(int32_t Number) { return TDataCursor::GetRecordID(driver_->Read(Number).data()); }

void IndexTable::Batch(const std::function<void()>& Steps) {
  driver_->Change(Steps);
  cursor_->RefreshRangeAndFilters();
}

void IndexTable::InsertKeys(int32_t Number) {
  if (spec_.Index.KeySize == 0) return;
  const std::vector<uint8_t> key = Key(driver_->Read(Number));
  const uint8_t own = cursor_->IndexPos();
  cursor_->InternalSetIndexPos(1);
  if (cursor_->KeyUnique() && cursor_->KeyExists(key.data())) {
    cursor_->InternalSetIndexPos(own);
    cursor_->RaiseDuplicateKey();
  }
  cursor_->InsertKey(key.data(), Number);
  cursor_->InternalSetIndexPos(own);
}

int32_t IndexTable::Insert(const KeyRecord& Values) {
  int32_t number = 0;
  Batch([&] {
    number = driver_->Append(Record(Values));
    InsertKeys(number);
  });
  return number;
}

void IndexTable::Delete(int32_t Number) {
  Batch([&] {
    if (spec_.Index.KeySize != 0) {
      const std::vector<uint8_t> key = Key(driver_->Read(Number));
      const uint8_t own = cursor_->IndexPos();
      cursor_->InternalSetIndexPos(1);
      cursor_->DeleteKey(key.data());
      cursor_->InternalSetIndexPos(own);
    }
    driver_->Delete(Number);
  });
}

void IndexTable::Replace(int32_t Number, const KeyRecord& Values) {
  Batch([&] {
    RecordDriver::Record record = Record(Values);
    const RecordDriver::Record old = driver_->Read(Number);
    std::memcpy(record.data() + 5, old.data() + 5, 4);  // the record keeps its ID
    if (spec_.Index.KeySize != 0) {
      const std::vector<uint8_t> old_key = Key(old);
      const std::vector<uint8_t> new_key = Key(record);
      const uint8_t own = cursor_->IndexPos();
      cursor_->InternalSetIndexPos(1);
      const bool same = cursor_->CompareKeys(old_key.data(), new_key.data(), cursor_->KeySize()) == 0;
      if (cursor_->KeyUnique() && !same && cursor_->KeyExists(new_key.data())) {
        cursor_->InternalSetIndexPos(own);
        cursor_->RaiseDuplicateKey();
      }
      cursor_->ReplaceKey(old_key.data(), new_key.data(), Number);
      cursor_->InternalSetIndexPos(own);
    }
    driver_->Modify(Number, record);
  });
}

std::vector<uint8_t> IndexTable::TextKey(uint16_t FieldNum, const std::string& Word, int32_t Number) {
  std::vector<uint8_t> key(kMaxKeySize, 0);
  key[0] = 1;
  WordToKey(FieldNum, key.data() + 1);
  std::memcpy(key.data() + 3, Word.data(), std::min<size_t>(Word.size(), 60));
  IntegerToKey(RecordID(Number), key.data() + 64);
  return key;
}

void IndexTable::InsertTextKey(const std::vector<uint8_t>& Key, int32_t Number) {
  driver_->Change([&] {
    const uint8_t own = cursor_->IndexPos();
    cursor_->InternalSetIndexPos(kTextIndexPos);
    cursor_->InsertKey(Key.data(), Number);
    cursor_->InternalSetIndexPos(own);
  });
}

void IndexTable::DeleteTextKey(const std::vector<uint8_t>& Key) {
  driver_->Change([&] {
    const uint8_t own = cursor_->IndexPos();
    cursor_->InternalSetIndexPos(kTextIndexPos);
    cursor_->DeleteKey(Key.data());
    cursor_->InternalSetIndexPos(own);
  });
}

}  // namespace testkit
