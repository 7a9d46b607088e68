// nimbra-maint: backup, backup information and restore of a NIMBRA
// database, and the verify, repair, optimisation and upgrade of one of its tables,
// from the command line. Prints the engine's log lines (and, on standard
// error, the progress steps) as they come; exit status 0 when the operation
// answered True (a verify: the table is sound; a repair, an optimisation or
// an upgrade: it completed), 2 otherwise, 1 for a usage error.
#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/util/text_form.h"
#include "tools/nimbra-maint/table_commands.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/string_list.h"

namespace {

constexpr char kHelp[] = R"(Usage:
  nimbra-maint backup DIR FILE [--compress N] [--description TEXT] TABLE...
  nimbra-maint backup-info FILE
  nimbra-maint restore DIR FILE [TABLE...]
  nimbra-maint verify DIR TABLE
  nimbra-maint repair DIR TABLE [--force-index-rebuild] [--recover-deleted]
                                [--fix-blob-signatures]
  nimbra-maint optimize DIR TABLE [--index NAME] [--no-backups]
  nimbra-maint upgrade DIR TABLE
Every command also takes [--password PW] (repeatable): the passwords of
encrypted tables, which are refused with error 10498 without theirs.

backup       writes the named tables of the database in DIR into FILE
             (compression level 0..9, default 0 = plain)
backup-info  prints a backup's description, date and tables
restore      restores the named tables (all the backup holds without names)
             from FILE into the database in DIR
verify       checks the table's files, records, BLOBs and indexes and
             changes nothing (exit 0 when the table is sound)
repair       checks the table and fixes what it finds; the options rebuild
             every index, bring deleted records back, give a BLOB's first
             block the signature its record holds
optimize     rewrites TABLE of the database in DIR in the order of the index
             NAME (default the primary index); the old files are kept under
             the backup extensions unless --no-backups
upgrade      brings TABLE of the database in DIR from an old table version
             (1.00 to 3.00) to the current one (4.00); the old files are kept
             under the upgrade extensions (.dup, .iup, .bup); exit 2 when
             the table is current already

The engine's log lines are printed as they come, progress steps as
"progress STEP PERCENT" on standard error.
Exit status: 0 done (verify: the table is sound), 2 the operation failed
(verify: the table needs a repair), 1 usage error.
)";

// Answers 1, which keeps usage errors apart from the 2 of a failed operation.
int Usage(const std::string& Problem) {
  std::cerr << "nimbra-maint: " << Problem << "\nTry nimbra-maint --help.\n";
  return 1;
}

// The parsed command line. Words holds the plain arguments after the command in their order, so
// their meaning depends on it: for backup and restore DIR, FILE and then tables, for the table
// commands DIR and TABLE, for backup-info only FILE.
struct TArguments {
  std::string Command;
  std::vector<std::string> Words;
  // An int, so that it is read as a number and range-checked before Run narrows it to a byte.
  int Compression = 0;
  std::string Description;
  std::string IndexName;
  bool NoBackups = false;
  // The session's passwords, as given (UTF-8).
  std::vector<std::string> Passwords;
  // The parser fills only the repair switches; RunTableCommand sets VerifyOnly from the command.
  nimbra::TRepairOptions Repair;
};

// The repair's switches; false for an argument that is none of them.
bool ParseRepairSwitch(const std::string& Arg, nimbra::TRepairOptions& Options) {
  // These are assignments, not comparisons: each sets its switch and returns the true just
  // assigned.
  if (Arg == "--force-index-rebuild") return Options.ForceIndexRebuild = true;
  if (Arg == "--recover-deleted") return Options.RecoverDeletedRecords = true;
  if (Arg == "--fix-blob-signatures") return Options.FixBlobSignatures = true;
  return false;
}

// The commands that take exactly DIR and TABLE. Parse uses this for the word count, Run for the
// dispatch.
bool IsTableCommand(const std::string& Command) {
  return Command == "verify" || Command == "repair" || Command == "optimize" || Command == "upgrade";
}

// -1 when the program goes on, else its exit status.
int Parse(int argc, char** argv, TArguments& Args) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (arg == "--no-backups") {
      Args.NoBackups = true;
      continue;
    }
    // Both options take the next argument whatever it looks like, even one that starts with "--".
    // A repeated --password adds to the list, while a repeated --index replaces the name.
    if (arg == "--index" || arg == "--password") {
      if (i + 1 == argc) return Usage(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--index") {
        Args.IndexName = value;
      } else {
        Args.Passwords.push_back(value);
      }
      continue;
    }
    if (arg == "--compress" || arg == "--description") {
      if (i + 1 == argc) return Usage(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--description") {
        Args.Description = value;
        continue;
      }
      // The whole text must be a number, so "9x" is refused, and so is 300. The limit of 255 is
      // what makes the cast to uint8_t in Run lossless.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), Args.Compression);
      if (ec != std::errc() || end != value.data() + value.size() || Args.Compression < 0 || Args.Compression > 255) {
        return Usage("not a compression level: " + value);
      }
    } else if (ParseRepairSwitch(arg, Args.Repair)) {
      // Args.Command must already be known here, so a repair switch has to follow the word
      // "repair" on the command line.
      if (Args.Command != "repair") return Usage(arg + " belongs to repair");
    } else if (arg.rfind("--", 0) == 0) {
      // Has to come after the tests for the known options, since those start with "--" too.
      return Usage("unknown option " + arg);
    } else if (Args.Command.empty()) {
      Args.Command = arg;
    } else {
      // The first plain word became the command; the later ones are collected here and counted
      // after the loop.
      Args.Words.push_back(arg);
    }
  }
  // The counts can be checked only now, when all words are collected. They guard the fixed
  // positions Words[0] and Words[1] that Run reads without a test of its own.
  const size_t n = Args.Words.size();
  if (Args.Command == "backup" && n < 2) return Usage("backup needs DIR FILE TABLE...");
  if (Args.Command == "backup-info" && n != 1) return Usage("backup-info needs FILE");
  if (Args.Command == "restore" && n < 2) return Usage("restore needs DIR FILE [TABLE...]");
  if (IsTableCommand(Args.Command) && n != 2) return Usage(Args.Command + " needs DIR TABLE");
  // An unknown or absent command matches none of the count checks above and is caught here.
  if (Args.Command != "backup" && Args.Command != "backup-info" && Args.Command != "restore" &&
      !IsTableCommand(Args.Command)) {
    return Usage(Args.Command.empty() ? "a command is needed" : "unknown command " + Args.Command);
  }
  return -1;
}

