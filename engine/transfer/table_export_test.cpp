// ExportTable: the golden export of the fixture table, round trips over
// every field type under each delimiter, separator and picture, and the
// export's failures (no fields, a value it cannot write, a write failing
// half-way in a child with a lowered file size limit).
#include "engine/transfer/table_export.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/engine_file.h"
#include "engine/transfer/table_import.h"
#include "engine/transfer/transfer_test_fixture.h"
#include "testkit/fixture_table.h"

namespace nimbra {
namespace {

using transfertest::TransferTest;

// Field numbers run from 1 to FieldCount, so the list follows the table's field order and includes
// BLOB fields.
std::vector<TFieldDefinition> AllColumns(TDataCursor& Cursor) {
  std::vector<TFieldDefinition> Out;
  for (uint16_t i = 1; i <= Cursor.FieldCount(); ++i) Out.push_back(Cursor.GetFieldDefinition(i));
  return Out;
}

class TableExportTest : public TransferTest {};

// Pins the exact bytes: header names bare, strings quoted, the missing Count of the first row and
// both memos as empty columns. The draft must be gone once the export returns.
TEST_F(TableExportTest, TheFixtureTableExportsToItsGoldenText) {
  std::filesystem::create_directory(Path("fx"));
  testkit::WriteFixtureTable(Path("fx"));
  testkit::TestDatabase Fixture(engine_, Path("fx"), "Fixture");
  auto Cursor = testkit::OpenTableCursor(Fixture.Directory(), "Moebel");
  TExportOptions O{.ExportToFile = Path("moebel.csv"), .Columns = AllColumns(*Cursor), .WriteHeaders = true};
  EXPECT_EQ(ExportTable(*Cursor, O), 2);
  EXPECT_EQ(ReadFile(Path("moebel.csv")), "Name,Count,Memo\r\n\"Stuhl\",,\r\n\"Tisch\",3,\r\n");
  EXPECT_FALSE(std::filesystem::exists(Path("moebel.csv.partial")));
}

// Exports through a secondary index, first the whole table with progress, then a range of it.
TEST_F(TableExportTest, ExportFollowsTheIndexOrderAndTheRangeAndReportsProgress) {
  auto Cursor = Create({.Name = "Folge",
                        .Fields = {{.Name = "Id", .DataType = kTypeInteger}, {.Name = "T", .Length = 10}},
                        .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                        .Secondary = {{.Name = "ByT", .Fields = {"T"}}}});
  for (int Id = 1; Id <= 300; ++Id) {
    testkit::Row R(*Cursor);
    // The letter comes from Id % 26, so ids with remainder 25 get "a" and those with remainder 24
    // get "b". Id 103 gives "a103" and id 129 gives "a129", the first two keys in ByT order,
    // though their ids lie far from the start of the primary order.
    R.Set("Id", Id).Set("T", std::string(1, static_cast<char>('z' - Id % 26)) + std::to_string(Id));
    Cursor->AppendRecord(R.data());
  }
  Cursor->SetIndexName("ByT");
  std::vector<uint16_t> Seen;
  Cursor->SetProgressCallback(&Seen, [](void* Data, uint16_t P) { static_cast<std::vector<uint16_t>*>(Data)->push_back(P); });
  std::vector<TFieldDefinition> Columns{Cursor->GetFieldDefinitionByName("T")};
  EXPECT_EQ(ExportTable(*Cursor, {.ExportToFile = Path("t.csv"), .Columns = Columns, .SendProgress = true}), 300);
  const std::string Text = ReadFile(Path("t.csv"));
  // One line such as "a103" in quotes with CR LF takes 8 bytes, so 16 bytes cover two lines.
  EXPECT_EQ(Text.substr(0, 16), "\"a103\"\r\n\"a129\"\r\n");
  EXPECT_EQ(Seen.back(), 100);
  // The last Report already stands at 300 of 300 and Finish follows it, yet 100 may reach the
  // callback just once.
  EXPECT_EQ(std::count(Seen.begin(), Seen.end(), 100), 1);
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
  EXPECT_GT(Seen.size(), 2u);
  testkit::Row Low(*Cursor), High(*Cursor);
  Low.Set("T", "b");
  // "c" sorts before longer keys such as "c23", so the range from "b" to "c" holds the "b" keys
  // alone.
  High.Set("T", "c");
  Cursor->SetRange(false, Low.data(), 1, High.data(), 1);
  EXPECT_EQ(ExportTable(*Cursor, {.ExportToFile = Path("r.csv"), .Columns = Columns}), 11);  // Ids 24, 50, ..., 284
}

// With no records the read loop never runs; the header line waits in the buffer until the flush at
// the end of Run.
TEST_F(TableExportTest, AnEmptyTableWritesOnlyItsHeaderLine) {
  auto Cursor = Create({.Name = "Leer", .Fields = {{.Name = "A", .Length = 5}, {.Name = "B", .DataType = kTypeInteger}}});
  TExportOptions O{.ExportToFile = Path("leer.csv"), .Delimiter = ';', .Columns = AllColumns(*Cursor), .WriteHeaders = true};
  EXPECT_EQ(ExportTable(*Cursor, O), 0);
  EXPECT_EQ(ReadFile(Path("leer.csv")), "A;B\r\n");
}

// Every field type, with NULLs and edge values.
testkit::TableSpec AllTypesSpec(const std::string& Name) {
  // The order of these fields is the column order of kSourceRows, which is imported by position. A
  // field added or moved here needs the same change in the rows.
  return {.Name = Name,
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "S", .Length = 20},
                     {.Name = "C", .SubType = kSubTypeFixedChar, .Length = 8},
                     {.Name = "G", .SubType = kSubTypeGuid, .Length = 38},
                     {.Name = "W", .SubType = kSubTypeWideChar, .Length = 10},
                     {.Name = "SI", .DataType = kTypeSmallInt},
                     {.Name = "A", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc},
                     {.Name = "Wd", .DataType = kTypeWord},
                     {.Name = "L", .DataType = kTypeLargeInt},
                     {.Name = "F", .DataType = kTypeFloat},
                     {.Name = "B0", .DataType = kTypeBCD, .Decimals = 0},
                     {.Name = "B4", .DataType = kTypeBCD, .Decimals = 4},
                     {.Name = "Bo", .DataType = kTypeBoolean},
                     {.Name = "D", .DataType = kTypeDate},
                     {.Name = "T", .DataType = kTypeTime},
                     {.Name = "TS", .DataType = kTypeTimeStamp},
                     {.Name = "By", .DataType = kTypeBytes, .Length = 4},
                     {.Name = "VB", .DataType = kTypeVarBytes, .Length = 6},
                     {.Name = "M", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}};
}

// The source rows, in the standard formats (",", ".", yyyy-mm-dd, hh:nn:ss.zzz).
constexpr std::string_view kSourceRows =
    "1,\"plain\",\"ab  \",\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\",\"wide \xE4\xF6\",-32768,1,65535,"
    "-9223372036854775808,0.1,-123456789012345,-12345.6789,True,0001-01-01,00:00:00.000,1899-12-30 00:00:00.001,"
    "abcd,ab,x\r\n"
    "2,\"\"\"q\"\" 'single', comma; semi\ttab\",,,,32767,5,0,9223372036854775807,-1e300,0,0.0001,False,"
    "9999-12-31,23:59:59.999,2024-02-29 12:34:56.789,,,\r\n"
    "3,\"  blanks  \xC4\xD6\xDC\xDF\x80\",\"x\",,,0,,,,,,,,,,,,,\r\n"
    "4,,,,,,,,,,,,,,,,,,\r\n";

// One set of text settings, used for the export and for the import that reads it back; the two
// must agree or the values would not convert alike.
struct FormatCase {
  char Delimiter;
  char DecSeparator;
  std::string DateFormat;
  std::string TimeFormat;
};

// Loads the source rows, then for each case exports them, imports the file into a new table of the
// same layout and compares the records with those of the source.
TEST_F(TableExportTest, EveryFieldTypeSurvivesTheRoundTripUnderEachFormat) {
  auto Source = Create(AllTypesSpec("Quelle"));
  WriteFile("source.csv", kSourceRows);
  TImportOptions In{.FileToImport = Path("source.csv")};
  // The rows carry no header line, so the columns are given by position.
  for (const TFieldDefinition& F : AllColumns(*Source)) In.Columns.emplace_back(F);
  ASSERT_EQ(ImportTable(*Source, In), 4);
  // Taken after the import, which turns the memo "x" into NULL. The comparison therefore holds
  // although the export leaves BLOB columns empty.
  const std::vector<std::string> Expected = Records(*Source);
  // The second row's string holds a comma, a semicolon and a tab, so it contains the delimiter in
  // each case. The fourth case pairs a decimal comma with the delimiter ",", where 0.1 survives
  // only because its text is quoted.
  const std::vector<FormatCase> Cases = {
      {',', '.', "yyyy-mm-dd", "hh:nn:ss.zzz"}, {';', ',', "dd.mm.yyyy", "hh:nn:ss.zzz"},
      {'\t', '.', "dd.mm.yyyy", "hh:nn:ss.zzz"}, {',', ',', "yyyy-mm-dd", "hh:nn:ss.zzz"},
      {';', '.', "yyyy-mm-dd", "hh:nn:ss.zzz"}};
  int Round = 0;
  for (const FormatCase& C : Cases) {
    const std::string Name = "Ziel" + std::to_string(++Round);
    const TTextFormats Formats{.DateFormat = C.DateFormat, .TimeFormat = C.TimeFormat, .DecSeparator = C.DecSeparator};
    const std::string File = Path(Name + ".csv");
    ExportTable(*Source, {.ExportToFile = File, .Delimiter = C.Delimiter, .Columns = AllColumns(*Source),
                          .Formats = Formats, .WriteHeaders = true});
    auto Target = Create(AllTypesSpec(Name));
    // Columns stays empty here: the header line written by the export names the fields.
    ASSERT_EQ(ImportTable(*Target, {.FileToImport = File, .Delimiter = C.Delimiter, .Formats = Formats,
                                    .ReadHeaders = true}),
              4)
        << Name;
    // The delimiter is shown as a number so that a tab is readable in the message.
    EXPECT_EQ(Records(*Target), Expected) << "delimiter " << int(C.Delimiter) << " separator " << C.DecSeparator;
  }
}

// Pins a known limit of the format: the export writes the line break inside the quotes as it
// stands, and the import then refuses the file with this exact message.
TEST_F(TableExportTest, AStringWithALineBreakDoesNotComeBack) {
  auto Source = Create({.Name = "Zeilen", .Fields = {{.Name = "S", .Length = 20}}});
  testkit::Row R(*Source);
  R.Set("S", "a\r\nb");
  Source->AppendRecord(R.data());
  ExportTable(*Source, {.ExportToFile = Path("z.csv"), .Columns = AllColumns(*Source)});
  EXPECT_EQ(ReadFile(Path("z.csv")), "\"a\r\nb\"\r\n");
  auto Target = Create({.Name = "Zeilen2", .Fields = {{.Name = "S", .Length = 20}}});
  TImportOptions In{.FileToImport = Path("z.csv")};
  In.Columns.emplace_back(Target->GetFieldDefinition(1));
  try {
    ImportTable(*Target, In);
    ADD_FAILURE();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorMessage(), "Expected \" but instead found \" in import data");
  }
}

