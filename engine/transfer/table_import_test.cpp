// ImportTable on real tables: line ends, empty lines and columns, headers,
// chunk boundaries at every offset, long lines, and bad input as a table of
// (text, code, detail, line, column, records kept).
#include "engine/transfer/table_import.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/engine_file.h"
#include "engine/transfer/transfer_test_fixture.h"
#include "testkit/engine_error_code.h"
#include "testkit/repair_run.h"

namespace nimbra {
namespace {

using namespace std::string_view_literals;
using namespace std::string_literals;
using testkit::Row;
using transfertest::TransferTest;

// Id integer (unique primary key), Titel string(40), Preis float, Tag date.
testkit::TableSpec ArtikelSpec() {
  return {.Name = "Artikel",
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Titel", .Length = 40},
                     {.Name = "Preis", .DataType = kTypeFloat},
                     {.Name = "Tag", .DataType = kTypeDate}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}};
}

// The constructor leaves an empty Artikel table open, so each test starts without records. Tests
// that loop over cases close cursor_ and open a new table themselves, because cursor_ is the one
// cursor that Options, Import and IdsAndTitles work on.
class TableImportTest : public TransferTest {
 protected:
  TableImportTest() { cursor_ = Create(ArtikelSpec()); }

  // With Headers the column list stays empty, since the file's first line has to name the columns.
  // Without it the four fields are listed in table order, so "1,a" fills Id and Titel.
  TImportOptions Options(const std::string& File, bool Headers = false) {
    TImportOptions O{.FileToImport = Path(File), .ReadHeaders = Headers};
    if (!Headers) {
      for (const char* Name : {"Id", "Titel", "Preis", "Tag"}) O.Columns.emplace_back(cursor_->GetFieldDefinitionByName(Name));
    }
    return O;
  }

  // Overwrites the same in.txt on each call and returns ImportTable's count of records. Errors
  // pass through to the caller, which is what the tests of bad input catch.
  int32_t Import(std::string_view Text, bool Headers = false, size_t Chunk = kImportChunkSize) {
    WriteFile("in.txt", Text);
    TImportOptions O = Options("in.txt", Headers);
    O.ChunkSize = Chunk;
    return ImportTable(*cursor_, O);
  }

  // "Id Titel" of every record, in key order.
  std::vector<std::string> IdsAndTitles() {
    // Reads through the cursor from its beginning and so moves its position; a test that depends
    // on the current record can't call this in between.
    std::vector<std::string> Out;
    Row R(*cursor_);
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(R.data()) == 0) Out.push_back(std::to_string(R.Int("Id")) + " " + R.Text("Titel"));
    return Out;
  }

  std::unique_ptr<TDataCursor> cursor_;
};

// Expected serves twice: its size is the count Import has to return, its content what the table
// has to hold.
struct GoodCase {
  std::string_view Name;
  std::string_view Text;
  bool Headers;
  std::vector<std::string> Expected;
};

TEST_F(TableImportTest, LineEndsEmptyLinesAndColumnsImportAlike) {
  const std::string Long(513, 'x');
  // A delimiter at the end of a line starts no further value. "2,b,,," holds 2, b and two empty
  // values, each closed by its comma, and fits the four columns; a fifth value would be refused as
  // one too many. A line with fewer values, such as "1", leaves Titel empty.
  const std::vector<GoodCase> Cases = {
      {"CR LF", "1,\"a\"\r\n2,b\r\n", false, {"1 a", "2 b"}},
      {"LF only", "1,a\n2,b\n", false, {"1 a", "2 b"}},
      {"mixed", "1,a\r\n2,b\n3,c\r\n", false, {"1 a", "2 b", "3 c"}},
      {"last line without end", "1,a\n2,b", false, {"1 a", "2 b"}},
      {"empty lines", "\n1,a\r\n\r\n\n2,b\n\n", false, {"1 a", "2 b"}},
      {"ends in a delimiter", "1,a,\n2,b,,,\n", false, {"1 a", "2 b"}},
      {"fewer values", "1\n2,,\n", false, {"1 ", "2 "}},
      {"quotes of both kinds", "1,'it''s'\n2,\"say \"\"hi\"\"\"\n", false, {"1 it's", "2 say \"hi\""}},
      {"headers in any case, quoted", "\"TITEL\",id\nx,1\ny,2\n", true, {"1 x", "2 y"}},
      {"headers only", "Id,Titel\r\n", true, {}},
  };
  for (const GoodCase& C : Cases) {
    // The cases use the Ids 1 and 2 again and again, so each gets a new table. In a table kept
    // from the case before, the unique primary key would refuse them.
    cursor_->CloseCursor(false);
    testkit::CreateRecordTable(db_->Directory(), ArtikelSpec());
    cursor_ = testkit::OpenTableCursor(db_->Directory(), "Artikel");
    EXPECT_EQ(Import(C.Text, C.Headers), static_cast<int32_t>(C.Expected.size())) << C.Name;
    EXPECT_EQ(IdsAndTitles(), C.Expected) << C.Name;
  }
}

