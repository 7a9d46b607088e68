// The data file suites' fixture: a table of three fields whose file is
// written, fetched and damaged through the table and cursor that Tables
// gives it (its members dir_, engine_, table_ and cursor_).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "platform/rtl/datetime.h"
#include "testkit/fake_clock.h"
#include "testkit/field_definition.h"
#include "testkit/temp_dir.h"

namespace nimbra::data_file_test {

// Name string(20), Count integer, Memo BLOB (memo).
inline std::vector<TFieldDefinition> TableFields() {
  return {testkit::FieldDefinition(1, "Name", 1, 0, 20, 25), testkit::FieldDefinition(2, "Count", 6, 0, 0, 47), testkit::FieldDefinition(3, "Memo", 3, 22, 0, 52)};
}

template <typename Tables>
class DataFileFixture : public ::testing::Test, protected Tables {
 protected:
  DataFileFixture() : Tables("Moebel") {
    clock_.SetNowLocal(plat::EncodeDate(2026, 1, 1));
  }

  std::unique_ptr<TDataFile> NewFile() {
    auto file = std::make_unique<TDataFile>(this->table_);
    file->SetFileName(path_);
    return file;
  }

  // A table with two live records (IDs 1 and 2) and one deleted (3).
  void WriteTable() {
    auto file = NewFile();
    file->CreateFile();
    file->SetFieldDefinitions(TableFields());
    file->UpdateHeader(0, 1, 2, encrypted_, digest_, "Moebel", 1024, 512, 0);
    for (int32_t n = 1; n <= 3; ++n) {
      TRecord* record = Append(*file);
      record->SetID(file->NextRecordID());
      record->Buffer()[25] = 1;
      record->Buffer()[26] = static_cast<uint8_t>('A' + n);
      file->IncRecordCount();
      file->PutBuffer(record);
    }
    TRecord* third = Get(*file, 3);
    file->FreeRecord(*third);
    file->DecRecordCount();
    file->PutBuffer(third);
    file->FlushBuffers();
    file->WriteHeader(false);
    file->WriteFieldDefinitions();
    file->CloseFile();
  }

  TRecord* Get(TDataFile& File, int32_t Number) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(File.GetBuffer(&this->cursor_, 0, Number, false, 0, buffer));
    return static_cast<TRecord*>(buffer);
  }

  TRecord* Append(TDataFile& File) {
    TRecord* record = Get(File, File.NextFreeRecordNumber());
    record->SetIsDirty(true);
    return record;
  }

  // The file's bytes with Edit applied.
  void Damage(const std::function<void(std::string&)>& Edit) {
    std::string bytes = testkit::ReadFile(path_);
    Edit(bytes);
    testkit::WriteFile(path_, bytes);
  }

  testkit::FakeClock clock_;
  std::string path_ = this->dir_.file("Moebel.dat");
  bool encrypted_ = false;
  // The enciphered password digest the header stores.
  std::array<uint8_t, 16> digest_{};
};

}  // namespace nimbra::data_file_test
