// Fields of a cursor and its bookmarks: field definitions by position,
// number and name, the field rules on the cursor's definitions (strings,
// NULL values, the implicit columns), bookmarks in physical order and on
// ascending and descending indexes, positioning on bookmarks, on another
// cursor's record and on a physical record.
#include "engine/cursor/cursor_bookmarks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/le_bytes.h"
#include "testkit/engine_error_code.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::Row;

// Name string(10), Code CHAR(6) upper-cased, Menge integer; indexes
// "ByName" (ascending) and "ByMengeDown" (Menge descending).
class CursorBookmarksTest : public ::testing::Test {
 protected:
  CursorBookmarksTest() {
    engine_.Initialize("nimbra.lck");
    testkit::CreateRecordTable(
        db_.Directory(),
        {.Name = "Lager",
         .Fields = {{.Name = "Name", .Length = 10},
                    {.Name = "Code", .SubType = kSubTypeFixedChar, .Length = 6, .CharCase = 2},
                    {.Name = "Menge", .DataType = kTypeInteger}},
         .Secondary = {{.Name = "ByName", .Fields = {"Name"}},
                       {.Name = "ByMengeDown", .Fields = {"Menge"}, .Descending = {true}}}});
    cursor_ = testkit::OpenTableCursor(db_.Directory(), "Lager", {.Exclusive = false});
    for (const auto& [name, menge] : std::vector<std::pair<std::string, int32_t>>{
             {"Tisch", 3}, {"Bank", 7}, {"Stuhl", 5}, {"Regal", 1}}) {
      Row row(*cursor_);
      row.Set("Name", name).Set("Menge", menge);
      cursor_->AppendRecord(row.data());
    }
  }
  ~CursorBookmarksTest() override { cursor_.reset(); }

  TDataCursor& c() { return *cursor_; }
  std::string Current() { return Row(c(), c().CurrentRecordBuffer()).Text("Name"); }
  std::vector<uint8_t> Bookmark() {
    std::vector<uint8_t> bookmark(std::max<size_t>(c().BookmarkSize(), 4), 0xEE);
    c().GetBookmark(bookmark.data());
    return bookmark;
  }
  // The cursor on the record named Name in its current order.
  void GoTo(const std::string& Name) {
    c().SetToBegin();
    Row row(c());
    while (c().GetNextRecord(row.data()) == 0)
      if (row.Text("Name") == Name) return;
    ADD_FAILURE() << "no " << Name;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(CursorBookmarksTest, FieldDefinitionsByPositionNumberAndName) {
  EXPECT_EQ(c().GetFieldDefinitionByPos(3).FieldName, "Menge");
  EXPECT_EQ(c().GetFieldDefinitionByNumber(2).FieldName, "Code");
  EXPECT_EQ(c().GetFieldDefinitionByName("menge").FieldNum, 3);
  EXPECT_EQ(c().GetPhysicalFieldDefinitionByName("CODE").FieldNum, 2);
  EXPECT_EQ(c().GetPhysicalFieldNumber("Name"), 1);
  EXPECT_TRUE(c().FieldExists("NAME"));
  EXPECT_FALSE(c().FieldExists("Preis"));
  EXPECT_EQ(c().GetPhysicalFieldDefinitionForFieldName("Menge")->Offset,
            c().GetFieldDefinitionByName("Menge").Offset);
  EXPECT_TRUE(c().IndexExists("bymengedown"));
  EXPECT_FALSE(c().IndexExists("ByPreis"));
  const struct {
    const char* what;
    std::function<void()> call;
    std::string field;
  } unknown[] = {{"position 0", [&] { c().GetFieldDefinitionByPos(0); }, "0"},
                 {"position 4", [&] { c().GetFieldDefinitionByPos(4); }, "4"},
                 {"number 9", [&] { c().GetFieldDefinitionByNumber(9); }, "9"},
                 {"name", [&] { c().GetFieldDefinitionByName("Preis"); }, "Preis"},
                 {"stored name", [&] { c().GetPhysicalFieldDefinitionByName("Preis"); }, "Preis"},
                 {"update", [&] { c().UpdateFieldDefinitionByPos(5, {}); }, "5"}};
  for (const auto& u : unknown) {
    try {
      u.call();
      ADD_FAILURE() << u.what;
    } catch (const ENIMBRAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), NIMBRA_OUTOFRANGE) << u.what;
      EXPECT_EQ(e.ErrorFieldName(), u.field) << u.what;
    }
  }
  TFieldDefinition renamed = c().GetFieldDefinitionByPos(1);
  renamed.FieldName = "Bezeichnung";
  c().UpdateFieldDefinitionByPos(1, renamed);
  EXPECT_TRUE(c().FieldExists("Bezeichnung"));
  EXPECT_EQ(c().GetPhysicalFieldDefinitionByPos(1).FieldName, "Name") << "the table's stays";
}

