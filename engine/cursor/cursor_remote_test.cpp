// A remote cursor against ScriptedPeer: the open of "Moebel" answered with
// the server's golden reply, the requests as the cursor writes them, the
// server callbacks during a cursor request (progress, stepped progress, log
// lines, a data-lost question answered with Continue and StopAsking in that
// order), a callback type the cursor does not answer, and replies whose
// values do not fit (15002). A callback filter on the server asking this
// client (type 1) and a cache error answered by the cursor's callback
// (type 8).
#include "engine/cursor/cursor_remote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/filter/expression_filter.h"
#include "engine/storage/le_bytes.h"
#include "engine/wire/request_table.h"
#include "engine/wire/wire_callbacks.h"
#include "testkit/build_path.h"
#include "testkit/engine_error_code.h"
#include "testkit/reply_values.h"
#include "testkit/peer_cursor.h"
#include "testkit/scripted_peer.h"

namespace nimbra::cursor_remote_test {
namespace {

using testkit::PeerConnection;
using testkit::ReplyValues;
using testkit::ScriptedPeer;

// The handle that the open reply is expected to give the cursor. Requests carry it as their first
// value, and a callback names it to say which cursor it is meant for.
constexpr int32_t kCursorID = testkit::kPeerCursorID;

// Each call hands back its own copy, so a test can replace single values in it. The positions the
// tests change are 2 and 6 for record counts, 3 for the physical records used, 4 for the last
// auto-increment ID, 5 for LastUpdated and 7 for the bookmark.
ReplyValues CursorInfo() { return testkit::PeerCursorInfo(testkit::BuildPath("NIMBRA_SERVER_TESTDATA")); }

void ServeOpen(PeerConnection& P) { testkit::ServeCursorOpen(P, testkit::BuildPath("NIMBRA_SERVER_TESTDATA")); }

using testkit::ReplyWithValues;
using Client = testkit::PeerCursorClient;

// One list serves all four callbacks below, so that the order between different kinds of callback
// can be compared as well as the text of each.
struct Heard {
  std::vector<std::string> lines;
};

// H is the pointer given when the callback was set. The cast holds only if that was a Heard, since
// nothing checks it.
void OnProgress(void* H, uint16_t Percent) { static_cast<Heard*>(H)->lines.push_back("progress " + std::to_string(Percent)); }
void OnStep(void* H, const std::string& Step, uint16_t Percent) {
  static_cast<Heard*>(H)->lines.push_back(Step + " " + std::to_string(Percent));
}
void OnLog(void* H, const std::string& Line) { static_cast<Heard*>(H)->lines.push_back("log " + Line); }
// The flags are written down as they arrive and only then changed. With Continue true and
// StopAsking false the line ends in "10", which is two flags and not the number ten.
void OnDataLost(void* H, uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
  static_cast<Heard*>(H)->lines.push_back("lost " + std::to_string(Cause) + " " + Context + " " +
                                          std::to_string(Continue) + std::to_string(StopAsking));
  // Both flags are turned round from the values the test sends. The answer {0, 1} therefore shows
  // that each byte comes from the callback, and bytes sent in the wrong order would read {1, 0}.
  Continue = false;
  StopAsking = true;
}

TEST(CursorRemote, TheOpenTakesTheServersTableAndPosition) {
  ScriptedPeer peer({[](PeerConnection& P) {
    ServeOpen(P);
    testkit::ServeCursorClose(P);
  }});
  Client c(peer.Port());
  EXPECT_EQ(c.cursor->Remote().RemoteID(), kCursorID);
  EXPECT_EQ(c.cursor->FieldCount(), 3);
  EXPECT_EQ(c.cursor->RecordSize(), 64);
  EXPECT_EQ(c.cursor->IndexPos(), 0);
  // The record count and the physical records used below differ (2 and 3), so an open that mixed
  // up the two counters would fail here.
  EXPECT_EQ(c.cursor->RecordCount(), 2);
  EXPECT_TRUE(c.cursor->IsBOF());
  EXPECT_EQ(c.cursor->DataTable().PhysicalRecordsUsed(), 3);
  // None of the getters above may have gone to the server: the open is still the last request, and
  // the script has no step between the open and the close.
  EXPECT_EQ(c.cursor->Remote().LastRequestCode(), REQUEST_OPENCURSOR);
  // The script's last step serves the close, so the client has to close before Finish. The
  // failures are looked at after that, when the whole script has had its turn.
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

TEST(CursorRemote, CallbacksDuringARequestReachTheCursorAndTheDataLostAnswerSendsBothBytes) {
  // Declared before the peer because the script writes to it by reference. It is filled before the
  // reply to the refresh goes out, so it can be compared once Refresh has returned.
  std::vector<uint8_t> answer;
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpen(P);
    P.Expect(REQUEST_REFRESH);
    // The callbacks go out after the request and before its reply, so the cursor has to deal with
    // them while Refresh is still waiting.
    P.Callback({.Type = ctProgress, .PercentDone = 40});
    P.Callback({.Type = ctSteppedProgress, .PercentDone = 50, .Text = "Schritt"});
    P.Callback({.Type = ctLogMessage, .Text = "Zeile"});
    P.Callback({.Type = ctDataLost, .Text = "Kontext", .Cause = 1, .Continue = true});
    // Only the data-lost question is followed by a response step. The progress, step and log
    // callbacks are one-way, and a response to one of them would arrive here in place of the right
    // one.
    testkit::PeerRequest response = P.Expect(REQUEST_CALLBACKRESPONSE);
    // Reads to the end of the response and not just two bytes, so that a surplus value would make
    // the comparison with {0, 1} fail.
    while (!response.Reader.AtEnd()) {
      for (uint8_t byte : response.Reader.UnpackBytes()) answer.push_back(byte);
    }
    ReplyWithValues(P, CursorInfo());
    testkit::ServeCursorClose(P);
  }});
  Client c(peer.Port());
  Heard heard;
  c.cursor->SetProgressCallback(&heard, OnProgress);
  c.cursor->SetSteppedProgressCallback(&heard, OnStep);
  c.cursor->SetLogCallback(&heard, OnLog);
  c.cursor->SetDataLostCallback(&heard, OnDataLost);
  c.cursor->Refresh();
  EXPECT_EQ(heard.lines, (std::vector<std::string>{"progress 40", "Schritt 50", "log Zeile", "lost 1 Kontext 10"}));
  EXPECT_EQ(answer, (std::vector<uint8_t>{0, 1}));
  // A request made while waiting does not end the read-ahead's claim.
  EXPECT_EQ(c.cursor->Remote().LastRequestCode(), REQUEST_REFRESH);
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

TEST(CursorRemote, ACallbackTypeTheCursorDoesNotAnswerEndsTheWait) {
  ScriptedPeer peer({[](PeerConnection& P) {
    ServeOpen(P);
    P.Expect(REQUEST_SETTOBEGIN);
    // Neither a response to this callback nor a reply to the request follows. The client has to
    // give up the wait by itself, and the connection must still carry the close that comes next.
    P.Callback({.Type = ctProgressAbort, .PercentDone = 10});
    testkit::ServeCursorClose(P);
  }});
  Client c(peer.Port());
  EXPECT_EQ(testkit::EngineErrorCode([&] { c.cursor->SetToBegin(); }), NIMBRA_REMOTECALLBACK);
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

// An error reply to a read is not kept as a read-ahead: the next read asks
// again and gets its record.
TEST(CursorRemote, AFailedReadLeavesNoReadAheadBehind) {
  ScriptedPeer peer({[](PeerConnection& P) {
    ServeOpen(P);
    P.Expect(REQUEST_GETNEXTRECORD);
    P.ReplyError(NIMBRA_RECLOCKFAILED, {.TableName = "Moebel"});
    P.Expect(REQUEST_GETNEXTRECORD);
    // A read reply is built as a two-byte result, the cursor information and the record. The
    // result {0, 0} is what GetNextRecord returns as kRecordRead.
    ReplyValues group = {{0, 0}};
    for (const auto& value : CursorInfo()) group.push_back(value);
    std::vector<uint8_t> record(64, 0);
    // Byte 26 holds the first character of the name, which is enough to tell records apart in
    // these tests.
    record[26] = 'S';
    group.push_back(record);
    ReplyWithValues(P, group);
    testkit::ServeCursorClose(P);
  }});
  Client c(peer.Port());
  // With more than one record to read at a time, a reply may hold groups that are saved for later
  // reads. That makes it possible to see whether the failed read left any behind.
  c.cursor->SetRecordsToRead(10);
  std::vector<uint8_t> record(c.cursor->RecordSize());
  EXPECT_EQ(testkit::EngineErrorCode([&] { c.cursor->GetNextRecord(record.data()); }), NIMBRA_RECLOCKFAILED);
  // Had the error reply been saved, the next read would be served from it and the script's second
  // REQUEST_GETNEXTRECORD would never arrive.
  EXPECT_FALSE(c.cursor->Remote().LocalDataAvailable());
  EXPECT_EQ(c.cursor->GetNextRecord(record.data()), kRecordRead);
  EXPECT_EQ(record[26], 'S');
  // Ten records were allowed but the reply held one group, which this read has used up, so nothing
  // is left to read locally.
  EXPECT_FALSE(c.cursor->Remote().LocalDataAvailable());
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

// The values after the cursor handle of a request as the peer read it.
std::vector<std::vector<uint8_t>> ValuesAfterHandle(testkit::PeerRequest& Request) {
  // The handle is taken off first so that index 0 of the result is the first value after it. A
  // wrong handle is noted as a failure and the reading goes on, because a fatal assertion cannot
  // be used in a function that returns a value.
  EXPECT_EQ(Request.Reader.UnpackInt<int32_t>(), kCursorID);
  std::vector<std::vector<uint8_t>> values;
  while (!Request.Reader.AtEnd()) {
    // The bytes are copied into vectors of their own, so the result can be kept after the request
    // it was read from is gone.
    const auto value = Request.Reader.UnpackBytes();
    values.emplace_back(value.begin(), value.end());
  }
  return values;
}

// A server cursor in physical order (the position the open reply names)
// makes the remote cursor's bookmarks record numbers; the cursor leaves it
// only for an index the server knows by name.
TEST(CursorRemote, PhysicalOrderComesFromTheServerAndIsLeftByIndexName) {
  constexpr size_t kBookmarkValue = 7;
  std::vector<std::vector<uint8_t>> bookmark_values;
  std::vector<std::vector<uint8_t>> index_values;
  ReplyValues physical = testkit::PeerOpenReply(testkit::BuildPath("NIMBRA_SERVER_TESTDATA"));
  // The open reply ends with the cursor information and then one value for the index position.
  // Stepping back over both gives the index of the first cursor information value.
  const size_t info = physical.size() - 1 - testkit::kCursorInfoValues;
  // The bookmark becomes record number 2, as four bytes with the lowest first.
  physical[info + kBookmarkValue] = {2, 0, 0, 0};
  // The last value of the open reply is the index position. kNoIndexPos there is what puts the
  // cursor in physical order.
  physical.back() = {kNoIndexPos};
  ScriptedPeer peer({[&](PeerConnection& P) {
    testkit::ServeCursorOpen(P, physical);
    testkit::PeerRequest to_bookmark = P.Expect(REQUEST_SETTOBOOKMARK);
    bookmark_values = ValuesAfterHandle(to_bookmark);
    // The bookmark reply starts with a found flag, which SetToBookmark returns as true. The cursor
    // information follows without the index position, hence the end() - 1 in the next line.
    ReplyValues found = {{1}};
    found.insert(found.end(), physical.begin() + static_cast<long>(info), physical.end() - 1);
    ReplyWithValues(P, found);
    testkit::PeerRequest by_name = P.Expect(REQUEST_SETINDEXNAME);
    index_values = ValuesAfterHandle(by_name);
    // The reply to the index change carries the unaltered cursor information, so the physical
    // bookmark of record 2 is replaced along with the order.
    ReplyWithValues(P, CursorInfo());
    testkit::ServeCursorClose(P);
  }});
  Client c(peer.Port());
  EXPECT_TRUE(c.cursor->IsPhysicalNavigation());
  ASSERT_EQ(c.cursor->BookmarkSize(), 4);
  // The buffer is sized by hand, which is why the bookmark size above is a fatal assertion:
  // GetBookmark gets only a pointer and could write past four bytes.
  std::vector<uint8_t> bookmark(4);
  c.cursor->GetBookmark(bookmark.data());
  EXPECT_EQ(GetLEInt32(bookmark.data()), c.cursor->PhysicalRecordNumber());
  EXPECT_TRUE(c.cursor->SetToBookmark(bookmark.data(), false, false));
  ASSERT_FALSE(bookmark_values.empty());
  EXPECT_EQ(bookmark_values[0], bookmark);
  // The script has no step for position 9, so the cursor has to refuse it without sending a
  // request. The next request the peer sees must be the one for position 1.
  EXPECT_EQ(testkit::EngineErrorCode([&] { c.cursor->SetIndexPos(9); }), NIMBRA_INVALIDINDEXNAME);
  c.cursor->SetIndexPos(1);
  EXPECT_EQ(c.cursor->IndexPos(), 1);
  EXPECT_FALSE(c.cursor->IsPhysicalNavigation());
  // The position (a 4-byte bookmark, BOF, EOF), then the index's name.
  ASSERT_EQ(index_values.size(), 4u);
  EXPECT_EQ(index_values[0].size(), 4u);
  EXPECT_EQ(std::string(index_values[3].begin(), index_values[3].end()), "ByCount");
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

// Each reply is refused with 15002 and leaves the cursor where it stood.
TEST(CursorRemote, RepliesWhoseValuesDoNotFitAreRefused) {
  // Takes the good cursor information and replaces one value, so that a refusal can only be due to
  // that value.
  auto with = [](size_t Index, std::vector<uint8_t> Value) {
    ReplyValues info = CursorInfo();
    info[Index] = std::move(Value);
    return info;
  };
  // Code does two jobs: it is the request the peer waits for, and it selects the client call
  // further down. Name appears in the message when a case fails.
  struct Case {
    const char* Name;
    uint16_t Code;
    ReplyValues Reply;
  };
  const std::vector<uint8_t> result_ok(2, 0);
  // Result and cursor information are in order and only the record is wrong: 63 bytes where the
  // table's record size is 64.
  ReplyValues short_record = {result_ok};
  for (const auto& value : CursorInfo()) short_record.push_back(value);
  short_record.push_back(std::vector<uint8_t>(63, 0));
  // The group stops after the cursor information, so the reply runs out at the point where the
  // record is due.
  ReplyValues cut_group = {result_ok};
  for (const auto& value : CursorInfo()) cut_group.push_back(value);
  const ReplyValues info = CursorInfo();
  const Case cases[] = {
      {"a bookmark of 4,108 bytes", REQUEST_REFRESH, with(7, std::vector<uint8_t>(4108, 1))},
      {"a record count of 2 bytes", REQUEST_REFRESH, with(2, {1, 0})},
      {"a LastUpdated of 4 bytes", REQUEST_REFRESH, with(5, {0, 0, 0, 0})},
      {"the cursor information cut short", REQUEST_REFRESH, ReplyValues(info.begin(), info.end() - 2)},
      {"a record of 63 bytes", REQUEST_GETCURRECORD, short_record},
      {"a read-ahead group without its record", REQUEST_GETNEXTRECORD, cut_group},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // Each case has its own peer and client, so no case starts from what a refused reply left
    // behind. The close in the script also checks that the connection can still be used after the
    // refusal.
    ScriptedPeer peer({[&](PeerConnection& P) {
      ServeOpen(P);
      P.Expect(k.Code);
      ReplyWithValues(P, k.Reply);
      testkit::ServeCursorClose(P);
    }});
    Client c(peer.Port());
    std::vector<uint8_t> record(c.cursor->RecordSize());
    const uint16_t code = testkit::EngineErrorCode([&] {
      // A case with a request code other than these three needs a branch of its own here. Without
      // one no call is made and the peer waits for a request that does not come.
      if (k.Code == REQUEST_REFRESH) c.cursor->Refresh();
      if (k.Code == REQUEST_GETCURRECORD) c.cursor->GetCurrentRecord(record.data(), false);
      if (k.Code == REQUEST_GETNEXTRECORD) c.cursor->GetNextRecord(record.data());
    });
    EXPECT_EQ(code, NIMBRA_UNCOMPRESS);
    // The values are those of the open: at the beginning, with 2 records. They show that the
    // refused cursor information was not taken over in part.
    if (k.Code == REQUEST_REFRESH) {
      EXPECT_TRUE(c.cursor->IsBOF());
      EXPECT_EQ(c.cursor->RecordCount(), 2);
    }
    c.Close();
    peer.Finish();
    EXPECT_TRUE(peer.Failures().empty());
  }
}

// The table's counters come with the cursor information, which a bookmark
// over its limit makes a refused reply: the counters stay as they were,
// from a reply and from a saved read-ahead group alike.
TEST(CursorRemote, ARefusedCursorInformationLeavesTheTablesCountersAsTheyWere) {
  // Gives the wire form of a counter, four bytes with the lowest first: 90 becomes {90, 0, 0, 0}.
  auto le32 = [](int32_t Value) {
    std::vector<uint8_t> bytes(4);
    PutLEInt32(bytes.data(), Value);
    return bytes;
  };
  ReplyValues info = CursorInfo();
  // The three changed counters stand before the bad bookmark at index 7. A cursor that stored
  // values as it read them would already have changed the table by the time it met the bookmark.
  info[3] = le32(90);  // PhysicalRecordsUsed
  info[4] = le32(91);  // LastAutoIncID
  info[6] = le32(92);  // TotalRecordCount
  // One byte over the limit, the smallest size that has to be refused.
  info[7] = std::vector<uint8_t>(kMaxRemoteBookmark + 1, 1);
  ReplyValues group = {std::vector<uint8_t>(2, 0)};
  group.insert(group.end(), info.begin(), info.end());
  group.push_back(std::vector<uint8_t>(64, 0));
  // The same information is sent once as a whole reply and once inside a read group, because the
  // cursor takes these along different paths.
  for (const uint16_t code : {REQUEST_REFRESH, REQUEST_GETNEXTRECORD}) {
    SCOPED_TRACE(code);
    ScriptedPeer peer({[&](PeerConnection& P) {
      ServeOpen(P);
      P.Expect(code);
      ReplyWithValues(P, code == REQUEST_REFRESH ? info : group);
      testkit::ServeCursorClose(P);
    }});
    Client c(peer.Port());
    TDataTable& table = c.cursor->DataTable();
    // The counters are taken after the open and before the refused request, so the comparison does
    // not depend on the numbers in the test data.
    const int32_t records_used = table.PhysicalRecordsUsed();
    const int32_t last_auto_inc = table.GetLastAutoIncID();
    const int32_t record_count = table.RecordCount();
    std::vector<uint8_t> record(c.cursor->RecordSize());
    EXPECT_EQ(testkit::EngineErrorCode([&] {
                if (code == REQUEST_REFRESH) c.cursor->Refresh();
                if (code == REQUEST_GETNEXTRECORD) c.cursor->GetNextRecord(record.data());
              }),
              NIMBRA_UNCOMPRESS);
    EXPECT_EQ(table.PhysicalRecordsUsed(), records_used);
    EXPECT_EQ(table.GetLastAutoIncID(), last_auto_inc);
    EXPECT_EQ(table.RecordCount(), record_count);
    // Guards the test itself: if the table already had 92 records, the comparison above would pass
    // even when the refused value had been stored.
    EXPECT_NE(record_count, 92);
    c.Close();
    peer.Finish();
    EXPECT_TRUE(peer.Failures().empty());
  }
}

// ---- Filters and the server's filter and cache-error callbacks -----------------------------------

bool PassesCount3(void* Calls, TDataCursor& /*Cursor*/, uint16_t RecordSize, const uint8_t* Record,
                  int32_t RecordNum) {
  // The call is recorded before the record is judged, so rejected records count too. Calls must
  // point to a vector of int32_t, which is what the tests pass as ClientData.
  static_cast<std::vector<int32_t>*>(Calls)->push_back(RecordNum);
  return RecordSize == 64 && Record[26] == 'T';
}


TEST(CursorRemote, ACallbackFilterLivesOnTheServerWhichAsksTheClientAboutEachRecord) {
  std::vector<std::vector<uint8_t>> add_values;
  std::vector<std::vector<uint8_t>> answers;
  std::vector<uint8_t> tisch(64, 0);
  tisch[26] = 'T';
  std::vector<uint8_t> stuhl(64, 0);
  stuhl[26] = 'S';
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpen(P);
    testkit::PeerRequest add = P.Expect(REQUEST_ADDCALLBACKFILTER);
    add_values = ValuesAfterHandle(add);
    // 21 is the server's handle for the filter. The client keeps it as RemoteID next to its own
    // handle and has to name it when the filter is dropped.
    P.Reply(0, [](TWireWriter& W) { W.PackInt<int32_t>(21); });
    P.Expect(REQUEST_ACTIVATEFILTER);
    // This cursor, a cursor the client does not have, and this cursor again.
    for (const auto& [record, handle] : {std::pair{tisch, kCursorID}, {tisch, 77}, {stuhl, kCursorID}}) {
      // The three rounds give 1, 0 and 0. The table's own cursor passes the 'T' record, handle 77
      // finds no cursor and is answered with a rejection, and the 'S' record fails the callback's
      // test.
      P.Callback({.Type = ctFilterRecord, .Record = record, .RecordNumber = 1, .CursorHandle = handle});
      testkit::PeerRequest response = P.Expect(REQUEST_CALLBACKRESPONSE);
      const auto answer = response.Reader.UnpackBytes();
      answers.emplace_back(answer.begin(), answer.end());
    }
    // The activation reply has an eight-byte value ahead of the cursor information, while the drop
    // below is answered with the cursor information alone.
    ReplyValues reply = {{0, 0, 0, 0, 0, 0, 0, 0}};
    for (const auto& value : CursorInfo()) reply.push_back(value);
    ReplyWithValues(P, reply);
    testkit::PeerRequest drop = P.Expect(REQUEST_DROPFILTER);
    const std::vector<std::vector<uint8_t>> drop_values = ValuesAfterHandle(drop);
    // The check is fatal because back() must not be called on an empty vector. It leaves only the
    // script, not the test, and the steps after it are then not served.
    ASSERT_FALSE(drop_values.empty());
    EXPECT_EQ(drop_values.back(), (std::vector<uint8_t>{21, 0, 0, 0}));
    ReplyWithValues(P, CursorInfo());
    testkit::ServeCursorClose(P);
  }});
  Client c(peer.Port());
  std::vector<int32_t> calls;
  TCursorFilters& filters = c.cursor->Filters();
  const int32_t handle = AddFilter(*c.cursor, {.ClientData = &calls, .FilterCallBack = PassesCount3});
  EXPECT_EQ(filters.FindFilter(handle).RemoteID(), 21);
  // UseExisting and CalculateCosts; a 4.44 server gets no extra byte.
  EXPECT_EQ(add_values, (std::vector<std::vector<uint8_t>>{{0}, {0}}));
  filters.ActivateFilter(handle);
  EXPECT_TRUE(filters.FindFilter(handle).IsActive());
  EXPECT_TRUE(filters.FiltersInEffect());
  EXPECT_EQ(answers, (std::vector<std::vector<uint8_t>>{{1}, {0}, {0}}));
  // Three questions but two calls: the one for handle 77 was answered without running the
  // callback.
  EXPECT_EQ(calls.size(), 2u);
  filters.DropFilter(handle);
  EXPECT_EQ(filters.FilterCount(), 0);
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

// A filter test that arrives while the database waits for its own request
// (here the table test, 450) goes to the cursor the server names.
TEST(CursorRemote, AFilterTestDuringADatabaseRequestGoesToTheCursorTheServerNames) {
  std::vector<std::vector<uint8_t>> answers;
  std::vector<uint8_t> tisch(64, 0);
  tisch[26] = 'T';
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpen(P);
    P.Expect(REQUEST_ADDCALLBACKFILTER);
    P.Reply(0, [](TWireWriter& W) { W.PackInt<int32_t>(21); });
    P.Expect(REQUEST_TABLEEXISTS);
    // The filter is never activated in this test, so the handle in the callback alone decides who
    // is asked: the first round reaches the cursor, the second finds none and is answered with 0.
    for (int32_t handle : {kCursorID, 77}) {
      P.Callback({.Type = ctFilterRecord, .Record = tisch, .RecordNumber = 1, .CursorHandle = handle});
      testkit::PeerRequest response = P.Expect(REQUEST_CALLBACKRESPONSE);
      const auto answer = response.Reader.UnpackBytes();
      answers.emplace_back(answer.begin(), answer.end());
    }
    // The reply to the table test comes only after both questions are answered. Its true is what
    // DataTableExists returns, so the answers sent in between did not disturb the outer request.
    P.Reply(0, [](TWireWriter& W) { W.PackBool(true); });
    P.Expect(REQUEST_DROPFILTER);
    ReplyWithValues(P, CursorInfo());
    testkit::ServeCursorClose(P);
  }});
  Client c(peer.Port());
  std::vector<int32_t> calls;
  const int32_t handle = AddFilter(*c.cursor, {.ClientData = &calls, .FilterCallBack = PassesCount3});
  // The request goes through the directory and not through the cursor, so the wait is not the
  // cursor's own and the callback has to be passed on to it.
  EXPECT_TRUE(c.directory->DataTableExists("Regal", false, false));
  EXPECT_EQ(answers, (std::vector<std::vector<uint8_t>>{{1}, {0}}));
  EXPECT_EQ(calls, std::vector<int32_t>{1});
  c.cursor->Filters().DropFilter(handle);
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

