// The operation savepoint under injected write failures: an append, a
// modify of a key field, a modify of a memo and a delete on a shared table
// (a unique primary key, a non-unique secondary index, a memo in the
// full-text index), each with its K-th write failing (testkit::SweepErrnos)
// for every write it makes. Each time the operation raises 9218; the table
// equals the model without the operation, in the same session and after a
// reopen in a fresh process; the next operation succeeds; a retry through
// the error callback once the fault is gone gives the model with the
// operation; and when the rollback's own write-back fails too, the next
// successful operation's flush restores the before-images first.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_operations.h"
#include "testkit/child.h"
#include "testkit/engine_error_code.h"
#include "testkit/fault_file.h"
#include "testkit/fault_sweep.h"
#include "testkit/no_disk_syncs.h"
#include "testkit/record_table.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::Row;
using testkit::TableState;

constexpr const char* kTable = "Artikel";

testkit::TableSpec Spec() {
  return {.Name = kTable,
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Kat", .DataType = kTypeInteger},
                     {.Name = "Titel", .Length = 30},
                     {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {{.Name = "ByKat", .Fields = {"Kat"}}},
          .TextIndexFields = {"Notiz"}};
}

// One database on a folder of its own, with a shared cursor on the table.
struct Copy {
  Copy(TDataEngine& Engine, const std::string& Folder) : Db(Engine, Folder) {
    Cursor = testkit::OpenTableCursor(Db.Directory(), kTable, {.Exclusive = false});
  }
  ~Copy() { Cursor.reset(); }
  testkit::TestDatabase Db;
  std::unique_ptr<TDataCursor> Cursor;
};

// Every part of a table state, each with its length: equal texts are equal
// states.
std::string ExactText(const TableState& State) {
  std::ostringstream out;
  const auto bytes = [&](const auto& Bytes) {
    out << Bytes.size() << ':';
    out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  };
  out << State.RecordCount << ' ' << State.Records.size() << ' ';
  for (const auto& [number, record] : State.Records) {
    out << number << ' ';
    bytes(record);
  }
  out << ' ' << State.Memos.size() << ' ';
  for (const auto& [where, memo] : State.Memos) {
    out << where.first << '/' << where.second << ' ';
    bytes(memo);
  }
  out << ' ' << State.KeyCounts.size();
  for (int64_t count : State.KeyCounts) out << ' ' << count;
  out << ' ' << State.Errors.size() << ' ';
  for (const std::string& error : State.Errors) bytes(error);
  return out.str();
}

// The child of InAFreshProcess. Arguments: the folder, the expected state's
// ExactText. "equal", or the state it found.
std::string StateInThisProcess(const std::vector<std::string>& Arguments) {
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  std::string verdict;
  {
    Copy copy(engine, Arguments[0]);
    const TableState state = testkit::CaptureState(*copy.Cursor);
    verdict = ExactText(state) == Arguments[1] ? "equal" : ::testing::PrintToString(state);
  }
  engine.Reset();
  return verdict;
}

// The record with that Id, read (the cursor stands on it).
Row Find(TDataCursor& Cursor, int32_t Id) {
  Row key(Cursor);
  key.Set("Id", Id);
  Row found(Cursor);
  EXPECT_TRUE(Cursor.Find(false, key.data(), 0, false, 0, found.data())) << Id;
  return found;
}

using Operation = std::function<void(TDataCursor&)>;

struct Case {
  const char* Name;
  Operation Run;
};

const Case kCases[] = {
    {"append",
     [](TDataCursor& c) {
       Row row(c);
       row.Set("Id", 50).Set("Kat", 1).Set("Titel", "Neu").SetMemo("Notiz", "frisch geliefert aus Eiche");
       c.AppendRecord(row.data());
     }},
    {"modify of a key field",
     [](TDataCursor& c) {
       Row row = Find(c, 5);
       row.Set("Id", 55).Set("Kat", 2);
       c.ModifyRecord(row.data());
     }},
    {"modify of the memo",
     [](TDataCursor& c) {
       Row row = Find(c, 6);
       row.SetMemo("Notiz", "neu beschrieben, ganz aus Buche");
       c.ModifyRecord(row.data());
     }},
    {"delete",
     [](TDataCursor& c) {
       Row row = Find(c, 4);
       c.DeleteRecord(row.data());
     }},
};

class RecordSavepointTest : public ::testing::TestWithParam<int> {
 protected:
  RecordSavepointTest() {
    engine_.Initialize("nimbra.lck");
    plan_ = testkit::InstallFaultFiles(engine_);
    std::filesystem::create_directories(Folder("template"));
    testkit::TestDatabase db(engine_, Folder("template"));
    testkit::CreateRecordTable(db.Directory(), Spec());
    std::unique_ptr<TDataCursor> cursor = testkit::OpenTableCursor(db.Directory(), kTable, {.Exclusive = false});
    for (int32_t id = 1; id <= 10; ++id) {
      Row row(*cursor);
      row.Set("Id", id).Set("Kat", id % 3).Set("Titel", "Artikel " + std::to_string(id));
      if (id % 2 == 0) row.SetMemo("Notiz", "Notiz zu Artikel " + std::to_string(id) + " aus Holz");
      cursor->AppendRecord(row.data());
    }
    before_ = testkit::CaptureState(*cursor);
  }

  std::string Folder(const std::string& Name) const { return dir_.path() + "/" + Name; }

  // A fresh copy of the template's table files in its own folder.
  std::unique_ptr<Copy> Fresh(const std::string& Name) {
    const std::string folder = Folder(Name + std::to_string(++copies_));
    std::filesystem::create_directories(folder);
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      std::filesystem::copy_file(Folder("template") + "/" + kTable + extension,
                                 folder + "/" + kTable + extension);
    }
    return std::make_unique<Copy>(engine_, folder);
  }

  // The model with the operation: a copy on which it ran without a fault.
  TableState WithOperation(const Operation& Run) {
    std::unique_ptr<Copy> copy = Fresh("model");
    Run(*copy->Cursor);
    copy->Cursor->FreeAllBlobs(true);
    return testkit::CaptureState(*copy->Cursor);
  }

  // The table as a fresh process opens it.
  static std::string InAFreshProcess(const std::string& Folder, const TableState& Expected) {
    return testkit::RunForked(StateInThisProcess, {Folder, ExactText(Expected)}).message;
  }

  // No case here cuts the power: a sync would only wait for the disk.
  testkit::NoDiskSyncs no_syncs_;
  testkit::TempDir dir_;
  TDataEngine engine_;
  std::shared_ptr<testkit::FaultPlan> plan_;
  TableState before_;
  int copies_ = 0;
};

