// The full-text keys of the record operations: one key per indexed word of
// each string and memo field in the full-text index, kept in step by
// append, modify and delete, checked by VerifyTextIndexKeys, and removed
// with a record an index build discards.
#include "engine/cursor/text_index_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_record.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "testkit/engine_error_code.h"
#include "testkit/record_table.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"
#include "testkit/tree_check.h"

namespace nimbra {
namespace {

using testkit::Row;

// Id integer (unique primary key), Kat integer (no index), Titel
// string(40) and Notiz memo, both in the full-text index unless the test
// asks for none.
testkit::TableSpec AkteSpec(bool TextIndex) {
  testkit::TableSpec spec{.Name = "Akte",
                          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                     {.Name = "Kat", .DataType = kTypeInteger},
                                     {.Name = "Titel", .Length = 40},
                                     {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
                          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}};
  if (TextIndex) spec.TextIndexFields = {"Titel", "Notiz"};
  return spec;
}

// 1,000 distinct words: "Wort0" ... "Wort999", word I replaced by Other.
std::string Words(int Count, int Changed = -1, const std::string& Other = "") {
  std::string text;
  for (int i = 0; i < Count; ++i) text += (i == Changed ? Other : "Wort" + std::to_string(i)) + " ";
  return text;
}

class TextIndexKeysTest : public ::testing::Test {
 protected:
  TextIndexKeysTest() { engine_.Initialize("nimbra.lck"); }
  ~TextIndexKeysTest() override {
    cursor_.reset();
    db_.reset();
  }

  TDataCursor& Table(bool TextIndex = true, bool Exclusive = false) {
    cursor_.reset();
    db_.reset();
    const std::string folder = dir_.path() + "/" + std::to_string(++tables_);
    std::filesystem::create_directories(folder);
    db_ = std::make_unique<testkit::TestDatabase>(engine_, folder);
    testkit::CreateRecordTable(db_->Directory(), AkteSpec(TextIndex));
    cursor_ = testkit::OpenTableCursor(db_->Directory(), "Akte", {.Exclusive = Exclusive});
    return *cursor_;
  }
  TDataCursor& c() { return *cursor_; }

