// What the network costs: the same cursor workloads through a remote session
// against a release nimbra-server on loopback (127.0.0.1, a temporary
// database folder) and through a local session on a folder of the same kind.
//
//   table   Posten: Nr INTEGER (unique primary key), Text CHAR(40) (40
//           characters with umlauts), Preis FLOAT
//   append  N rows, one AppendRecord each, no transaction
//   commit  N rows appended inside one transaction
//   insert  N rows through one prepared "INSERT INTO ... VALUES (?, ?, ?)",
//           executed once per row with the row's values as parameters (the
//           preparation is not timed)
//   lookup  10^4 Finds of random primary keys with the record wanted, over
//           the N rows of the commit table
// at N = 10^4 and 10^5, plain, with encryption and with compression level 6
// (the remote variants; the local side has no such settings). Each
// workload runs three times (--runs), on a new table each time; every
// figure printed is the median of its runs.
//
//   remote [--rows N,N,...] [--lookups N] [--runs R]
//          [--variants plain,encrypted,compressed] [--server PATH]
//
// Prints per workload microseconds per operation on both sides, the ratio
// remote/local, the requests per operation (counted by the session's trace
// callback) and, for lookups, the median and 99th percentile; then a
// loopback round trip (64 bytes each way over TCP, the floor of any
// request), the cipher's and zlib's time for one insert-sized message and
// the goals: encrypted at most 1.2 and compressed at most 1.5
// times plain per operation, a plain lookup's 99th percentile at most 3
// times its median. Asserts nothing. Further goals: one request per lookup
// and per append; a cost per operation flat between 10^4 and 10^5 rows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/statement_params.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/remote_connection.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/le_bytes.h"
#include "engine/wire/tcp_socket.h"
#include "platform/rtl/program_folder.h"
#include "testkit/record_table.h"
#include "testkit/server_process.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace {

using namespace nimbra;
using Clock = std::chrono::steady_clock;

constexpr const char* kAdminPassword = "QRwelko";

struct Options {
  std::vector<int32_t> Rows = {10000, 100000};
  int32_t Lookups = 10000;
  int32_t Runs = 3;
  std::vector<std::string> Variants = {"plain", "encrypted", "compressed"};
  std::string Server = plat::ProgramFolder() + NIMBRA_SERVER_FROM_BENCH;
};

std::vector<std::string> SplitList(const std::string& Text) {
  std::vector<std::string> items;
  std::stringstream in(Text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

bool ParseOptions(int Argc, char** Argv, Options& Result) {
  for (int i = 1; i < Argc; ++i) {
    const std::string arg = Argv[i];
    const bool has_value = i + 1 < Argc;
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: remote [--rows N,N,...] [--lookups N] [--runs R] [--variants plain,encrypted,compressed]\n"
          "              [--server PATH]\n"
          "Runs appends, appends in one transaction, prepared INSERTs and key lookups through a nimbra-server on 127.0.0.1\n"
          "and through a local session, R times each (3), and prints the medians of microseconds per operation, ratios\n"
          "and requests, a loopback round trip and the goals of the encrypted and compressed variants.\n");
      std::exit(0);
    } else if (arg == "--rows" && has_value) {
      Result.Rows.clear();
      for (const std::string& item : SplitList(Argv[++i])) Result.Rows.push_back(std::stoi(item));
    } else if (arg == "--lookups" && has_value) {
      Result.Lookups = std::stoi(Argv[++i]);
    } else if (arg == "--runs" && has_value) {
      Result.Runs = std::max(1, std::stoi(Argv[++i]));
    } else if (arg == "--variants" && has_value) {
      Result.Variants = SplitList(Argv[++i]);
    } else if (arg == "--server" && has_value) {
      Result.Server = Argv[++i];
    } else {
      std::fprintf(stderr, "remote: unknown option %s (see --help)\n", arg.c_str());
      return false;
    }
  }
  return true;
}

double MicrosSince(Clock::time_point Start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - Start).count();
}

