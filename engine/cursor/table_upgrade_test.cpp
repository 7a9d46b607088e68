// The upgrade of old tables (versions 0, 2, 3, 4 and 5, plain and
// scrambled, written by the test kit's old-table writer) to version 6: the
// new table verifies clean and holds every value, memo and index order of
// the old one, the old files stay byte for byte under the upgrade
// extensions, the log lines come in their order; bad old files
// are refused with their code and nothing written; versions 6 and above
// are left alone.
#include "engine/cursor/table_upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/field_types.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/old_table_layout.h"
#include "engine/storage/text_index_params.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/text_form.h"
#include "platform/rtl/bcd.h"
#include "testkit/build_path.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_clock.h"
#include "testkit/fixture_hex.h"
#include "testkit/fixture_table.h"
#include "testkit/old_table_writer.h"
#include "testkit/record_table.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::OldField;
using testkit::OldTableDescription;
using testkit::OldTableFiles;
using testkit::OldValue;
using testkit::ReadFile;

// The lock file is left out because an open database may hold one in the folder at the time of the
// check. Returning a set makes comparisons independent of the order in which the directory
// iterator delivers the names.
std::set<std::string> Listing(const std::string& Folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    if (entry.path().filename() != "nimbra.lck") names.insert(entry.path().filename());
  return names;
}

// Names whose case-insensitive descending order is the same in every
// collation.
const char* const kNames[] = {"Anker", "bank", "Christ", "Dorf", "egel", "Fass"};

