// Cached updates: the cache table's structure, the changes an apply writes
// (and only those), conflicts with a second session through the
// cache-error callback and its responses, cancel and refill, and the
// cache's session and table freed with the owning cursor.
#include "engine/transfer/cached_updates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_hooks.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/text_search.h"
#include "engine/transfer/transfer_test_fixture.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "testkit/engine_error_code.h"
#include "testkit/fault_file.h"
#include "testkit/new_table.h"
#include "testkit/repair_run.h"

namespace nimbra {
namespace {

using testkit::Row;
using transfertest::TransferTest;

// Id integer (unique primary key), Titel string(30) with index "ByTitel",
// Menge integer.
testkit::TableSpec LagerSpec() {
  return {.Name = "Lager",
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Titel", .Length = 30},
                     {.Name = "Menge", .DataType = kTypeInteger}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {{.Name = "ByTitel", .Fields = {"Titel"}}}};
}

// What the cache-error callback saw, and what it answers.
struct CallbackLog {
  std::vector<std::string> Calls;  // "code/operation/retrying"
  // Call counts from 1. An empty function stands for response 0.
  std::function<uint8_t(uint8_t* Record, uint8_t* Old, int Call)> Answer;
};

// ClientData must point to a CallbackLog that is alive whenever an apply runs. An exception that
// is no engine error is logged with code 0. Operation shows up as 0 for an insert, 1 for a change
// and 2 for a delete, so "8708/1/first" is a change that failed on its first try.
void LogCacheError(void* ClientData, int32_t, uint16_t, uint8_t* Record, uint8_t* Old, const std::exception& E,
                   uint8_t Operation, bool Retrying, uint8_t& Response) {
  auto* Log = static_cast<CallbackLog*>(ClientData);
  const auto* Engine = dynamic_cast<const ENIMBRAEngineError*>(&E);
  Log->Calls.push_back(std::to_string(Engine ? Engine->ErrorCode() : 0) + "/" + std::to_string(Operation) + "/" +
                       (Retrying ? "retry" : "first"));
  // The call was logged just above, so the size is already the number of this call.
  Response = Log->Answer ? Log->Answer(Record, Old, static_cast<int>(Log->Calls.size())) : 0;
}

class CachedUpdatesTest : public TransferTest {
 protected:
  // Leaves six records with Menge = Id * 10 in the table, the values the expected rows below are
  // built on. The owner is opened shared because several tests open the same table from a second
  // session.
  CachedUpdatesTest() {
    testkit::CreateRecordTable(db_->Directory(), LagerSpec());
    owner_ = testkit::OpenTableCursor(db_->Directory(), "Lager", {.Exclusive = false});
    for (int Id = 1; Id <= 6; ++Id) {
      Row R(*owner_);
      R.Set("Id", Id).Set("Titel", "Artikel " + std::to_string(Id)).Set("Menge", Id * 10);
      owner_->AppendRecord(R.data());
    }
  }

  // "Id Titel Menge" of every record in Id order.
 public:
  // Public because the fault test, which does not use this fixture, calls it too. It walks what
  // the cursor shows: on another index, or with a range or filter set, the rows come in that order
  // and number. It moves the cursor.
  static std::vector<std::string> Rows(TDataCursor& Cursor) {
    std::vector<std::string> Out;
    Row R(Cursor);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(R.data()) == 0) {
      Out.push_back(std::to_string(R.Int("Id")) + " " + R.Text("Titel") + " " + std::to_string(R.Int("Menge")));
    }
    return Out;
  }

  // Positions Cursor on the record with that Id and reads it into R.
 protected:
  // Scans from the start, so it finds a record only if the cursor's range and filters admit it.
  // The record is handed back through R because FAIL() needs a function that returns void.
  static void Find(TDataCursor& Cursor, Row& R, int32_t Id) {
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(R.data()) == 0) {
      if (R.Int("Id") == Id) {
        Cursor.GetCurrentRecord(R.data(), true);
        return;
      }
    }
    FAIL() << "no record " << Id;
  }
  static void SetMenge(TDataCursor& Cursor, int32_t Id, int32_t Menge) {
    Row R(Cursor);
    Find(Cursor, R, Id);
    R.Set("Menge", Menge);
    Cursor.ModifyRecord(R.data());
  }
  static void Delete(TDataCursor& Cursor, int32_t Id) {
    Row R(Cursor);
    Find(Cursor, R, Id);
    Cursor.DeleteRecord(R.data());
  }
  static void Insert(TDataCursor& Cursor, int32_t Id, const std::string& Titel) {
    Row R(Cursor);
    // Menge is fixed at 1, which is where the trailing 1 of rows such as "7 Neu 1" comes from.
    R.Set("Id", Id).Set("Titel", Titel).Set("Menge", 1);
    Cursor.AppendRecord(R.data());
  }

