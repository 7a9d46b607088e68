/*
 * Runs the same steps on two copies of a folder, first through a local session and then through a
 * server in this process, and collects where the two results differ. RunDifferential drives it:
 * RunSide tags what a step writes with the step's name, CompareLines pairs the lines within each
 * step, and FolderRows reads both folders back for a second comparison. Components find their
 * session and database by name, so each side and the final read use session names of their own.
 * Both sides must have ended before the folders are read.
 */
#include "testkit/differential_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>

#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/storage/engine_error.h"
#include "engine/server/configuration.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "testkit/in_process_server.h"
#include "testkit/temp_dir.h"

namespace testkit {

namespace {

constexpr const char* kLocalSession = "DiffLocal";
constexpr const char* kRemoteSession = "DiffRemote";
constexpr const char* kLocalOtherSession = "DiffLocal2";
constexpr const char* kRemoteOtherSession = "DiffRemote2";
constexpr const char* kCheckSession = "DiffCheck";
constexpr int kLockRetries = 2;
constexpr int kLockWaitMs = 5;

std::string Checksum(const std::string& Bytes) {
  // 32-bit FNV-1a. The unsigned product wraps modulo 2^32, so equal bytes give the same eight hex
  // digits on both sides; an empty value gives 811c9dc5.
  uint32_t hash = 2166136261u;
  for (unsigned char c : Bytes) hash = (hash ^ c) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

// Texts up to this many bytes are written as they are.
constexpr size_t kShortText = 60;

std::string FieldText(const plat::TField& Field) {
  if (Field.IsNull()) return "NULL";
  const std::string value = Field.AsString();
  const bool text = !Field.IsBlob() || Field.DataType() == plat::ftMemo;
  if (text && value.size() <= kShortText) return value;
  // A text of 100 bytes becomes its first 20 bytes, "... 100 bytes " and the checksum, so a change
  // after byte 20 still shows. A BLOB other than a memo comes here at any size and gives only size
  // and checksum.
  return (text ? value.substr(0, 20) + "... " : std::string()) + std::to_string(value.size()) + " bytes " +
         Checksum(value);
}

// Each step's lines, and the steps in the order they first wrote.
struct TStepLines {
  std::vector<std::string> Order;
  std::map<std::string, std::vector<std::string>> Lines;
  void Add(const DifferentialSide::Line& Line) {
    // try_emplace leaves an existing list alone, so a step enters Order once, and two steps of the
    // same name share one list.
    auto [entry, added] = Lines.try_emplace(Line.Step);
    if (added) Order.push_back(Line.Step);
    entry->second.push_back(Line.Text);
  }
  const std::vector<std::string>& Of(const std::string& Step) const {
    // Returned by reference for a step that wrote nothing on this side, so it has to outlive the
    // call.
    static const std::vector<std::string> none;
    const auto found = Lines.find(Step);
    return found == Lines.end() ? none : found->second;
  }
};

std::string LineOf(const std::vector<std::string>& Lines, size_t Index) {
  return Index < Lines.size() ? Lines[Index] : "<none>";
}

// Compared step by step, so that a step writing more (or no) lines on one
// side does not shift the steps after it.
void CompareLines(const std::string& What, const std::vector<DifferentialSide::Line>& Local,
                  const std::vector<DifferentialSide::Line>& Remote, std::vector<std::string>& Differences) {
  // The third collection serves only for its Order: the local side's steps first, then those that
  // only the remote side wrote in.
  TStepLines local, remote, steps;
  for (const DifferentialSide::Line& line : Local) {
    local.Add(line);
    steps.Add(line);
  }
  for (const DifferentialSide::Line& line : Remote) {
    remote.Add(line);
    steps.Add(line);
  }
  for (const std::string& step : steps.Order) {
    const std::vector<std::string>& a = local.Of(step);
    const std::vector<std::string>& b = remote.Of(step);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
      Differences.push_back(What + " [" + step + "] line " + std::to_string(i + 1) + ": local " + LineOf(a, i) +
                            " | remote " + LineOf(b, i));
    }
  }
}

// The rows of the folders grouped by their table ("table <name> <count>"
// starts a group), so that one table's extra row shifts no other table.
std::vector<DifferentialSide::Line> TableLines(const std::vector<std::string>& Rows) {
  std::vector<DifferentialSide::Line> lines;
  std::string table;
  for (const std::string& row : Rows) {
    // Cuts at the last space, so a table name may contain spaces: in "table Artikel 12" that space
    // is at 13, and 13 - 6 = 7 characters from position 6 give "Artikel". The rows that follow
    // keep this name until the next header.
    if (row.rfind("table ", 0) == 0) table = row.substr(6, row.rfind(' ') - 6);
    lines.push_back({table, row});
  }
  return lines;
}

void RunSide(DifferentialSide& Side, const std::vector<DifferentialStep>& Steps) {
  for (const DifferentialStep& step : Steps) {
    Side.BeginStep(step.Name);
    try {
      step.Run(Side);
    } catch (...) {
      // Lines the step wrote before it raised stay in the transcript; the error becomes its last
      // line.
      Side.Write(CurrentErrorText());
    }
  }
  // Frees the components only; the transcript stays readable afterwards.
  Side.Finish();
}

void CopyFolder(const std::string& From, const std::string& To) {
  std::filesystem::create_directories(To);
  std::filesystem::copy(From, To, std::filesystem::copy_options::recursive);
}

}  // namespace

// ---- DifferentialSide -----------------------------------------------------------------

DifferentialSide::DifferentialSide(const std::string& Folder, InProcessServer* Server,
                                   DifferentialConnection Settings)
    : folder_(Folder),
      server_(Server),
      settings_(Settings),
      main_(Connect(Server ? kRemoteSession : kLocalSession)) {}

// Harmless after an earlier Finish: the table map is empty by then and Disconnect skips null
// pointers.
DifferentialSide::~DifferentialSide() { Finish(); }

// The constructor calls this while initializing main_, so it may use only folder_, server_ and
// settings_, which are declared before main_ and must stay there.
DifferentialSide::SessionLink DifferentialSide::Connect(const std::string& SessionName) const {
  SessionLink link{SessionName, std::make_unique<nimbra::TNIMBRASession>(),
                  std::make_unique<nimbra::TNIMBRADatabase>()};
  link.Session->SetSessionName(SessionName);
  link.Session->SetKeepConnections(false);
  // A lock held by the other session is refused after a short wait.
  link.Session->SetLockRetryCount(kLockRetries);
  link.Session->SetLockWaitTime(kLockWaitMs);
  link.Database->SetSessionName(SessionName);
  link.Database->SetDatabaseName(kDatabaseName);
  if (server_ == nullptr) {
    link.Database->SetDirectory(folder_);
    return link;
  }
  link.Session->SetSessionType(nimbra::stRemote);
  link.Session->SetRemotePort(server_->MainPort());
  link.Session->SetRemoteUser("Admin");
  link.Session->SetRemotePassword(kDefaultAdminPassword);
  link.Session->SetRemoteEncryption(settings_.Encrypted);
  link.Session->SetRemoteCompression(settings_.Compression);
  // The name the server's configuration has for the remote copy; RunDifferential registers it with
  // AddDatabase before the remote side is made.
  link.Database->SetRemoteDatabase(kDatabaseName);
  return link;
}

// The database goes before the session it belongs to. Both pointers are null for a second session
// that was never asked for.
void DifferentialSide::Disconnect(SessionLink& Link) {
  if (Link.Database) Link.Database->Close();
  Link.Database.reset();
  if (Link.Session) Link.Session->Close();
  Link.Session.reset();
}

nimbra::TNIMBRATable& DifferentialSide::KeptTable(const SessionLink& Link, const std::string& Key,
                                                 const std::string& TableName) {
  // The first call for a key fixes session and table name; later calls return that component
  // whatever they pass. Table and OtherTable share this map, so a key used for one must not be
  // used for the other.
  std::unique_ptr<nimbra::TNIMBRATable>& table = tables_[Key];
  if (!table) {
    table = std::make_unique<nimbra::TNIMBRATable>();
    table->SetSessionName(Link.SessionName);
    table->SetDatabaseName(kDatabaseName);
    table->SetTableName(TableName.empty() ? Key : TableName);
  }
  return *table;
}

nimbra::TNIMBRATable& DifferentialSide::Table(const std::string& Key, const std::string& TableName) {
  return KeptTable(main_, Key, TableName);
}

nimbra::TNIMBRATable& DifferentialSide::OtherTable(const std::string& Key, const std::string& TableName) {
  // The second session is made at the first request, so a side that never needs one has only its
  // main session.
  if (!other_.Session) other_ = Connect(Remote() ? kRemoteOtherSession : kLocalOtherSession);
  return KeptTable(other_, Key, TableName);
}

std::unique_ptr<nimbra::TNIMBRAQuery> DifferentialSide::Query(const std::string& Sql) const {
  auto query = std::make_unique<nimbra::TNIMBRAQuery>();
  query->SetSessionName(main_.SessionName);
  query->SetDatabaseName(kDatabaseName);
  query->SetSQL(Sql);
  return query;
}

// References that Table or OtherTable gave out for this key end here. The next call with the key
// makes a new component, which may name another table; an unknown key changes nothing.
void DifferentialSide::DropTable(const std::string& Key) { tables_.erase(Key); }

std::string DifferentialSide::FileName(const std::string& Name) const {
  return Remote() ? Name : folder_ + "/" + Name;
}

void DifferentialSide::Write(const std::string& Line) { transcript_.push_back({step_, Line}); }

// The exception stops here, so the step goes on after a failed call, whereas one raised outside
// Try ends the step in RunSide.
void DifferentialSide::Try(const std::string& What, const std::function<void()>& Call) {
  try {
    Call();
    Write(What + ": ok");
  } catch (...) {
    Write(What + ": " + CurrentErrorText());
  }
}

// Tables go first, since they work through the sessions and databases closed after them.
void DifferentialSide::Finish() {
  tables_.clear();
  Disconnect(other_);
  Disconnect(main_);
}

// ---- The run -----------------------------------------------------------------------------

std::string DifferentialReport::Text() const {
  std::string text;
  for (const std::string& difference : Differences) text += difference + "\n";
  return text;
}

DifferentialReport RunDifferential(const DifferentialOptions& Options) {
  TempDir copies;
  const std::string local_folder = copies.path() + "/lokal";
  const std::string remote_folder = copies.path() + "/fern";
  CopyFolder(Options.FixtureFolder, local_folder);
  CopyFolder(Options.FixtureFolder, remote_folder);
  DifferentialReport report;
  {
    DifferentialSide local(local_folder, nullptr);
    RunSide(local, Options.Steps);
    report.Local = local.Transcript();
  }
  {
    // Declared before the remote side, so it is destroyed after it and is still there while the
    // side disconnects.
    InProcessServer server(InProcessServerOptions{.TimeoutSeconds = 60});
    bool directory_error = false;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a report.
    EXPECT_TRUE(server.Config().AddDatabase(DifferentialSide::kDatabaseName, "", remote_folder, directory_error));
    DifferentialSide remote(remote_folder, &server, Options.Connection);
    RunSide(remote, Options.Steps);
    report.Remote = remote.Transcript();
  }
  report.LocalRows = FolderRows(local_folder, Options.Passwords);
  report.RemoteRows = FolderRows(remote_folder, Options.Passwords);
  CompareLines("transcript", report.Local, report.Remote, report.Differences);
  CompareLines("folder", TableLines(report.LocalRows), TableLines(report.RemoteRows), report.Differences);
  return report;
}

// ---- Texts -------------------------------------------------------------------------------

std::string RowText(plat::TDataSet& DataSet) {
  std::string text;
  for (int i = 0; i < DataSet.FieldCount(); ++i) {
    const plat::TField& field = *DataSet.Fields()[i];
    if (i > 0) text += " ";
    text += field.FieldName() + "=" + FieldText(field);
  }
  return text;
}

std::string PositionText(plat::TDataSet& DataSet) {
  std::string text = "RecNo " + std::to_string(DataSet.RecNo());
  if (DataSet.Bof()) text += " Bof";
  if (DataSet.Eof()) text += " Eof";
  // An empty data set has no current row, so its text ends after the flags.
  if (!DataSet.IsEmpty()) text += " " + RowText(DataSet);
  return text;
}

// Call it only inside a catch handler: a bare throw with no current exception ends the program.
// The first matching handler decides the text, so an engine error is compared by its code and not
// by its message.
std::string CurrentErrorText() {
  try {
    throw;
  } catch (const nimbra::ENIMBRAEngineError& e) {
    return "error " + std::to_string(e.ErrorCode());
  } catch (const plat::EAbort&) {
    return "error abort";
  } catch (const plat::Exception& e) {
    return "error " + e.Message;
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
}

std::vector<std::string> FolderRows(const std::string& Folder, const std::vector<std::string>& Passwords) {
  nimbra::TNIMBRASession session;
  session.SetSessionName(kCheckSession);
  session.Open();
  for (const std::string& password : Passwords) session.AddPassword(password);
  plat::TStringList names;
  session.GetTableNames(Folder, names);
  std::vector<std::string> tables;
  for (int i = 0; i < names.Count(); ++i) tables.push_back(names.Strings(i));
  // Sorted so that both folders list their tables in the same order, whatever order GetTableNames
  // gives.
  std::sort(tables.begin(), tables.end());
  std::vector<std::string> rows;
  for (const std::string& name : tables) {
    nimbra::TNIMBRATable table;
    table.SetSessionName(kCheckSession);
    // The folder's path stands here in place of a database component's name, so this read needs no
    // database component.
    table.SetDatabaseName(Folder);
    table.SetTableName(name);
    table.Open();
    rows.push_back("table " + name + " " + std::to_string(table.RecordCount()));
    for (table.First(); !table.Eof(); table.Next()) rows.push_back(RowText(table));
  }
  session.Close();
  return rows;
}

}  // namespace testkit