// Every type the upgrade converts: strings, integers, a BCD amount, a date,
// a time stamp, a boolean, an auto-increment number, a memo, a small
// integer and a float; the primary index on the number, a descending
// case-insensitive index on the name, one on the amount.
OldTableDescription RichTable(uint8_t Version, const std::string& Password = "") {
  // The loop below pushes its values in exactly the order of Fields, since a value belongs to a
  // field only by position. A new field needs a push at the same place in the loop, and key field
  // numbers after it have to be shifted.
  OldTableDescription t;
  t.Version = Version;
  t.Description = "Lager";
  t.Password = Password;
  t.Fields = {{.Name = "Name", .DataType = kTypeString, .Length = 20},
              {.Name = "Anzahl", .DataType = kTypeInteger},
              {.Name = "Preis", .DataType = kTypeBCD, .Decimals = 2},
              {.Name = "Datum", .DataType = kTypeDate},
              {.Name = "Zeit", .DataType = kTypeTimeStamp},
              {.Name = "Aktiv", .DataType = kTypeBoolean},
              {.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc},
              {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
              {.Name = "Klein", .DataType = kTypeSmallInt},
              {.Name = "Gewicht", .DataType = kTypeFloat}};
  // Key fields are counted from 1: 7 is Nr, 1 is Name and 3 is Preis. The primary index has an
  // empty name. ExpectRows looks up ByName by its name, so that index has to stay in any table
  // passed to it.
  t.Indexes = {{.Name = "", .KeyFields = {7}, .Unique = true, .KeySize = 5},
               {.Name = "ByName", .KeyFields = {1}, .Descending = true, .CaseInsensitive = true, .KeySize = 26},
               {.Name = "ByPreis", .KeyFields = {3}, .KeySize = 13}};
  // Amounts are in the old scaled form, whose last digit gives the number of decimals: 199502 is
  // 19950 with two decimals, so 199.50. The third entry only keeps the positions aligned, because
  // row 3 gets a NULL amount.
  const int64_t prices[] = {199502, -123453, 0, 7, 5000000000002, 42};
  // Memo lengths by row, 0 standing for a NULL memo. The lengths 46 and 47 lie on either side of a
  // block's capacity: at 46 bytes a block the five memos take 1, 1, 2, 5 and 22 blocks, together
  // the 31 that the log line test expects.
  const size_t memos[] = {0, 4, 46, 47, 200, 1000};
  for (int i = 0; i < 6; ++i) {
    std::vector<OldValue> row;
    row.push_back(OldValue::Of(kNames[i]));
    // Gives -20, -10, 0, 10, 20 and 30, so negative numbers, zero and positive numbers all pass
    // through the conversion.
    row.push_back(OldValue::Of(int64_t{i * 10 - 20}));
    row.push_back(i == 2 ? OldValue{} : OldValue::Of(prices[i]));
    row.push_back(OldValue::Of(int64_t{738000 + i}));
    row.push_back(OldValue::Real64(6.4e13 + i * 3600000.0));
    row.push_back(OldValue::Of(int64_t{i % 2}));
    // Nr rises with the row, from 1 to 6, which makes the primary index order equal to the order
    // of t.Rows. ExpectRows depends on this when it compares the r-th record read with the r-th
    // row described.
    row.push_back(OldValue::Of(int64_t{i + 1}));
    // Each memo is filled with a letter of its own, 'b' for row 2 up to 'f' for row 6, so a memo
    // attached to the wrong row shows up as different text and not just as a different length.
    row.push_back(memos[i] == 0 ? OldValue{} : OldValue::Of(std::string(memos[i], static_cast<char>('a' + i))));
    row.push_back(i == 4 ? OldValue{} : OldValue::Of(int64_t{-5 + i}));
    row.push_back(OldValue::Real64(1.5 * i));
    t.Rows.push_back(std::move(row));
  }
  return t;
}

// The bytes an upgraded field holds for Value: null byte, then DataSize
// bytes.
std::vector<uint8_t> ExpectedField(const OldField& Field, const OldValue& Value, uint16_t DataSize) {
  // The buffer starts zeroed, so whatever a value does not fill is expected as zero bytes: "Anker"
  // in a field of 20 leaves zeros after its five letters. A difference in the padding therefore
  // fails the comparison just as a wrong value would.
  std::vector<uint8_t> out(1u + DataSize, 0);
  // The leading byte is 1 for a value and 0 for NULL. An auto-increment field is the exception: a
  // NULL there is expected as a present value of 0, so the byte is 1 while the data stays zero.
  const bool autoinc = Field.DataType == kTypeInteger && Field.SubType == kSubTypeAutoInc;
  if (Value.Null) {
    out[0] = autoinc ? 1 : 0;
    return out;
  }
  out[0] = 1;
  uint8_t* data = out.data() + 1;
  switch (Field.DataType) {
    // Copies the text without its length being checked against the field, so a description must
    // not hold a string longer than DataSize.
    case kTypeString: std::memcpy(data, Value.Text.data(), Value.Text.size()); break;
    case kTypeInteger: case kTypeDate: PutLEInt32(data, static_cast<int32_t>(Value.Int)); break;
    // Booleans and small integers share a two-byte form. Going through uint16_t keeps the two's
    // complement bits of a negative number: -5 becomes 0xFFFB and is stored as FB FF.
    case kTypeBoolean: case kTypeSmallInt: PutLE16(data, static_cast<uint16_t>(Value.Int)); break;
    case kTypeFloat: case kTypeTimeStamp: PutLEDouble(data, Value.Real); break;
    // The old scaled integer goes first to currency and then to BCD with the field's number of
    // decimals. The expected bytes come from the engine's own conversion functions, so this
    // compares the stored field with their result and not with bytes written out by hand.
    case kTypeBCD: {
      TBcd bcd;
      CurrToBCDValue(Field.Decimals, bcd, ScaledInt64ToCurr(Value.Int));
      const auto bytes = plat::BcdToBytes(bcd);
      std::memcpy(data, bytes.data(), bytes.size());
      break;
    }
    // Reports a failure but lets the function go on, so the caller still gets a buffer of the
    // right size. BLOB fields do not reach this point, because ExpectRows compares them through
    // their memo text.
    default: ADD_FAILURE() << "no expectation for type " << int{Field.DataType};
  }
  return out;
}

// Collects log lines through the cursor's callback. Add is static and gets the object back as an
// untyped pointer, so the object has to outlive every use of the cursor it was registered with.
struct LogLines {
  std::vector<std::string> Lines;
  static void Add(void* Self, const std::string& Line) { static_cast<LogLines*>(Self)->Lines.push_back(Line); }
  // The lines with their date and time cut off after " at ".
  std::vector<std::string> Masked() const {
    std::vector<std::string> out;
    // Cuts from the first " at " to the end of the line, so "started at" plus a date becomes
    // "started at *" and a line without " at " stays whole. The line "Lager is already at the
    // highest table version ..." would lose its meaning this way, which is why the test for
    // versions 6 and 7 compares the raw lines.
    const std::regex at(" at .*$");
    for (const std::string& line : Lines) out.push_back(std::regex_replace(line, at, " at *"));
    return out;
  }
};

// Records progress calls in order, so one step title can occur many times with different
// percentages. Tests reduce the titles to a set or look at the last entry.
struct StepLines {
  std::vector<std::pair<std::string, uint16_t>> Steps;
  static void Add(void* Self, const std::string& Step, uint16_t Percent) {
    static_cast<StepLines*>(Self)->Steps.emplace_back(Step, Percent);
  }
};

// Gives each test an empty database folder, a separate private folder and an open database. The
// table is named Lager throughout, and the helpers work on its files in dir_. After an upgrade or
// a refusal, tests list both folders to find files left behind.
class TableUpgradeTest : public ::testing::Test {
 protected:
  // Puts the private directory in a folder of its own, so that a temporary table left there can be
  // found by listing private_ without being mixed up with the table's own files.
  void SetUp() override { db_.Session().SetPrivateDirectory(private_.path()); }

  void Save(const OldTableFiles& Files) { testkit::SaveOldTable(dir_.path(), "Lager", Files); }

  // The cursor is set up but not opened, because UpgradeTable opens the old files itself.
  // Exclusive is required: TheGuardsComeFirst shows the refusal without it.
  std::unique_ptr<TDataCursor> Closed(const std::string& Name = "Lager") {
    auto cursor = std::make_unique<TDataCursor>(db_.Directory(), false);
    cursor->SetTableName(Name);
    cursor->SetExclusive(true);
    return cursor;
  }

  // The upgrade's result, its log lines in Log (when given).
  bool Upgrade(LogLines* Log = nullptr, StepLines* Steps = nullptr) {
    // A new cursor is made for every call, since a completed upgrade clears the callbacks. Passing
    // a null pointer both leaves the callback unset and switches off the matching kind of message.
    auto cursor = Closed();
    if (Log != nullptr) cursor->SetLogCallback(Log, LogLines::Add);
    if (Steps != nullptr) cursor->SetSteppedProgressCallback(Steps, StepLines::Add);
    return cursor->UpgradeTable(Steps != nullptr, Log != nullptr);
  }

  // A verify of the table: its lines, and whether it was sound.
  bool Verify(std::vector<std::string>* Lines = nullptr) {
    // The log is declared before the cursor that points to it, so it is destroyed after the
    // cursor. For a sound table the masked lines are just the started and completed lines;
    // anything between them is a finding.
    LogLines log;
    auto cursor = Closed();
    cursor->SetLogCallback(&log, LogLines::Add);
    const bool sound = cursor->RepairTable({.VerifyOnly = true});
    if (Lines != nullptr) *Lines = log.Masked();
    return sound;
  }

  // Every field of every row read back through the primary index, the
  // memos whole, the names in ByName's order.
  void ExpectRows(const OldTableDescription& T) {
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Lager");
    // A failed ASSERT leaves only this helper, not the test that called it, so checks after
    // ExpectRows still run.
    ASSERT_EQ(cursor->RecordCount(), static_cast<int32_t>(T.Rows.size()));
    testkit::Row row(*cursor);
    // No index name has been set yet, so the records come in primary index order, by Nr.
    cursor->SetToBegin();
    size_t r = 0;
    while (cursor->GetNextRecord(row.data()) == kRecordRead) {
      // Stops before T.Rows is indexed past its end if the index delivers more records than were
      // written. The check after the loop catches the opposite case, too few records.
      ASSERT_LT(r, T.Rows.size());
      SCOPED_TRACE("row " + std::to_string(r + 1));
      for (size_t i = 0; i < T.Fields.size(); ++i) {
        const OldField& f = T.Fields[i];
        const OldValue& v = T.Rows[r][i];
        SCOPED_TRACE(f.Name);
        // A BLOB field's record bytes refer to blocks in the BLOB file and do not contain the
        // text, so only the NULL state and the memo read through the cursor are compared.
        if (f.DataType == kTypeBlob) {
          EXPECT_EQ(row.IsNull(f.Name), v.Null);
          if (!v.Null) {
            EXPECT_EQ(row.Memo(f.Name), v.Text);
          }
          continue;
        }
        const TFieldDefinition& d = cursor->GetPhysicalFieldDefinitionByPos(static_cast<uint16_t>(i + 1));
        // Offset points at the field's null byte and DataSize does not count it, hence the extra
        // 1. That gives the same layout as ExpectedField returns, and the two can be compared as
        // whole byte strings.
        const std::vector<uint8_t> stored(row.data() + d.Offset, row.data() + d.Offset + 1 + d.DataSize);
        EXPECT_EQ(stored, ExpectedField(f, v, d.DataSize));
      }
      ++r;
    }
    EXPECT_EQ(r, T.Rows.size());
    // Switching the index needs a new SetToBegin, because the first loop has left the cursor at
    // the end of the table.
    cursor->SetIndexName("ByName");
    cursor->SetToBegin();
    std::vector<std::string> order;
    while (cursor->GetNextRecord(row.data()) == kRecordRead) order.push_back(row.Text("Name"));
    // This is kNames in reverse, which proves the index both descending and case-insensitive.
    // Compared by plain byte values, descending order would put "egel" and "bank" first, as
    // lower-case letters rank above upper-case ones.
    EXPECT_EQ(order, (std::vector<std::string>{"Fass", "egel", "Dorf", "Christ", "bank", "Anker"}));
  }

  void ExpectOldFilesUnderUpgradeNames(const OldTableFiles& Files) {
    EXPECT_TRUE(ReadFile(dir_.file("Lager.dup")) == Files.Data) << "Lager.dup";
    EXPECT_TRUE(ReadFile(dir_.file("Lager.iup")) == Files.Index) << "Lager.iup";
    // An empty Blob means the description has no BLOB file, so no ".bup" is looked for.
    if (!Files.Blob.empty()) {
      EXPECT_TRUE(ReadFile(dir_.file("Lager.bup")) == Files.Blob) << "Lager.bup";
    }
  }

  // The old files byte for byte under the table's names, nothing else in
  // the folder or the private directory.
  void ExpectUntouched(const OldTableFiles& Files) {
    EXPECT_TRUE(ReadFile(dir_.file("Lager.dat")) == Files.Data) << "Lager.dat changed";
    EXPECT_TRUE(ReadFile(dir_.file("Lager.idx")) == Files.Index) << "Lager.idx changed";
    // The expected set is exact, so a staged file, an upgrade extension or a new BLOB file in the
    // folder fails the check even when the old files themselves are unchanged.
    std::set<std::string> expected{"Lager.dat", "Lager.idx"};
    if (!Files.Blob.empty()) {
      EXPECT_TRUE(ReadFile(dir_.file("Lager.blb")) == Files.Blob) << "Lager.blb changed";
      expected.insert("Lager.blb");
    }
    EXPECT_EQ(Listing(dir_.path()), expected);
    EXPECT_EQ(Listing(private_.path()), std::set<std::string>{});
  }

  // The declaration order matters: db_ is built from engine_ and dir_ and so must come after them.
  // Destruction runs the other way, so the database is closed before the engine goes and before
  // the folders are removed.
  testkit::TempDir dir_;
  testkit::TempDir private_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
};

TEST_F(TableUpgradeTest, EachOldVersionPlainAndScrambledUpgradesToACleanTable) {
  for (uint8_t version : {0, 2, 3, 4, 5}) {
    for (const char* password : {"", "geheim"}) {
      SCOPED_TRACE("version " + std::to_string(version) + (*password != 0 ? " scrambled" : " plain"));
      // Both loops share one fixture, so the six files of the previous round have to go first.
      // Otherwise its ".dup", ".iup" and ".bup" could hide that this round did not produce them.
      for (const std::string& name : Listing(dir_.path())) std::filesystem::remove(dir_.file(name));
      // The session has to know the password beforehand, because nothing in this test answers a
      // request for one. ARefusedPasswordChangesNothing covers the case where it is unknown.
      if (*password != 0) db_.Session().AddPassword(password);
      const OldTableDescription t = RichTable(version, password);
      const OldTableFiles files = testkit::WriteOldTable(t);
      Save(files);
      ASSERT_TRUE(Upgrade());
      std::vector<std::string> lines;
      EXPECT_TRUE(Verify(&lines));
      EXPECT_EQ(lines, (std::vector<std::string>{"Verification of table Lager started at *",
                                                 "Verification of table Lager completed at *"}));
      ExpectRows(t);
      ExpectOldFilesUnderUpgradeNames(files);
      EXPECT_EQ(Listing(dir_.path()),
                (std::set<std::string>{"Lager.dat", "Lager.idx", "Lager.blb", "Lager.dup", "Lager.iup", "Lager.bup"}));
      EXPECT_EQ(Listing(private_.path()), std::set<std::string>{});
      {
        // The block closes the cursor before the password check below and before the next round
        // deletes the files.
        auto cursor = testkit::OpenTableCursor(db_.Directory(), "Lager");
        EXPECT_EQ(cursor->DataTable().Encrypted(), *password != 0);
        EXPECT_EQ(cursor->DataTable().Description(), "Lager");
        // The primary index is not counted: three definitions were written, and ByName and ByPreis
        // make the two.
        EXPECT_EQ(cursor->IndexCount(), 2);
      }
      if (*password != 0) {
        // Without the password the upgraded table does not open.
        db_.Session().DeleteAllPasswords();
        EXPECT_EQ(testkit::EngineErrorCode([&] { testkit::OpenTableCursor(db_.Directory(), "Lager"); }),
                  NIMBRA_NOTSUFFTABLERIGHTS);
      }
    }
  }
}

TEST_F(TableUpgradeTest, TheLogLinesComeInThePartsOrder) {
  OldTableDescription t = RichTable(3);
  // Renames Anzahl to a reserved name to provoke the line about the changed field name. No index
  // of the table uses this field, so the index definitions are unaffected.
  t.Fields[1].Name = "recordid";
  const OldTableFiles files = testkit::WriteOldTable(t);
  Save(files);
  LogLines log;
  StepLines steps;
  auto cursor = Closed();
  cursor->SetLogCallback(&log, LogLines::Add);
  cursor->SetSteppedProgressCallback(&steps, StepLines::Add);
  ASSERT_TRUE(cursor->UpgradeTable(true, true));
  // The list is compared whole, so both the order and the absence of other lines are checked. The
  // repair's findings are part of a normal upgrade: the records are written first, and the repair
  // then builds the indexes and replaces the record count of 0.
  EXPECT_EQ(log.Masked(),
            (std::vector<std::string>{
                "Upgrade of table Lager to version 4.00 started at *",
                "Field name 'recordid' is a reserved field name and has been changed to '_recordid'",
                "Field definitions of Lager upgraded to latest table version 4.00",
                "6 records of Lager upgraded to latest table version 4.00",
                "Index definitions of Lager upgraded to latest table version 4.00",
                "BLOB header of Lager upgraded to latest table version 4.00",
                "31 BLOB blocks of Lager upgraded to latest table version 4.00",
                "Repair of table Lager started at *",
                "Indexes do not match record data and are invalid, starting to fix indexes",
                "Invalid indexes fixed",
                "Invalid total record count of 0, error fixed",
                "Repair of table Lager completed at *",
                "Upgrade of table Lager to version 4.00 completed at *",
            }));
  // Progress calls repeat a title with rising percentages, and how many there are does not matter
  // here. The set keeps one entry for each title, so the test only asks whether the step was
  // reported.
  std::set<std::string> titles;
  for (const auto& [step, percent] : steps.Steps) titles.insert(step);
  for (const char* title : {"Upgrading field definitions for Lager", "Upgrading records for Lager",
                            "Upgrading index definitions for Lager", "Upgrading BLOB blocks for Lager"})
    EXPECT_EQ(titles.count(title), 1u) << title;
  // A completed upgrade clears the cursor's log and stepped-progress callbacks.
  const size_t lines = log.Lines.size();
  // Both calls go straight to the cursor that did the upgrade. If a callback were still
  // registered, the log would grow by a line and the last step would be "after" instead of the
  // repair's last title.
  cursor->DoLog("after");
  cursor->DoSteppedProgress("after", 1);
  EXPECT_EQ(log.Lines.size(), lines);
  EXPECT_EQ(steps.Steps.back().first, "Repairing indexes");
  EXPECT_TRUE(Verify());
  auto open = testkit::OpenTableCursor(db_.Directory(), "Lager");
  EXPECT_TRUE(open->FieldExists("_recordid"));
  EXPECT_FALSE(open->FieldExists("recordid"));
}

// Two BLOB fields of a version-3 table get the
// signatures 1, 2 for record 1 and 3, 4 for record 2.
TEST_F(TableUpgradeTest, AVersionThreeTableNumbersItsBlobSignaturesByRecord) {
  // Two records with two BLOB fields are the smallest table that tells numbering by record from
  // numbering by field: by field, the first record would get 1 and 3.
  OldTableDescription t;
  t.Version = 3;
  t.Fields = {{.Name = "Nr", .DataType = kTypeInteger},
              {.Name = "Text", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
              {.Name = "Bild", .DataType = kTypeBlob, .SubType = kSubTypeGraphic}};
  t.Indexes = {{.Name = "", .KeyFields = {1}, .Unique = true, .KeySize = 5}};
  t.Rows = {{OldValue::Of(int64_t{1}), OldValue::Of("eins"), OldValue::Of(std::string(100, 'b'))},
            {OldValue::Of(int64_t{2}), OldValue::Of("zwei"), OldValue::Of("zwei-bild")}};
  Save(testkit::WriteOldTable(t));
  ASSERT_TRUE(Upgrade());
  EXPECT_TRUE(Verify());
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Lager");
  testkit::Row row(*cursor);
  cursor->SetToBegin();
  std::vector<int32_t> signatures;
  while (cursor->GetNextRecord(row.data()) == kRecordRead) {
    for (uint16_t pos : {2, 3}) {
      const TFieldDefinition& d = cursor->GetPhysicalFieldDefinitionByPos(pos);
      // Reads the signature 5 bytes after the start of the field: the null byte comes first and
      // four more bytes precede the signature.
      signatures.push_back(GetLEInt32(row.data() + d.Offset + 5));
    }
    EXPECT_EQ(row.Memo("Text"), row.Int("Nr") == 1 ? "eins" : "zwei");
  }
  EXPECT_EQ(signatures, (std::vector<int32_t>{1, 2, 3, 4}));
  // The header must carry the highest signature given out, here 4 from the second record's second
  // field, so that the header agrees with the records.
  EXPECT_EQ(cursor->DataTable().DataFile().LastBlobSignature(), 4);
}

// A scaled BCD value beyond the currency range cannot be converted: it is
// left NULL, and a line says how many were.
TEST_F(TableUpgradeTest, ABcdValueBeyondTheCurrencyRangeIsReportedNotDroppedSilently) {
  // Rows and fields are counted from 0 here, so Rows[1][2] is the amount of the second record, the
  // one with Nr 2.
  OldTableDescription t = RichTable(4);
  t.Rows[1][2] = OldValue::Of(int64_t{9223372036854775800});  // 922337203685477580, no decimals
  Save(testkit::WriteOldTable(t));
  LogLines log;
  ASSERT_TRUE(Upgrade(&log));
  const auto& lines = log.Lines;
  // The count is 1 although two amounts end up NULL: row 3 had none to begin with, and only values
  // lost in the conversion are reported.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "1 BCD values of Lager lay outside the currency range and have been set to NULL"),
            lines.end());
  EXPECT_TRUE(Verify());
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Lager");
  testkit::Row row(*cursor);
  cursor->SetToBegin();
  std::vector<bool> nulls;
  while (cursor->GetNextRecord(row.data()) == kRecordRead) nulls.push_back(row.IsNull("Preis"));
  // The second entry is the value out of range, the third the amount that was NULL in the old
  // table. The others show that one bad value does not affect its neighbours.
  EXPECT_EQ(nulls, (std::vector<bool>{false, true, true, false, false, false}));
}

// Minimum, maximum and default texts of versions 0 to 4 are read with the
// table locale's formats and written in the engine's form.
TEST_F(TableUpgradeTest, DefaultTextsAreConvertedWithTheTableLocale) {
  OldTableDescription t;
  t.Version = 4;
  t.LocaleID = 0x0407;  // German: dd.MM.yyyy, decimal comma
  t.Fields = {{.Name = "Nr", .DataType = kTypeInteger},
              {.Name = "Am", .DataType = kTypeDate, .Minimum = "01.01.2000", .Default = "24.12.2026"},
              {.Name = "Seit", .DataType = kTypeTimeStamp, .Default = "NOW"},
              {.Name = "Betrag", .DataType = kTypeBCD, .Decimals = 2, .Maximum = "1234,5"},
              {.Name = "Heute", .DataType = kTypeDate, .Default = "date"}};
  t.Indexes = {{.Name = "", .KeyFields = {1}, .Unique = true, .KeySize = 5}};
  // The row leaves every field but Nr empty, as the test is about the definitions. The constraint
  // and default texts are read back from the upgraded definitions, not from record data.
  t.Rows = {{OldValue::Of(int64_t{1}), OldValue{}, OldValue{}, OldValue{}, OldValue{}}};
  Save(testkit::WriteOldTable(t));
  ASSERT_TRUE(Upgrade());
  EXPECT_TRUE(Verify());
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Lager");
  EXPECT_EQ(cursor->DataTable().LocaleID(), 0x0407);
  // With 24 in first place the text can only be read day first, so a conversion that ignored the
  // table's locale could not arrive at this date. The maximum tests the decimal sign in the same
  // way, "1234,5" becoming "1234.5".
  EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByPos(2).Default, "2026-12-24");
  EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByPos(2).Minimum, "2000-01-01");
  EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByPos(3).Default, "CURRENT_TIMESTAMP");
  EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByPos(4).Maximum, "1234.5");
  EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByPos(5).Default, "CURRENT_DATE");
}