  // The table of Spec with its second field hidden, opened shared.
  std::unique_ptr<TDataCursor> CreateWithSecondFieldHidden(const testkit::TableSpec& Spec) {
    TNewTableDefinition Definition = testkit::NewTableDefinition(Spec);
    // Index 1 is the second field, as the vector counts from 0. The flag has to be set before
    // CreateTable receives the definition.
    Definition.FieldDefinitions[1].Hidden = true;
    TDataCursor Creator(db_->Directory(), true);
    Creator.SetTableName(Spec.Name);
    Creator.SetExclusive(true);
    Creator.CreateTable(Definition);
    return testkit::OpenTableCursor(db_->Directory(), Spec.Name, {.Exclusive = false});
  }

  // A second session's cursor on the same table.
  std::unique_ptr<TDataCursor> OtherSession() {
    // The returned cursor works on the database held in other_, so that object must outlive it. A
    // second call replaces the object; a cursor from the first call has to be gone by then.
    other_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path(), "Anderer");
    return testkit::OpenTableCursor(other_->Directory(), "Lager", {.Exclusive = false});
  }

  // Members are destroyed in reverse order, so the second session goes before this cursor does.
  std::unique_ptr<TDataCursor> owner_;
  std::unique_ptr<testkit::TestDatabase> other_;
};

TEST_F(CachedUpdatesTest, ApplyWritesExactlyTheChangesAndLeavesTheRestAlone) {
  // The stored bytes of a record no edit touches, compared again at the end: a rewrite with equal
  // values could still show here, where the row texts would not reveal it.
  const std::vector<uint8_t> Unchanged = testkit::ReadStoredRecord(*owner_, 6);
  TDataCursor& Cache = GetCachedUpdatesCursor(*owner_);
  EXPECT_EQ(Rows(Cache), Rows(*owner_));
  SetMenge(Cache, 1, 11);
  SetMenge(Cache, 2, 22);
  SetMenge(Cache, 3, 33);
  Delete(Cache, 4);
  Insert(Cache, 7, "Neu");
  // Inserted and deleted again within the cache, so the real table must never see Id 8.
  Insert(Cache, 8, "Gleich wieder weg");
  Delete(Cache, 8);
  EXPECT_EQ(Rows(*owner_).size(), 6u) << "the real table is untouched before the apply";
  ApplyCachedUpdatesToCursor(Cache, *owner_);
  // Ids 1 to 3 carry their new Menge, 4 is gone, 5 and 6 are as before and 7 is new.
  EXPECT_EQ(Rows(*owner_), (std::vector<std::string>{"1 Artikel 1 11", "2 Artikel 2 22", "3 Artikel 3 33",
                                                     "5 Artikel 5 50", "6 Artikel 6 60", "7 Neu 1"}));
  EXPECT_EQ(testkit::ReadStoredRecord(*owner_, 6), Unchanged);
}

// The record numbers each trigger type fired for, on the real table only.
struct TriggerCount {
  std::vector<std::string> Fired;
  static void Callback(void* ClientData, int32_t TriggerType, TDataSession*, TDataDirectory*, TDataCursor* Cursor,
                       int32_t RecordNumber, uint8_t*, const uint8_t*) {
    // The callback is set for the whole engine, so other tables' events are filtered out by name.
    // The cache table has a temporary name of its own.
    if (Cursor->TableName() != "Lager") return;
    static_cast<TriggerCount*>(ClientData)->Fired.push_back(std::to_string(TriggerType) + ":" +
                                                            std::to_string(RecordNumber));
  }
};

TEST_F(CachedUpdatesTest, TheRealTablesTriggersFireOncePerAppliedChange) {
  TriggerCount Triggers;
  TDataCursor& Cache = GetCachedUpdatesCursor(*owner_);
  // Set after the cache is filled, so the log starts with the edits.
  engine_.SetTriggerCallback(&Triggers, &TriggerCount::Callback);
  SetMenge(Cache, 1, 11);
  Delete(Cache, 4);
  Insert(Cache, 7, "Neu");
  Insert(Cache, 8, "Weg");
  Delete(Cache, 8);
  EXPECT_TRUE(Triggers.Fired.empty()) << "the cache suppresses triggers";
  ApplyCachedUpdatesToCursor(Cache, *owner_);
  // Triggers is a local while the engine belongs to the fixture and lives on, so the pointer must
  // be withdrawn before the test returns.
  engine_.SetTriggerCallback(nullptr, nullptr);
  // Sorting takes the order of firing out of the comparison. What remains is one pair for each
  // change: 0 and 1 for the insert, 2 and 3 for the change of record 1, 4 and 5 for the delete of
  // record 4. Id 8 adds nothing.
  std::sort(Triggers.Fired.begin(), Triggers.Fired.end());
  // Before an insert the record has no number yet (-1); the insert takes
  // the slot the delete freed.
  EXPECT_EQ(Triggers.Fired, (std::vector<std::string>{"0:-1", "1:4", "2:1", "3:1", "4:4", "5:4"}));
}