// The field rules: '' is NULL, trailing blanks go (not in CHAR), a long
// text is cut, CharCase upper-cases, a NULL integer reads as blank zero.
TEST_F(CursorBookmarksTest, FieldValuesFollowTheFieldRules) {
  struct Case {
    const char* field;
    std::string value;
    std::string stored;
    bool null;
  };
  const Case cases[] = {{"Name", "", "", true},
                        {"Name", "Tisch   ", "Tisch", false},
                        {"Name", "Kleiderschrank", "Kleidersch", false},
                        {"Code", "ab c  ", "AB C  ", false},
                        {"Code", "m\xFCll", "M\xDCLL", false}};
  for (const Case& k : cases) {
    Row row(c());
    row.Set(k.field, k.value);
    EXPECT_EQ(row.IsNull(k.field), k.null) << k.field << " '" << k.value << "'";
    EXPECT_EQ(row.Text(k.field), k.stored) << k.field << " '" << k.value << "'";
  }
  Row row(c());
  uint8_t value[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  bool blank = false;
  c().GetField(3, row.data(), value, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(GetLEInt32(value), 0);
}

// A result set's implicit RecordID column is never NULL and never written.
TEST_F(CursorBookmarksTest, TheImplicitColumnsAreNeverNullNorWritten) {
  TFieldDefinition id = *c().DataTable().GetFieldDefinitionByPos(0xFFFF);
  std::vector<TFieldDefinition> fields = {c().GetFieldDefinitionByPos(1), id};
  c().SetFieldMapping(fields);
  std::vector<uint8_t> record(c().RecordSize(), 0);
  TDataCursor::PutRecordID(record.data(), 42);
  bool blank = true;
  uint8_t value[4] = {};
  c().GetField(2, record.data(), value, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(GetLEInt32(value), 42);
  const uint8_t other[4] = {7, 0, 0, 0};
  c().PutField(2, record.data(), other, true, false);
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 42);
}

// Bookmarks compare by record number in physical order and by key on an
// index, the other way round on a descending one.
TEST_F(CursorBookmarksTest, BookmarksCompareInTheOrderOfTheCursor) {
  struct Case {
    const char* index;
    const char* first;
    const char* second;
  };
  const Case cases[] = {{"", "Tisch", "Stuhl"}, {"ByName", "Bank", "Tisch"}, {"ByMengeDown", "Bank", "Tisch"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.index[0] == 0 ? "physical order" : k.index);
    if (k.index[0] == 0)
      c().SetIndexPos(kNoIndexPos);
    else
      c().SetIndexName(k.index);
    GoTo(k.first);
    const std::vector<uint8_t> first = Bookmark();
    GoTo(k.second);
    const std::vector<uint8_t> second = Bookmark();
    EXPECT_EQ(c().CompareBookmarks(first.data(), second.data()), -1);
    EXPECT_EQ(c().CompareBookmarks(second.data(), first.data()), 1);
    EXPECT_EQ(c().CompareBookmarks(first.data(), first.data()), 0);
    EXPECT_TRUE(c().SetToBookmark(first.data(), false, false));
    EXPECT_EQ(Current(), k.first);
    std::vector<uint8_t> cleared = first;
    c().ClearBookmark(cleared.data());
    EXPECT_EQ(std::count(cleared.begin(), cleared.begin() + c().BookmarkSize(), 0), c().BookmarkSize());
  }
}

// The bookmark of a deleted record: false, or with NearSet the next
// record; in physical order and on an index.
TEST_F(CursorBookmarksTest, ABookmarkOfADeletedRecord) {
  const struct {
    const char* index;
    const char* deleted;
    const char* next;
  } cases[] = {{"", "Bank", "Stuhl"}, {"ByName", "Regal", "Stuhl"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.index[0] == 0 ? "physical order" : k.index);
    if (k.index[0] == 0)
      c().SetIndexPos(kNoIndexPos);
    else
      c().SetIndexName(k.index);
    GoTo(k.deleted);
    const std::vector<uint8_t> bookmark = Bookmark();
    Row row(c(), c().CurrentRecordBuffer());
    const int32_t menge = row.Int("Menge");
    c().DeleteRecord(row.data());
    EXPECT_FALSE(c().SetToBookmark(bookmark.data(), false, false));
    EXPECT_TRUE(c().SetToBookmark(bookmark.data(), true, false));
    EXPECT_EQ(Current(), k.next);
    Row again(c());
    again.Set("Name", k.deleted).Set("Menge", menge);
    c().AppendRecord(again.data());
  }
}

TEST_F(CursorBookmarksTest, SetToDataCursorFindsTheOtherCursorsRecordOrRaises8710) {
  c().SetIndexName("ByName");
  auto other = testkit::OpenTableCursor(db_.Directory(), "Lager", {.Exclusive = false});
  other->SetIndexName("ByMengeDown");
  c().SetToDataCursor(*cursor_);  // itself: a no-op move
  other->SetToBegin();
  Row row(*other);
  ASSERT_EQ(other->GetNextRecord(row.data()), 0);
  EXPECT_EQ(row.Text("Name"), "Bank");
  c().SetToDataCursor(*other);
  EXPECT_EQ(Current(), "Bank");
  // A record the cursor's index cannot find (the other cursor's buffer
  // holds a name no record has).
  Row ghost(*other);
  ghost.Set("Name", "Truhe");
  std::memcpy(other->GetCurrentRecordBuffer(), ghost.data(), other->RecordSize());
  EXPECT_EQ(EngineErrorCode([&] { c().SetToDataCursor(*other); }), NIMBRA_RECNOTFOUND);
}

TEST_F(CursorBookmarksTest, SetCurrentRecordOutsideTheRecordsGivesABlankRecord) {
  for (const int32_t number : {0, 5, -1}) {
    c().SetCurrentRecord(number);
    EXPECT_EQ(std::count(c().CurrentRecordBuffer(), c().CurrentRecordBuffer() + c().RecordSize(), 0),
              c().RecordSize())
        << number;
  }
  c().SetCurrentRecord(2);
  EXPECT_EQ(Current(), "Bank");
  EXPECT_FALSE(c().IsBOF() || c().IsEOF());
}

// The server's check before a request: unsynchronised, the client's
// bookmark places the cursor (NearSet); synchronised, nothing moves.
TEST_F(CursorBookmarksTest, VerifyBookmarkPositionFollowsTheClient) {
  c().SetIndexName("ByName");
  GoTo("Stuhl");
  const std::vector<uint8_t> stuhl = Bookmark();
  GoTo("Bank");
  c().VerifyBookmarkPosition(stuhl.data(), false, false);
  EXPECT_EQ(Current(), "Bank") << "synchronised: nothing to do";
  c().SetServerSynched(false);
  c().VerifyBookmarkPosition(stuhl.data(), false, false);
  EXPECT_EQ(Current(), "Stuhl");
  EXPECT_TRUE(c().ServerSynched());
}

}  // namespace
}  // namespace nimbra