// A version-5 parameter chain on old pages 5 and 9 becomes pages 1 and 2:
// the table keeps its stop words and character sets.
TEST_F(TableUpgradeTest, AVersionFiveTableKeepsItsTextIndexParameters) {
  TTextIndexParams params;
  // The words have to overflow one page. "wort0" to "wort599" come to 50 + 540 + 3500 = 4090
  // characters, more than the 4083 bytes that 4096 - 13 leaves on a page.
  for (int i = 0; i < 600; ++i) params.StopWords.push_back("wort" + std::to_string(i));
  params.SpaceChars.IncludeRange(' ', '/');
  params.IncludeChars.IncludeRange('a', 'z');
  params.IncludeChars.Include('_');
  std::vector<std::vector<uint8_t>> areas;
  ASSERT_TRUE(PackTextIndexParams(params, 4096 - 13, areas));
  // Two areas are required because exactly two page numbers are assigned below. With a single page
  // there would be no link between pages to renumber.
  ASSERT_EQ(areas.size(), 2u);
  for (const char* password : {"", "geheim"}) {
    SCOPED_TRACE(*password != 0 ? "scrambled" : "plain");
    for (const std::string& name : Listing(dir_.path())) std::filesystem::remove(dir_.file(name));
    if (*password != 0) db_.Session().AddPassword(password);
    OldTableDescription t = RichTable(5, password);
    // The first index is emptied together with this flag, so the old table has no primary index
    // defined by the user. The checks at the end then expect the automatic one on the record ID.
    t.NoUserPrimary = true;
    t.Indexes[0] = {};
    t.TextFields = {1, 8};
    for (const auto& area : areas) t.ParameterPages.emplace_back(area.begin(), area.end());
    // The old pages are neither adjacent nor at the start, so a link copied without renumbering
    // would still name page 9, while the new chain goes on at page 2.
    t.ParameterPageNumbers = {5, 9};
    const OldTableFiles files = testkit::WriteOldTable(t);
    Save(files);
    ASSERT_TRUE(Upgrade());
    EXPECT_TRUE(Verify());
    ExpectOldFilesUnderUpgradeNames(files);
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Lager");
    const TLocaleStringList& words = cursor->TextStopWords();
    // The words are collected into a set because the cursor's list may hold them in another order
    // than they were added. The comparison is about which words were kept.
    std::set<std::string> kept;
    for (int i = 0; i < words.Count(); ++i) kept.insert(words.Strings(i));
    EXPECT_EQ(kept, std::set<std::string>(params.StopWords.begin(), params.StopWords.end()));
    EXPECT_TRUE(cursor->TextSpaceChars() == params.SpaceChars);
    EXPECT_TRUE(cursor->TextIncludeChars() == params.IncludeChars);
    // The automatic primary index in slot 0, the text fields in slot 31.
    EXPECT_EQ(cursor->GetIndexDefinition(0)->KeyFields[0], kRecordIDFieldNum);
    EXPECT_EQ(cursor->GetIndexDefinition(kTextIndexPos)->KeyFieldCount, 2);
    EXPECT_EQ(cursor->GetIndexDefinition(kTextIndexPos)->KeyFields[1], 8);
  }
}