TEST_F(CachedUpdatesTest, IndexesOverHiddenFieldsStayBehind) {
  // The index over the hidden field comes first on purpose: dropping it forces the one after it to
  // change position as well as key field number.
  testkit::TableSpec Spec{.Name = "Versteckt",
                          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                     {.Name = "Geheim", .DataType = kTypeInteger},
                                     {.Name = "Titel", .Length = 20}},
                          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                          .Secondary = {{.Name = "ByGeheim", .Fields = {"Geheim"}, .Unique = true},
                                        {.Name = "ByTitel", .Fields = {"Titel"}}}};
  auto Owner = CreateWithSecondFieldHidden(Spec);
  TDataCursor& Cache = GetCachedUpdatesCursor(*Owner);
  EXPECT_EQ(Cache.PhysicalFieldCount(), 2);
  EXPECT_FALSE(Cache.IndexExists("ByGeheim"));
  ASSERT_TRUE(Cache.IndexExists("ByTitel"));
  // "ByTitel" is the second secondary index of the owner but the first of the cache.
  const TIndexDefinition* ByTitel = Cache.GetIndexDefinition(1);
  ASSERT_NE(ByTitel, nullptr);
  EXPECT_EQ(ByTitel->IndexName, "ByTitel");
  // Titel is field 3 in the owner and 2 in the cache, since Geheim between them is left out.
  EXPECT_EQ(ByTitel->KeyFields[0], 2);
  // Two records with the same (hidden) value are no key violation in the cache.
  Row R(*Owner);
  R.Set("Id", 1).Set("Geheim", 42).Set("Titel", "alt");
  Owner->AppendRecord(R.data());
  // The cache was built from an empty table; this call refills the same one, and record 1 appears
  // in it.
  TDataCursor& Again = GetCachedUpdatesCursor(*Owner);
  Row C(Again);
  Again.SetToBegin();
  ASSERT_EQ(Again.GetNextRecord(C.data()), 0);
  Again.GetCurrentRecord(C.data(), true);
  C.Set("Titel", "neu");
  Again.ModifyRecord(C.data());
  ApplyCachedUpdatesToCursor(Again, *Owner);
  Owner->SetToBegin();
  ASSERT_EQ(Owner->GetNextRecord(R.data()), 0);
  EXPECT_EQ(R.Text("Titel"), "neu");
  // The cache has no such field, so the value can only have come from the owner's stored record.
  EXPECT_EQ(R.Int("Geheim"), 42) << "the hidden value survives the apply";
}

// A memo the cache does not carry (hidden) keeps its whole stored value
// through an applied change.
TEST_F(CachedUpdatesTest, AHiddenMemoSurvivesAnAppliedChange) {
  auto Owner = CreateWithSecondFieldHidden(
      {.Name = "Akte",
       .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                  {.Name = "Intern", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                  {.Name = "Titel", .Length = 20}},
       .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}});
  Row R(*Owner);
  // The memo is set through the owner, where the field exists; the cache made below never holds
  // it.
  R.Set("Id", 1).Set("Titel", "alt").SetMemo("Intern", std::string(3000, 'g'));
  Owner->AppendRecord(R.data());
  TDataCursor& Cache = GetCachedUpdatesCursor(*Owner);
  Row C(Cache);
  Cache.SetToBegin();
  ASSERT_EQ(Cache.GetNextRecord(C.data()), 0);
  Cache.GetCurrentRecord(C.data(), true);
  C.Set("Titel", "neu");
  Cache.ModifyRecord(C.data());
  ApplyCachedUpdatesToCursor(Cache, *Owner);
  Row After(*Owner);
  Owner->SetToBegin();
  ASSERT_EQ(Owner->GetNextRecord(After.data()), 0);
  EXPECT_EQ(After.Text("Titel"), "neu");
  EXPECT_EQ(After.Memo("Intern"), std::string(3000, 'g'));
  // The owner lets go of the table before the verify run checks it.
  Owner->CloseCursor(false);
  EXPECT_TRUE(testkit::RunRepair(dir_.path(), "Akte", {.VerifyOnly = true}).Sound);
}

