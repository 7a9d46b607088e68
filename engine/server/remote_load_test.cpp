// 100 clients at once, each a remote session of its own, against one server
// in a forked process. Every client runs a bounded script on the database
// "Bank": account updates under a record lock, alone or inside a
// transaction, each logged by a booking row (client, sequence) under a
// unique index, and reads (a key search and the bookings' record count;
// remote statements do not exist yet, so the count stands for a SELECT
// COUNT(*)). A refused step undoes itself, and the client runs it again
// until the server acknowledges it, as a real client would: the test ends
// when the work is done (or at the deadline, which only a hang reaches).
// Every refusal is a lock error the client saw; any other error fails.
// Afterwards every balance equals its initial value plus its bookings,
// every acknowledged booking is stored exactly once and no other is, and
// the server's statistics show every session gone, no engine session left,
// at most its cached connection threads with small buffers, and the
// registered files of before. The refusals are printed: how many in all, and
// the most one step met while other clients' bookings went through (the
// engine grants a refused lock to whichever attempt comes first, so a client
// can be refused again and again while others get in). The soak variant runs longer scripts through
// a proxy that drops connections now and then; there every step is a
// transaction, so a change whose reply was lost is resolved by a rollback
// or a second commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/config_items.h"
#include "engine/server/configuration.h"
#include "engine/wire/wire_format.h"
#include "testkit/bank_fixture.h"
#include "testkit/deadline.h"
#include "testkit/forked_server.h"
#include "testkit/record_table.h"
#include "testkit/rights_fixture.h"
#include "testkit/tcp_fault_proxy.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

constexpr const char* kUser = "kunde";

struct LoadOptions {
  int Clients = 100;
  int Steps = 2;
  bool Disconnects = false;
};

LoadOptions OptionsFromEnvironment(LoadOptions Options) {
  if (const char* steps = std::getenv("NIMBRA_LOAD_STEPS")) Options.Steps = std::atoi(steps);
  if (const char* clients = std::getenv("NIMBRA_LOAD_CLIENTS")) Options.Clients = std::atoi(clients);
  if (const char* drops = std::getenv("NIMBRA_LOAD_DISCONNECTS")) Options.Disconnects = std::atoi(drops) != 0;
  return Options;
}

void ConfigureBank(testkit::InProcessServer& Server, const std::string& Folder) {
  TConfiguration& config = Server.Config();
  bool directory_error = false;
  config.AddDatabase("Bank", "Bank", Folder, directory_error);
  config.AddUser(kUser, {.Password = testkit::kFixtureUserPassword, .Description = "", .MaxConnections = 200});
  config.AddDatabaseUser("Bank", kUser, kAllDatabaseRights);
}

// The refusals the clients met: in all, and the most that one step met
// before it went through, with the bookings of other clients acknowledged
// meanwhile.
struct Refusals {
  int64_t Total = 0;
  int MostOfOneStep = 0;
  int64_t OthersAcknowledgedMeanwhile = 0;
  void Add(const Refusals& Other) {
    Total += Other.Total;
    if (Other.MostOfOneStep > MostOfOneStep) {
      MostOfOneStep = Other.MostOfOneStep;
      OthersAcknowledgedMeanwhile = Other.OthersAcknowledgedMeanwhile;
    }
  }
};

// One client: its session, the two cursors, the bookings the server
// acknowledged, the refusals it met and what went wrong.
class BankClient {
 public:
  BankClient(uint16_t Port, int Index, const LoadOptions& Options, std::atomic<int64_t>& AllAcknowledged)
      : index_(Index), options_(Options), all_acknowledged_(AllAcknowledged) {
    engine_.Initialize("nimbra.lck");
    // A reply, the login's too, may wait long behind 99 other clients.
    testkit::LogInRemote(session_, Port, kUser);
    session_.SetStrictChangeDetection(true);
    session_.SetLockRetries(2);
    session_.SetLockWait(5);
    bank_ = session_.OpenDataDirectory("Bank", "", false, false, true);
    accounts_ = testkit::OpenTableCursor(*bank_, "Konto", {.Exclusive = false});
    bookings_ = testkit::OpenTableCursor(*bank_, "Buchung", {.Exclusive = false});
  }
  ~BankClient() {
    accounts_->CloseCursor(false);
    bookings_->CloseCursor(false);
    accounts_.reset();
    bookings_.reset();
    session_.Remote().Logout();
  }

