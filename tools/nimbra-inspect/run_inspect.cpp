/*
 * Runs the inspector for tests, either as a child process through the shell or by a direct call
 * with string streams, and returns both kinds of run in the same structure. Further helpers
 * compare output with stored text and look for sanitizer messages in the error output.
 */
#include "tools/nimbra-inspect/run_inspect.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include <sstream>

#include "testkit/build_path.h"
#include "testkit/deadline.h"
#include "tools/nimbra-inspect/inspect_program.h"
#include "testkit/temp_dir.h"

namespace nimbra::inspect {

namespace {

std::string Quoted(const std::string& Arg) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : Arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

TInspectRun RunInspect(const std::vector<std::string>& Args) {
  testkit::TempDir scratch;
  const std::string err_file = scratch.file("stderr.txt");
  // The division drops fractions of a second. The deadline must be at least 1000 ms, since timeout
  // takes 0 as no limit.
  std::string command = "timeout -s KILL " + std::to_string(testkit::kDeadlineMs / 1000) + " " +
                        Quoted(testkit::BuildPath("NIMBRA_INSPECT_TOOL"));
  for (const std::string& arg : Args) command += " " + Quoted(arg);
  // The pipe from popen carries standard output alone, so standard error goes to a scratch file,
  // read once pclose has waited for the command to end.
  command += " 2>" + Quoted(err_file);
  TInspectRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Out.append(buffer, got);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  run.Err = testkit::ReadFile(err_file);
  return run;
}

TInspectRun RunInspectInProcess(const std::vector<std::string>& Args) {
  std::ostringstream out, err;
  TInspectRun run;
  run.Status = RunInspectProgram(Args, out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

std::string Golden(const std::string& Name, const std::string& Actual) {
  const std::string path = testkit::BuildPath("NIMBRA_INSPECT_TESTDATA") + "/" + Name;
  const char* update = std::getenv("NIMBRA_UPDATE_GOLDENS");
  // Writing comes before reading, so an updating run gets its own output back and its comparison
  // passes.
  if (update != nullptr && std::string(update) == "1") testkit::WriteFile(path, Actual);
  return testkit::ReadFile(path);
}

bool NoSanitizerReport(const std::string& Err) {
  return Err.find("Sanitizer") == std::string::npos && Err.find("runtime error") == std::string::npos;
}

}  // namespace nimbra::inspect