TEST_F(CachedUpdatesTest, ConflictsWithAnotherSessionReachTheCallback) {
  CallbackLog Log;
  // Response 3 skips the failed change and goes on with the next one.
  Log.Answer = [](uint8_t*, uint8_t*, int) { return uint8_t{3}; };
  owner_->SetCacheErrorCallback(&Log, LogCacheError);
  TDataCursor& Cache = GetCachedUpdatesCursor(*owner_);
  SetMenge(Cache, 1, 11);
  SetMenge(Cache, 2, 22);
  Delete(Cache, 3);
  Insert(Cache, 9, "Doppelt");
  // This edit comes after the three conflicts, so its arrival shows that the apply went on past
  // them.
  SetMenge(Cache, 6, 66);
  auto Other = OtherSession();
  // The cache was filled before these edits. The hashes it keeps for records 2 and 3 no longer
  // match, and Id 9 is taken when its own insert arrives.
  SetMenge(*Other, 2, 99);
  SetMenge(*Other, 3, 98);
  Insert(*Other, 9, "Zuerst");
  ApplyCachedUpdatesToCursor(Cache, *owner_);
  // The change of 2 and the delete of 3 fail on the hash, the insert of 9 on the unique primary
  // key. None is retried, and the edits of 1 and 6 cause no call.
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"8708/1/first", "8708/2/first", "9729/0/first"}));
  // Makes the owner read the table anew, so the rows include what the other session wrote.
  owner_->ForceRefresh();
  EXPECT_EQ(Rows(*owner_), (std::vector<std::string>{"1 Artikel 1 11", "2 Artikel 2 99", "3 Artikel 3 98",
                                                     "4 Artikel 4 40", "5 Artikel 5 50", "6 Artikel 6 66",
                                                     "9 Zuerst 1"}));
}

// One answer of the callback and its outcome: whether the apply throws the engine's error, whether
// it throws EAbort instead, and the first three rows afterwards.
struct ResponseCase {
  uint8_t Response;
  bool Raises;
  bool Aborts;
  std::vector<std::string> Expected;
};

TEST_F(CachedUpdatesTest, TheResponsesDecideWhatHappensNext) {
  // The conflict sits on record 2, between two edits that could succeed. Record 1 is applied in
  // each case, while record 3 tells whether the apply went on: 33 after response 3, still 30 after
  // 0 and 1.
  const std::vector<ResponseCase> Cases = {
      {0, true, false, {"1 Artikel 1 11", "2 Artikel 2 99", "3 Artikel 3 30"}},
      {1, false, true, {"1 Artikel 1 11", "2 Artikel 2 99", "3 Artikel 3 30"}},
      {3, false, false, {"1 Artikel 1 11", "2 Artikel 2 99", "3 Artikel 3 33"}},
  };
  for (const ResponseCase& C : Cases) {
    // Puts back the starting values, since the round before left 11 and 99 and perhaps 33 in the
    // table.
    SetMenge(*owner_, 2, 20);
    SetMenge(*owner_, 1, 10);
    SetMenge(*owner_, 3, 30);
    CallbackLog Log;
    Log.Answer = [&](uint8_t*, uint8_t*, int) { return C.Response; };
    // Log is new in each round, so the callback is registered again with the new address.
    owner_->SetCacheErrorCallback(&Log, LogCacheError);
    TDataCursor& Cache = GetCachedUpdatesCursor(*owner_);
    SetMenge(Cache, 1, 11);
    SetMenge(Cache, 2, 22);
    SetMenge(Cache, 3, 33);
    auto Other = OtherSession();
    SetMenge(*Other, 2, 99);
    // Closes the cursor before the next round's OtherSession replaces the database it works on.
    Other.reset();
    uint16_t Code = 0;
    bool Aborted = false;
    try {
      ApplyCachedUpdatesToCursor(Cache, *owner_);
    } catch (const ENIMBRAEngineError& E) {
      Code = E.ErrorCode();
    } catch (const plat::EAbort&) {
      Aborted = true;
    }
    EXPECT_EQ(Code, C.Raises ? NIMBRA_KEYORRECDELETED : 0) << int(C.Response);
    EXPECT_EQ(Aborted, C.Aborts) << int(C.Response);
    owner_->ForceRefresh();
    std::vector<std::string> Got = Rows(*owner_);
    // Records 4 to 6 are not edited in this test and are cut off.
    Got.resize(3);
    EXPECT_EQ(Got, C.Expected) << int(C.Response);
    // Drops the cache together with the changes it still holds, so the next round builds a new
    // one.
    owner_->FreeCachedUpdatesCursor();
  }
}

TEST_F(CachedUpdatesTest, ARetryWithTheFoundHashSucceeds) {
  CallbackLog Log;
  Log.Answer = [](uint8_t* Record, uint8_t* Old, int Call) {
    // A second call would mean that the retry failed too. Answering 0 then ends the apply with the
    // error instead of retrying forever.
    if (Call > 1) return uint8_t{0};
    // The apply checks a record against the hash it carries. Giving it the hash of the record
    // found in the table makes the retry match, so the other session's change is knowingly
    // overwritten.
    TDataCursor::PutRecordHash(Record, TDataCursor::GetRecordHash(Old));
    // Response 2 tries the same change again.
    return uint8_t{2};
  };
  owner_->SetCacheErrorCallback(&Log, LogCacheError);
  TDataCursor& Cache = GetCachedUpdatesCursor(*owner_);
  SetMenge(Cache, 2, 22);
  auto Other = OtherSession();
  SetMenge(*Other, 2, 99);
  ApplyCachedUpdatesToCursor(Cache, *owner_);
  // One call in all: the retry went through without reporting anything.
  EXPECT_EQ(Log.Calls, std::vector<std::string>{"8708/1/first"});
  owner_->ForceRefresh();
  // Index 1 is the record with Id 2. Its Menge is the cache's 22, not the other session's 99.
  EXPECT_EQ(Rows(*owner_)[1], "2 Artikel 2 22");
}