// The defaults differ from the values the server sends (5, 1 and true), so a callback that never
// ran cannot pass the test.
struct CacheErrorHeard {
  std::string Message;
  int32_t RecordNumber = 0;
  uint8_t OperationType = 0;
  bool Retrying = false;
};

// Copies what it is given, the text of the exception included, because the test compares it after
// the callback has returned.
void AnswerCacheErrorWithSkip(void* Heard, int32_t RecordNumber, uint16_t /*RecordSize*/, uint8_t* /*Record*/,
                              uint8_t* /*OldRecord*/, const std::exception& E, uint8_t OperationType, bool Retrying,
                              uint8_t& Response) {
  auto* heard = static_cast<CacheErrorHeard*>(Heard);
  heard->Message = E.what();
  heard->RecordNumber = RecordNumber;
  heard->OperationType = OperationType;
  heard->Retrying = Retrying;
  // The response goes back to the server as a single byte, which the test expects as {2}.
  Response = 2;
}

TEST(CursorRemote, ACacheErrorOfTheServerIsAnsweredByTheCursorsCacheErrorCallback) {
  std::vector<uint8_t> answer;
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpen(P);
    P.Expect(REQUEST_REFRESH);
    P.Callback({.Type = ctCachedUpdateError,
                .Record = std::vector<uint8_t>(64, 1),
                .OldRecord = std::vector<uint8_t>(64, 2),
                .RecordNumber = 5,
                .OperationType = 1,
                .Retrying = true,
                .Error = {.TableName = "Moebel", .Message = "Satz ge\xe4ndert"}});
    testkit::PeerRequest response = P.Expect(REQUEST_CALLBACKRESPONSE);
    const auto bytes = response.Reader.UnpackBytes();
    answer.assign(bytes.begin(), bytes.end());
    ReplyWithValues(P, CursorInfo());
    testkit::ServeCursorClose(P);
  }});
  Client c(peer.Port());
  CacheErrorHeard heard;
  c.cursor->SetCacheErrorCallback(&heard, AnswerCacheErrorWithSkip);
  c.cursor->Refresh();
  EXPECT_EQ(answer, (std::vector<uint8_t>{2}));
  // The byte 0xe4 is outside ASCII, so this also shows that the message arrives without being
  // converted. In the literal the escape ends at the 'n', which is no hex digit.
  EXPECT_EQ(heard.Message, "Satz ge\xe4ndert");
  EXPECT_EQ(heard.RecordNumber, 5);
  EXPECT_EQ(heard.OperationType, 1);
  EXPECT_TRUE(heard.Retrying);
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

