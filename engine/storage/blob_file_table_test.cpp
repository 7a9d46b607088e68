// The BLOB file of an encrypted table, through a real table and its
// password: what is enciphered on disk, and that it reads back.
#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_password.h"
#include "engine/storage/blob_file_test_fixture.h"
#include "testkit/database_table.h"

namespace nimbra::blob_file_test {
namespace {

using BlobFileTableTest = BlobFileFixture<testkit::DatabaseTable>;

// An encrypted table's BLOB file: header and each block are ciphertext on
// disk that deciphers, apart from the table, to the plain file's bytes; the
// file reads back.
TEST_F(BlobFileTableTest, EncryptedBlobFileDeciphersToThePlainBytes) {
  WriteValue();
  const std::string plain = testkit::ReadFile(path_);
  table_.DataPassword().Initialize("geheim");
  data_.UpdateHeader(0, 0, 0, true, table_.DataPassword().StoredDigest(), "", 1024, kBlockSize, 0);
  WriteValue();
  const std::string cipher = testkit::ReadFile(path_);
  ASSERT_EQ(cipher.size(), plain.size());
  TDataPassword apart(engine_, nullptr);
  apart.Initialize("geheim");
  for (size_t offset = 0; offset < cipher.size(); offset += 512) {
    std::string unit = cipher.substr(offset, 512);
    EXPECT_NE(unit, plain.substr(offset, 512)) << offset;
    apart.Decrypt(reinterpret_cast<uint8_t*>(unit.data()), unit.size());
    EXPECT_EQ(unit, plain.substr(offset, 512)) << offset;
  }
  auto file = NewFile();
  file->OpenFile();
  EXPECT_EQ(file->Header().NextEndingBlock, 5);
  TBlock* first = Get(*file, 1);
  std::vector<uint8_t> read(kData);
  EXPECT_EQ(first->GetBlockData(0, kData, read.data()), kData);
  EXPECT_EQ(read, std::vector<uint8_t>(value_.begin(), value_.begin() + kData));
  EXPECT_EQ(first->TotalLength(), 1000);
  file->PutBuffer(first);
}

}  // namespace
}  // namespace nimbra::blob_file_test