// Each failed write: 9218, the model without the operation here and in a
// fresh process, and the next operation succeeds with the model with it.
TEST_P(RecordSavepointTest, AFailedWriteLeavesTheTableAsBefore) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    const TableState with = WithOperation(c.Run);
    ASSERT_EQ(with.Errors, std::vector<std::string>{});
    std::unique_ptr<Copy> copy;
    const int writes = testkit::RunFaultSweep({
        .Plan = *plan_,
        .Errno = GetParam(),
        .Setup = [&] { copy = Fresh("run"); },
        .Operation = [&] { c.Run(*copy->Cursor); },
        .AfterFailure =
            [&](int, uint16_t Code) {
              EXPECT_EQ(Code, NIMBRA_WRITEERR);
              copy->Cursor->FreeAllBlobs(true);
              EXPECT_EQ(testkit::CaptureState(*copy->Cursor), before_);
              EXPECT_EQ(testkit::HeldTableLocks(copy->Cursor->DataTable()), std::vector<std::string>{});
              EXPECT_EQ(InAFreshProcess(copy->Db.Directory().Directory(), before_), "equal");
              c.Run(*copy->Cursor);
              copy->Cursor->FreeAllBlobs(true);
              EXPECT_EQ(testkit::CaptureState(*copy->Cursor), with);
            },
        .AfterSuccess = [&] { copy->Cursor->FreeAllBlobs(true); }});
    EXPECT_GE(writes, 3) << "blocks, then headers";
  }
}