testkit::TableSpec PostenSpec(const std::string& Name) {
  return {.Name = Name,
          .Fields = {{.Name = "Nr", .DataType = kTypeInteger},
                     {.Name = "Text", .Length = 40},
                     {.Name = "Preis", .DataType = kTypeFloat}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Nr"}, .Unique = true},
          .IndexPageSize = 4096};
}

// 40 characters with umlauts (cp1252), different per row.
std::string PostenText(int32_t Nr) {
  char number[16];
  std::snprintf(number, sizeof number, "%08d", Nr);
  std::string text = std::string("Gr\xf6\xdf" "e \xc4pfel \xfc" "ber M\xf6" "bel Nr. ") + number;
  text.resize(40, '\xe4');
  return text;
}

void FillRow(testkit::Row& Row, TDataCursor& Cursor, int32_t Nr) {
  Row.Set("Nr", Nr).Set("Text", PostenText(Nr));
  uint8_t price[8];
  PutLEDouble(price, Nr * 0.25);
  Cursor.PutField(Row.FieldNumber("Preis"), Row.data(), price, false, false);
}

// ---- One side: a database and the request count of its session ----------------------------

struct RequestCounter {
  int64_t Requests = 0;
  static void OnTrace(void* Self, const TDataTraceRecord& Record) {
    if (Record.EventType == teRequest) ++static_cast<RequestCounter*>(Self)->Requests;
  }
};

struct Figures {
  double MicrosPerOp = 0;
  double RequestsPerOp = 0;
  double Median = 0;
  double P99 = 0;
};

double MedianOf(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values.empty() ? 0 : Values[Values.size() / 2];
}

// The mean, median and 99th percentile of single operations' microseconds.
Figures FromSamples(std::vector<double> Micros) {
  Figures f;
  if (Micros.empty()) return f;
  double total = 0;
  for (double m : Micros) total += m;
  f.MicrosPerOp = total / static_cast<double>(Micros.size());
  std::sort(Micros.begin(), Micros.end());
  f.Median = Micros[Micros.size() / 2];
  f.P99 = Micros[std::min(Micros.size() - 1, Micros.size() * 99 / 100)];
  return f;
}

// Each figure the median of the runs' figures.
Figures MedianOf(const std::vector<Figures>& Runs) {
  const auto median = [&](double Figures::*Field) {
    std::vector<double> values;
    for (const Figures& run : Runs) values.push_back(run.*Field);
    return MedianOf(values);
  };
  return {.MicrosPerOp = median(&Figures::MicrosPerOp),
          .RequestsPerOp = median(&Figures::RequestsPerOp),
          .Median = median(&Figures::Median),
          .P99 = median(&Figures::P99)};
}

class Side {
 public:
  virtual ~Side() = default;
  virtual TDataDirectory& Directory() = 0;
  virtual int64_t Requests() const { return 0; }
  // A new empty table of the workload's rows.
  virtual void CreateTable(const std::string& Name) = 0;

  Figures Append(const std::string& Table, int32_t Rows, bool OneTransaction) {
    CreateTable(Table);
    auto cursor = testkit::OpenTableCursor(Directory(), Table, {.Exclusive = false});
    testkit::Row row(*cursor);
    const int64_t requests = Requests();
    const Clock::time_point start = Clock::now();
    if (OneTransaction) Directory().StartTransaction(false, nullptr);
    for (int32_t nr = 1; nr <= Rows; ++nr) {
      FillRow(row, *cursor, nr);
      cursor->AppendRecord(row.data());
    }
    if (OneTransaction) Directory().CommitTransaction(false, true, false);
    return {.MicrosPerOp = MicrosSince(start) / Rows,
            .RequestsPerOp = static_cast<double>(Requests() - requests) / Rows};
  }

  Figures Insert(const std::string& Table, int32_t Rows) {
    CreateTable(Table);
    TQueryStatement statement(Directory());
    statement.PrepareStatement("INSERT INTO " + Table + " (Nr, Text, Preis) VALUES (?, ?, ?)", 1, 1);
    bench::StatementParams params;
    TDataCursor* result = nullptr;
    std::string plan;
    const int64_t requests = Requests();
    const Clock::time_point start = Clock::now();
    for (int32_t nr = 1; nr <= Rows; ++nr) {
      statement.ExecuteStatement(result, params.Clear().Int(nr).Text(PostenText(nr)).Float(nr * 0.25).Get(), false,
                                 plan);
    }
    return {.MicrosPerOp = MicrosSince(start) / Rows,
            .RequestsPerOp = static_cast<double>(Requests() - requests) / Rows};
  }

  Figures Lookup(const std::string& Table, int32_t Rows, int32_t Lookups) {
    auto cursor = testkit::OpenTableCursor(Directory(), Table, {.Exclusive = false});
    testkit::Row key(*cursor);
    std::vector<uint8_t> found(cursor->RecordSize());
    std::mt19937 random(4711);
    std::uniform_int_distribution<int32_t> nr(1, Rows);
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(Lookups));
    const int64_t requests = Requests();
    for (int32_t i = 0; i < Lookups; ++i) {
      key.Set("Nr", nr(random));
      const Clock::time_point start = Clock::now();
      if (!cursor->Find(false, key.data(), 1, false, 0, found.data())) std::fprintf(stderr, "remote: key missing\n");
      micros.push_back(MicrosSince(start));
    }
    Figures f = FromSamples(std::move(micros));
    f.RequestsPerOp = static_cast<double>(Requests() - requests) / Lookups;
    return f;
  }
};