TEST_F(TableUpgradeTest, VersionsSixAndSevenAreLeftAlone) {
  testkit::CreateRecordTable(db_.Directory(), {.Name = "Lager", .Fields = {{.Name = "Nr", .DataType = kTypeInteger}}});
  const std::string data = ReadFile(dir_.file("Lager.dat"));
  const std::string index = ReadFile(dir_.file("Lager.idx"));
  LogLines log;
  EXPECT_FALSE(Upgrade(&log));
  EXPECT_EQ(log.Lines, std::vector<std::string>{"Lager is already at the highest table version of 4.00, upgrade aborted"});
  EXPECT_TRUE(ReadFile(dir_.file("Lager.dat")) == data);
  std::string seven = data;
  // Byte 8 of the data file holds the table version. Changing only this byte makes an otherwise
  // current table look newer than the engine knows, and the upgrade has to stop at the version
  // without reading further.
  seven[8] = 7;
  testkit::WriteFile(dir_.file("Lager.dat"), seven);
  log.Lines.clear();
  EXPECT_FALSE(Upgrade(&log));
  EXPECT_EQ(log.Lines, std::vector<std::string>{
                           "Lager is already at a higher table version then the current engine version, upgrade "
                           "aborted"});
  EXPECT_TRUE(ReadFile(dir_.file("Lager.dat")) == seven);
  EXPECT_TRUE(ReadFile(dir_.file("Lager.idx")) == index);
  // Neither attempt may leave a staged file or a file under an upgrade extension, so just the two
  // files of the created table remain. It has no BLOB field and therefore no BLOB file.
  EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"Lager.dat", "Lager.idx"}));
}

