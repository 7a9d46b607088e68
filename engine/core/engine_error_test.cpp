/*
 * Exercises the path of an engine error from raise to report. A test leaves a pending OS or socket
 * error number, raises a code with its details through a TDataEngine, then compares the caught
 * exception, the engine's last-error record and the message text. Order matters: OSError()
 * translates the thread's errno and holds the number for the next raise, which hands it to the
 * exception and uses it up. The closing tests cover raising by code alone on the shared process
 * engine and turning a captured exception back into a code.
 */
#include "engine/storage/engine_error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/util/os_file.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

// Raises through the engine and returns the exception it threw.
ENIMBRAEngineError RaiseAndCatch(TDataEngine& engine, uint16_t code, const TErrorDetails& details = {}) {
  // The function has no return after the handler, so it relies on RaiseError always throwing. An
  // exception of another type passes through and fails the calling test.
  try {
    engine.RaiseError(code, details);
  } catch (const ENIMBRAEngineError& e) {
    return e;
  }
}

TEST(EngineError, MessageShowsCodeAndText) {
  TDataEngine engine;
  const ENIMBRAEngineError e = RaiseAndCatch(engine, NIMBRA_INVALIDPASSWORD, {.TableName = "Watcher"});
  EXPECT_STREQ(e.what(), "NIMBRA Engine Error # 10015 Password provided for the table 'Watcher' is invalid");
  EXPECT_EQ(e.ErrorCode(), 10015);
  EXPECT_EQ(e.ErrorTableName(), "Watcher");

  // A code without a text of its own still shows its number, followed by the general wording.
  EXPECT_EQ(RaiseAndCatch(engine, 11316).Message, "NIMBRA Engine Error # 11316 An unknown error occurred");
}

TEST(EngineError, IsADatabaseError) {
  TDataEngine engine;
  // Callers that handle just the database layer's base exception must catch engine errors too.
  EXPECT_THROW(engine.RaiseError(NIMBRA_EOF, {.TableName = "T"}), plat::EDatabaseError);
}

TEST(EngineError, CarriesEveryDetailAndTheRecordKeepsThem) {
  TDataEngine engine;
  const TErrorDetails details{.RemoteName = "srv", .UserName = "usr", .DatabaseName = "db",
                              .TableName = "tbl", .FieldName = "fld", .IndexName = "idx",
                              .Message = "msg", .ProcedureName = "proc", .EventName = "evt",
                              .Line = 3, .Column = 4, .SessionID = 5};
  // The socket number is not part of TErrorDetails. It is set on the engine beforehand and picked
  // up by the raise.
  engine.SetSocketErrorNumber(104);
  const ENIMBRAEngineError e = RaiseAndCatch(engine, NIMBRA_INVALIDFILTER, details);
  EXPECT_EQ(e.ErrorRemoteName(), "srv");
  EXPECT_EQ(e.ErrorUserName(), "usr");
  EXPECT_EQ(e.ErrorDatabaseName(), "db");
  EXPECT_EQ(e.ErrorTableName(), "tbl");
  EXPECT_EQ(e.ErrorFieldName(), "fld");
  EXPECT_EQ(e.ErrorIndexName(), "idx");
  EXPECT_EQ(e.ErrorMessage(), "msg");
  EXPECT_EQ(e.ErrorProcedureName(), "proc");
  EXPECT_EQ(e.ErrorEventName(), "evt");
  EXPECT_EQ(e.ErrorLine(), 3);
  EXPECT_EQ(e.ErrorColumn(), 4);
  EXPECT_EQ(e.SocketErrorCode(), 104);
  // No OSError() call came before this raise, so there is no OS number to report.
  EXPECT_EQ(e.OSErrorCode(), 0);

  const TErrorRecord record = engine.LastError();
  EXPECT_EQ(record.ErrorNumber, NIMBRA_INVALIDFILTER);
  EXPECT_EQ(record.SocketErrorNumber, 104);
  EXPECT_EQ(record.Details.SessionID, 5);
  EXPECT_EQ(record.Details.EventName, "evt");
  EXPECT_EQ(engine.GetErrorString(NIMBRA_INVALIDFILTER), "Filter error for the table 'tbl' - msg at line 3, column 4");
}