// Covers two failures that come at different moments: an empty column list is refused before any
// file is touched, while a value that cannot be written fails after the draft exists.
TEST_F(TableExportTest, FailuresNameTheirCauseAndWriteNothing) {
  auto Cursor = Create({.Name = "Roh", .Fields = {{.Name = "By", .DataType = kTypeBytes, .Length = 4}}});
  try {
    ExportTable(*Cursor, {.ExportToFile = Path("none.csv")});
    ADD_FAILURE();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), NIMBRA_EXPORTERROR);
    EXPECT_EQ(E.ErrorMessage(), "No fields specified for export data");
  }
  std::vector<uint8_t> Record(Cursor->RecordSize(), 0);
  Cursor->InitRecord(Record.data());
  // A zero byte with another byte after it is what makes this value impossible to export as text.
  const uint8_t Inner[4] = {'a', 0, 'b', 0};
  Cursor->PutField(1, Record.data(), Inner, false, false);
  Cursor->AppendRecord(Record.data());
  WriteFile("old.csv", "old contents\r\n");
  try {
    ExportTable(*Cursor, {.ExportToFile = Path("old.csv"), .Columns = AllColumns(*Cursor)});
    ADD_FAILURE();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), NIMBRA_EXPORTERROR);
    EXPECT_EQ(E.ErrorMessage(), "Error exporting data value");
    EXPECT_EQ(E.ErrorFieldName(), "By");
  }
  // The error leaves Run before the draft replaces the target, so the old contents stay and the
  // cleanup removes the draft.
  EXPECT_EQ(ReadFile(Path("old.csv")), "old contents\r\n");
  EXPECT_FALSE(std::filesystem::exists(Path("old.csv.partial")));
}