TEST_F(CachedUpdatesTest, FillingAgainDiscardsTheEditsAndShowsTheTableAsItIsNow) {
  TDataCursor& Cache = GetCachedUpdatesCursor(*owner_);
  SetMenge(Cache, 1, 11);
  Delete(Cache, 2);
  auto Other = OtherSession();
  SetMenge(*Other, 3, 77);
  // The owner sees the other session's change after its read lock.
  owner_->Refresh();
  TDataCursor& Again = GetCachedUpdatesCursor(*owner_);
  // A refill keeps the cursor object and its table, so references from the first call stay usable.
  EXPECT_EQ(&Again, &Cache);
  EXPECT_EQ(Rows(Again), Rows(*owner_));
  EXPECT_EQ(Rows(Again)[2], "3 Artikel 3 77");
  // Freeing the cache applies nothing: Id 1 still has Menge 10, although the cache once held 11.
  owner_->FreeCachedUpdatesCursor();
  EXPECT_EQ(Rows(*owner_)[0], "1 Artikel 1 10");
}

TEST_F(CachedUpdatesTest, ErrorsOfTheCacheNameTheRealTable) {
  TDataCursor& Cache = GetCachedUpdatesCursor(*owner_);
  std::string Table;
  // The cache has a copy of the unique primary index, so a duplicate Id is refused when it is
  // inserted there and not first at the apply.
  EXPECT_EQ(testkit::EngineErrorCode([&] { Insert(Cache, 1, "Doppelt"); }, &Table), NIMBRA_KEYVIOL);
  EXPECT_EQ(Table, "Lager");
  EXPECT_TRUE(Cache.IndexExists("ByTitel"));
}

// The records TEXTSEARCH(Words IN Notiz) finds through the full-text index.
int32_t TextSearchFinds(TDataCursor& Cursor, std::string_view Words) {
  // The search runs with the cursor on the full-text index; the position it had is put back
  // afterwards.
  const uint8_t Position = Cursor.IndexPos();
  TDataBitmap Found;
  // The bitmap has one bit for each physical record, and the search sets those of the records it
  // finds, so the number of set bits is the result.
  Found.SetBitCount(Cursor.PhysicalRecordsUsed());
  Cursor.InternalSetIndexPos(kTextIndexPos);
  Cursor.Filters().TextSearch().BuildTextSearchBitmap(Found, Row(Cursor).FieldNumber("Notiz"), Words, "Notiz");
  Cursor.InternalSetIndexPos(Position);
  return Found.TotalBitsSet();
}

