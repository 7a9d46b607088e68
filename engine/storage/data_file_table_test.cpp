// The data file of an encrypted table, through a real table, its password
// and its session's passwords: what is enciphered on disk, and which
// passwords open it.
#include "engine/storage/data_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "engine/core/data_password.h"
#include "engine/storage/data_file_test_fixture.h"
#include "engine/storage/error_codes.h"
#include "testkit/database_table.h"
#include "testkit/engine_error_code.h"

namespace nimbra::data_file_test {
namespace {

using testkit::EngineErrorCode;

using DataFileTableTest = DataFileFixture<testkit::DatabaseTable>;

std::array<uint8_t, 16> DataHeaderDigest(const std::string& Bytes) {
  std::array<uint8_t, 16> digest{};
  std::copy(Bytes.begin() + 173, Bytes.begin() + 189, digest.begin());
  return digest;
}


// The same table enciphered with "geheim": the header stays plain except
// Encrypted and Digest; the definition area (one unit) and each record
// decipher, apart from the table, to the plain table's bytes.
TEST_F(DataFileTableTest, EncryptedTableDeciphersToThePlainBytes) {
  WriteTable();
  const std::string plain = testkit::ReadFile(path_);
  table_.DataPassword().Initialize("geheim");
  encrypted_ = true;
  digest_ = table_.DataPassword().StoredDigest();
  WriteTable();
  const std::string cipher = testkit::ReadFile(path_);
  ASSERT_EQ(cipher.size(), plain.size());
  EXPECT_EQ(cipher.substr(0, 172), plain.substr(0, 172));
  EXPECT_EQ(cipher[172], 1);
  EXPECT_EQ(cipher.substr(189, 512 - 189), plain.substr(189, 512 - 189));

  TDataPassword apart(engine_, nullptr);
  apart.Initialize("geheim");
  EXPECT_TRUE(apart.CompareDigest(DataHeaderDigest(cipher)));
  auto decipher = [&](size_t offset, size_t size) {
    std::string unit = cipher.substr(offset, size);
    EXPECT_NE(unit, plain.substr(offset, size));
    apart.Decrypt(reinterpret_cast<uint8_t*>(unit.data()), unit.size());
    return unit;
  };
  EXPECT_EQ(decipher(512, 3 * 768), plain.substr(512, 3 * 768));
  for (size_t n = 0; n < 3; ++n) EXPECT_EQ(decipher(2816 + n * 64, 64), plain.substr(2816 + n * 64, 64));

  // Opening finds the password among the session's by the stored digest.
  db_.Session().AddPassword("geheim");
  auto file = NewFile();
  file->OpenFile();
  EXPECT_EQ(file->GetFieldDefinitionByPos(3)->FieldName, "Memo");
  TRecord* record = Get(*file, 2);
  EXPECT_EQ(record->ID(), 2);
  file->PutBuffer(record);
  file->CloseFile();

  for (const char* password : {"", "Geheim"}) {
    SCOPED_TRACE(password);
    testkit::TestDatabase other_db(engine_, dir_.path());
    other_db.Session().AddPassword(password);
    TDataTable other(other_db.Directory(), "Moebel");
    TDataFile refused(other);
    refused.SetFileName(path_);
    EXPECT_EQ(EngineErrorCode([&] { refused.OpenFile(); }), NIMBRA_NOTSUFFTABLERIGHTS);
    EXPECT_FALSE(refused.IsOpen());
  }
}

}  // namespace
}  // namespace nimbra::data_file_test