class LocalSide final : public Side {
 public:
  explicit LocalSide(const std::string& Folder) : FDatabase(FEngine, Folder) {}
  TDataDirectory& Directory() override { return FDatabase.Directory(); }
  void CreateTable(const std::string& Name) override { testkit::CreateRecordTable(Directory(), PostenSpec(Name)); }

 private:
  TDataEngine FEngine;
  testkit::TestDatabase FDatabase;
};

struct RemoteVariant {
  bool Encrypted = false;
  uint8_t Compression = 0;
};

// The server's database "Bench" through a remote session; its tables are
// made by a local session on the served folder, as another program would.
class RemoteSide final : public Side {
 public:
  RemoteSide(uint16_t Port, const std::string& Folder, RemoteVariant Variant) : FMaker(FMakerEngine, Folder) {
    FEngine.Initialize("nimbra.lck");
    FSession = std::make_unique<TDataSession>(FEngine);
    FSession->SetIsRemote(true);
    FSession->SetUserName("Admin");
    TRemoteConnection& remote = FSession->Remote();
    remote.Settings().Port = Port;
    remote.Settings().Password = kAdminPassword;
    remote.Settings().Compression = Variant.Compression;
    remote.SetIsEncrypted(Variant.Encrypted);
    remote.Settings().Tracing = true;
    remote.SetTraceCallback(&FCounter, RequestCounter::OnTrace);
    remote.Connect();
    remote.Login();
    FDirectory = FSession->OpenDataDirectory("Bench", "", false, false, true);
  }
  ~RemoteSide() override {
    FSession->CloseDataDirectory(FDirectory, false);
    FSession->Remote().Logout();
  }
  TDataDirectory& Directory() override { return *FDirectory; }
  int64_t Requests() const override { return FCounter.Requests; }
  void CreateTable(const std::string& Name) override { testkit::CreateRecordTable(FMaker.Directory(), PostenSpec(Name)); }

 private:
  TDataEngine FMakerEngine;
  testkit::TestDatabase FMaker;
  TDataEngine FEngine;
  std::unique_ptr<TDataSession> FSession;
  TDataDirectory* FDirectory = nullptr;
  RequestCounter FCounter;
};

// ---- The report --------------------------------------------------------------------------------

void PrintHeader() {
  std::printf("%-10s %-10s %8s %11s %11s %7s %9s %9s %9s\n", "variant", "workload", "rows", "local us/op",
              "remote us/op", "ratio", "req/op", "p50 us", "p99 us");
}

void PrintRow(const std::string& Variant, const std::string& Workload, int32_t Rows, const Figures& Local,
              const Figures& Remote) {
  std::printf("%-10s %-10s %8d %11.2f %11.2f %7.1f %9.3f", Variant.c_str(), Workload.c_str(), Rows, Local.MicrosPerOp,
              Remote.MicrosPerOp, Remote.MicrosPerOp / Local.MicrosPerOp, Remote.RequestsPerOp);
  if (Remote.P99 > 0) std::printf(" %9.1f %9.1f   (local p50 %.1f, p99 %.1f)", Remote.Median, Remote.P99, Local.Median,
                                  Local.P99);
  std::printf("\n");
  std::fflush(stdout);
}