// Table Name: Id integer (unique primary key), Notiz memo in the full-text
// index; record 1 holds "alte Eiche".
std::unique_ptr<TDataCursor> NotizTable(testkit::TestDatabase& Db, const std::string& Name) {
  testkit::CreateRecordTable(Db.Directory(),
                             {.Name = Name,
                              .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                         {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
                              .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                              .TextIndexFields = {"Notiz"}});
  // Opened shared, as a user's cursor would be; the record is appended through it and its words
  // enter the full-text index.
  auto Owner = testkit::OpenTableCursor(Db.Directory(), Name, {.Exclusive = false});
  Row R(*Owner);
  R.Set("Id", 1).SetMemo("Notiz", "alte Eiche");
  Owner->AppendRecord(R.data());
  return Owner;
}

TEST_F(CachedUpdatesTest, AMemoChangedInTheCacheArrivesWithItsTextAndItsTextKeys) {
  auto Owner = NotizTable(*db_, "Notizen");
  TDataCursor& Cache = GetCachedUpdatesCursor(*Owner);
  Row C(Cache);
  Cache.SetToBegin();
  ASSERT_EQ(Cache.GetNextRecord(C.data()), 0);
  // The fill carries the memo's text along, not just the record that refers to it.
  EXPECT_EQ(C.Memo("Notiz"), "alte Eiche");
  Cache.GetCurrentRecord(C.data(), true);
  C.SetMemo("Notiz", "neue Buche");
  Cache.ModifyRecord(C.data());
  ApplyCachedUpdatesToCursor(Cache, *Owner);
  Row After(*Owner);
  Owner->SetToBegin();
  ASSERT_EQ(Owner->GetNextRecord(After.data()), 0);
  EXPECT_EQ(After.Memo("Notiz"), "neue Buche");
  // Checks the keys of this one record against its present text; the searches below check from the
  // index side.
  EXPECT_TRUE(Owner->VerifyTextIndexKeys(After.data(), Owner->PhysicalRecordNumber()));
  EXPECT_EQ(TextSearchFinds(*Owner, "Buche"), 1);
  // The old word must be gone from the index, not merely joined by the new one.
  EXPECT_EQ(TextSearchFinds(*Owner, "Eiche"), 0);
  Owner->CloseCursor(false);
  // A text key of the old words left behind, or one missing, fails the verify.
  EXPECT_TRUE(testkit::RunRepair(dir_.path(), "Notizen", {.VerifyOnly = true}).Sound);
}

// A memo set to NULL in the cache (emptied through its BLOB, or NULL in the
// record alone) arrives NULL and takes the keys of its old words along.
TEST_F(CachedUpdatesTest, AMemoSetToNullInTheCacheArrivesWithoutItsTextKeys) {
  // Both ways of clearing must end the same, though the second never touches the memo's BLOB.
  const std::function<void(Row&)> Clearings[] = {[](Row& C) { C.SetMemo("Notiz", ""); },
                                                 [](Row& C) { C.SetNull("Notiz"); }};
  int Table = 0;
  for (const auto& Clear : Clearings) {
    // Each way gets a table of its own, Notizen1 and Notizen2, so nothing left by the first round
    // can influence the second.
    const std::string Name = "Notizen" + std::to_string(++Table);
    SCOPED_TRACE(Name);
    auto Owner = NotizTable(*db_, Name);
    TDataCursor& Cache = GetCachedUpdatesCursor(*Owner);
    Row C(Cache);
    Cache.SetToBegin();
    ASSERT_EQ(Cache.GetNextRecord(C.data()), 0);
    Cache.GetCurrentRecord(C.data(), true);
    Clear(C);
    Cache.ModifyRecord(C.data());
    ApplyCachedUpdatesToCursor(Cache, *Owner);
    Row After(*Owner);
    Owner->SetToBegin();
    ASSERT_EQ(Owner->GetNextRecord(After.data()), 0);
    // An empty text written through the memo counts as NULL too, so the check is the same for both
    // ways.
    EXPECT_TRUE(After.IsNull("Notiz"));
    EXPECT_EQ(After.Memo("Notiz"), "");
    EXPECT_EQ(TextSearchFinds(*Owner, "Eiche"), 0);
    Owner->CloseCursor(false);
    EXPECT_TRUE(testkit::RunRepair(dir_.path(), Name, {.VerifyOnly = true}).Sound);
  }
}

TEST_F(CachedUpdatesTest, AnEncryptedTablesCacheIsAPlainMemoryTable) {
  testkit::TableSpec Spec = LagerSpec();
  Spec.Name = "Geheim";
  Spec.Password = "Kennwort";
  // The session is given the password before the table is created and opened.
  db_->Session().AddPassword("Kennwort");
  testkit::CreateRecordTable(db_->Directory(), Spec);
  auto Owner = testkit::OpenTableCursor(db_->Directory(), "Geheim", {.Exclusive = false});
  Insert(*Owner, 1, "a");
  TDataCursor& Cache = GetCachedUpdatesCursor(*Owner);
  EXPECT_TRUE(Owner->Encrypted());
  // The definition the cache is created from copies neither a password nor an encryption setting
  // from the owner.
  EXPECT_FALSE(Cache.Encrypted());
  EXPECT_TRUE(Cache.DataDirectory().InMemory());
  EXPECT_EQ(Rows(Cache), Rows(*Owner));
}

// Admits the records whose Menge is below 50.
bool MengeBelowFifty(void*, TDataCursor& Cursor, uint16_t, const uint8_t* Record, int32_t) {
  // Row is laid over the record passed in, so the filter judges that record and not the one the
  // cursor stands on.
  return Row(Cursor, Record).Int("Menge") < 50;
}

// Titel "Artikel 2" .. "Artikel 5" on "ByTitel", Menge below 50: the cursor's
// index, range and filter.
void NarrowTheView(TDataCursor& Cursor) {
  // The index is chosen first because the range bounds are keys of it, here one key field on each
  // side.
  Cursor.SetIndexName("ByTitel");
  Row Low(Cursor), High(Cursor);
  Low.Set("Titel", "Artikel 2");
  High.Set("Titel", "Artikel 5");
  Cursor.SetRange(false, Low.data(), 1, High.data(), 1);
  // Inserting a filter is not enough for it to take effect; what InsertFilter returns is passed on
  // to activate it. "Artikel 5" lies within the range, but its Menge of 50 fails the test for
  // below 50.
  Cursor.Filters().ActivateFilter(
      Cursor.Filters().InsertFilter(std::make_unique<TCallbackFilter>(Cursor, nullptr, &MengeBelowFifty, false)));
}

// Holds positions, flags and a count, not the range's bounds or the filter itself; the test
// compares the visible rows for those.
struct ViewState {
  uint8_t IndexPos;
  bool RangeInEffect;
  bool FiltersInEffect;
  int32_t FilterCount;
  friend bool operator==(const ViewState&, const ViewState&) = default;
};
ViewState StateOf(const TDataCursor& Cursor) {
  return {Cursor.IndexPos(), Cursor.RangeInEffect(), Cursor.FiltersInEffect(), Cursor.Filters().FilterCount()};
}

// The mode-2 save walks the cache by physical record number and the load
// positions the real table's cursor on each changed record: neither may
// leave its cursor in another order, without its range or its filters.
TEST_F(CachedUpdatesTest, AnApplyLeavesBothCursorsIndexRangeAndFiltersAsTheyWere) {
  TDataCursor& Cache = GetCachedUpdatesCursor(*owner_);
  // The edits come before the views are narrowed, because the helpers find a record only if the
  // cursor shows it, and Id 6 is outside the range.
  SetMenge(Cache, 2, 20);
  SetMenge(Cache, 3, 77);  // leaves the filter
  SetMenge(Cache, 6, 5);   // outside the range
  Delete(Cache, 4);
  Insert(Cache, 8, "Artikel 4a");  // Menge 1: inside range and filter
  NarrowTheView(*owner_);
  NarrowTheView(Cache);
  const ViewState Owner = StateOf(*owner_), Cached = StateOf(Cache);
  // Id 1 and 6 are outside the range, 3 fails the filter with 77 and 5 with 50, and 4 is deleted.
  // That leaves 2 and the new 8, whose title sorts after "Artikel 4" and before "Artikel 5".
  EXPECT_EQ(Rows(Cache), (std::vector<std::string>{"2 Artikel 2 20", "8 Artikel 4a 1"}));
  ApplyCachedUpdatesToCursor(Cache, *owner_);
  EXPECT_TRUE(StateOf(*owner_) == Owner);
  EXPECT_TRUE(StateOf(Cache) == Cached);
  EXPECT_EQ(owner_->IndexName(), "ByTitel");
  EXPECT_EQ(Cache.IndexName(), "ByTitel");
  // Equal rows show that the owner's range and filter still select the same records, now with the
  // applied changes.
  EXPECT_EQ(Rows(*owner_), Rows(Cache));
  EXPECT_EQ(owner_->RecordCount(), 2);
  // With the range gone, the filter and the index still hold: 1 and 6 come back, 3 and 5 stay out,
  // and the order is by Titel, so Id 8 stands before Id 6.
  owner_->ResetRange();
  EXPECT_EQ(Rows(*owner_), (std::vector<std::string>{"1 Artikel 1 10", "2 Artikel 2 20", "8 Artikel 4a 1",
                                                     "6 Artikel 6 5"}));
}

// A live result: Titel shown as "Bezeichnung", then Id; Menge not shown.
TEST_F(CachedUpdatesTest, ALiveResultHandsItsFieldMappingToTheCache) {
  // The columns are in the opposite order to the table's, so a cache that ignored the mapping
  // would show the wrong field first.
  std::vector<TFieldDefinition> Shown = {owner_->GetFieldDefinitionByName("Titel"),
                                         owner_->GetFieldDefinitionByName("Id")};
  // Name and number change, while the offset keeps pointing at the stored Titel; the cache finds
  // its own field by that offset.
  Shown[0].FieldName = "Bezeichnung";
  Shown[0].FieldNum = 1;
  Shown[1].FieldNum = 2;
  // The cache takes over a field mapping only when both flags are set.
  owner_->SetResultSet(true);
  owner_->SetSourceTable(true);
  owner_->SetFieldMapping(Shown);
  TDataCursor& Cache = GetCachedUpdatesCursor(*owner_);
  ASSERT_EQ(Cache.FieldCount(), 2);
  EXPECT_EQ(Cache.GetFieldDefinition(1).FieldName, "Bezeichnung");
  EXPECT_EQ(Cache.GetFieldDefinition(2).FieldName, "Id");
  Row R(Cache);
  Cache.SetToBegin();
  ASSERT_EQ(Cache.GetNextRecord(R.data()), 0);
  EXPECT_EQ(R.Text("Bezeichnung") + "/" + std::to_string(R.Int("Id")), "Artikel 1/1");
  Cache.GetCurrentRecord(R.data(), true);
  R.Set("Bezeichnung", "Umbenannt");
  Cache.ModifyRecord(R.data());
  Row New(Cache);
  New.Set("Bezeichnung", "Neu").Set("Id", 7);
  Cache.AppendRecord(New.data());
  ApplyCachedUpdatesToCursor(Cache, *owner_);
  // A fresh cursor without the mapping, because Rows reads Titel and Menge by name and owner_ no
  // longer offers them.
  auto Table = testkit::OpenTableCursor(db_->Directory(), "Lager", {.Exclusive = false});
  const std::vector<std::string> All = Rows(*Table);
  ASSERT_EQ(All.size(), 7u);
  EXPECT_EQ(All[0], "1 Umbenannt 10") << "a column the result does not show keeps its value";
  // Compares six characters, "7 Neu ", and leaves Menge open, as the result does not show that
  // column and the insert gave it no value.
  EXPECT_EQ(All[6].substr(0, 6), "7 Neu ");
}

// The files of the "Memory" database but its lock file.
std::vector<std::string> MemoryFilesBesidesTheLockFile(TDataEngine& Engine) {
  plat::TStringList Names;
  Engine.GetFileNames(true, "*", false, true, Names);
  std::vector<std::string> Out;
  for (int i = 0; i < Names.Count(); ++i) {
    if (Names.Strings(i) != "nimbra.lck") Out.push_back(Names.Strings(i));
  }
  return Out;
}

// Every read of the real table failing in turn while the cache is built
// and first filled: the owner holds no cache afterwards, the cache's
// session is closed and the "Memory" database holds no table; a later
// call builds the cache whole.
TEST(CachedUpdatesFaultTest, AFailureWhileTheCacheIsBuiltFreesEverythingBuiltSoFar) {
  testkit::TempDir Dir;
  TDataEngine Engine;
  Engine.Initialize("nimbra.lck");
  const std::shared_ptr<testkit::FaultPlan> Plan = testkit::InstallFaultFiles(Engine);
  testkit::TestDatabase Db(Engine, Dir.path());
  testkit::CreateRecordTable(Db.Directory(), LagerSpec());
  std::vector<std::string> Expected;
  {
    auto Writer = testkit::OpenTableCursor(Db.Directory(), "Lager");
    for (int Id = 1; Id <= 40; ++Id) {
      Row R(*Writer);
      R.Set("Id", Id).Set("Titel", "Artikel " + std::to_string(Id)).Set("Menge", Id);
      Writer->AppendRecord(R.data());
    }
  }
  // The baseline after setup; a failed build must bring the count back to it.
  const int Sessions = Engine.DataSessionCount();
  std::vector<uint16_t> Codes;
  // Each round lets a later read fail, so the fault moves through the build step by step. The loop
  // ends at the first K beyond the reads needed; 1000 is just a bound.
  for (int K = 1; K < 1000; ++K) {
    auto Owner = testkit::OpenTableCursor(Db.Directory(), "Lager", {.Exclusive = false});
    Owner->DataTable().FreeBuffers(false, false, false);  // cold: the fill reads the files
    Plan->FailFromNow(testkit::FaultOp::Read, K, EIO);
    const uint16_t Code = testkit::EngineErrorCode([&] { GetCachedUpdatesCursor(*Owner); });
    // Cleared before the checks, since they read the table as well.
    Plan->ClearFaults();
    // No error means the build finished before reaching read K, so all earlier positions have been
    // tried.
    if (Code == 0) {
      EXPECT_EQ(CachedUpdatesTest::Rows(Owner->CachedUpdatesCache()->CacheCursor()).size(), 40u);
      break;
    }
    Codes.push_back(Code);
    SCOPED_TRACE("read " + std::to_string(K) + " failed with " + std::to_string(Code));
    EXPECT_EQ(Owner->CachedUpdatesCache(), nullptr);
    EXPECT_EQ(Engine.DataSessionCount(), Sessions);
    EXPECT_EQ(MemoryFilesBesidesTheLockFile(Engine), std::vector<std::string>{});
    // The same owner must be able to build its cache after the failure, with all 40 records.
    EXPECT_EQ(CachedUpdatesTest::Rows(GetCachedUpdatesCursor(*Owner)).size(), 40u);
  }
  // If the very first round succeeded, no failure was tested and the checks above never ran.
  EXPECT_FALSE(Codes.empty()) << "no read of the fill met its fault";
}

TEST_F(CachedUpdatesTest, ClosingTheOwnerFreesTheCacheAndItsSession) {
  const int Sessions = engine_.DataSessionCount();
  // The returned cursor is not needed; the cache is held by the owner.
  GetCachedUpdatesCursor(*owner_);
  EXPECT_EQ(engine_.DataSessionCount(), Sessions + 1);
  EXPECT_FALSE(MemoryFilesBesidesTheLockFile(engine_).empty());
  // Closing the owner is the only step taken: nothing here frees the cache explicitly.
  owner_->CloseCursor(false);
  EXPECT_EQ(owner_->CachedUpdatesCache(), nullptr);
  EXPECT_EQ(engine_.DataSessionCount(), Sessions);
  EXPECT_EQ(MemoryFilesBesidesTheLockFile(engine_), std::vector<std::string>{});
}

}  // namespace
}  // namespace nimbra
