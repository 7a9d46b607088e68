// nimbra-lock: opens a file through NIMBRA's file layer, tries each step
// asked for, prints what happened, and holds everything until Enter.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "engine/util/os_error_map.h"
#include "engine/util/os_file.h"

namespace {

using namespace nimbra;

// Printed as it stands. The sample results repeat the wording built in ErrorText and Run, so a
// change there needs the same change here.
constexpr char kHelp[] = R"(Usage:
  nimbra-lock FILE [--exclusive] [--lock OFFSET:LENGTH]... [--marker 1|2]
  nimbra-lock FILE --delete
  nimbra-lock FILE --rename NEW

Opens the existing FILE through NIMBRA's file layer, shared (or exclusive
with --exclusive), then takes each byte-range lock (OFFSET and LENGTH in
decimal or 0x-hex) and the mode marker (1 normal, 2 large-file). It prints
each step's result and holds the file, its locks and its marker until you
press Enter (or the process is killed). --delete and --rename try only that
step, the way the engine deletes or renames a table's file.

Results read:
  opened shared                        the open succeeded
  locked 4294967294+1                  the lock is held
  refused: EAGAIN (engine error 11047) another handle holds an overlapping range
  refused: engine error 11013 (EBUSY)  sharing violation: the file is open elsewhere

A two-terminal session:
  $ touch /tmp/demo.dat
  terminal 1$ nimbra-lock /tmp/demo.dat --lock 4294967294:1
      opened shared
      locked 4294967294+1
      holding (pid 4242); press Enter to release
  terminal 2$ nimbra-lock /tmp/demo.dat --lock 4294967294:1
      opened shared
      lock 4294967294+1: refused: EAGAIN (engine error 11047)
  terminal 2$ nimbra-lock /tmp/demo.dat --exclusive
      open exclusive: refused: engine error 11013 (EBUSY)
  terminal 2$ nimbra-lock /tmp/demo.dat --delete
      delete: refused: engine error 11013 (EBUSY)
  Now press Enter in terminal 1 (or run kill -9 4242 from anywhere), and the
  same three commands in terminal 2 succeed: the kernel drops every lock of a
  process that ends, however it ends.

Exit status: 0 when every step succeeded, 1 when one was refused, 2 for a
usage error. Local file systems only.
)";

// Describes the last OS error at the moment of the call, so it belongs right after the refused
// step, before another file operation can replace that error.
std::string ErrorText(bool errno_first) {
  const int error = LastOSError();
  // The GNU C library returns null for a number it has no name for; the text then falls back to
  // "errno N".
  const char* name = strerrorname_np(error);
  const std::string errno_name = name != nullptr ? name : "errno " + std::to_string(error);
  const std::string engine = "engine error " + std::to_string(OSErrorToEngineError(error));
  // Lock refusals lead with the errno name, as in "EAGAIN (engine error 11047)"; the other steps
  // lead with the engine's code, as in "engine error 11013 (EBUSY)".
  return errno_first ? errno_name + " (" + engine + ")" : engine + " (" + errno_name + ")";
}