  void Run() {
    std::mt19937 random(static_cast<uint32_t>(index_ * 7919 + 1));
    for (int32_t sequence = 1; sequence <= options_.Steps; ++sequence) {
      const testkit::Booking booking{index_, sequence, static_cast<int32_t>(random() % testkit::kBankAccounts) + 1,
                            static_cast<int32_t>(random() % 19) - 9};
      const bool in_transaction = options_.Disconnects || sequence % 2 == 0;
      if (in_transaction ? BookInTransaction(booking) : BookUnderRecordLock(booking)) {
        acknowledged_.push_back(booking);
        ++all_acknowledged_;
      }
      Read(booking.Account);
    }
  }

  const std::vector<testkit::Booking>& Acknowledged() const { return acknowledged_; }
  const std::vector<std::string>& Failures() const { return failures_; }
  const Refusals& Refused() const { return refusals_; }

 private:
  // Runs Step until it returns without a lock refusal (a refused step undid
  // itself). False when another error came, or the deadline passed.
  template <typename Step>
  bool Retried(const char* What, Step&& Run) {
    const testkit::Deadline deadline;
    const int64_t acknowledged_before = all_acknowledged_.load();
    std::string last;
    for (int attempt = 0;; ++attempt) {
      try {
        Run();
        Count(attempt, acknowledged_before);
        return true;
      } catch (const ENIMBRAEngineError& e) {
        last = e.what();
        if (!testkit::IsLockRefusal(e.ErrorCode()) && !(options_.Disconnects && e.ErrorCode() == NIMBRA_REMOTECOMMLOST)) {
          failures_.push_back(std::string(What) + ": " + e.what());
          return false;
        }
      } catch (const std::exception& e) {
        failures_.push_back(std::string(What) + ": " + e.what());
        return false;
      }
      if (deadline.Passed()) {
        failures_.push_back(testkit::DeadlinePassed(std::string(What) + " still refused after " +
                                                    std::to_string(attempt + 1) + " attempts: " + last));
        return false;
      }
      WaitAfterRefusal(attempt);
    }
  }
  // 2 ms, then a random part whose range doubles with each refusal of the
  // step, from 4 ms up to 256 ms: clients refused together spread out instead
  // of meeting again at the same lock. With 64 ms at most, the hundred
  // clients' 200 bookings met about 11,000 refusals, each a round trip to
  // the server, and most of the test's CPU time went there; with 256 ms
  // they meet several hundred.
  void WaitAfterRefusal(int Attempt) {
    const uint32_t range = 4u << std::min(Attempt, 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + backoff_() % range));
  }
  void Count(int Refused, int64_t AcknowledgedBefore) {
    refusals_.Add({.Total = Refused,
                   .MostOfOneStep = Refused,
                   .OthersAcknowledgedMeanwhile = all_acknowledged_.load() - AcknowledgedBefore});
  }

  void AddToBalance(const testkit::Booking& B) {
    testkit::Row row = testkit::ReadAccountLocked(*accounts_, B.Account);
    row.Set("Saldo", row.Int("Saldo") + B.Amount);
    accounts_->ModifyRecord(row.data());
  }
  void AppendBooking(const testkit::Booking& B) {
    testkit::Row row(*bookings_);
    row.Set("Kunde", B.Client).Set("Folge", B.Sequence).Set("Konto", B.Account).Set("Betrag", B.Amount);
    bookings_->AppendRecord(row.data());
  }

  // Lock, change, unlock; then the booking, retried on its own.
  bool BookUnderRecordLock(const testkit::Booking& B) {
    if (!Retried("balance", [&] {
          try {
            AddToBalance(B);
          } catch (...) {
            if (accounts_->RecordIsLocked()) accounts_->UnlockRecord(0);
            throw;
          }
        }))
      return false;
    return Retried("booking", [&] { AppendBooking(B); });
  }

  // Both changes in one transaction; a refused or lost step rolls it back
  // and runs again, a lost commit is committed again (the server's
  // transaction has then ended or not, and committing is safe either way).
  bool BookInTransaction(const testkit::Booking& B) {
    return Retried("transaction", [&] {
      bank_->StartTransaction(false, nullptr);
      try {
        AddToBalance(B);
        AppendBooking(B);
      } catch (...) {
        ReleaseAccountLock();
        bank_->RollbackTransaction(false);
        throw;
      }
      Commit();
    });
  }
  // A rollback gives back the locks the transaction's changes took, not a
  // record lock still held: the account's lock when the step after it
  // failed, or one whose reply was lost (taken all the same, unknown to the
  // cursor). Kept, it refused every later attempt of this client on that
  // account (its own lock) and every other client's, for all the attempts.
  // Unlocking a record that is not locked is refused harmlessly.
  void ReleaseAccountLock() {
    try {
      accounts_->UnlockRecord(0);
    } catch (const ENIMBRAEngineError& e) {
      if (e.ErrorCode() != NIMBRA_UNLOCKFAILED && e.ErrorCode() != NIMBRA_REMOTECOMMLOST) throw;
    }
  }
  void Commit() {
    for (int attempt = 0;; ++attempt) {
      try {
        bank_->CommitTransaction(false, true, false);
        return;
      } catch (const ENIMBRAEngineError& e) {
        if (e.ErrorCode() != NIMBRA_REMOTECOMMLOST || attempt >= 3) throw;
      }
    }
  }

  void Read(int32_t Account) {
    Retried("read", [&] {
      testkit::Row key(*accounts_);
      key.Set("Id", Account);
      std::vector<uint8_t> found(accounts_->RecordSize());
      if (!accounts_->Find(false, key.data(), 1, false, 0, found.data())) failures_.push_back("account not found");
      if (bookings_->RecordCount() < 0) failures_.push_back("negative count");
    });
  }

  int32_t index_;
  LoadOptions options_;
  std::atomic<int64_t>& all_acknowledged_;
  TDataEngine engine_;
  TDataSession session_{engine_};
  TDataDirectory* bank_ = nullptr;
  std::unique_ptr<TDataCursor> accounts_;
  std::unique_ptr<TDataCursor> bookings_;
  std::vector<testkit::Booking> acknowledged_;
  std::vector<std::string> failures_;
  Refusals refusals_;
  std::mt19937 backoff_{static_cast<uint32_t>(index_)};
};