// The error callback asked after the failure clears the fault and answers
// retry, once: the operation runs once more and gives the model with it.
struct Retry {
  testkit::FaultPlan* Plan = nullptr;
  int Calls = 0;
  static void Callback(void* ClientData, int32_t, TDataSession*, TDataDirectory*, TDataCursor*, int32_t, uint8_t*,
                       const std::exception&, int32_t& Response) {
    auto* retry = static_cast<Retry*>(ClientData);
    retry->Plan->ClearFaults();
    Response = ++retry->Calls == 1 ? kErrorResponseRetry : kErrorResponseFail;
  }
};

TEST_P(RecordSavepointTest, ARetryAfterTheFaultGivesTheModelWithTheOperation) {
  Retry retry{.Plan = plan_.get()};
  engine_.SetErrorCallback(&retry, &Retry::Callback);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    const TableState with = WithOperation(c.Run);
    // The K-th write fails until the operation makes fewer writes.
    for (int k = 1;; ++k) {
      SCOPED_TRACE("write " + std::to_string(k) + " failed");
      std::unique_ptr<Copy> copy = Fresh("retry");
      retry.Calls = 0;
      plan_->FailFromNow(testkit::FaultOp::Write, k, GetParam());
      const uint16_t code = testkit::EngineErrorCode([&] { c.Run(*copy->Cursor); });
      plan_->ClearFaults();
      EXPECT_EQ(code, 0);
      copy->Cursor->FreeAllBlobs(true);
      EXPECT_EQ(testkit::CaptureState(*copy->Cursor), with);
      EXPECT_EQ(testkit::HeldTableLocks(copy->Cursor->DataTable()), std::vector<std::string>{});
      if (retry.Calls == 0) {
        EXPECT_GE(k, 3);
        break;
      }
      EXPECT_EQ(retry.Calls, 1);
      ASSERT_LT(k, 100);
    }
  }
  engine_.SetErrorCallback(nullptr, nullptr);
}

// The write-back of the failed operation fails too: the next successful
// operation's flush writes the before-images first, and the table is the
// model again, here and in a fresh process.
TEST_P(RecordSavepointTest, AFailedWriteBackIsWrittenByTheNextOperation) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    const TableState with = WithOperation(c.Run);
    std::unique_ptr<Copy> copy;
    testkit::RunFaultSweep({.Plan = *plan_,
                            .Errno = GetParam(),
                            .FailWriteBack = true,
                            .Setup = [&] { copy = Fresh("writeback"); },
                            .Operation = [&] { c.Run(*copy->Cursor); },
                            .AfterFailure =
                                [&](int, uint16_t Code) {
                                  EXPECT_EQ(Code, NIMBRA_WRITEERR);
                                  copy->Cursor->FreeAllBlobs(true);
                                  c.Run(*copy->Cursor);
                                  copy->Cursor->FreeAllBlobs(true);
                                  EXPECT_EQ(testkit::CaptureState(*copy->Cursor), with);
                                  EXPECT_EQ(InAFreshProcess(copy->Db.Directory().Directory(), with), "equal");
                                },
                            .AfterSuccess = [&] { copy->Cursor->FreeAllBlobs(true); }});
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, RecordSavepointTest, ::testing::ValuesIn(testkit::SweepErrnos()),
                         [](const ::testing::TestParamInfo<int>& Info) {
                           return std::string(Info.param == ENOSPC ? "ENOSPC" : "EIO");
                         });

}  // namespace
}  // namespace nimbra