TEST_F(TableImportTest, ValuesAreCutTo512CharactersBeforeTheyConvert) {
  auto wide = Create({.Name = "Lang", .Fields = {{.Name = "T", .Length = 512}}});
  // The value has 514 characters, 513 times y and a z, for a field of 512. The import has to take
  // the line and drop the last two characters, not refuse it.
  WriteFile("long.txt", std::string(513, 'y') + "z\r\n");
  TImportOptions O{.FileToImport = Path("long.txt")};
  O.Columns.emplace_back(wide->GetFieldDefinitionByName("T"));
  EXPECT_EQ(ImportTable(*wide, O), 1);
  Row R(*wide);
  wide->SetToBegin();
  ASSERT_EQ(wide->GetNextRecord(R.data()), 0);
  EXPECT_EQ(R.Text("T"), std::string(512, 'y'));
}

// Chunk size 1 puts a boundary behind every byte, so also inside a CR LF pair, a quoted value and
// a number. The sizes up to 80 go past two whole lines of this text, so a chunk may also hold
// several line ends.
TEST_F(TableImportTest, EveryChunkSizeGivesTheSameTable) {
  std::string Text;
  for (int i = 1; i <= 12; ++i) {
    Text += std::to_string(i) + ", 'Titel " + std::to_string(i) + "' ,\"" + std::to_string(i) + ".5\",2024-01-0" +
            std::to_string(1 + i % 9) + (i % 3 == 0 ? "\n" : "\r\n");
  }
  Text += "99,\"last\"";
  // The import with the default chunk size gives the reference for all the others. It counts 13:
  // twelve lines from the loop and the last one, which has no line end.
  const std::vector<std::string> Expected = [&] {
    EXPECT_EQ(Import(Text), 13);
    return Records(*cursor_);
  }();
  for (size_t Chunk = 1; Chunk <= 80; ++Chunk) {
    cursor_->CloseCursor(false);
    testkit::CreateRecordTable(db_->Directory(), ArtikelSpec());
    cursor_ = testkit::OpenTableCursor(db_->Directory(), "Artikel");
    // ASSERT stops at the first chunk size that differs and prints it; with EXPECT one error could
    // repeat for up to 80 sizes.
    ASSERT_EQ(Import(Text, false, Chunk), 13) << Chunk;
    ASSERT_EQ(Records(*cursor_), Expected) << Chunk;
  }
}

TEST_F(TableImportTest, ALineOfAHundredKilobytesImports) {
  // The value of 102400 characters is cut to the 40 of Titel. The two delimiters behind it and the
  // second line show that reading goes on at the right place after the cut.
  const std::string Text = "1,\"" + std::string(100 * 1024, 'q') + "\",,\r\n2,b\r\n";
  EXPECT_EQ(Import(Text), 2);
  EXPECT_EQ(IdsAndTitles(), (std::vector<std::string>{"1 " + std::string(40, 'q'), "2 b"}));
}

// Text owns its characters because one case holds a zero byte. An empty Detail switches off more
// than the message: Line, Column and the table name aren't compared either, so the zeros in those
// cases are fillers.
struct BadCase {
  std::string_view Name;
  std::string Text;
  bool Headers;
  uint16_t Code;
  std::string Detail;  // the error record's message; empty: not compared
  int32_t Line;
  int32_t Column;
  std::vector<std::string> Kept;
};