  int32_t Append(int32_t Id, const std::string& Titel, const std::string& Notiz) {
    Row row(c());
    row.Set("Id", Id).Set("Kat", Id).Set("Titel", Titel);
    if (!Notiz.empty()) row.SetMemo("Notiz", Notiz);
    c().AppendRecord(row.data());
    c().FreeAllBlobs(true);
    return TDataCursor::GetRecordNo(row.data());
  }
  // Record Number read for an edit, changed by Change, posted.
  void Modify(int32_t Number, const std::function<void(Row&)>& Change) {
    c().SetCurrentRecord(Number);
    Row row(c());
    ASSERT_EQ(c().GetCurrentRecord(row.data(), false), 0);
    ASSERT_EQ(c().GetCurrentRecord(row.data(), true), 0);
    Change(row);
    c().ModifyRecord(row.data());
    c().FreeAllBlobs(true);
  }
  void Delete(int32_t Number) {
    c().SetCurrentRecord(Number);
    Row row(c());
    ASSERT_EQ(c().GetCurrentRecord(row.data(), false), 0);
    c().DeleteRecord(row.data());
  }
  int64_t TextKeyCount() { return testkit::WalkIndex(c(), kTextIndexPos).KeyCount; }
  bool Verify(int32_t Number) {
    std::vector<uint8_t> record = testkit::ReadStoredRecord(c(), Number);
    return c().VerifyTextIndexKeys(record.data(), Number);
  }
  // The index file's key for Word of field Field with record ID Id leads
  // to record Number.
  bool HasKey(uint16_t Field, const std::string& Word, int32_t Id, int32_t Number) {
    const uint8_t own = c().IndexPos();
    c().InternalSetIndexPos(kTextIndexPos);
    const bool found = c().VerifyIndexKey(c().TextIndexKeys().TextKey(Field, Word, Id).data(), Number);
    c().InternalSetIndexPos(own);
    return found;
  }
  std::string IndexFile() { return testkit::ReadFile(db_->Directory().Directory() + "Akte.idx"); }
  std::vector<std::string> Errors() { return testkit::CaptureState(c()).Errors; }

  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<TDataCursor> cursor_;
  int tables_ = 0;
};

constexpr uint16_t kTitel = 3;
constexpr uint16_t kNotiz = 4;

// The record's own words, as the key counts of the full-text index show
// them: after the append, after a modify of the memo, after the delete.
TEST_F(TextIndexKeysTest, KeysFollowTheWordsOfEveryChange) {
  const std::string long_word(70, 'x');
  struct Case {
    const char* what;
    std::string titel, notiz;
    int64_t keys;  // after the append
    std::string modified;  // the memo's new value
    int64_t keys_after;
    bool index_file_unchanged;  // by the modify
  };
  const Case cases[] = {
      {"a word twice gives two keys", "", "Eiche Eiche", 2, "Eiche", 1, false},
      {"stop words get no key", "the Tisch", "Eiche and a Buche", 3, "Eiche or Buche", 3, true},
      {"a change by stop words alone changes no key", "", "Eiche Buche", 2, "the Eiche, a Buche, and that", 2, true},
      {"a case change alone changes no key", "", "Eiche Buche", 2, "EICHE buche", 2, true},
      {"a new word adds its key", "Tisch", "Eiche", 2, "Eiche massiv", 3, false},
      {"an emptied memo drops its keys", "Tisch", "Eiche massiv", 3, "", 1, false},
      {"a long word has one key", "", long_word, 1, long_word + " Eiche", 2, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Table();
    const int32_t number = Append(1, k.titel, k.notiz);
    Append(2, "Stuhl", "Buche");  // a neighbour with a shared word
    EXPECT_EQ(TextKeyCount(), k.keys + 2);
    const std::string before = IndexFile();
    Modify(number, [&](Row& row) { row.SetMemo("Notiz", k.modified); });
    EXPECT_EQ(TextKeyCount(), k.keys_after + 2);
    EXPECT_EQ(IndexFile() == before, k.index_file_unchanged);
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    Delete(number);
    EXPECT_EQ(TextKeyCount(), 2) << "the delete removes every key of the record, repeated ones too";
    EXPECT_EQ(Errors(), std::vector<std::string>{});
  }
}

// Words are cut at 61 characters and upper-cased by the table's locale.
TEST_F(TextIndexKeysTest, WordsAreCutAt61CharactersAndUpperCased) {
  Table();
  const std::string word = std::string(61, 'a') + "bcdefghij";
  const int32_t number = Append(1, "", word + " \xE4pfel");
  const int32_t id = TDataCursor::GetRecordID(testkit::ReadStoredRecord(c(), number).data());
  EXPECT_TRUE(HasKey(kNotiz, std::string(61, 'A'), id, number));
  EXPECT_TRUE(HasKey(kNotiz, "\xC4PFEL", id, number));
  EXPECT_FALSE(HasKey(kNotiz, std::string(61, 'A'), id, number + 1));
  const std::vector<uint8_t> key = c().TextIndexKeys().TextKey(kNotiz, word, id);
  EXPECT_EQ(key[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data() + 3), 61), std::string(61, 'A'));
  EXPECT_EQ(key[64], 0x80) << "the record ID with its top bit flipped";
}

// A field that is not in the full-text index, or a table without one:
// nothing happens.
TEST_F(TextIndexKeysTest, WithoutATextIndexNothingHappens) {
  Table(false);
  const int32_t number = Append(1, "Tisch", "Eiche massiv");
  EXPECT_FALSE(c().IsTextIndexField(kTitel));
  EXPECT_EQ(TextKeyCount(), 0);
  const std::string before = IndexFile();
  Modify(number, [](Row& row) { row.SetMemo("Notiz", "Buche"); });
  EXPECT_EQ(IndexFile(), before);
  EXPECT_TRUE(Verify(number));
  Delete(number);
  EXPECT_EQ(Errors(), std::vector<std::string>{});

  Table();
  EXPECT_TRUE(c().IsTextIndexField(kTitel));
  EXPECT_TRUE(c().IsTextIndexField(kNotiz));
  EXPECT_FALSE(c().IsTextIndexField(2));
  const int32_t other = Append(1, "Tisch", "Eiche");
  const std::string with_keys = IndexFile();
  Modify(other, [](Row& row) { row.Set("Kat", 9); });
  EXPECT_EQ(IndexFile(), with_keys) << "an untouched memo and title keep their keys";
}

// One changed word of a memo of 1,000 words deletes one key and inserts
// one: the key count stays, the old word's key goes, the new one comes,
// and only the pages around them change.
TEST_F(TextIndexKeysTest, OneChangedWordInALongMemoChangesOneKeyEachWay) {
  Table();
  const int32_t number = Append(1, "", Words(1000));
  const int32_t id = TDataCursor::GetRecordID(testkit::ReadStoredRecord(c(), number).data());
  ASSERT_EQ(TextKeyCount(), 1000);
  const std::string before = IndexFile();
  Modify(number, [](Row& row) { row.SetMemo("Notiz", Words(1000, 500, "Zeder")); });
  EXPECT_EQ(TextKeyCount(), 1000);
  EXPECT_FALSE(HasKey(kNotiz, "Wort500", id, number));
  EXPECT_TRUE(HasKey(kNotiz, "Zeder", id, number));
  EXPECT_TRUE(Verify(number));
  const std::string after = IndexFile();
  ASSERT_EQ(after.size(), before.size());
  int changed_pages = 0;
  for (size_t at = 0; at < after.size(); at += 1024)
    changed_pages += after.compare(at, 1024, before, at, 1024) != 0;
  EXPECT_LE(changed_pages, 5) << "of " << after.size() / 1024 << ": the header, two leaves and their parents";
}

// A string field in the full-text index is kept as a memo is.
TEST_F(TextIndexKeysTest, AStringFieldWorksAsAMemoDoes) {
  Table();
  const int32_t number = Append(1, "Tisch aus Eiche", "");
  const int32_t id = TDataCursor::GetRecordID(testkit::ReadStoredRecord(c(), number).data());
  EXPECT_EQ(TextKeyCount(), 3);
  Modify(number, [](Row& row) { row.Set("Titel", "Tisch aus Buche"); });
  EXPECT_EQ(TextKeyCount(), 3);
  EXPECT_FALSE(HasKey(kTitel, "Eiche", id, number));
  EXPECT_TRUE(HasKey(kTitel, "Buche", id, number));
  EXPECT_FALSE(HasKey(kNotiz, "Buche", id, number)) << "the field number is part of the key";
  Modify(number, [](Row& row) { row.SetNull("Titel"); });
  EXPECT_EQ(TextKeyCount(), 0);
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// A memo set NULL in the record alone (PutField without a value, its BLOB
// never opened) takes its words out of the full-text index and empties its
// chain, as emptying it through its BLOB does: TEXTSEARCH no longer finds
// a record whose memo reads NULL, the table verifies clean, and a new text
// given later gets its keys.
TEST_F(TextIndexKeysTest, AMemoSetNullWithoutOpeningItDropsItsKeys) {
  for (bool text_index : {true, false}) {
    SCOPED_TRACE(text_index ? "memo in the full-text index" : "no full-text index");
    Table(text_index);
    const int32_t number = Append(1, "Tisch", "alte Eiche");
    Append(2, "Stuhl", "Buche");
    const int32_t id = TDataCursor::GetRecordID(testkit::ReadStoredRecord(c(), number).data());
    Modify(number, [](Row& row) { row.SetNull("Notiz"); });
    EXPECT_EQ(TextKeyCount(), text_index ? 3 : 0) << "Tisch, Stuhl and Buche";
    EXPECT_FALSE(HasKey(kNotiz, "Eiche", id, number));
    EXPECT_TRUE(Verify(number));
    Row row(c());
    c().SetCurrentRecord(number);
    ASSERT_EQ(c().GetCurrentRecord(row.data(), false), 0);
    EXPECT_TRUE(row.IsNull("Notiz"));
    EXPECT_EQ(row.Memo("Notiz"), "");
    c().FreeAllBlobs(true);
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    Modify(number, [](Row& row) { row.SetMemo("Notiz", "neue Zeder"); });
    EXPECT_EQ(TextKeyCount(), text_index ? 5 : 0);
    EXPECT_EQ(HasKey(kNotiz, "Zeder", id, number), text_index);
    EXPECT_EQ(Errors(), std::vector<std::string>{});
  }
}

// With record IDs suppressed a modify can give the record another ID: the
// old words' keys are found under the old ID and replaced.
TEST_F(TextIndexKeysTest, AModifyThatChangesTheRecordIDReplacesTheKeys) {
  Table();
  const int32_t number = Append(1, "Tisch", "Eiche massiv");
  Append(2, "Stuhl", "Buche");
  const int32_t id = TDataCursor::GetRecordID(testkit::ReadStoredRecord(c(), number).data());
  c().SetSuppressRecordIDs(true);
  Modify(number, [](Row& row) { TDataCursor::PutRecordID(row.data(), 77); });
  EXPECT_EQ(TDataCursor::GetRecordID(testkit::ReadStoredRecord(c(), number).data()), 77);
  EXPECT_EQ(TextKeyCount(), 5);
  EXPECT_FALSE(HasKey(kNotiz, "Eiche", id, number));
  EXPECT_TRUE(HasKey(kNotiz, "Eiche", 77, number));
  EXPECT_TRUE(HasKey(kTitel, "Tisch", 77, number));
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// VerifyTextIndexKeys finds a key removed behind its back.
TEST_F(TextIndexKeysTest, VerifyFindsAMissingKey) {
  Table(true, true);
  const int32_t number = Append(1, "Tisch", "Eiche massiv");
  const int32_t id = TDataCursor::GetRecordID(testkit::ReadStoredRecord(c(), number).data());
  EXPECT_TRUE(Verify(number));
  c().InternalSetIndexPos(kTextIndexPos);
  TBufferedFile& index = c().DataTable().IndexFile();
  index.BeginOperation();
  c().DeleteKey(c().TextIndexKeys().TextKey(kNotiz, "massiv", id).data());
  index.EndOperation();
  c().InternalSetIndexPos(0);
  EXPECT_FALSE(Verify(number));
  EXPECT_EQ(Errors(), std::vector<std::string>{"VerifyTextIndexKeys of record " + std::to_string(number)});
}

// A unique index built over records with duplicate keys discards the later
// ones: their BLOBs are emptied and their words leave the full-text index.
TEST_F(TextIndexKeysTest, ARecordAnIndexBuildDiscardsTakesItsBlobsAndWords) {
  Table(true, true);
  Append(1, "Tisch", "Eiche massiv");
  Append(2, "Stuhl", "Buche");
  Row row(c());
  row.Set("Id", 3).Set("Kat", 1).Set("Titel", "Bank").SetMemo("Notiz", "Kiefer lackiert");
  c().AppendRecord(row.data());
  c().FreeAllBlobs(true);
  const int32_t dropped = TDataCursor::GetRecordNo(row.data());
  ASSERT_EQ(TextKeyCount(), 8);
  testkit::TableSpec spec = AkteSpec(true);
  spec.Secondary = {{.Name = "UniqueKat", .Fields = {"Kat"}, .Unique = true}};
  c().AddSecondaryIndex(testkit::TableDefinition(spec).IndexDefinitions[1], {.SuppressKeyViolation = true});
  EXPECT_EQ(c().TotalRecordCount(), 2);
  EXPECT_EQ(TextKeyCount(), 5);
  const std::vector<uint8_t> gone = testkit::ReadStoredRecord(c(), dropped);
  EXPECT_EQ(gone[0], kRecordDeleted);
  TBlock* block = nullptr;
  ASSERT_TRUE(c().Block(GetLEInt32(gone.data() + c().GetFieldDefinitionByPos(kNotiz).Offset + 1), false, 0, 1, block));
  EXPECT_EQ(block->TotalLength(), 0) << "the chain is kept at length 0";
  c().PutBlock(block);
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace nimbra
