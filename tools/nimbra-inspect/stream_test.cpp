// nimbra-inspect stream: the golden mode-1 stream of the fixture table as
// golden text, and its cut copies with the error line of the item the cut
// falls in (exit status 2).
#include <gtest/gtest.h>

#include <string>

#include "testkit/fixture_hex.h"
#include "testkit/build_path.h"
#include "testkit/temp_dir.h"
#include "tools/nimbra-inspect/run_inspect.h"

namespace nimbra::inspect {
namespace {

// The fixtures are stored as hex text and decoded here, so the tests cut and write the real bytes.
std::string FixtureStream(const std::string& Name) {
  return testkit::FromFixtureHex(testkit::ReadFile(testkit::BuildPath("NIMBRA_STREAM_FIXTURES") + "/" + Name));
}

TEST(NimbraInspectStream, TheGoldenModeOneStreamIsGoldenText) {
  testkit::TempDir dir;
  const std::string file = dir.file("moebel.s1");
  testkit::WriteFile(file, FixtureStream("moebel_mode1.stream.hex"));
  const TInspectRun run = RunInspect({"stream", file, "--mode", "1"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  // The status is checked as well as the text, because an updating run makes this comparison pass
  // whatever the output is.
  EXPECT_EQ(run.Out, Golden("stream_mode1.txt", run.Out));
  EXPECT_TRUE(NoSanitizerReport(run.Err));
}

TEST(NimbraInspectStream, ACutStreamReportsTheItemItBreaksIn) {
  const std::string bytes = FixtureStream("moebel_mode1.stream.hex");
  struct Cut {
    size_t Size;
    std::string Line;
  };
  // The offset in each line is where the broken item starts, not where the cut is. With 60 bytes
  // kept, the record header starts at 54 and has 6 bytes left; with 1000, the BLOB starts at 156
  // and the remaining 844 bytes do not complete it.
  const Cut cuts[] = {{10, "error 11312: Invalid signature in stream data at offset 0"},
                      {30, "error 11312: Invalid field definitions in stream data at offset 26"},
                      {60, "error 11312: Invalid record header in stream data at offset 54"},
                      {120, "error 11312: Invalid record header in stream data at offset 103"},
                      {140, "error 11312: Invalid data value in stream data at offset 129"},
                      {1000, "error 11312: Invalid BLOB data value in stream data at offset 156"}};
  testkit::TempDir dir;
  for (const Cut& c : cuts) {
    const std::string file = dir.file("cut" + std::to_string(c.Size));
    testkit::WriteFile(file, bytes.substr(0, c.Size));
    const TInspectRun run = RunInspect({"stream", file, "--mode", "1"});
    EXPECT_EQ(run.Status, 2) << c.Size;
    // The line is searched for, not compared with the whole output, because the items before the
    // cut are printed too.
    EXPECT_NE(run.Out.find(c.Line), std::string::npos) << run.Out;
  }
}

}  // namespace
}  // namespace nimbra::inspect