// Lines and columns count from 1, and a bad value is named by its first character, an opening
// quote included. In "2,b,3.5,2024-01-01,x" the date takes columns 9 to 18 and its comma 19, so
// the surplus x is at 20. In "1,a" followed by CR and x, the CR is column 4 and the x column 5;
// that line isn't kept, as its end is already wrong.
TEST_F(TableImportTest, BadInputNamesItsPlaceAndKeepsTheLinesBeforeIt) {
  // The s suffix on the zero byte case keeps the length of the literal; a plain literal would end
  // at the zero. The byte order mark is a literal of its own because a hex escape takes every hex
  // digit that follows, and the 1 would become part of it.
  const std::vector<BadCase> Cases = {
      {"empty header line", "\r\n1,a\r\n", true, NIMBRA_IMPORTERROR, "No fields specified in import data", 1, 2, {}},
      {"unknown header", "Id,Farbe\r\n1,a\r\n", true, NIMBRA_OUTOFRANGE, "", 0, 0, {}},
      {"one value too many", "1,a\r\n2,b,3.5,2024-01-01,x\r\n", false, NIMBRA_IMPORTERROR,
       "Invalid number of fields in import data", 2, 20, {"1 a"}},
      {"unterminated single quote", "1,a\r\n2,'abc\r\n", false, NIMBRA_IMPORTERROR,
       "Expected ' but instead found 'ab in import data", 2, 3, {"1 a"}},
      {"unterminated double quote", "1,a\r\n2,\"abc", false, NIMBRA_IMPORTERROR,
       "Expected \" but instead found \"ab in import data", 2, 3, {"1 a"}},
      {"CR then x", "1,a\rx\r\n", false, NIMBRA_IMPORTERROR, "Expected \n but instead found x in import data", 1, 5,
       {}},
      {"integer", "1,a\r\nzwei,b\r\n", false, NIMBRA_IMPORTERROR, "Invalid expression zwei found  in import data", 2,
       1, {"1 a"}},
      {"float with the wrong separator", "1,a,\"1,5\"\r\n", false, NIMBRA_IMPORTERROR,
       "Invalid expression \"1,5\" found  in import data", 1, 5, {}},
      {"date", "1,a,1.5,2023-02-30\r\n", false, NIMBRA_IMPORTERROR,
       "Invalid expression 2023-02-30 found  in import data", 1, 9, {}},
      {"zero byte", "1,a\r\n2,b\0c\r\n"s, false, NIMBRA_IMPORTERROR, "Invalid character #0 in import data", 2, 4,
       {"1 a"}},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" "1,a\r\n", false, NIMBRA_IMPORTERROR,
       "Unsupported text encoding (UTF-8 byte order mark) in import data", 1, 1, {}},
      {"duplicate key on line 5", "1,a\n2,b\n3,c\n4,d\n2,e\n6,f\n", false, NIMBRA_KEYVIOL, "", 0, 0,
       {"1 a", "2 b", "3 c", "4 d"}},
  };
  for (const BadCase& C : Cases) {
    cursor_->CloseCursor(false);
    testkit::CreateRecordTable(db_->Directory(), ArtikelSpec());
    cursor_ = testkit::OpenTableCursor(db_->Directory(), "Artikel");
    try {
      Import(C.Text, C.Headers);
      ADD_FAILURE() << C.Name << ": no error";
    } catch (const ENIMBRAEngineError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code) << C.Name;
      if (!C.Detail.empty()) {
        EXPECT_EQ(E.ErrorMessage(), C.Detail) << C.Name;
        EXPECT_EQ(E.ErrorLine(), C.Line) << C.Name;
        EXPECT_EQ(E.ErrorColumn(), C.Column) << C.Name;
        EXPECT_EQ(E.ErrorTableName(), "Artikel") << C.Name;
      }
    }
    // Runs after the caught error on the same cursor, so it also shows that a failed import leaves
    // the cursor usable.
    EXPECT_EQ(IdsAndTitles(), C.Kept) << C.Name;
  }
}