TEST(EngineError, SecondRaiseLeavesNoStaleFields) {
  TDataEngine engine;
  // The first raise fills all the details and both pending numbers, so anything the second raise
  // failed to reset would show up below.
  SetLastOSError(EACCES);
  engine.OSError();
  engine.SetSocketErrorNumber(111);
  RaiseAndCatch(engine, NIMBRA_REMOTENOTAUTH,
                {.RemoteName = "srv", .UserName = "usr", .DatabaseName = "db", .TableName = "old",
                 .FieldName = "f", .IndexName = "i", .Message = "m", .ProcedureName = "p",
                 .EventName = "e", .Line = 1, .Column = 2, .SessionID = 3});

  const ENIMBRAEngineError e = RaiseAndCatch(engine, NIMBRA_BOF, {.TableName = "new"});
  EXPECT_EQ(e.ErrorTableName(), "new");
  for (const std::string* s : {&e.ErrorRemoteName(), &e.ErrorUserName(), &e.ErrorDatabaseName(),
                               &e.ErrorFieldName(), &e.ErrorIndexName(), &e.ErrorMessage(),
                               &e.ErrorProcedureName(), &e.ErrorEventName()}) {
    EXPECT_EQ(*s, "");
  }
  EXPECT_EQ(e.ErrorLine(), 0);
  EXPECT_EQ(e.ErrorColumn(), 0);
  EXPECT_EQ(e.OSErrorCode(), 0);
  EXPECT_EQ(e.SocketErrorCode(), 0);
  const TErrorRecord record = engine.LastError();
  EXPECT_EQ(record.Details.RemoteName, "");
  EXPECT_EQ(record.Details.SessionID, 0);
}

TEST(EngineError, AnOSErrorIsReportedOnceThenZero) {
  TDataEngine engine;
  SetLastOSError(ENOENT);
  const uint16_t code = engine.OSError();
  EXPECT_EQ(code, NIMBRA_OSENOENT);
  const ENIMBRAEngineError first = RaiseAndCatch(engine, code, {.TableName = "Watcher.dat"});
  EXPECT_EQ(first.OSErrorCode(), ENOENT);
  EXPECT_STREQ(first.what(), "NIMBRA Engine Error # 11010 Table or backup file 'Watcher.dat' does not exist");
  // The same code raised again without a new OSError() call reports 0, because the first raise has
  // already used up the pending ENOENT.
  EXPECT_EQ(RaiseAndCatch(engine, code, {.TableName = "Watcher.dat"}).OSErrorCode(), 0);
  EXPECT_EQ(engine.LastError().OSErrorNumber, 0);
}

// An OS error without an engine meaning shows its number and the file name.
TEST(EngineError, OpenFailingWithELOOPReportsTheErrnoAndFile) {
  testkit::TempDir dir;
  const std::string a = dir.file("a.dat");
  const std::string b = dir.file("b.dat");
  // The two links point at each other, so resolving either name never ends and the open fails with
  // ELOOP. A link may be made before its target exists, which is why a can come first.
  ASSERT_EQ(symlink(b.c_str(), a.c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), b.c_str()), 0);

  TDataEngine engine;
  ASSERT_EQ(OSFileOpen(a, true, false, false, false), kInvalidOSFileHandle);
  ASSERT_EQ(LastOSError(), ELOOP);
  const uint16_t code = engine.OSError();
  EXPECT_EQ(code, NIMBRA_OSUNKNOWN);
  const ENIMBRAEngineError e = RaiseAndCatch(engine, code, {.TableName = a});
  EXPECT_EQ(e.OSErrorCode(), ELOOP);
  EXPECT_EQ(e.Message, "NIMBRA Engine Error # 11047 An unknown operating system error " +
                           std::to_string(ELOOP) + " occurred with the table or backup file '" + a + "'");
}