TEST_F(TableUpgradeTest, TheGuardsComeFirst) {
  Save(testkit::WriteOldTable(RichTable(3)));
  // Each guard gets a cursor of its own that differs from a valid one in a single setting, so the
  // code returned can be traced to that setting. The last case is exclusive and writable but names
  // a table that does not exist.
  auto open = Closed();
  open->SetExclusive(false);
  EXPECT_EQ(testkit::EngineErrorCode([&] { open->UpgradeTable(false, false); }), NIMBRA_NEEDEXCLACCESS);
  auto read_only = Closed();
  read_only->SetReadOnly(true);
  EXPECT_EQ(testkit::EngineErrorCode([&] { read_only->UpgradeTable(false, false); }), NIMBRA_OSEACCES);
  EXPECT_EQ(testkit::EngineErrorCode([&] { Closed("Fehlt")->UpgradeTable(false, false); }), NIMBRA_OSENOENT);
}

// A scrambled table whose password the session does not know and cannot
// ask for: 10498, nothing written.
TEST_F(TableUpgradeTest, ARefusedPasswordChangesNothing) {
  // The password is deliberately not added to the session. The refusal has to come before the
  // first write, which ExpectUntouched checks in both folders.
  const OldTableFiles files = testkit::WriteOldTable(RichTable(4, "geheim"));
  Save(files);
  EXPECT_EQ(testkit::EngineErrorCode([&] { Upgrade(); }), NIMBRA_NOTSUFFTABLERIGHTS);
  ExpectUntouched(files);
}