// Holder keeps the file open during the export, so the probe of the target fails and no draft is
// created.
TEST_F(TableExportTest, ATargetOpenElsewhereIsRefusedBeforeAnythingIsWritten) {
  auto Cursor = Create({.Name = "Offen", .Fields = {{.Name = "S", .Length = 10}}});
  WriteFile("held.csv", "held\r\n");
  TEngineFile Holder(engine_);
  Holder.SetFileName(Path("held.csv"));
  Holder.OpenFile();
  try {
    ExportTable(*Cursor, {.ExportToFile = Path("held.csv"), .Columns = AllColumns(*Cursor)});
    ADD_FAILURE();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), NIMBRA_OSEACCES);
  }
  Holder.CloseFile();
  EXPECT_EQ(ReadFile(Path("held.csv")), "held\r\n");
  EXPECT_FALSE(std::filesystem::exists(Path("held.csv.partial")));
}

// The target does not exist, so the probe is skipped and creating the draft is the step that
// fails. The error must carry the target's name without ".partial".
TEST_F(TableExportTest, AMissingFolderIsReportedUnderTheTargetsName) {
  auto Cursor = Create({.Name = "Ohne", .Fields = {{.Name = "S", .Length = 10}}});
  try {
    ExportTable(*Cursor, {.ExportToFile = Path("fehlt/ohne.csv"), .Columns = AllColumns(*Cursor)});
    ADD_FAILURE();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), NIMBRA_OSENOENT);
    EXPECT_EQ(E.ErrorTableName(), Path("fehlt/ohne.csv"));
  }
}