// The bank as a remote session of the server reads it.
testkit::BankState ReadBankRemotely(uint16_t Port) {
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  TDataSession session{engine};
  testkit::LogInRemote(session, Port, kUser);
  const testkit::BankState state = testkit::ReadBank(*session.OpenDataDirectory("Bank", "", false, false, true));
  session.Remote().Logout();
  return state;
}

// Re-arms a dropped reply every so many requests while the clients run.
class Disconnector {
 public:
  explicit Disconnector(testkit::TcpFaultProxy& Proxy) : proxy_(Proxy), thread_([this] { Run(); }) {}
  ~Disconnector() {
    stop_.store(true);
    thread_.join();
    proxy_.Disarm();
  }
  int Fired() const { return fired_; }

 private:
  void Run() {
    std::mt19937 random(38);
    proxy_.Arm({.Kind = testkit::ProxyFault::kDropReply, .Occurrence = 50});
    while (!stop_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!proxy_.Fired()) continue;
      ++fired_;
      const bool cut = random() % 2 == 0;
      proxy_.Arm({.Kind = cut ? testkit::ProxyFault::kCutReply : testkit::ProxyFault::kDropReply,
                  .Occurrence = static_cast<int>(20 + random() % 200),
                  .Bytes = 20});
    }
  }
  testkit::TcpFaultProxy& proxy_;
  std::atomic<bool> stop_{false};
  int fired_ = 0;
  std::thread thread_;
};

// Body(0) to Body(Count - 1), each on a thread of its own; returns when all
// have ended.
void InParallel(int Count, const std::function<void(int)>& Body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < Count; ++i) threads.emplace_back(Body, i);
  for (std::thread& thread : threads) thread.join();
}

