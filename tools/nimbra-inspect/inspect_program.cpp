// The nimbra-inspect program's command line and its run, apart from the
// process (main.cpp), so that tests run it in their own process too.
#include "tools/nimbra-inspect/inspect_program.h"

#include <charconv>
#include <optional>

#include "engine/server/configuration.h"
#include "tools/nimbra-inspect/inspect_commands.h"

namespace nimbra::inspect {

namespace {

constexpr char kHelp[] = R"(Usage:
  nimbra-inspect COMMAND TABLE.dat [ARGS] [--password TEXT]
  nimbra-inspect lockfile DIR
  nimbra-inspect backup FILE
  nimbra-inspect stream FILE [--mode N]
  nimbra-inspect config FILE [--password TEXT]

Table commands (the index and BLOB files are found beside TABLE.dat):
  header          the data, index and BLOB headers, field by field
  fields          the field definitions
  indexes         index definitions 0..IndexCount and 31 with their pages
  free            the free-record, free-page and free-block chains
  pages [N...]    page headers and entries (every page in use without N)
  records [FROM TO]  each record's status, free link, ID, hash and fields
  blob N          the block chain that starts at block N
  tree POS        index POS's tree (0 primary, 1..30, 31 full text) level by
                  level, checked: pages, links, key order, first keys,
                  counts and packed sizes
--password TEXT deciphers an encrypted table.

lockfile DIR prints the database's lock file and the locks other processes
hold on it (asked without taking any).

stream FILE prints a table stream's signature (this engine's, the default or
foreign), version, field descriptions and every record: in modes 1 and 2
(--mode, default 0) its header, then each value or NULL and each BLOB's
length.

config FILE prints a database server's configuration file: its version, the
settings, the address patterns, the users (passwords masked), the databases
and server procedures with their user entries and rights (hex masks), and
the scheduled events. --password is the configuration password (default:
the engine's).

backup FILE prints a backup file's header and each table section: the file
names, sizes, and each copy plain or compressed with its level and pieces.

Files are opened read-only, with no lock; nothing is written. Output is one
item per line; a structure that does not decode prints
  error CODE: TEXT
with the engine error code, and the dump goes on.
Exit status: 0 everything decoded, 2 something was corrupt, 1 usage error.
)";

// The streams of one run.
struct TStreams {
  std::ostream& Out;
  std::ostream& Err;
};

// Usage errors share this exit: the problem goes to the error stream, and callers hand the
// returned 1 on as the exit status.
int Usage(const TStreams& S, const std::string& Problem) {
  S.Err << "nimbra-inspect: " << Problem << "\nTry nimbra-inspect --help.\n";
  return 1;
}

// The whole text must be one decimal int32_t. from_chars stops at the first foreign character, so
// "3x" fails on the end test, while "", " 3", "+3" and values out of range fail on the error code.
// "-3" is accepted.
bool ParseNumber(const std::string& Text, int32_t& Value) {
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return ec == std::errc() && end == Text.data() + Text.size();
}

struct TArguments {
  std::string Command;
  std::string Path;
  std::vector<int32_t> Numbers;
  std::optional<std::string> Password;
  // Parse accepts --mode with whichever command is given; only stream reads it.
  int32_t Mode = 0;
};

// -1 when the program goes on, else its exit status.
int Parse(const std::vector<std::string>& Words, const TStreams& S, TArguments& Args) {
  // Collects the words that are not options, in order: the command, the path, then the numbers.
  // Options may therefore stand anywhere on the line.
  std::vector<std::string> words;
  const size_t argc = Words.size();
  for (size_t i = 0; i < argc; ++i) {
    const std::string& arg = Words[i];
    // Help ends the parse as soon as it is met: words after it go unchecked, but an option error
    // before it wins.
    if (arg == "--help" || arg == "-h") {
      S.Out << kHelp;
      return 0;
    }
    if (arg == "--mode") {
      // The bounds test comes first, so Words[i + 1] is read only when it exists. The range test
      // keeps Run's later cast to uint8_t exact.
      if (i + 1 == argc || !ParseNumber(Words[i + 1], Args.Mode) || Args.Mode < 0 || Args.Mode > 2)
        return Usage(S, "--mode takes 0, 1 or 2");
      ++i;
    } else if (arg == "--password") {
      if (i + 1 == argc) return Usage(S, "--password needs a value");
      // The next word is taken as it is, even one that starts with two dashes. A repeated option
      // replaces the earlier value.
      Args.Password = Words[++i];
    } else if (arg.rfind("--", 0) == 0) {
      return Usage(S, "unknown option " + arg);
    } else {
      // A word with a single dash lands here too, so -5 after blob reaches ParseNumber as a number
      // instead of failing as an option.
      words.push_back(arg);
    }
  }
  if (words.size() < 2) return Usage(S, "a command and a table (or folder) are needed");
  Args.Command = words[0];
  Args.Path = words[1];
  for (size_t i = 2; i < words.size(); ++i) {
    int32_t number = 0;
    if (!ParseNumber(words[i], number)) return Usage(S, "not a number: " + words[i]);
    Args.Numbers.push_back(number);
  }
  // Run indexes Numbers without a check of its own and relies on the counts enforced here: none or
  // an ordered pair for records, exactly one for blob and tree. pages takes however many it gets.
  const size_t n = Args.Numbers.size();
  const std::string& c = Args.Command;
  if (c == "header" || c == "fields" || c == "indexes" || c == "free" || c == "lockfile" || c == "backup" ||
      c == "stream" || c == "config") {
    if (n != 0) return Usage(S, c + " takes no numbers");
  } else if (c == "records") {
    if (n != 0 && (n != 2 || Args.Numbers[0] > Args.Numbers[1])) return Usage(S, "records takes FROM TO, FROM <= TO");
  } else if (c == "blob") {
    if (n != 1) return Usage(S, "blob takes one block number");
  } else if (c == "tree") {
    if (n != 1) return Usage(S, "tree takes one index position");
  } else if (c != "pages") {
    return Usage(S, "unknown command " + c);
  }
  if ((c == "lockfile" || c == "backup" || c == "stream") && Args.Password) return Usage(S, c + " takes no password");
  return -1;
}

int Run(const TArguments& Args, const TStreams& S) {
  TReport report(S.Out);
  if (Args.Command == "lockfile") {
    // False from the dump means that nothing could be opened and gives status 1. Damage found
    // inside is remembered by the report and gives 2.
    if (!DumpLockFile(Args.Path, report)) return Usage(S, "no lock file in " + Args.Path);
    return report.Corrupt() ? 2 : 0;
  }
  if (Args.Command == "backup") {
    if (!DumpBackup(Args.Path, report)) return Usage(S, "cannot open " + Args.Path);
    return report.Corrupt() ? 2 : 0;
  }
  if (Args.Command == "config") {
    if (!DumpConfig(Args.Path, Args.Password.value_or(std::string(nimbra::kDefaultConfigPassword)), report)) {
      return Usage(S, "cannot open " + Args.Path);
    }
    return report.Corrupt() ? 2 : 0;
  }
  if (Args.Command == "stream") {
    if (!DumpStream(Args.Path, static_cast<uint8_t>(Args.Mode), report)) return Usage(S, "cannot open " + Args.Path);
    return report.Corrupt() ? 2 : 0;
  }
  TTableFiles files(Args.Path);
  // A missing or wrong password does not end here: the tests expect an error line in the report
  // and status 2 for it.
  if (!files.Open(Args.Password)) return Usage(S, "cannot open " + Args.Path);
  const std::string& c = Args.Command;
  if (c == "header") DumpHeaders(files, report);
  if (c == "fields") DumpFields(files, report);
  if (c == "indexes") DumpIndexes(files, report);
  if (c == "free") DumpFreeChains(files, report);
  if (c == "pages") DumpPages(files, report, Args.Numbers);
  // Without numbers the range is passed as 0, 0, so typing "records 0 0" makes the same call as no
  // range.
  if (c == "records") DumpRecords(files, report, Args.Numbers.empty() ? 0 : Args.Numbers[0],
                                  Args.Numbers.empty() ? 0 : Args.Numbers[1]);
  if (c == "blob") DumpBlobChain(files, report, Args.Numbers[0]);
  if (c == "tree") DumpTree(files, report, Args.Numbers[0]);
  return report.Corrupt() ? 2 : 0;
}

}  // namespace

// Parses, then runs the command. An exception from the run becomes a line on Err and status 2, so
// a caller in the same process gets a status back.
int RunInspectProgram(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  const TStreams streams{Out, Err};
  TArguments args;
  const int parsed = Parse(Args, streams, args);
  // Help gives 0 and a usage error 1; only -1 lets the run begin.
  if (parsed >= 0) return parsed;
  try {
    return Run(args, streams);
  } catch (const std::exception& e) {
    Err << "nimbra-inspect: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace nimbra::inspect