// Accepts the text only if all of it is a number that fits 64 bits: "0x10" gives 16, while "12k"
// stops before the end and fails. The prefix is removed by hand because from_chars does not take
// one. A bare "0x" is too short for that branch and fails as decimal.
bool ParseInt64(std::string_view text, int64_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// One --lock request, in bytes: where the range starts and how long it is.
struct Range {
  int64_t offset = 0, length = 0;
};

// The defaults mean "not asked for": marker 0, an empty file and an empty rename_to. Once Parse
// has answered -1, file is set, and remove or rename_to excludes the other steps.
struct Options {
  std::string file;
  bool exclusive = false;
  std::vector<Range> locks;
  int marker = 0;
  bool remove = false;
  std::string rename_to;
};

// Returns the usage status so that a caller can report and leave in one statement.
int Usage(const std::string& problem) {
  std::cerr << "nimbra-lock: " << problem << "\nTry nimbra-lock --help.\n";
  return 2;
}

// Parses the command line; returns -1 when the program should go on, or its
// exit status.
int Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i on to the value, so the loop does not read it again as an argument. With nothing
    // left it prints the usage error itself and yields null; the caller then only returns 2.
    auto value = [&](const char* what) -> const char* {
      return i + 1 < argc ? argv[++i] : (Usage(std::string(what) + " needs a value"), nullptr);
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (arg == "--exclusive") {
      options.exclusive = true;
    } else if (arg == "--delete") {
      options.remove = true;
    } else if (arg == "--lock") {
      const char* text = value("--lock");
      if (text == nullptr) return 2;
      const std::string_view range(text);
      // Splits at the first colon: "0x10:1" becomes offset 16 and length 1. A missing number on
      // either side fails in ParseInt64.
      const size_t colon = range.find(':');
      Range r;
      if (colon == std::string_view::npos || !ParseInt64(range.substr(0, colon), r.offset) ||
          !ParseInt64(range.substr(colon + 1), r.length)) {
        return Usage("--lock wants OFFSET:LENGTH, not " + std::string(range));
      }
      options.locks.push_back(r);
    } else if (arg == "--marker") {
      const char* text = value("--marker");
      if (text == nullptr) return 2;
      // Comparing the whole text rules out "12" or an empty value, so the digit subtraction below
      // can only give 1 or 2.
      if (std::string(text) != "1" && std::string(text) != "2") return Usage("--marker is 1 or 2");
      options.marker = text[0] - '0';
    } else if (arg == "--rename") {
      const char* text = value("--rename");
      if (text == nullptr) return 2;
      options.rename_to = text;
    } else if (arg.rfind("--", 0) == 0 || !options.file.empty()) {
      // Reached by an unknown "--" option and by a second plain word. A word with a single dash,
      // other than -h, counts as FILE.
      return Usage("unexpected argument " + arg);
    } else {
      options.file = arg;
    }
  }
  if (options.file.empty()) return Usage("no FILE given");
  // Combinations are checked after the loop, so the order of the options on the command line does
  // not matter.
  const bool moves = options.remove || !options.rename_to.empty();
  if (options.remove && !options.rename_to.empty()) return Usage("--delete or --rename, not both");
  if (moves && (options.exclusive || !options.locks.empty() || options.marker != 0)) {
    return Usage("--delete and --rename cannot be combined with other steps");
  }
  return -1;
}

int Run(const Options& options) {
  // Delete and rename work on the path and return at once; no handle is opened in this function
  // for them and nothing waits for Enter.
  if (options.remove) {
    const bool ok = OSFileDelete(options.file);
    std::cout << (ok ? "deleted" : "delete: refused: " + ErrorText(false)) << std::endl;
    return ok ? 0 : 1;
  }
  if (!options.rename_to.empty()) {
    const bool ok = OSFileRename(options.file, options.rename_to);
    std::cout << (ok ? "renamed to " + options.rename_to : "rename: refused: " + ErrorText(false))
              << std::endl;
    return ok ? 0 : 1;
  }
  const char* share = options.exclusive ? "exclusive" : "shared";
  const TOSFileHandle handle = OSFileOpen(options.file, false, options.exclusive, false, false);
  // A negative handle means the open failed. Without a handle no later step can be tried, so this
  // refusal ends the run.
  if (handle < 0) {
    std::cout << "open " << share << ": refused: " << ErrorText(false) << std::endl;
    return 1;
  }
  std::cout << "opened " << share << std::endl;
  int status = 0;
  // Locks are taken in the order given. A refused one sets the exit status to 1 but does not stop
  // the run: the remaining steps are still tried, and what was obtained stays held.
  for (const Range& r : options.locks) {
    const std::string range = std::to_string(r.offset) + "+" + std::to_string(r.length);
    if (OSFileLock(handle, r.offset, r.length)) {
      std::cout << "locked " << range << std::endl;
    } else {
      std::cout << "lock " << range << ": refused: " << ErrorText(true) << std::endl;
      status = 1;
    }
  }
  if (options.marker != 0) {
    if (OSFileClaimMarker(handle, options.marker)) {
      std::cout << "marker " << options.marker << " claimed" << std::endl;
    } else {
      std::cout << "marker " << options.marker << ": refused: " << ErrorText(false) << std::endl;
      status = 1;
    }
  }
  // endl flushes, so the pid and the results are visible before the program blocks, even when the
  // output goes to a pipe.
  std::cout << "holding (pid " << getpid() << "); press Enter to release" << std::endl;
  std::string line;
  // The content of the line is ignored. End of input also ends the wait, so with standard input
  // from /dev/null the file is released immediately.
  std::getline(std::cin, line);
  OSFileClose(handle);
  std::cout << "released" << std::endl;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = Parse(argc, argv, options);
  // Zero and above is a finished run, for help or a usage error; only -1 goes on to the file
  // steps.
  if (parsed >= 0) return parsed;
  return Run(options);
}