void RunLoad(const LoadOptions& Options) {
  testkit::TempDir dir;
  const std::string folder = dir.path() + "/bank";
  std::filesystem::create_directories(folder);
  testkit::CreateBank(folder);
  testkit::ForkedServer server({.Server = {.TimeoutSeconds = 300, .MaxConnections = static_cast<uint16_t>(Options.Clients + 20)},
                                .Configure = [&](testkit::InProcessServer& S) { ConfigureBank(S, folder); }});
  ASSERT_TRUE(server.Started()) << server.Error();
  const testkit::ServerStatistics before = server.Statistics();

  std::unique_ptr<testkit::TcpFaultProxy> proxy;
  if (Options.Disconnects) proxy = std::make_unique<testkit::TcpFaultProxy>(server.MainPort());
  const uint16_t port = proxy ? proxy->Port() : server.MainPort();
  std::vector<std::unique_ptr<BankClient>> clients(static_cast<size_t>(Options.Clients));
  std::vector<std::string> start_failures;
  std::mutex section;
  std::atomic<int64_t> all_acknowledged{0};
  // Every client logs in and opens its cursors first; the drops come while
  // the scripts run and end before the clients log out (neither a setup nor
  // a logout is retried).
  InParallel(Options.Clients, [&](int i) {
    try {
      clients[static_cast<size_t>(i)] = std::make_unique<BankClient>(port, i + 1, Options, all_acknowledged);
    } catch (const std::exception& e) {
      std::lock_guard lock(section);
      start_failures.push_back("client " + std::to_string(i + 1) + ": " + e.what());
    }
  });
  {
    std::unique_ptr<Disconnector> disconnector;
    if (proxy) disconnector = std::make_unique<Disconnector>(*proxy);
    InParallel(Options.Clients, [&](int i) {
      if (clients[static_cast<size_t>(i)]) clients[static_cast<size_t>(i)]->Run();
    });
    if (disconnector) std::cout << "connections dropped: " << disconnector->Fired() << "\n";
  }
  EXPECT_TRUE(start_failures.empty()) << start_failures.front();

  std::set<testkit::Booking> acknowledged;
  Refusals refusals;
  for (const auto& client : clients) {
    if (!client) continue;
    for (const std::string& failure : client->Failures()) ADD_FAILURE() << failure;
    for (const testkit::Booking& b : client->Acknowledged()) EXPECT_TRUE(acknowledged.insert(b).second);
    refusals.Add(client->Refused());
  }
  std::cout << "refusals: " << refusals.Total << " in all; the most of one step: " << refusals.MostOfOneStep
            << ", while other clients' bookings went through: " << refusals.OthersAcknowledgedMeanwhile << "\n";
  // The clients log out. The proxy stays to the end: a logout has no reply,
  // so a client is done with it once it is written, and a relay ended before
  // it passed a logout on would leave that session behind on the server.
  clients.clear();

  const testkit::BankState state = ReadBankRemotely(server.MainPort());
  std::map<int32_t, int32_t> expected;
  for (int32_t id = 1; id <= testkit::kBankAccounts; ++id) expected[id] = testkit::kInitialBalance;
  for (const testkit::Booking& b : state.Bookings) expected[b.Account] += b.Amount;
  EXPECT_EQ(state.Balances, expected);
  EXPECT_EQ(std::set<testkit::Booking>(state.Bookings.begin(), state.Bookings.end()).size(), state.Bookings.size());
  EXPECT_EQ(std::vector<testkit::Booking>(acknowledged.begin(), acknowledged.end()), state.Bookings);
  EXPECT_EQ(acknowledged.size(), static_cast<size_t>(Options.Clients * Options.Steps)) << "every booking goes through";
  std::cout << "bookings acknowledged: " << acknowledged.size() << " of " << Options.Clients * Options.Steps << "\n";

  // The clients are gone: once the server has seen every logout.
  testkit::ServerStatistics after = server.Statistics();
  testkit::WaitUntil([&] {
    after = server.Statistics();
    return after.Sessions == 0 && after.ServingThreads == 0;
  });
  std::cout << "server before: " << testkit::ToString(before) << "\nserver after:  " << testkit::ToString(after)
            << "\npeak resident size of the server: " << after.PeakResidentKiB / 1024 << " MiB\n";
  EXPECT_EQ(after.Sessions, 0) << server.Sessions();
  EXPECT_EQ(after.EngineSessions, before.EngineSessions);
  EXPECT_EQ(after.ServingThreads, 0);
  EXPECT_LE(after.ConnectionThreads, 10);  // the thread cache
  EXPECT_LE(after.BufferBytes, int64_t{after.ConnectionThreads} * 4 * static_cast<int64_t>(kWireBufferStep));
  EXPECT_EQ(after.RegisteredFiles, before.RegisteredFiles);
}

TEST(RemoteLoad, AHundredClientsLoseNoUpdate) { RunLoad(OptionsFromEnvironment({})); }

}  // namespace
}  // namespace nimbra
