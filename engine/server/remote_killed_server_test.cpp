// A server killed while its clients write: three clients of a spawned
// nimbra-server append rows with keys of their own and move amounts between
// accounts in small transactions, until the server dies by SIGKILL at a
// random moment. Every client ends with 11276 (the connection went during
// a request) or 11280 (the reconnect found no server). Then, with the
// server gone:
//   - every table verifies clean through a local cursor, except a table
//     holding a change that was in flight (in doubt: old, new or torn),
//     which a repair then makes clean (a table without one must verify
//     clean as it is);
//   - every change a client saw acknowledged is there, and the account
//     sum holds, or is off by one in-doubt transfer (a commit torn between
//     its two accounts);
// and a restarted server on the same folder still has its configuration
// and serves the clients again. Each round prints its seed; the soak
// variant runs many rounds (NIMBRA_KILLED_SERVER_ROUNDS).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/bank_fixture.h"
#include "testkit/build_path.h"
#include "testkit/cursor_log.h"
#include "testkit/in_process_server.h"
#include "testkit/record_table.h"
#include "testkit/remote_admin_session.h"
#include "testkit/server_process.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

constexpr int kClients = 3;
constexpr int kMaxOperations = 5000;

struct Transfer {
  int32_t From = 0;
  int32_t To = 0;
  int32_t Amount = 0;
};

// What one client saw.
struct ClientLog {
  std::vector<testkit::Booking> Acknowledged;   // rows whose append returned
  std::optional<testkit::Booking> RowInDoubt;   // an append that did not return
  std::optional<Transfer> TransferInDoubt;      // a commit that did not return
  uint16_t EndCode = 0;                         // the error that ended it
  std::string EndText;
};

class WritingClient {
 public:
  WritingClient(uint16_t Port, int Index) : index_(Index) {
    engine_.Initialize("nimbra.lck");
    testkit::ConfigureAdminSession(session_, Port);
    session_.Remote().Connect();
    session_.Remote().Login();
    session_.SetLockRetries(2);
    session_.SetLockWait(5);
    bank_ = session_.OpenDataDirectory("Bank", "", false, false, true);
    accounts_ = testkit::OpenTableCursor(*bank_, "Konto", {.Exclusive = false});
    rows_ = testkit::OpenTableCursor(*bank_, "Buchung", {.Exclusive = false});
  }
  ~WritingClient() {
    // The server is gone: the cursors and the session close without it.
    accounts_.reset();
    rows_.reset();
  }

  // Works until the server is gone (bounded).
  ClientLog Run(uint32_t Seed) {
    std::mt19937 random(Seed + static_cast<uint32_t>(index_));
    for (int32_t sequence = 1; sequence <= kMaxOperations; ++sequence) {
      try {
        if (sequence % 2 == 1) {
          Append(sequence);
        } else {
          Move({static_cast<int32_t>(random() % testkit::kBankAccounts) + 1,
                static_cast<int32_t>(random() % testkit::kBankAccounts) + 1, static_cast<int32_t>(random() % 50) + 1});
        }
      } catch (const ENIMBRAEngineError& e) {
        if (testkit::IsLockRefusal(e.ErrorCode())) continue;
        log_.EndCode = e.ErrorCode();
        log_.EndText = e.what();
        return log_;
      } catch (const std::exception& e) {
        log_.EndText = e.what();
        return log_;
      }
    }
    log_.EndText = "ran out of operations";
    return log_;
  }

 private:
  void Append(int32_t Sequence) {
    const testkit::Booking row{index_, Sequence, 0, 0};
    testkit::Row record(*rows_);
    record.Set("Kunde", row.Client).Set("Folge", row.Sequence).Set("Konto", 0).Set("Betrag", 0);
    log_.RowInDoubt = row;
    rows_->AppendRecord(record.data());
    log_.RowInDoubt.reset();
    log_.Acknowledged.push_back(row);
  }

  void AddToBalance(int32_t Account, int32_t Amount) {
    testkit::Row row = testkit::ReadAccountLocked(*accounts_, Account);
    row.Set("Saldo", row.Int("Saldo") + Amount);
    accounts_->ModifyRecord(row.data());
  }

  void Move(const Transfer& T) {
    bank_->StartTransaction(false, nullptr);
    try {
      AddToBalance(T.From, -T.Amount);
      AddToBalance(T.To, T.Amount);
    } catch (...) {
      try {
        bank_->RollbackTransaction(false);
      } catch (...) {
      }
      throw;
    }
    log_.TransferInDoubt = T;
    bank_->CommitTransaction(false, true, false);
    log_.TransferInDoubt.reset();
  }

  int32_t index_;
  TDataEngine engine_;
  TDataSession session_{engine_};
  TDataDirectory* bank_ = nullptr;
  std::unique_ptr<TDataCursor> accounts_;
  std::unique_ptr<TDataCursor> rows_;
  ClientLog log_;
};

std::vector<std::string> ServerArguments(const testkit::TempDir& Dir) {
  return {"--dir", Dir.path(), "--port", "0", "--admin-port", "0", "--database", "Bank=bank"};
}

// The tables that a change in flight at the kill may have left torn: the
// booking table for an append without its reply, the account table for a
// commit without its reply. (Inside a transaction nothing reaches the files
// before the commit.)
std::set<std::string> TablesInDoubt(const std::vector<ClientLog>& Logs) {
  std::set<std::string> tables;
  for (const ClientLog& log : Logs) {
    if (log.RowInDoubt) tables.insert("Buchung");
    if (log.TransferInDoubt) tables.insert("Konto");
  }
  return tables;
}

