// The cursor services the table files call that need no open table: the
// record header fields of a buffer and the log callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/le_bytes.h"
#include "testkit/bound_cursor.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

TEST(DataCursorServicesTest, RecordNumberAndIDOfABuffer) {
  std::vector<uint8_t> record(32, 0);
  record[0] = 1;
  PutLEInt32(record.data() + 1, 7);
  PutLEInt32(record.data() + 5, -2);
  EXPECT_EQ(TDataCursor::GetRecordNo(record.data()), 7);
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), -2);
}

struct Sink {
  std::vector<std::string> Lines;
  static void Log(void* ClientData, const std::string& Line) { static_cast<Sink*>(ClientData)->Lines.push_back(Line); }
};

TEST(DataCursorServicesTest, LogReachesTheCallbackWithItsClientObject) {
  testkit::TempDir dir;
  TDataEngine engine;
  testkit::TestDatabase db(engine, dir.path());
  TDataTable table(db.Directory(), "Moebel");
  testkit::BoundCursor cursor(table, {.Unpositioned = true});
  cursor.DoLog("before any callback");  // nothing happens

  Sink first;
  Sink second;
  cursor.SetLogCallback(&first, &Sink::Log);
  cursor.DoLog("one");
  cursor.SetLogCallback(&second, &Sink::Log);
  cursor.DoLog("two");
  cursor.CheckCallbacks(&first);  // the client object moves, the callback stays
  cursor.DoLog("three");
  cursor.SetLogCallback(&first, nullptr);
  cursor.DoLog("four");
  cursor.CheckCallbacks(&second);  // no callback: nothing to move
  cursor.DoLog("five");
  EXPECT_EQ(first.Lines, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(second.Lines, (std::vector<std::string>{"two"}));
}

}  // namespace
}  // namespace nimbra
