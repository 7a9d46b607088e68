// Fuzz target of the B-tree reads: the index file of a fixed table
// (testkit/btree_walk_table.h) is the input. Every index the file defines
// is walked forward and backward, numbered (SetToRecordNumber), searched
// (Find), walked in a range, checked (VerifyIndexPage) and dumped
// (DumpIndex). A damaged tree may raise the engine's errors; anything else
// (a crash, a hang, a sanitizer report, another exception) is a finding.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/btree_walk_table.h"
#include "testkit/memory_file.h"
#include "testkit/test_database.h"

namespace {

using namespace nimbra;

// Bounds the steps of one walk; the engine bounds its own.
constexpr int kMaxSteps = 300;

// The fixed table's data file, written once.
const std::string& DataFile() {
  static const std::string bytes = [] {
    TDataEngine engine;
    std::string data;
    {
      testkit::TestDatabase db(engine, "Memory");
      testkit::WriteBTreeWalkTable(db.Directory());
      data = testkit::GetMemoryFile(engine, std::string(testkit::kBTreeWalkTable) + ".dat");
    }
    engine.Reset();
    return data;
  }();
  return bytes;
}

void Try(const std::function<void()>& Step) {
  try {
    Step();
  } catch (const ENIMBRAEngineError&) {
    // A damaged tree.
  }
}

void Walk(TDataCursor& Cursor, bool Forward) {
  Try([&] {
    if (Forward)
      Cursor.SetToBegin();
    else
      Cursor.SetToEnd();
    for (int step = 0; step < kMaxSteps; ++step) {
      if (Forward && Cursor.IsBOF())
        Cursor.GotoFirst();
      else if (!Forward && Cursor.IsEOF())
        Cursor.GotoLast();
      else
        Cursor.MoveBy(Forward ? 1 : -1);
      Cursor.RefreshCurrentRecord(Forward ? 1 : 2);
      Cursor.VerifyCurrentRecord(Forward ? 1 : 2);
      if (Forward ? Cursor.IsEOF() : Cursor.IsBOF()) break;
    }
  });
}

void Exercise(TDataCursor& Cursor, uint8_t Pos) {
  Try([&] { Cursor.SetIndexPos(Pos); });
  if (Cursor.IndexPos() != Pos) return;
  Walk(Cursor, true);
  Walk(Cursor, false);
  for (int32_t k : {0, 1, 5, 13, 40, 41}) Try([&] { Cursor.SetToRecordNumber(k); });
  Try([&] {
    std::vector<uint8_t> record(Cursor.CurrentRecordBuffer(), Cursor.CurrentRecordBuffer() + Cursor.RecordSize());
    Cursor.Find(false, record.data(), 0, false, 0, nullptr);
    Cursor.Find(false, record.data(), 0, true, 2, nullptr);
  });
  Try([&] {
    Cursor.SetToRecordNumber(3);
    std::vector<uint8_t> low(Cursor.CurrentRecordBuffer(), Cursor.CurrentRecordBuffer() + Cursor.RecordSize());
    Cursor.SetToRecordNumber(9);
    Cursor.SetRange(false, low.data(), 1, Cursor.CurrentRecordBuffer(), 1);
    Walk(Cursor, true);
    Cursor.ResetRange();
  });
  Try([&] { Cursor.VerifyIndexPage(Cursor.GetRootPageNumber(), nullptr, Cursor.TotalRecordCount()); });
  Try([&] { Cursor.DumpIndex(Pos); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string& data = DataFile();
  TDataEngine engine;
  {
    testkit::TestDatabase db(engine, "Memory");
    const std::string name = testkit::kBTreeWalkTable;
    testkit::PutMemoryFile(engine, name + ".dat", data);
    testkit::PutMemoryFile(engine, name + ".idx", std::string(reinterpret_cast<const char*>(Data), Size));
    TDataCursor cursor(db.Directory(), false);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    Try([&] { cursor.OpenCursor(false, false); });
    if (cursor.IsOpen()) {
      const uint8_t count = cursor.IndexCount();
      for (uint8_t pos = 0; pos <= count && pos < 31; ++pos) Exercise(cursor, pos);
      Exercise(cursor, 31);
      Try([&] { cursor.CloseCursor(false); });
    }
  }
  engine.Reset();
  return 0;
}