TEST(CursorRemote, AnExpressionFilterGoesAsItsPreparedTreeAndTakesTheServersRating) {
  std::vector<std::vector<uint8_t>> values;
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpen(P);
    testkit::PeerRequest add = P.Expect(REQUEST_ADDEXPRFILTER);
    values = ValuesAfterHandle(add);
    // Unlike a callback filter, which gets only a handle back, an expression filter gets a handle
    // and a one-byte rating that becomes its OptimizeLevel.
    P.Reply(0, [](TWireWriter& W) {
      W.PackInt<int32_t>(4);
      W.PackInt<uint8_t>(olFull);
    });
    testkit::ServeCursorClose(P);
  }});
  Client c(peer.Port());
  // UseExisting is set here so that it arrives as 1 and can be told from CalculateCosts, which is
  // left unset and arrives as 0.
  const int32_t handle = AddFilter(*c.cursor, {.FilterExpr = "Name = 'Tisch'", .UseExisting = true});
  EXPECT_EQ(c.cursor->Filters().FindFilter(handle).RemoteID(), 4);
  EXPECT_EQ(c.cursor->Filters().FindFilter(handle).OptimizeLevel(), olFull);
  // Tree size, tree, FreeTokens, UseExisting, CalculateCosts.
  ASSERT_EQ(values.size(), 5u);
  ASSERT_EQ(values[0].size(), 4u);
  // The first value counts the bytes of the tree that follows it. The size of that value is
  // asserted beforehand because GetLEInt32 reads four bytes without a check.
  EXPECT_EQ(static_cast<size_t>(GetLEInt32(values[0].data())), values[1].size());
  EXPECT_EQ(values[2], std::vector<uint8_t>{1});
  EXPECT_EQ(values[3], std::vector<uint8_t>{1});
  EXPECT_EQ(values[4], std::vector<uint8_t>{0});
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

TEST(CursorRemote, StopWordCountsBeyondTheReplyAreRefused) {
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpen(P);
    P.Expect(REQUEST_TEXTINDEXPARAMS);
    P.Reply(0, [](TWireWriter& W) {
      // The largest positive count passes the test for negative numbers, so only the comparison
      // with the remaining bytes can refuse it. "und" takes 7 bytes, a 4-byte length and 3
      // characters, which leaves room for at most 7 / 4 = 1 value.
      W.PackInt<int32_t>(0x7fffffff);
      W.PackString("und");
    });
    testkit::ServeCursorClose(P);
  }});
  Client c(peer.Port());
  // Asking for the stop words is what sends the request. The refusal comes before space for the
  // words is reserved, so the test does not need memory for two billion strings.
  EXPECT_EQ(testkit::EngineErrorCode([&] { c.cursor->TextStopWords(); }), NIMBRA_UNCOMPRESS);
  c.Close();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

}  // namespace
}  // namespace nimbra::cursor_remote_test