// A local verify of Table; when it fails, a repair, after which it must
// verify clean. A table without a change in flight must verify clean at
// once: the server writes every change before it replies. Repaired counts
// the tables that needed a repair. The failure text, empty when the table
// ends clean.
std::string VerifyTable(TDataDirectory& Directory, const std::string& Table, bool InDoubt, int& Repaired) {
  TDataCursor cursor(Directory, false);
  cursor.SetTableName(Table);
  cursor.SetExclusive(true);
  testkit::CursorLog log(cursor);
  if (cursor.RepairTable({.VerifyOnly = true})) return "";
  ++Repaired;
  std::string failure;
  if (!InDoubt) {
    failure = Table + " failed its check with no change of it in flight:";
    for (const std::string& line : log.lines()) failure += "\n  " + line;
  }
  cursor.RepairTable({});
  if (!cursor.RepairTable({.VerifyOnly = true})) failure += "\n" + Table + " is not clean after its repair";
  return failure;
}

void RunKilledServerRound(uint32_t Seed) {
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::cout << "killed-server round, seed " << Seed << "\n";
  testkit::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/bank");
  testkit::CreateBank(dir.path() + "/bank");

  std::vector<ClientLog> logs(kClients);
  {
    testkit::ServerProcess server(testkit::BuildPath("NIMBRA_SERVER_BINARY"), ServerArguments(dir), dir.file("stderr"));
    ASSERT_TRUE(server.Start()) << server.Stderr();
    std::vector<std::unique_ptr<WritingClient>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<WritingClient>(server.MainPort, i + 1));
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
      threads.emplace_back([&, i] { logs[static_cast<size_t>(i)] = clients[static_cast<size_t>(i)]->Run(Seed); });
    }
    std::mt19937 random(Seed);
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 400));
    server.Kill();
    for (std::thread& thread : threads) thread.join();
  }
  for (const ClientLog& log : logs) {
    EXPECT_TRUE(log.EndCode == NIMBRA_REMOTECOMMLOST || log.EndCode == NIMBRA_REMOTECONNECT)
        << log.EndCode << " " << log.EndText;
  }
  const std::set<std::string> in_doubt = TablesInDoubt(logs);

  {
    TDataEngine engine;
    testkit::TestDatabase db(engine, dir.path() + "/bank");
    int repaired = 0;
    for (const char* table : {"Konto", "Buchung"}) {
      const std::string failure = VerifyTable(db.Directory(), table, in_doubt.count(table) > 0, repaired);
      EXPECT_TRUE(failure.empty()) << failure;
    }
    const testkit::BankState state = testkit::ReadBank(db.Directory());
    const std::set<testkit::Booking> stored(state.Bookings.begin(), state.Bookings.end());
    int acknowledged = 0;
    for (const ClientLog& log : logs) {
      for (const testkit::Booking& row : log.Acknowledged) EXPECT_TRUE(stored.count(row)) << row.Client << "/" << row.Sequence;
      acknowledged += static_cast<int>(log.Acknowledged.size());
    }
    int32_t sum = 0;
    for (const auto& [account, balance] : state.Balances) sum += balance;
    std::set<int32_t> allowed{testkit::kBankAccounts * testkit::kInitialBalance};
    for (const ClientLog& log : logs) {
      if (!log.TransferInDoubt) continue;
      allowed.insert(testkit::kBankAccounts * testkit::kInitialBalance - log.TransferInDoubt->Amount);
      allowed.insert(testkit::kBankAccounts * testkit::kInitialBalance + log.TransferInDoubt->Amount);
    }
    EXPECT_TRUE(allowed.count(sum)) << "account sum " << sum;
    EXPECT_EQ(state.Balances.size(), static_cast<size_t>(testkit::kBankAccounts));
    std::cout << "  rows acknowledged " << acknowledged << ", tables with a change in doubt " << in_doubt.size()
              << ", tables repaired " << repaired << "\n";
  }

  // The configuration survived: a restarted server serves "Bank" again.
  testkit::ServerProcess restarted(testkit::BuildPath("NIMBRA_SERVER_BINARY"),
                                   {"--dir", dir.path(), "--port", "0", "--admin-port", "0"}, dir.file("stderr2"));
  ASSERT_TRUE(restarted.Start()) << restarted.Stderr();
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  TDataSession session{engine};
  testkit::ConfigureAdminSession(session, restarted.MainPort);
  session.Remote().Connect();
  session.Remote().Login();
  TDataDirectory* bank = session.OpenDataDirectory("Bank", "", false, false, true);
  auto rows = testkit::OpenTableCursor(*bank, "Buchung", {.Exclusive = false});
  testkit::Row record(*rows);
  record.Set("Kunde", 99).Set("Folge", 1).Set("Konto", 0).Set("Betrag", 0);
  rows->AppendRecord(record.data());
  EXPECT_EQ(testkit::ReadBank(*bank).Balances.size(), static_cast<size_t>(testkit::kBankAccounts));
  rows->CloseCursor(false);
  session.Remote().Logout();
  EXPECT_EQ(restarted.Stop(), 0);
}

int Rounds() {
  const char* rounds = std::getenv("NIMBRA_KILLED_SERVER_ROUNDS");
  return rounds != nullptr ? std::max(1, std::atoi(rounds)) : 2;
}

TEST(RemoteKilledServer, EveryAcknowledgedChangeSurvivesAKilledServer) {
  std::random_device device;
  const uint32_t first = std::getenv("NIMBRA_KILLED_SERVER_SEED") != nullptr
                             ? static_cast<uint32_t>(std::atol(std::getenv("NIMBRA_KILLED_SERVER_SEED")))
                             : device();
  for (int round = 0; round < Rounds() && !HasFailure(); ++round) RunKilledServerRound(first + round);
}

}  // namespace
}  // namespace nimbra