// A line takes 204 bytes (200 characters, two quotes, CR LF), so 2000 records need 408000 bytes
// against a limit of 102400. The buffer is flushed after 321 lines, 65484 bytes; the second flush
// would reach 130968 and fails, with part of the draft already on disk.
TEST_F(TableExportTest, AWriteFailingHalfWayLeavesTheOldTarget) {
  auto Cursor = Create({.Name = "Gross", .Fields = {{.Name = "S", .Length = 200}}});
  testkit::Row R(*Cursor);
  R.Set("S", std::string(200, 'g'));
  for (int i = 0; i < 2000; ++i) Cursor->AppendRecord(R.data());
  WriteFile("target.csv", "before\r\n");
  // The size limit is set in a child process, since it would otherwise bind the rest of the test
  // run as well.
  const pid_t Child = fork();
  if (Child == 0) {
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that the
    // export can report and clean up after.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit Limit{100 * 1024, 100 * 1024};
    setrlimit(RLIMIT_FSIZE, &Limit);
    try {
      ExportTable(*Cursor, {.ExportToFile = Path("target.csv"), .Columns = AllColumns(*Cursor)});
      // _exit skips exit handlers and destructors, which in the child would act on the files and
      // state of the parent's test. Status 1 means that the export succeeded against expectation,
      // 0 that it raised the engine's error.
      _exit(1);
    } catch (const ENIMBRAEngineError&) {
      _exit(0);
    }
  }
  int Status = 0;
  // The parent must wait for the child before it looks at the files the child was working on.
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  EXPECT_EQ(ReadFile(Path("target.csv")), "before\r\n");
  EXPECT_FALSE(std::filesystem::exists(Path("target.csv.partial")));
}

}  // namespace
}  // namespace nimbra