RemoteVariant VariantNamed(const std::string& Name) {
  if (Name == "encrypted") return {.Encrypted = true};
  if (Name == "compressed") return {.Compression = 6};
  return {};
}

// The four workloads of one side at one row count, the medians of their runs.
struct WorkloadFigures {
  Figures Append, Commit, Insert, Lookup;
};

constexpr const char* kWorkloads[] = {"append", "commit", "insert", "lookup"};

const Figures& Of(const WorkloadFigures& W, int Workload) {
  const Figures* all[] = {&W.Append, &W.Commit, &W.Insert, &W.Lookup};
  return *all[Workload];
}

// Each workload Runs times on tables of its own (their names begin with
// Prefix); the medians.
WorkloadFigures Measure(Side& S, const std::string& Prefix, int32_t Rows, const Options& O) {
  std::vector<Figures> append, commit, insert, lookup;
  for (int32_t run = 1; run <= O.Runs; ++run) {
    const std::string name = Prefix + std::to_string(Rows) + "_" + std::to_string(run);
    append.push_back(S.Append("A" + name, Rows, false));
    commit.push_back(S.Append("C" + name, Rows, true));
    insert.push_back(S.Insert("I" + name, Rows));
    lookup.push_back(S.Lookup("C" + name, Rows, O.Lookups));
  }
  return {MedianOf(append), MedianOf(commit), MedianOf(insert), MedianOf(lookup)};
}

// Count round trips of 64 bytes each way over TCP on 127.0.0.1 to an echo
// thread: the floor under any request's time.
Figures LoopbackRoundTrip(int32_t Count) {
  constexpr int kWaitMs = 10000;
  TTcpListener listener;
  if (!listener.Listen("127.0.0.1", 0)) return {};
  std::thread echo([&listener] {
    std::optional<TTcpSocket> peer = listener.Accept(kWaitMs);
    uint8_t buffer[64];
    while (peer && peer->ReceiveFull(buffer, sizeof buffer, kWaitMs) == sizeof buffer &&
           peer->SendAll(buffer, sizeof buffer)) {
    }
  });
  TTcpSocket client = TTcpSocket::Connect("127.0.0.1", listener.Port(), kWaitMs);
  std::vector<double> micros;
  uint8_t buffer[64] = {};
  for (int32_t i = 0; i < Count && client.Connected(); ++i) {
    const Clock::time_point start = Clock::now();
    if (!client.SendAll(buffer, sizeof buffer) || client.ReceiveFull(buffer, sizeof buffer, kWaitMs) != sizeof buffer)
      break;
    micros.push_back(MicrosSince(start));
  }
  client.Close();
  echo.join();
  return FromSamples(std::move(micros));
}

// The per-message work of the variants without the network: Blowfish CBC
// and zlib level 6 over a message of an insert's size (the parameter block
// of three 768-byte definitions and their values), through the engine's
// hooks with kept state as a connection keeps it.
void PrintCodecSpeeds() {
  constexpr int kRounds = 20000;
  std::vector<uint8_t> message(2400);
  for (size_t i = 0; i < message.size(); ++i) message[i] = i % 768 < 80 ? static_cast<uint8_t>(i * 31) : 0;
  TDataEngine engine;
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  TCryptoState cipher = engine.CryptoInit(key, sizeof key);
  const auto per_message = [&](auto&& Work) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) Work();
    return MicrosSince(start) / kRounds;
  };
  const double encipher = per_message([&] { engine.Encrypt(cipher, message.data(), message.size()); });
  const double decipher = per_message([&] { engine.Decrypt(cipher, message.data(), message.size()); });
  TZlibStreams streams;
  std::vector<uint8_t> packed, unpacked;
  const double deflate = per_message([&] { engine.Compress(message.data(), message.size(), 6, streams, packed); });
  const double inflate =
      per_message([&] { engine.Decompress(packed.data(), packed.size(), SIZE_MAX, streams, unpacked); });
  const double megabytes = static_cast<double>(message.size()) / 1e6;
  std::printf("\nper message of %zu bytes: Blowfish CBC encipher %.2f us (%.0f MB/s), decipher %.2f us (%.0f MB/s); "
              "zlib level 6 deflate %.2f us (to %zu bytes), inflate %.2f us\n",
              message.size(), encipher, megabytes / encipher * 1e6, decipher, megabytes / decipher * 1e6, deflate,
              packed.size(), inflate);
}

