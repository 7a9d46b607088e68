// The script runner of nimbra-sql: one engine session on a database folder,
// "Memory" or a server's database, and the scripts run through it
// statement by statement, each statement's result, rows affected or error
// printed as the tool's usage text (main.cpp) describes.
//
// Errors: a statement's error (the engine's or any other) is printed and
// the script goes on (with Bail it stops); a malformed directive or fixture
// row raises UsageError. A literal, name or comment left open ends the
// script with its engine error printed.
#pragma once

#include <cstdint>
#include <memory>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/cache_budget.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_records.h"
#include "testkit/table_script.h"

namespace nimbra {
class TRemoteConnection;
}

namespace nimbra::sqltool {

// A usage, file, directive or row error: the tool ends with status 2.
struct UsageError {
  std::string Message;
};

struct Options {
  bool Live = false;
  bool Plan = false;
  int32_t MaxRows = -1;
  bool Stable = false;
  bool Echo = false;
  bool Bail = false;
  std::optional<std::string> Command;
  std::optional<std::string> Password;
  std::optional<std::string> Private;
  // Remote: HOST:PORT, the user, the server's database.
  std::optional<std::string> Remote;
  std::string User;
  std::string Database;
  bool Encrypt = false;
  std::string Dir;
  std::vector<std::string> Scripts;
};

// Text as a whole decimal number, else UsageError naming What.
int32_t Number(const std::string& Text, const std::string& What);

// A script's lines, broken where the engine's scanner counts a line: at LF,
// CR and CR LF alike, so a statement's line number names its line here.
struct ScriptLines {
  std::vector<std::string> Lines;
  std::vector<size_t> Starts;
};

ScriptLines SplitLines(const std::string& Text);

class Runner {
 public:
  // Opens DIR ("Memory" or a folder, created when missing) or, with
  // Remote, logs in to the server and opens its database. Every line the
  // scripts print goes to Out.
  Runner(const Options& O, std::ostream& Out) : O_(O), out_(Out) {
    ApplyCacheBudget(engine_, kProgramCacheBudget);
    engine_.Initialize("nimbra.lck");
    session_ = engine_.StartDataSession();
    if (O.Remote) {
      directory_ = OpenRemote();
    } else {
      directory_ = OpenLocal();
    }
    tables_ = std::make_unique<testkit::TableScript>(*directory_);
    live_ = O.Live;
    plan_ = O.Plan;
    max_rows_ = O.MaxRows;
  }
  ~Runner() {
    statement_.reset();
    tables_.reset();
    session_->CloseDataDirectory(directory_, false);
    engine_.CloseDataSession(session_);
  }

  // --stable: the database folder (remote: the database's name or folder)
  // as DIR and timestamps as <time>.
  std::string Masked(std::string Text) const;
  // Runs a script; false when a statement failed.
  bool RunScript(std::string Text);

 private:
  TDataDirectory* OpenLocal();
  // Connected and logged in as the user, the server's database open.
  TDataDirectory* OpenRemote();
  void LogIn(TRemoteConnection& Remote);
  // False when an engine error was printed.
  bool Directive(const std::vector<std::string>& Lines, size_t& Index);
  bool SaveResult(const std::string& Args, size_t Line);
  void SetParams(const std::string& Args, size_t Line);
  bool Describe(const std::string& Table);
  void PrintError(const ENIMBRAEngineError& E) const;
  // Creates the table the last .table defined, when not yet created.
  void CreatePending() { tables_->CreatePending(); }
  bool Statement(const std::string& Sql, int32_t Line, int32_t Column);
  void PrintResult(TDataCursor& Result);
  // The plan with LF line ends; --stable masks its seconds as well.
  std::string PlanLines(std::string Plan) const;

  const Options& O_;
  std::ostream& out_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TQueryStatement> statement_;
  std::unique_ptr<testkit::TableScript> tables_;  // .table, .index and .rows
  // The next statement's parameter values (.params), used once.
  struct Params {
    std::vector<TFieldDefinition> Definitions;
    std::vector<uint8_t> Buffer;
    std::vector<std::string> LongValues;
  };
  std::optional<Params> params_;
  bool live_ = false;
  bool plan_ = false;
  int32_t max_rows_ = -1;
};

// The tool's whole run, as main gives it: Args are the command line after
// the program's name; the lines the scripts print go to Out (and the usage
// for --help), the tool's own errors ("nimbra-sql: <message>", a usage
// error followed by the usage) to Err; without SCRIPT and -c the script is
// the text of In. Returns the exit status (0, 1 when a statement failed, 2).
int RunTool(const std::vector<std::string>& Args, std::istream& In, std::ostream& Out, std::ostream& Err);

// RunTool without input, what it prints and its errors together, then
// "(exit N)": a run as the SQL corpus's .out files hold it.
std::string RunToolTranscript(const std::vector<std::string>& Args);

// The scripts (".sql") of a corpus folder, sorted.
std::vector<std::string> CorpusScripts(const std::string& Folder);

}  // namespace nimbra::sqltool
