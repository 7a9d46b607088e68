// Remote cursors against a real server on the rights fixture: the copy of
// the current record with its BLOBs (240), expression and callback
// filters (720 to 760, with the server's filter callback 1) giving the
// same records as the same filters on a local cursor of the same folder,
// and the text-index parameters (710).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/filter/expression_filter.h"
#include "engine/util/char_sets.h"
#include "engine/wire/request_table.h"
#include "testkit/rights_fixture.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

constexpr size_t kNameOffset = 26;
constexpr uint16_t kMemoField = 3;

std::vector<std::string> Names(TDataCursor& Cursor) {
  std::vector<std::string> names;
  std::vector<uint8_t> record(Cursor.RecordSize());
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(record.data()) == kRecordRead) names.push_back(testkit::MoebelName(record.data()));
  return names;
}

std::string Memo(TDataCursor& Cursor, uint8_t* Record) {
  int32_t size = 0;
  Cursor.OpenBlob(kMemoField, Record, kBlobRead, false, false, size);
  std::string memo(static_cast<size_t>(size), '\0');
  int32_t read = 0;
  Cursor.GetBlob(kMemoField, Record, 0, reinterpret_cast<uint8_t*>(memo.data()), size, read, false);
  Cursor.FreeBlob(kMemoField, Record, false, false);
  return memo;
}

// Passes the records whose name holds an "e" (the OnFilterRecord kind).
bool NameHoldsE(void* Calls, TDataCursor& /*Cursor*/, uint16_t /*RecordSize*/, const uint8_t* Record,
                int32_t /*RecordNum*/) {
  ++*static_cast<int*>(Calls);
  return testkit::MoebelName(Record).find('e') != std::string::npos;
}

// The filters a case puts on a cursor: an expression, a callback, or both.
struct FilterCase {
  const char* Label;
  const char* Expression;  // nil: none
  bool Callback;
};

void ApplyFilters(TDataCursor& Cursor, const FilterCase& Case, int& Calls) {
  if (Case.Expression != nullptr)
    Cursor.Filters().ActivateFilter(AddFilter(Cursor, {.FilterExpr = Case.Expression}));
  if (Case.Callback)
    Cursor.Filters().ActivateFilter(AddFilter(Cursor, {.ClientData = &Calls, .FilterCallBack = NameHoldsE}));
}

// A logged-in remote session of "schreiber" with "Lager" open, its
// requests traced.
class RemoteCursorFiltersTest : public ::testing::Test {
 protected:
  RemoteCursorFiltersTest() {
    engine.Initialize("nimbra.lck");
    testkit::LogInRemote(session, fixture, "schreiber");
    lager = session.OpenDataDirectory("Lager", "", false, false, true);
  }

  TDataCursor& OpenMoebel() {
    auto* cursor = new TDataCursor(*lager, false);
    cursor->SetTableName("Moebel");
    cursor->OpenCursor(false, false);
    return *cursor;
  }
  // Furniture enough for the filters to choose from.
  void AddFurniture(TDataCursor& Cursor) {
    const char* names[] = {"Bett", "Kommode", "Regal", "Sessel", "Sofa", "Hocker", "Truhe", "Vitrine"};
    int32_t count = 1;
    for (const char* name : names) {
      std::vector<uint8_t> record = testkit::MoebelRecord(name, count);
      count += 2;
      Cursor.AppendRecord(record.data());
    }
  }

  testkit::RightsFixture fixture;
  TDataEngine engine;
  TDataSession session{engine};
  TDataDirectory* lager = nullptr;
};