// Overwrites four bytes in place in little-endian order and leaves the file's length alone. The
// offset is not checked, so the caller must keep Offset + 4 within the file.
void Put32(std::string& File, size_t Offset, int32_t Value) {
  PutLEInt32(reinterpret_cast<uint8_t*>(File.data()) + Offset, Value);
}
void Put16(std::string& File, size_t Offset, uint16_t Value) {
  PutLE16(reinterpret_cast<uint8_t*>(File.data()) + Offset, Value);
}

// One way to damage a table written correctly for Version, and the error code the upgrade must
// answer with. Damage changes the bytes in memory, before they are saved.
struct BadOldFile {
  const char* Title;
  uint8_t Version;
  std::function<void(OldTableFiles&)> Damage;
  uint16_t Code;
};

// Offsets of the rich table's files: definitions from 127 (768 bytes each
// for versions 3-5, 265 before), records after them.
constexpr size_t kDefs = 127;

TEST_F(TableUpgradeTest, BadOldFilesAreRefusedBeforeAnythingIsWritten) {
  // Each case breaks one value. The key field case writes 11 into the second index definition, one
  // more than the table's ten fields. The looping chain sets the link of parameter page 2 back to
  // page 1, so following it would go 1, 2, 1 and on without end.
  const std::vector<BadOldFile> cases = {
      {"data header cut short", 3, [](OldTableFiles& f) { f.Data.resize(100); }, NIMBRA_BADSIGNATURE},
      {"field count past the definitions area", 3, [](OldTableFiles& f) { Put16(f.Data, 23, 60); },
       NIMBRA_HEADERCORRUPT},
      {"field offset past the record", 4, [](OldTableFiles& f) { Put16(f.Data, kDefs + 90, 4000); },
       NIMBRA_HEADERCORRUPT},
      {"index count past the definitions page", 2, [](OldTableFiles& f) { f.Index[13] = 40; },
       NIMBRA_INDEXCORRUPT},
      {"key field beyond the fields", 3, [](OldTableFiles& f) { Put16(f.Index, 14 + 120 + 54, 11); },
       NIMBRA_INDEXCORRUPT},
      {"BLOB offset off the block grid", 0,
       [](OldTableFiles& f) {
         // Row 2's memo (the first row's is NULL): its stored first block.
         const auto* data = reinterpret_cast<const uint8_t*>(f.Data.data());
         // Definitions take 265 bytes each in version 0, and Notiz is the eighth, so its
         // definition starts at 127 + 7 * 265 = 1982.
         const TOldFieldDefinition memo = DecodeOldFieldDefinition(data + kDefs + 7 * 265, 0);
         // The records begin after ten definitions, at 127 + 10 * 265 = 2777. Adding the record
         // length, read from offset 21 of the header, leads to the second record.
         const size_t record2 = kDefs + 10 * 265 + GetLE16(data + 21);
         // The 1 skips the field's null byte. Version 0 stores a file offset here, and 700 does
         // not fall on the start of a block.
         Put32(f.Data, record2 + memo.Offset + 1, 700);
       },
       NIMBRA_MEMOCORRUPT},
      {"BLOB ending block past the file", 5, [](OldTableFiles& f) { Put32(f.Blob, 29, 500); }, NIMBRA_MEMOCORRUPT},
      {"parameter chain that loops", 5, [](OldTableFiles& f) { Put32(f.Index, 2 * 4096 + 7, 1); },
       NIMBRA_INDEXCORRUPT},
  };
  for (const BadOldFile& c : cases) {
    SCOPED_TRACE(c.Title);
    for (const std::string& name : Listing(dir_.path())) std::filesystem::remove(dir_.file(name));
    OldTableDescription t = RichTable(c.Version);
    // Only version 5 has parameter pages. The loop case needs two of them, as it changes the link
    // on the second.
    if (c.Version == 5) t.ParameterPages = {"erste", "zweite"};
    OldTableFiles files = testkit::WriteOldTable(t);
    // The damaged bytes are what is saved and also what ExpectUntouched compares with later, so
    // the check means that the bad files were left exactly as they were found.
    c.Damage(files);
    Save(files);
    std::string table;
    EXPECT_EQ(testkit::EngineErrorCode([&] { Upgrade(); }, &table), c.Code);
    // The error must carry the table's name, not only the right code.
    EXPECT_EQ(table, "Lager");
    ExpectUntouched(files);
  }
}

