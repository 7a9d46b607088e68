// The differential runner: one workload, written once as a table of steps
// over the access components, run through a local session on one fresh copy
// of a fixture folder and through a remote session against a server in this
// process whose configured database is another copy. Each step writes what
// it observes (rows with all fields, counts, positions, found flags, error
// codes, table lists, event sequences) as lines of text through its side;
// the two transcripts must be equal line for line. Afterwards both folders
// are read through a local session and must hold the same rows.
//
//   testkit::DifferentialReport report = testkit::RunDifferential({
//       .FixtureFolder = fixture.path(),
//       .Steps = {{"erste Zeile", [](testkit::DifferentialSide& side) {
//                    nimbra::TNIMBRATable& t = side.Table("Artikel");
//                    t.Open();
//                    side.Write(testkit::RowText(t));
//                  }}}});
//   EXPECT_TRUE(report.Differences.empty()) << report.Text();
//
// Both sides name their database component "Diff". Files a step makes in
// the database folder (backups, import and export files) are named through
// FileName: a path on the local side, a plain name on the server, which
// keeps such names inside the database folder. A step that raises ends with
// the line "error ..." (the engine's code, or the message of a database
// error); the run goes on with the next step.
//
// The components of a side live until its run ends; the local run comes
// first. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class TDataSet;
}

namespace nimbra {
class TNIMBRADatabase;
class TNIMBRAQuery;
class TNIMBRASession;
class TNIMBRATable;
}  // namespace nimbra

namespace testkit {

class InProcessServer;

// How the remote side's sessions reach the server.
struct DifferentialConnection {
  bool Encrypted = false;
  uint8_t Compression = 0;
};

class DifferentialSide {
 public:
  static constexpr const char* kDatabaseName = "Diff";

  // Folder: this side's copy. Server: the server that serves it, or none
  // for the local side.
  DifferentialSide(const std::string& Folder, InProcessServer* Server, DifferentialConnection Settings = {});
  ~DifferentialSide();
  DifferentialSide(const DifferentialSide&) = delete;
  DifferentialSide& operator=(const DifferentialSide&) = delete;

  bool Remote() const { return server_ != nullptr; }
  nimbra::TNIMBRASession& Session() { return *main_.Session; }
  // The database component "Diff" (not yet connected).
  nimbra::TNIMBRADatabase& Database() { return *main_.Database; }
  // A table component of the side on TableName (the key when empty), kept
  // under Key across steps, closed when first made.
  nimbra::TNIMBRATable& Table(const std::string& Key, const std::string& TableName = {});
  // A table component of a second session of the side (its own session
  // and database component "Diff" on the same folder or server database),
  // for locks and changes another user holds; kept under Key like Table's.
  nimbra::TNIMBRATable& OtherTable(const std::string& Key, const std::string& TableName = {});
  // A query component of the side on the database "Diff" holding Sql; the
  // caller frees it before the step ends.
  std::unique_ptr<nimbra::TNIMBRAQuery> Query(const std::string& Sql) const;
  // Closes and forgets the table kept under Key.
  void DropTable(const std::string& Key);
  // A file in the database folder as this side names it.
  std::string FileName(const std::string& Name) const;

  // Adds a line to the step's transcript.
  void Write(const std::string& Line);
  // Runs Call and writes "<What>: ok", or "<What>: error ..." when it raises.
  void Try(const std::string& What, const std::function<void()>& Call);

  // Used by the runner.
  void BeginStep(const std::string& Step) { step_ = Step; }
  struct Line {
    std::string Step;
    std::string Text;
  };
  const std::vector<Line>& Transcript() const { return transcript_; }
  // Frees the tables, the database and the session.
  void Finish();

 private:
  // A session and its database component "Diff" as this side opens them.
  struct SessionLink {
    std::string SessionName;
    std::unique_ptr<nimbra::TNIMBRASession> Session;
    std::unique_ptr<nimbra::TNIMBRADatabase> Database;
  };
  SessionLink Connect(const std::string& SessionName) const;
  static void Disconnect(SessionLink& Link);
  nimbra::TNIMBRATable& KeptTable(const SessionLink& Link, const std::string& Key, const std::string& TableName);

  std::string folder_;
  InProcessServer* server_;
  DifferentialConnection settings_;
  SessionLink main_;
  SessionLink other_;
  std::map<std::string, std::unique_ptr<nimbra::TNIMBRATable>> tables_;
  std::string step_;
  std::vector<Line> transcript_;
};

struct DifferentialStep {
  std::string Name;
  std::function<void(DifferentialSide& Side)> Run;
};

struct DifferentialOptions {
  // Copied twice; left as it is.
  std::string FixtureFolder;
  std::vector<DifferentialStep> Steps;
  // Table passwords the final read of the folders needs.
  std::vector<std::string> Passwords{};
  DifferentialConnection Connection{};
};

struct DifferentialReport {
  std::vector<DifferentialSide::Line> Local, Remote;
  // Every table of each folder after the run, read locally: one line per
  // table and per row.
  std::vector<std::string> LocalRows, RemoteRows;
  // Each difference with its step and both lines; empty when equal.
  std::vector<std::string> Differences;
  // The differences, one a line.
  std::string Text() const;
};

DifferentialReport RunDifferential(const DifferentialOptions& Options);

// The text of the current row: every field as "Name=value" ("NULL" for an
// empty one; a graphic or binary BLOB as its size and a checksum).
std::string RowText(plat::TDataSet& DataSet);
// "Bof"/"Eof" flags, RecNo and the row, as one line.
std::string PositionText(plat::TDataSet& DataSet);
// The text an exception gives in a transcript ("error ..."), rethrown from
// the current exception.
std::string CurrentErrorText();
// The rows of Folder's tables read through a local session, sorted by
// table name: "table <name> <count>" and one line per row.
std::vector<std::string> FolderRows(const std::string& Folder, const std::vector<std::string>& Passwords);

}  // namespace testkit