TEST_F(RemoteCursorFiltersTest, ACloneCarriesItsOwnCopyOfTheMemoIntoTheAppendedRecord) {
  TDataCursor& cursor = OpenMoebel();
  std::vector<uint8_t> tisch(cursor.RecordSize());
  cursor.SetToEnd();
  ASSERT_EQ(cursor.GetPriorRecord(tisch.data()), kRecordRead);
  ASSERT_EQ(testkit::MoebelName(tisch.data()), "Tisch");
  const std::string memo = Memo(cursor, tisch.data());

  std::vector<uint8_t> clone(cursor.RecordSize());
  ASSERT_EQ(cursor.CloneCurrentRecord(clone.data()), kRecordRead);
  EXPECT_EQ(cursor.Blobs().OpenCount(), 1);
  EXPECT_EQ(testkit::MoebelName(clone.data()), "Tisch");
  std::memcpy(clone.data() + kNameOffset, "Tischlein", 10);
  cursor.AppendRecord(clone.data());
  // As on a local cursor, the copy's BLOB stays open until its user frees it.
  EXPECT_EQ(cursor.Blobs().OpenCount(), 1);
  cursor.FreeBlob(kMemoField, clone.data(), false, false);
  EXPECT_EQ(cursor.Blobs().OpenCount(), 0);

  // Without a buffer the copy's BLOBs are given back at once.
  EXPECT_EQ(cursor.CloneCurrentRecord(nullptr), kRecordRead);
  EXPECT_EQ(cursor.Blobs().OpenCount(), 0);
  cursor.CloseCursor(true);

  TDataEngine local_engine;
  testkit::TestDatabase db(local_engine, fixture.LagerPath());
  TDataCursor local(db.Directory(), false);
  local.SetTableName("Moebel");
  local.OpenCursor(false, false);
  std::vector<uint8_t> record(local.RecordSize());
  std::vector<std::string> memos;
  while (local.GetNextRecord(record.data()) == kRecordRead)
    if (testkit::MoebelName(record.data()).starts_with("Tisch")) memos.push_back(Memo(local, record.data()));
  EXPECT_EQ(memos, (std::vector<std::string>{memo, memo}));
}

TEST_F(RemoteCursorFiltersTest, AFilteredRemoteCursorShowsTheRecordsOfTheSameFilterOnALocalCursor) {
  AddFurniture(OpenMoebel());
  const FilterCase cases[] = {
      {"expression", "\"Count\" > 4 AND Name <> 'Sofa'", false},
      {"callback", nullptr, true},
      {"both", "\"Count\" >= 3", true},
      {"nothing passes", "Name = 'Schrank'", false},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TDataCursor& remote = OpenMoebel();
    int remote_calls = 0;
    ApplyFilters(remote, c, remote_calls);

    TDataEngine local_engine;
    testkit::TestDatabase db(local_engine, fixture.LagerPath());
    TDataCursor local(db.Directory(), false);
    local.SetTableName("Moebel");
    local.OpenCursor(false, false);
    int local_calls = 0;
    ApplyFilters(local, c, local_calls);

    EXPECT_EQ(Names(remote), Names(local));
    EXPECT_EQ(remote.RecordCount(), local.RecordCount());
    // The server asked this client (callback 1) about the records.
    if (c.Callback) {
      EXPECT_GT(remote_calls, 0);
    }

    remote.Filters().DeactivateFilter(0);
    local.Filters().DeactivateFilter(0);
    EXPECT_EQ(Names(remote), Names(local));
    remote.Filters().DropFilter(0);
    EXPECT_EQ(remote.Filters().FilterCount(), 0);
    remote.CloseCursor(true);
  }
}

TEST_F(RemoteCursorFiltersTest, FilterErrorsComeFromTheClientOrTheServerAndLeaveNoFilter) {
  TDataCursor& cursor = OpenMoebel();
  // The text is parsed and verified here: nothing is sent.
  EXPECT_THROW(AddFilter(cursor, {.FilterExpr = "Gewicht > 3"}), ENIMBRAEngineError);
  EXPECT_EQ(cursor.Filters().FilterCount(), 0);
  const int32_t handle = AddFilter(cursor, {.FilterExpr = "\"Count\" = 3"});
  EXPECT_GT(cursor.Filters().FindFilter(handle).RemoteID(), 0);
  cursor.Filters().ActivateFilter(handle);
  EXPECT_EQ(Names(cursor), (std::vector<std::string>{"Tisch"}));
  try {
    cursor.Filters().ActivateFilter(handle + 1);
    ADD_FAILURE() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NIMBRA_NOSUCHFILTER);
  }
}

TEST_F(RemoteCursorFiltersTest, TheTextIndexParametersAreTheServersAndPackAsTheServerReadsThem) {
  TDataCursor& remote = OpenMoebel();
  TDataEngine local_engine;
  testkit::TestDatabase db(local_engine, fixture.LagerPath());
  TDataCursor local(db.Directory(), false);
  local.SetTableName("Moebel");
  local.OpenCursor(false, false);
  EXPECT_EQ(remote.TextStopWords().Text(), local.TextStopWords().Text());
  EXPECT_EQ(CharSetToStr(remote.TextSpaceChars()), CharSetToStr(local.TextSpaceChars()));
  EXPECT_EQ(CharSetToStr(remote.TextIncludeChars()), CharSetToStr(local.TextIncludeChars()));
}

}  // namespace
}  // namespace nimbra