// A current table whose version byte claims version 5 (the fixture table,
// plain and encrypted, whole and with one more value damaged): the upgrade
// fails cleanly, leaving every file as it was, or ends in a table that
// verifies clean; never a crash or a half swap.
TEST_F(TableUpgradeTest, ACurrentTableClaimingVersionFiveFailsCleanlyOrUpgrades) {
  struct Damage {
    const char* Title;
    std::function<void(std::string& Data, std::string& Index)> Apply;
  };
  // Besides the version byte, these change values at the places where the old layout keeps them:
  // the next ending record at 13, the record length at 21 and the field count at 23. They steer
  // the reader into a current file with old sizes that look plausible.
  const std::vector<Damage> damages = {
      {"version byte only", [](std::string&, std::string&) {}},
      {"old field count 1", [](std::string& Data, std::string&) { Put16(Data, 23, 1); }},
      {"old record length 64", [](std::string& Data, std::string&) { Put16(Data, 21, 64); }},
      {"old next ending record 1", [](std::string& Data, std::string&) { Put32(Data, 13, 1); }},
      {"index file cut short", [](std::string&, std::string& Index) { Index.resize(100); }},
  };
  for (const char* password : {"", "geheim"}) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(d.Title) + (*password != 0 ? ", encrypted" : ""));
      for (const std::string& name : Listing(dir_.path())) std::filesystem::remove(dir_.file(name));
      if (*password != 0) db_.Session().AddPassword(password);
      testkit::WriteFixtureTable(dir_.path(), password);
      // The fixture is written under its own name, while the helpers of this class work on Lager,
      // so the three files are renamed before they are read in.
      std::filesystem::rename(dir_.file("Moebel.dat"), dir_.file("Lager.dat"));
      std::filesystem::rename(dir_.file("Moebel.idx"), dir_.file("Lager.idx"));
      std::filesystem::rename(dir_.file("Moebel.blb"), dir_.file("Lager.blb"));
      OldTableFiles files{ReadFile(dir_.file("Lager.dat")), ReadFile(dir_.file("Lager.idx")),
                          ReadFile(dir_.file("Lager.blb"))};
      // The version byte is changed in every case, also in those that damage something else.
      // Without it the upgrade would leave the table alone and the other damage would go untested.
      files.Data[8] = 5;
      d.Apply(files.Data, files.Index);
      Save(files);
      const uint16_t code = testkit::EngineErrorCode([&] { Upgrade(); });
      // Both outcomes are accepted because some of these files may still make sense when read as
      // version 5. What is not accepted is a state in between: an error requires untouched files,
      // and success requires a sound table with the old files kept.
      if (code != 0) {
        ExpectUntouched(files);
      } else {
        EXPECT_TRUE(Verify());
        ExpectOldFilesUnderUpgradeNames(files);
      }
    }
  }
}