// The pending numbers belong to the thread whose operation failed, and the
// error section keeps each exception's details its own.
TEST(EngineError, ThreadsRaisingAtOnceGetTheirOwnDetails) {
  TDataEngine engine;
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  // Sized before the threads start. Each thread writes just its own element and the main thread
  // reads after the joins, so the counts need no lock.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&engine, &mismatches, t] {
      const std::string table = "table" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        // Even threads use ENOENT and odd ones EACCES, and the socket numbers run from 1000 to
        // 1003, so a number leaking from a neighbouring thread would count as a mismatch.
        const int os_error = t % 2 == 0 ? ENOENT : EACCES;
        SetLastOSError(os_error);
        const uint16_t code = engine.OSError();
        engine.SetSocketErrorNumber(1000 + t);
        try {
          engine.RaiseError(code, {.TableName = table, .Line = t, .Column = i});
        } catch (const ENIMBRAEngineError& e) {
          const bool own = e.ErrorCode() == code && e.ErrorTableName() == table && e.ErrorLine() == t &&
                           e.ErrorColumn() == i && e.OSErrorCode() == os_error &&
                           e.SocketErrorCode() == 1000 + t &&
                           e.Message.find("'" + table + "'") != std::string::npos;
          if (!own) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(EngineError, PercentInATableNameIsPrintedLiterally) {
  TDataEngine engine;
  // These would act as conversions if a name were ever used as a format string instead of as an
  // argument.
  const ENIMBRAEngineError e = RaiseAndCatch(engine, NIMBRA_TABLEOPEN, {.TableName = "%s%u%n"});
  EXPECT_STREQ(e.what(), "NIMBRA Engine Error # 10031 The table '%s%u%n' is already in use");
}

// Names stay cp1252 bytes; the message is UTF-8, cut at 254 bytes of cp1252
// text before the conversion.
TEST(EngineError, NamesStayCp1252AndTheMessageIsUtf8) {
  TDataEngine engine;
  // In cp1252 FC is ü and 80 is the euro sign; they become two and three bytes in UTF-8, while
  // ErrorTableName keeps the single bytes.
  const ENIMBRAEngineError e = RaiseAndCatch(engine, NIMBRA_TABLEEXISTS, {.TableName = "M\xFCller\x80"});
  EXPECT_EQ(e.ErrorTableName(), "M\xFCller\x80");
  EXPECT_EQ(e.Message, "NIMBRA Engine Error # 13060 The table 'M\xC3\xBCller\xE2\x82\xAC' already exists");

  const ENIMBRAEngineError cut = RaiseAndCatch(engine, NIMBRA_TABLEEXISTS, {.TableName = std::string(300, '\xE4')});
  const std::string prefix = "NIMBRA Engine Error # 13060 The table '";
  // The opening words take 11 bytes, so 254 - 11 = 243 umlauts fit and the closing quote and words
  // are cut off. The number prefix does not count towards the 254, and the 243 characters grow to
  // 486 bytes in UTF-8.
  const size_t umlauts = 254 - std::string("The table '").size();
  std::string expected = prefix;
  for (size_t i = 0; i < umlauts; ++i) expected += "\xC3\xA4";
  EXPECT_EQ(cut.Message, expected);
}

TEST(EngineError, RaiseEngineErrorCodeUsesTheProcessEngineRecord) {
  TDataEngine& engine = GetEngine();
  // This raise must come first: it leaves the table name in the process engine's record, where
  // RaiseEngineErrorCode, given a bare code, finds 'Templates'.
  RaiseAndCatch(engine, NIMBRA_RECNOTFOUND, {.TableName = "Templates"});
  try {
    RaiseEngineErrorCode(NIMBRA_RECNOTFOUND);
    FAIL() << "returned";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_STREQ(e.what(), "NIMBRA Engine Error # 8710 Record not found in the table 'Templates'");
  }
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
std::exception_ptr Captured(void (*raise)()) {
  try {
    raise();
  } catch (...) {
    // The pointer keeps the exception alive after the handler ends.
    return std::current_exception();
  }
  return nullptr;
}

TEST(ConvertExceptionToCode, EngineErrorsKeepTheirCodeEverythingElseIsUnknownOSError) {
  TDataEngine engine;
  try {
    engine.RaiseError(NIMBRA_KEYVIOL, {.IndexName = "Primary"});
  } catch (...) {
    EXPECT_EQ(ConvertExceptionToCode(std::current_exception()), NIMBRA_KEYVIOL);
  }
  // Even plat::EDatabaseError, the base of the engine's exception, counts as foreign since it
  // carries no engine code. The last entry stands for no exception at all.
  const std::exception_ptr foreign[] = {
      Captured([] { throw std::runtime_error("std"); }),
      Captured([] { throw std::bad_alloc(); }),
      Captured([] { throw plat::EDatabaseError("plain database error"); }),
      Captured([] { throw plat::EAbort(); }),
      Captured([] { throw 42; }),
      Captured([] { throw "text"; }),
      nullptr,
  };
  // 11047 is NIMBRA_OSUNKNOWN, the code an unmapped errno such as ELOOP also gets.
  for (const std::exception_ptr& e : foreign) EXPECT_EQ(ConvertExceptionToCode(e), 11047);
}

}  // namespace
}  // namespace nimbra