TEST_F(TableImportTest, AFailedImportLeavesAWholeTableAndATransactionTakesItAllBack) {
  EXPECT_EQ(testkit::EngineErrorCode([&] { Import("1,a\n2,b\n3,c\n4,d\n2,e\n6,f\n"); }), NIMBRA_KEYVIOL);
  cursor_->CloseCursor(false);
  EXPECT_TRUE(testkit::RunRepair(dir_.path(), "Artikel", {.VerifyOnly = true}).Sound);
  cursor_ = testkit::OpenTableCursor(db_->Directory(), "Artikel", {.Exclusive = false});
  const std::vector<std::string> Before = Records(*cursor_);
  // The import runs inside the caller's transaction and still returns 3; the count tells what was
  // appended, not what is committed. After the rollback the table has to be back at the four
  // records in Before.
  db_->Directory().StartTransaction(false, nullptr);
  EXPECT_EQ(Import("7,g\n8,h\n9,i\n"), 3);
  db_->Directory().RollbackTransaction(false);
  cursor_->ForceRefresh();
  EXPECT_EQ(Records(*cursor_), Before);
  EXPECT_EQ(cursor_->RecordCount(), 4);
  cursor_->CloseCursor(false);
  EXPECT_TRUE(testkit::RunRepair(dir_.path(), "Artikel", {.VerifyOnly = true}).Sound);
}

TEST_F(TableImportTest, AValueThatDoesNotConvertNamesItsField) {
  try {
    Import("1,a,x\r\n");
    ADD_FAILURE();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorFieldName(), "Preis");
  }
  auto small = Create({.Name = "Klein", .Fields = {{.Name = "N", .DataType = kTypeSmallInt}}});
  WriteFile("small.txt", "1\r\n40000\r\n");
  TImportOptions O{.FileToImport = Path("small.txt")};
  O.Columns.emplace_back(small->GetFieldDefinitionByName("N"));
  try {
    ImportTable(*small, O);
    ADD_FAILURE();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), NIMBRA_IMPORTERROR);
    EXPECT_EQ(E.ErrorLine(), 2);
    EXPECT_EQ(E.ErrorFieldName(), "N");
  }
  EXPECT_EQ(Records(*small).size(), 1u);
}

// Times, timestamps and Booleans that do not convert: 11309 at the value's
// line and column with the field's name; the line before stays.
TEST_F(TableImportTest, BadTimesAndBooleansNameTheirPlace) {
  struct Case {
    std::string_view Line;
    std::string_view Field;
    int32_t Column;
  };
  // Hour 24, a time without seconds, minute 60, month 13 and a word that is no Boolean. The column
  // follows from the commas before the value: "2," puts Z at 3, "2,," puts S at 4 and "2,,," puts
  // B at 5.
  const Case Cases[] = {{"2,24:00:00.000,,", "Z", 3},
                        {"2,12:00,,", "Z", 3},
                        {"2,,2024-01-01 12:60:00.000,", "S", 4},
                        {"2,,2024-13-01 12:00:00.000,", "S", 4},
                        {"2,,,ja", "B", 5}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Line);
    cursor_ = Create({.Name = "Zeiten",
                      .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                 {.Name = "Z", .DataType = kTypeTime},
                                 {.Name = "S", .DataType = kTypeTimeStamp},
                                 {.Name = "B", .DataType = kTypeBoolean}}});
    WriteFile("t.txt", "1,12:00:00.000,2024-01-01 12:00:00.000,True\r\n" + std::string(C.Line) + "\r\n");
    TImportOptions O{.FileToImport = Path("t.txt")};
    for (const char* Name : {"Id", "Z", "S", "B"}) O.Columns.emplace_back(cursor_->GetFieldDefinitionByName(Name));
    try {
      ImportTable(*cursor_, O);
      ADD_FAILURE() << "no error";
    } catch (const ENIMBRAEngineError& E) {
      EXPECT_EQ(E.ErrorCode(), NIMBRA_IMPORTERROR);
      EXPECT_EQ(E.ErrorLine(), 2);
      EXPECT_EQ(E.ErrorColumn(), C.Column);
      EXPECT_EQ(E.ErrorFieldName(), C.Field);
    }
    EXPECT_EQ(Records(*cursor_).size(), 1u);
    cursor_->CloseCursor(false);
  }
}