// The version-3 table of the old-table writer's own golden files, upgraded
// with the clock fixed: its three new files pinned byte for byte.
TEST_F(TableUpgradeTest, AnUpgradedVersionThreeTableIsPinnedByItsBytes) {
  // Time zone and clock are fixed for the whole test, because any time written into the new files
  // would otherwise change their bytes from run to run.
  testkit::ScopedTimeZone zone("UTC");
  testkit::FakeClock clock;  // 2026-01-15 12:00:00 UTC
  // Points the fixture lookup at the cursor tests' data while this test runs; the scoped object
  // limits the change to the test.
  testkit::ScopedEnv fixtures("NIMBRA_FIXTURE_DIR", testkit::BuildPath("NIMBRA_CURSOR_TESTDATA"));
  OldTableDescription t;
  t.Version = 3;
  t.Description = "Lager";
  t.Fields = {{.Name = "Name", .DataType = kTypeString, .Length = 10},
              {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
              {.Name = "Preis", .DataType = kTypeBCD, .Decimals = 2},
              {.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc}};
  t.Indexes = {{.Name = "", .KeyFields = {4}, .Unique = true, .KeySize = 5},
               {.Name = "ByName", .KeyFields = {1}, .Descending = true, .CaseInsensitive = true, .KeySize = 12}};
  // The table is small but mixes the cases: a memo that fits one block and one of 60 characters
  // that does not, an amount and a NULL amount.
  t.Rows = {{OldValue::Of("Tisch"), OldValue::Of("kurz"), OldValue::Of(int64_t{199502}), OldValue::Of(int64_t{1})},
            {OldValue::Of("Stuhl"), OldValue::Of(std::string(60, 'x')), OldValue{}, OldValue::Of(int64_t{2})}};
  Save(testkit::WriteOldTable(t));
  ASSERT_TRUE(Upgrade());
  // Comparing whole files also pins bytes that no reader looks at, such as padding. A deliberate
  // change to the table format therefore requires new fixture files, even when the other tests
  // still pass.
  EXPECT_TRUE(testkit::MatchesFixtureHex("upgraded_v3.dat.hex", ReadFile(dir_.file("Lager.dat")),
                                         "version 3 table upgraded, data file"));
  EXPECT_TRUE(testkit::MatchesFixtureHex("upgraded_v3.idx.hex", ReadFile(dir_.file("Lager.idx")),
                                         "version 3 table upgraded, index file"));
  EXPECT_TRUE(testkit::MatchesFixtureHex("upgraded_v3.blb.hex", ReadFile(dir_.file("Lager.blb")),
                                         "version 3 table upgraded, BLOB file"));
}

// A second upgrade of the table started from the first one's log lines,
// through another cursor of the same session and of another session: until
// the old files are under the upgrade names it is refused with 11013, after
// that it finds the new table and leaves it alone; either way the first
// upgrade completes and the old files stay byte for byte under ".dup",
// ".iup" and ".bup" (a second conversion used to move the first's new files
// there).
TEST_F(TableUpgradeTest, ASecondUpgradeDuringTheFirstChangesNothing) {
  // A second session on the same engine, so that the refusal is tested both within one session and
  // between two sessions of one process.
  testkit::TestDatabase other_session(engine_, dir_.path(), "Andere");
  for (TDataDirectory* second_database : {&db_.Directory(), &other_session.Directory()}) {
    SCOPED_TRACE(second_database == &db_.Directory() ? "same session" : "another session");
    for (const std::string& name : Listing(dir_.path())) std::filesystem::remove(dir_.file(name));
    const OldTableFiles files = testkit::WriteOldTable(RichTable(3));
    Save(files);
    struct Attempt {
      std::string Line;
      uint16_t Code;
    };
    struct SecondUpgrade {
      TDataDirectory* Database;
      std::vector<Attempt> Attempts;
      // Runs inside the first upgrade, between two of its steps. The second upgrade is started
      // without log or progress messages and has no callback, so it cannot call back into this
      // function. Its cursor is destroyed on return and holds nothing when the first upgrade goes
      // on.
      static void OnLog(void* Self, const std::string& Line) {
        auto& self = *static_cast<SecondUpgrade*>(Self);
        TDataCursor second(*self.Database, false);
        second.SetTableName("Lager");
        second.SetExclusive(true);
        self.Attempts.push_back({Line, testkit::EngineErrorCode([&] { second.UpgradeTable(false, false); })});
      }
    } second{second_database, {}};
    auto cursor = Closed();
    cursor->SetLogCallback(&second, SecondUpgrade::OnLog);
    ASSERT_TRUE(cursor->UpgradeTable(false, true));
    // Guards the loop below, which would prove little with few lines. A version 3 table without a
    // renamed field gives 12 lines, as the log line test's list without its second entry shows.
    ASSERT_GE(second.Attempts.size(), 10u);
    // Leaves out the last line, which is sent after the swap. Until then the first upgrade holds
    // the old files, and every attempt has to be refused.
    for (size_t i = 0; i + 1 < second.Attempts.size(); ++i)
      EXPECT_EQ(second.Attempts[i].Code, NIMBRA_OSEACCES) << second.Attempts[i].Line;
    // Code 0 alone would also fit a second conversion. The check of the old files settles it: a
    // second conversion would have moved the first one's new files to ".dup", ".iup" and ".bup".
    EXPECT_EQ(second.Attempts.back().Code, 0) << second.Attempts.back().Line;
    EXPECT_TRUE(Verify());
    ExpectRows(RichTable(3));
    ExpectOldFilesUnderUpgradeNames(files);
    EXPECT_EQ(Listing(dir_.path()),
              (std::set<std::string>{"Lager.dat", "Lager.idx", "Lager.blb", "Lager.dup", "Lager.iup", "Lager.bup"}));
  }
}

// A table without an old index file gets the automatic primary index.
TEST_F(TableUpgradeTest, ATableWithoutItsIndexFileUpgrades) {
  OldTableDescription t = RichTable(2);
  OldTableFiles files = testkit::WriteOldTable(t);
  Save(files);
  // The index file is removed after saving, and the definitions of ByName and ByPreis go with it.
  // ExpectRows cannot be used here, as it reads through ByName.
  std::filesystem::remove(dir_.file("Lager.idx"));
  ASSERT_TRUE(Upgrade());
  EXPECT_TRUE(Verify());
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Lager");
  EXPECT_EQ(cursor->RecordCount(), 6);
  // Zero although the table has its automatic primary index, because the count leaves the primary
  // index out.
  EXPECT_EQ(cursor->IndexCount(), 0);
}

// The in-memory database: the old files are removed, not kept.
TEST(TableUpgradeMemoryTest, AnInMemoryTableUpgradesWithoutKeepingTheOldFiles) {
  // Uses an engine and database of its own, since the fixture's database lies in a folder on disk,
  // and the name "Memory" selects the in-memory database.
  TDataEngine engine;
  testkit::TestDatabase db(engine, "Memory");
  const OldTableFiles files = testkit::WriteOldTable(RichTable(3));
  for (const auto& [ext, bytes] : std::map<std::string, std::string>{
           {".dat", files.Data}, {".idx", files.Index}, {".blb", files.Blob}}) {
    // The old files cannot be copied in with ordinary file calls, so each is created through the
    // engine. SetInMemory has to come before CreateFile, or the file would be created on disk.
    TEngineFile file(engine);
    file.SetFileName(db.Directory().Directory() + "Lager" + ext);
    file.SetInMemory(true);
    file.CreateFile();
    {
      // The section covers both the seek and the write, so the position set is the one written at.
      // The inner block ends it before the file is closed.
      TEngineFileSection section(file);
      file.Seek(0, 0);
      file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    // Closing ends only this object's use of the file. The contents stay in the engine's memory,
    // where the upgrade finds them by name.
    file.CloseFile();
  }
  auto cursor = std::make_unique<TDataCursor>(db.Directory(), false);
  cursor->SetTableName("Lager");
  cursor->SetExclusive(true);
  ASSERT_TRUE(cursor->UpgradeTable(false, false));
  EXPECT_TRUE(cursor->RepairTable({.VerifyOnly = true}));
  // In memory the old files are removed during the swap and not renamed, so no ".dup" may exist
  // afterwards.
  EXPECT_FALSE(engine.FileExists(db.Directory().Directory() + "Lager.dup", true, false));
  auto open = testkit::OpenTableCursor(db.Directory(), "Lager");
  EXPECT_EQ(open->RecordCount(), 6);
}

}  // namespace
}  // namespace nimbra
