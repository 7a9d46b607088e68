// Runs the nimbra-inspect program for a test: its exit status, standard
// output and standard error, with a bounded wait; or the same run inside the
// test's own process.
#pragma once

#include <string>
#include <vector>

namespace nimbra::inspect {

struct TInspectRun {
  int Status = -1;  // exit status; -1 when it did not exit normally
  std::string Out;
  std::string Err;
};

TInspectRun RunInspect(const std::vector<std::string>& Args);
// The run without a process of its own, for the many runs over damaged
// copies: a process start costs about half a CPU-second under the
// sanitizers. A sanitizer report then ends the test binary instead of
// landing in Err.
TInspectRun RunInspectInProcess(const std::vector<std::string>& Args);

// The golden text file of a case in the tests' data folder; with
// NIMBRA_UPDATE_GOLDENS=1 in the environment, Actual is written there first.
std::string Golden(const std::string& Name, const std::string& Actual);

// True when Err holds no sanitizer report.
bool NoSanitizerReport(const std::string& Err);

}  // namespace nimbra::inspect