// With ReadHeaders the header line names the columns; the caller's column
// list is neither read nor changed.
TEST_F(TableImportTest, HeadersTakeThePlaceOfTheCallersColumns) {
  // The header names the fields in another order than the table, and the caller's list holds only
  // Preis. Were that list used, x would have to convert to a float and the line would have one
  // value too many.
  WriteFile("h.txt", "Titel,Id\r\nx,1\r\n");
  TImportOptions O{.FileToImport = Path("h.txt"), .ReadHeaders = true};
  O.Columns.emplace_back(cursor_->GetFieldDefinitionByName("Preis"));
  const std::vector<std::optional<TFieldDefinition>> Before = O.Columns;
  EXPECT_EQ(ImportTable(*cursor_, O), 1);
  EXPECT_EQ(IdsAndTitles(), std::vector<std::string>{"1 x"});
  ASSERT_EQ(O.Columns.size(), 1u);
  EXPECT_EQ(O.Columns[0]->FieldName, Before[0]->FieldName);
  EXPECT_EQ(O.Columns[0]->Offset, Before[0]->Offset);
}

TEST_F(TableImportTest, NoFieldsAndNoHeadersIsRefused) {
  WriteFile("x.txt", "1,a\r\n");
  try {
    // Columns is empty and ReadHeaders is off, so nothing says where a value belongs. The message
    // is the same as for an empty header line.
    ImportTable(*cursor_, {.FileToImport = Path("x.txt")});
    ADD_FAILURE();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), NIMBRA_IMPORTERROR);
    EXPECT_EQ(E.ErrorMessage(), "No fields specified in import data");
  }
}

TEST_F(TableImportTest, ALineOverSixteenMebibytesIsTooLong) {
  std::string Text = "1,a\r\n2,\"";
  // 17825792 characters against a limit of 16777216. The error names column 1, the start of the
  // line, and the line before it stays imported.
  Text.append(17 * 1024 * 1024, 'x');
  Text += "\"\r\n";
  try {
    Import(Text);
    ADD_FAILURE();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorMessage(), "Line too long in import data");
    EXPECT_EQ(E.ErrorLine(), 2);
    EXPECT_EQ(E.ErrorColumn(), 1);
  }
  EXPECT_EQ(IdsAndTitles(), std::vector<std::string>{"1 a"});
}

TEST_F(TableImportTest, FileErrorsComeFromTheFileLayer) {
  EXPECT_EQ(testkit::EngineErrorCode([&] { ImportTable(*cursor_, Options("missing.txt")); }), NIMBRA_OSENOENT);
  WriteFile("held.txt", "1,a\r\n");
  // Holder keeps the file open exclusively until the test ends, so the import can't open it. The
  // missing file and the held one both fail before a record is stored.
  TEngineFile Holder(engine_);
  Holder.SetFileName(Path("held.txt"));
  Holder.SetExclusive(true);
  Holder.OpenFile();
  EXPECT_EQ(testkit::EngineErrorCode([&] { ImportTable(*cursor_, Options("held.txt")); }), NIMBRA_OSEACCES);
  EXPECT_TRUE(IdsAndTitles().empty());
}

TEST_F(TableImportTest, ProgressRisesAndEndsWithOneHundredOnce) {
  std::string Text;
  // The 200 lines make 1292 bytes, about 21 chunks of 64, which leaves room for values between the
  // start and 100.
  for (int i = 1; i <= 200; ++i) Text += std::to_string(i) + ",t\r\n";
  std::vector<uint16_t> Seen;
  // The lambda captures nothing and reaches Seen through the data pointer, so Seen has to live as
  // long as the import may report.
  cursor_->SetProgressCallback(&Seen, [](void* Data, uint16_t Percent) {
    static_cast<std::vector<uint16_t>*>(Data)->push_back(Percent);
  });
  WriteFile("p.txt", Text);
  TImportOptions O = Options("p.txt");
  O.SendProgress = true;
  O.ChunkSize = 64;
  ImportTable(*cursor_, O);
  ASSERT_FALSE(Seen.empty());
  EXPECT_EQ(Seen.back(), 100);
  EXPECT_EQ(std::count(Seen.begin(), Seen.end(), 100), 1);
  // Equal neighbours count as sorted, so a percentage below 100 may be reported more than once; a
  // step back fails.
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
}

}  // namespace
}  // namespace nimbra
