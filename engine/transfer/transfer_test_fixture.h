// The test fixture of the transfer tests: an engine, a database in a
// temporary folder, tables made from a short spec, files written and read
// back, and a table's records as comparable text.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::transfertest {

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
  }

  std::unique_ptr<TDataCursor> Create(testkit::TableSpec Spec) {
    testkit::CreateRecordTable(db_->Directory(), Spec);
    return testkit::OpenTableCursor(db_->Directory(), Spec.Name);
  }

  std::string Path(const std::string& Name) const { return dir_.path() + "/" + Name; }

  std::string WriteFile(const std::string& Name, std::string_view Bytes) const {
    std::ofstream Out(Path(Name), std::ios::binary);
    Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    return Path(Name);
  }

  static std::string ReadFile(const std::string& FullPath) {
    std::ifstream In(FullPath, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  // Every record in the cursor's order: each field as "NULL" or the hex of
  // its value bytes, the fields joined by "|".
  static std::vector<std::string> Records(TDataCursor& Cursor) {
    std::vector<std::string> Out;
    std::vector<uint8_t> Record(Cursor.RecordSize(), 0);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) {
      std::string Line;
      for (uint16_t i = 1; i <= Cursor.FieldCount(); ++i) {
        const TFieldDefinition& F = Cursor.GetFieldDefinition(i);
        if (F.DataType == kTypeBlob) continue;
        std::vector<uint8_t> Value(F.DataSize + 8u, 0);
        bool Blank = false;
        Cursor.GetField(F.FieldNum, Record.data(), Value.data(), Blank);
        Line += Blank ? std::string("NULL") : Hex(Value.data(), F.DataSize);
        Line += "|";
      }
      Out.push_back(Line);
    }
    return Out;
  }

  static std::string Hex(const uint8_t* Bytes, size_t Size) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string Out;
    for (size_t i = 0; i < Size; ++i) {
      Out.push_back(kDigits[Bytes[i] >> 4]);
      Out.push_back(kDigits[Bytes[i] & 15]);
    }
    return Out;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
};

}  // namespace nimbra::transfertest
