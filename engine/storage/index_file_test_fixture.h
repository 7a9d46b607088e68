// The index file suites' fixture: a file of a unique primary index on Name
// and a non-unique one on Count, created, paged and patched through the
// table and cursor that Tables gives it (its members dir_, engine_, table_
// and cursor_).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "engine/util/field_type_codes.h"
#include "testkit/temp_dir.h"

namespace nimbra::index_file_test {

constexpr int32_t kPageSize = 1024;

inline TFieldDefinition Field(uint16_t Num, const char* Name, uint8_t Type, uint16_t Length = 0) {
  TFieldDefinition f;
  f.FieldNum = Num;
  f.FieldName = Name;
  f.DataType = Type;
  f.Length = Length;
  f.DataSize = CalcFieldDataSize(Type, 0, Length);
  return f;
}

inline TIndexDefinition Index(const char* Name, uint16_t FieldNum, uint16_t KeySize, bool Unique, uint8_t Compression) {
  TIndexDefinition d;
  d.IndexName = Name;
  d.KeyUnique = Unique;
  d.KeySize = KeySize;
  d.KeyCompressionType = Compression;
  d.KeyFields[0] = FieldNum;
  d.KeyFieldCount = 1;
  return d;
}

template <typename Tables>
class IndexFileFixture : public ::testing::Test, protected Tables {
 protected:
  IndexFileFixture() : Tables("orders") {}

  std::unique_ptr<TIndexFile> NewFile() {
    auto file = std::make_unique<TIndexFile>(this->table_, fields_, kPageSize);
    file->SetFileName(path_);
    return file;
  }

  // A file with a unique primary index on Name (icFull) and a non-unique one
  // on Count (icNone), flushed and closed.
  void CreateFixture() {
    auto file = NewFile();
    file->CreateFile();
    file->AddPrimaryIndex(Index("", 1, 22, true, icFull));
    file->AddSecondaryIndex(Index("ByCount", 2, 9, false, icNone));
    Flush(*file);
    file->CloseFile();
  }

  // Page 1: the root leaf of the primary index with "Stuhl", "Tisch" and
  // "Tischbein" (records 1..3); page 2: the root leaf of ByCount with Count 3
  // of record 1.
  void WriteTwoPages(TIndexFile& file) {
    TPage* root = file.AllocatePage(&this->cursor_, 0, ptRootLeaf);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Number(), 1);
    const char* names[] = {"Stuhl", "Tisch", "Tischbein"};
    for (uint32_t i = 0; i < 3; ++i) {
      uint8_t key[22] = {};
      key[0] = 1;  // not NULL
      std::memcpy(key + 1, names[i], std::strlen(names[i]));
      uint32_t counter = i;
      root->ChangeEntries().InsertKey(key, counter);
      root->ChangeEntries().SetRecordNumber(counter, static_cast<int32_t>(i + 1));
      root->ChangeEntries().UpdateCompression(counter, true, false);
    }
    file.SetRootPageNumber(0, root->Number());
    file.PutBuffer(root);
    TPage* second = file.AllocatePage(&this->cursor_, 1, ptRootLeaf);
    EXPECT_EQ(second->Number(), 2);
    uint8_t key[9] = {1, 0, 0, 0, 3, 0, 0, 0, 1};
    uint32_t counter = 0;
    second->ChangeEntries().InsertKey(key, counter);
    second->ChangeEntries().SetRecordNumber(counter, 1);
    file.SetRootPageNumber(1, second->Number());
    file.PutBuffer(second);
  }

  static void Flush(TIndexFile& file) {
    file.FlushBuffers();
    file.WriteHeader(false);
    file.WriteIndexDefinitions(false);
  }

  std::string Bytes() { return testkit::ReadFile(path_); }
  void Patch(size_t offset, const std::string& bytes) {
    std::string all = Bytes();
    all.replace(offset, bytes.size(), bytes);
    testkit::WriteFile(path_, all);
  }

  std::string path_ = this->dir_.file("orders.idx");
  std::vector<TFieldDefinition> fields_ = {Field(1, "Name", kTypeString, 20), Field(2, "Count", kTypeInteger)};
};

}  // namespace nimbra::index_file_test
