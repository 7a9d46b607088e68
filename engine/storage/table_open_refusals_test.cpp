// Opening the fixture table when one of its three files is of another
// version, another engine's or cut short: the version byte, the signature
// digest and a header or definition area that ends early each refuse the
// whole table with their code, naming the table; a table signed with the
// default signature opens under any engine signature.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "testkit/engine_error_code.h"
#include "testkit/fixture_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::table_open_refusals_test {
namespace {

const std::array<const char*, 3> kExtensions = {".dat", ".idx", ".blb"};

// Every table file's header: version byte at 8, signature digest at 9..24.
constexpr size_t kVersionOffset = 8;
constexpr size_t kSignatureOffset = 9;

std::string DigestBytes(const char* Signature) {
  const TMD5Digest digest = MD5String(Signature);
  std::string out(16, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  PutLE32(p, digest.A);
  PutLE32(p + 4, digest.B);
  PutLE32(p + 8, digest.C);
  PutLE32(p + 12, digest.D);
  return out;
}

class TableOpenRefusalsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pristine_ = new testkit::TempDir;
    testkit::WriteFixtureTable(pristine_->path());
  }
  static void TearDownTestSuite() {
    delete pristine_;
    pristine_ = nullptr;
  }

  static std::string Name(const char* Extension) { return std::string(testkit::kFixtureTableName) + Extension; }

  // The fixture's files in dir_, each passed through Edit (given its
  // extension) first.
  template <typename F>
  void CopyFixture(F&& Edit) {
    for (const char* extension : kExtensions) {
      std::string bytes = testkit::ReadFile(pristine_->file(Name(extension)));
      Edit(extension, bytes);
      testkit::WriteFile(dir_.file(Name(extension)), bytes);
    }
  }

  // Opens the table in dir_ under an engine with Signature (empty: the
  // engine's default); the engine error code, 0 when it opened.
  uint16_t Open(const std::string& Signature = {}, std::string* TableName = nullptr) {
    TDataEngine engine;
    if (!Signature.empty()) engine.SetSignature(Signature);
    uint16_t code = 0;
    {
      testkit::TestDatabase db(engine, dir_.path());
      TDataTable table(db.Directory(), std::string(testkit::kFixtureTableName));
      code = testkit::EngineErrorCode([&] { table.OpenTable(false, TTableOpenChecks::Headers); }, TableName);
      if (code == 0) table.CloseTable(false, false);
    }
    engine.Reset();
    return code;
  }

  static testkit::TempDir* pristine_;
  testkit::TempDir dir_;
};

testkit::TempDir* TableOpenRefusalsTest::pristine_ = nullptr;

// A version byte the engine knows (below 7) but not the current 6 is an old
// table; 7 and above is no table of this engine.
TEST_F(TableOpenRefusalsTest, VersionByteOfEachFile) {
  struct Case {
    uint8_t Version;
    uint16_t Code;
  } cases[] = {{0, NIMBRA_OLDVERSION}, {5, NIMBRA_OLDVERSION}, {6, 0},
               {7, NIMBRA_BADSIGNATURE}, {8, NIMBRA_BADSIGNATURE}, {255, NIMBRA_BADSIGNATURE}};
  for (const char* damaged : kExtensions) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(damaged) + " version " + std::to_string(c.Version));
      CopyFixture([&](const char* extension, std::string& bytes) {
        if (std::string(extension) == damaged) bytes[kVersionOffset] = static_cast<char>(c.Version);
      });
      std::string table_name;
      EXPECT_EQ(Open({}, &table_name), c.Code);
      if (c.Code != 0) {
        EXPECT_EQ(table_name, testkit::kFixtureTableName);
      }
    }
  }
}

// The signature digest must be the engine's or the default "NIMBRA_SIG"
// one: the fixture (default digest) opens under another engine signature, a
// table signed by that engine opens under it, and neither opens where its
// digest is foreign.
TEST_F(TableOpenRefusalsTest, SignatureOfEachFile) {
  CopyFixture([](const char*, std::string&) {});
  EXPECT_EQ(Open("HAMMERLOOK_SIG"), 0);

  CopyFixture([](const char*, std::string& bytes) { bytes.replace(kSignatureOffset, 16, DigestBytes("HAMMERLOOK_SIG")); });
  EXPECT_EQ(Open("HAMMERLOOK_SIG"), 0);
  EXPECT_EQ(Open(), NIMBRA_BADSIGNATURE);
  EXPECT_EQ(Open("OTHER_SIG"), NIMBRA_BADSIGNATURE);

  for (const char* damaged : kExtensions) {
    SCOPED_TRACE(damaged);
    CopyFixture([&](const char* extension, std::string& bytes) {
      if (std::string(extension) == damaged) bytes.replace(kSignatureOffset, 16, DigestBytes("OTHER_SIG"));
    });
    std::string table_name;
    EXPECT_EQ(Open({}, &table_name), NIMBRA_BADSIGNATURE);
    EXPECT_EQ(table_name, testkit::kFixtureTableName);
    EXPECT_EQ(Open("HAMMERLOOK_SIG"), NIMBRA_BADSIGNATURE);
  }
}

// A file that ends inside its header or definition area is a read error
// naming the table.
TEST_F(TableOpenRefusalsTest, HeaderOrDefinitionAreaCutShort) {
  struct Case {
    const char* Name;
    const char* Extension;
    size_t Length;
  } cases[] = {
      {"data header", ".dat", 300},
      {"data file without definitions", ".dat", 512},
      {"field definitions", ".dat", 512 + 2 * 768 + 100},
      {"index header", ".idx", 300},
      {"index file without definitions", ".idx", 512},
      {"index definition area", ".idx", 512 + 0x3000},
      {"BLOB header", ".blb", 100},
      {"empty BLOB file", ".blb", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CopyFixture([&](const char* extension, std::string& bytes) {
      if (std::string(extension) == c.Extension) bytes.resize(c.Length);
    });
    std::string table_name;
    EXPECT_EQ(Open({}, &table_name), NIMBRA_READERR);
    EXPECT_EQ(table_name, testkit::kFixtureTableName);
  }
}

}  // namespace
}  // namespace nimbra::table_open_refusals_test