const char* Verdict(bool Met) { return Met ? "met" : "NOT met"; }

// The variants' goals against plain, per row count and workload.
void PrintGoals(const std::vector<std::string>& Variants, const std::vector<std::vector<WorkloadFigures>>& Remote,
                const Options& O) {
  const auto plain = std::find(Variants.begin(), Variants.end(), "plain");
  if (plain == Variants.end()) return;
  const auto& base = Remote[static_cast<size_t>(plain - Variants.begin())];
  const Figures loop = LoopbackRoundTrip(O.Lookups);
  std::printf("\nloopback round trip (64 bytes each way): mean %.1f us, p50 %.1f us, p99 %.1f us\n", loop.MicrosPerOp,
              loop.Median, loop.P99);
  std::printf("goals (medians of %d runs):\n", O.Runs);
  for (size_t v = 0; v < Variants.size(); ++v) {
    const double limit = Variants[v] == "encrypted" ? 1.2 : Variants[v] == "compressed" ? 1.5 : 0;
    if (limit == 0) continue;
    for (size_t r = 0; r < O.Rows.size(); ++r) {
      for (int w = 0; w < 4; ++w) {
        const double ratio = Of(Remote[v][r], w).MicrosPerOp / Of(base[r], w).MicrosPerOp;
        std::printf("  %-10s %-8s %8d  %5.2f x plain (at most %.1f)  %s\n", Variants[v].c_str(), kWorkloads[w],
                    O.Rows[r], ratio, limit, Verdict(ratio <= limit));
      }
    }
  }
  for (size_t r = 0; r < O.Rows.size(); ++r) {
    const Figures& lookup = base[r].Lookup;
    const double ratio = lookup.P99 / lookup.Median;
    std::printf("  plain lookup %8d  p99 %5.2f x p50 (at most 3)  %s;  p50 %.1f x the loopback round trip\n",
                O.Rows[r], ratio, Verdict(ratio <= 3), lookup.Median / loop.Median);
  }
}

int Run(const Options& O) {
  testkit::TempDir dir;
  const std::string local_folder = dir.file("local");
  const std::string served_folder = dir.file("served");
  std::filesystem::create_directories(local_folder);
  std::filesystem::create_directories(served_folder);
  testkit::ServerProcess server(O.Server,
                                {"--dir", dir.path(), "--port", "0", "--admin-port", "0", "--database",
                                 "Bench=" + served_folder},
                                dir.file("server.log"));
  if (!server.Start()) {
    std::fprintf(stderr, "remote: the server did not start: %s\n", server.Stderr().c_str());
    return 1;
  }
  std::printf("nimbra-server on 127.0.0.1:%d, %d lookups per table, medians of %d runs\n", server.MainPort,
              O.Lookups, O.Runs);
  PrintHeader();
  std::vector<WorkloadFigures> local_figures;
  {
    LocalSide local(local_folder);
    for (int32_t rows : O.Rows) local_figures.push_back(Measure(local, "", rows, O));
  }
  std::vector<std::vector<WorkloadFigures>> remote_figures;
  for (const std::string& variant : O.Variants) {
    RemoteSide remote(server.MainPort, served_folder, VariantNamed(variant));
    remote_figures.emplace_back();
    for (size_t i = 0; i < O.Rows.size(); ++i) {
      const WorkloadFigures figures = Measure(remote, variant.substr(0, 1), O.Rows[i], O);
      for (int w = 0; w < 4; ++w) PrintRow(variant, kWorkloads[w], O.Rows[i], Of(local_figures[i], w), Of(figures, w));
      remote_figures.back().push_back(figures);
    }
  }
  server.Stop();
  PrintGoals(O.Variants, remote_figures, O);
  PrintCodecSpeeds();
  return 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  Options options;
  if (!ParseOptions(Argc, Argv, options)) return 2;
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "remote: %s\n", e.what());
    return 1;
  }
}
