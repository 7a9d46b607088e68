// The index file of an encrypted table, through a real table and its
// password: what is enciphered on disk, and that it reads back.
#include "engine/storage/index_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_password.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file_test_fixture.h"
#include "testkit/database_table.h"

namespace nimbra::index_file_test {
namespace {

using IndexFileTableTest = IndexFileFixture<testkit::DatabaseTable>;

// An encrypted table's index file: the header, the definition area (one
// unit) and each page are ciphertext that deciphers, apart from the table,
// to the plain file's bytes; the file reads back through the table's cipher.
TEST_F(IndexFileTableTest, EncryptedIndexFileDeciphersToThePlainBytes) {
  TDataFile data(table_);
  data.SetFileName(dir_.file("orders.dat"));
  data.CreateFile();
  data.SetFieldDefinitions(fields_);
  auto write = [&](bool Encrypted) {
    data.UpdateHeader(0, 0, 0, Encrypted, table_.DataPassword().StoredDigest(), "", kPageSize, 512, 0);
    TIndexFile file(table_, data);
    file.SetFileName(path_);
    file.CreateFile();
    file.AddPrimaryIndex(Index("", 1, 22, true, icFull));
    file.AddSecondaryIndex(Index("ByCount", 2, 9, false, icNone));
    WriteTwoPages(file);
    Flush(file);
    file.CloseFile();
    return Bytes();
  };
  const std::string plain = write(false);
  table_.DataPassword().Initialize("geheim");
  const std::string cipher = write(true);
  ASSERT_EQ(cipher.size(), 0x6200u + 2 * kPageSize);
  ASSERT_EQ(cipher.size(), plain.size());

  TDataPassword apart(engine_, nullptr);
  apart.Initialize("geheim");
  const std::vector<std::pair<size_t, size_t>> units = {
      {0, 512}, {512, 0x6000}, {0x6200, kPageSize}, {0x6200 + kPageSize, kPageSize}};
  for (const auto& [offset, size] : units) {
    std::string unit = cipher.substr(offset, size);
    EXPECT_NE(unit, plain.substr(offset, size)) << offset;
    apart.Decrypt(reinterpret_cast<uint8_t*>(unit.data()), unit.size());
    EXPECT_EQ(unit, plain.substr(offset, size)) << offset;
  }

  TIndexFile file(table_, data);
  file.SetFileName(path_);
  file.OpenFile();
  EXPECT_EQ(file.GetIndexDefinition(1).IndexName, "ByCount");
  EXPECT_EQ(file.GetRootPageNumber(1), 2);
  file.CheckHeader();
  TPage* root = nullptr;
  ASSERT_TRUE(file.GetPage(&cursor_, 0, 1, root));
  ASSERT_EQ(root->Entries().NumberOfKeys(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root->Entries().GetKey(3)) + 1), "Tischbein");
  file.PutBuffer(root);
}

}  // namespace
}  // namespace nimbra::index_file_test