// The unused first parameter receives the pointer given at registration, which is null throughout
// this program.
void PrintLog(void*, const std::string& Line) { std::cout << Line << "\n"; }
void PrintStep(void*, const std::string& Step, uint16_t Percent) {
  std::cerr << "progress " << Step << " " << Percent << "\n";
}

// Verify (VerifyOnly) or repair of one table through an exclusive cursor.
int RunTableCommand(nimbra::TDataDirectory& Db, const TArguments& Args) {
  nimbra::TDataCursor cursor(Db, false);
  cursor.SetTableName(Args.Words[1]);
  cursor.SetExclusive(true);
  cursor.SetLogCallback(nullptr, PrintLog);
  cursor.SetSteppedProgressCallback(nullptr, PrintStep);
  // Args is constant, so the options are copied before VerifyOnly is set. Verify and repair share
  // the rest of the path and differ only in this flag and in the exit status.
  nimbra::TRepairOptions options = Args.Repair;
  options.VerifyOnly = Args.Command == "verify";
  const bool sound = cursor.RepairTable(options);
  // Groups as (sound || !VerifyOnly) ? 0 : 2. Only a verify turns a false answer into 2; a repair
  // that returns at all gives 0, and one that throws gets its 2 from the handler in main.
  return sound || !options.VerifyOnly ? 0 : 2;
}

int Run(const TArguments& Args) {
  nimbra::TDataEngine engine;
  engine.Initialize("nimbra.lck");
  // Declared after the engine it refers to, so it is destroyed before it.
  nimbra::TDataSession session(engine);
  // The passwords go into the session before any table is touched, converted from the command
  // line's UTF-8 to cp1252.
  for (const std::string& password : Args.Passwords) session.AddPassword(plat::Utf8ToCp1252(password));
  const bool info = Args.Command == "backup-info";
  // A backup-info has no DIR: its Words[0] is the backup file, so the directory "Memory" is opened
  // in place of a folder.
  nimbra::TDataDirectory* db =
      session.OpenDataDirectory("Maint", info ? std::string("Memory") : Args.Words[0], false, false, false);
  db->SetLogCallback(nullptr, PrintLog);
  db->SetSteppedProgressCallback(nullptr, PrintStep);
  // Optimize and upgrade must be tested before IsTableCommand, which is true for them as well and
  // would send them to RunTableCommand.
  if (Args.Command == "optimize") return RunOptimize(*db, Args.Words[1], Args.IndexName, Args.NoBackups);
  if (Args.Command == "upgrade") return RunUpgrade(*db, Args.Words[1]);
  if (IsTableCommand(Args.Command)) return RunTableCommand(*db, Args);
  plat::TStringList tables;
  if (info) {
    std::string description;
    plat::TDateTime date = 0;
    if (!db->BackupInfo(Args.Words[0], description, date, tables)) return 2;
    std::cout << "description " << description << "\ndate " << nimbra::DateTimeToAnsiStr(true, date) << "\n";
    for (int32_t i = 0; i < tables.Count(); ++i) std::cout << "table " << tables.Strings(i) << "\n";
    return 0;
  }
  // The tables start at the third word: "restore db b.bak A B" leaves A and B in the list.
  for (size_t i = 2; i < Args.Words.size(); ++i) tables.Add(Args.Words[i]);
  if (Args.Command == "backup") {
    return db->Backup(Args.Words[1], Args.Description, static_cast<uint8_t>(Args.Compression), tables, false, false)
               ? 0
               : 2;
  }
  // Only a restore gets this far. Without names, BackupInfo fills the list with the tables the
  // backup holds; the description and date are there just to satisfy the call.
  if (tables.Count() == 0) {
    std::string description;
    plat::TDateTime date = 0;
    if (!db->BackupInfo(Args.Words[1], description, date, tables)) {
      std::cout << "Error: " << Args.Words[1] << " is not a readable backup\n";
      return 2;
    }
  }
  return db->Restore(Args.Words[1], tables, false, false) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  TArguments args;
  const int parsed = Parse(argc, argv, args);
  if (parsed >= 0) return parsed;
  // Catches what the commands let through, such as errors from opening the directory or from
  // RunTableCommand, which has no handler of its own.
  try {
    return Run(args);
  } catch (const std::exception& e) {
    std::cerr << "nimbra-maint: " << e.what() << "\n";
    return 2;
  }
}
