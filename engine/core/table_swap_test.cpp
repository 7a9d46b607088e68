// The table swap as another process sees it: at every create, rename,
// delete and flush of a staging and its swap, the table's recovery in
// another process finds the swap running while a new file is on its way in
// and removes none of the swap's files (only the old files set aside, once
// the new ones are in), whether the new files are copied from another
// folder or moved within the table's own; the table ends with the new files.
#include "engine/core/table_swap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "testkit/child.h"
#include "testkit/fault_file.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

using testkit::FolderListing;
using testkit::ReadFile;
using testkit::WriteFile;

// One recovery of "Lager" in a child process: "running" or "idle".
std::string RecoverInAnotherProcess(const std::string& Folder) {
  const testkit::ChildResult child = testkit::RunInChild([&] {
    TDataEngine engine;
    return std::string(RecoverTableSwap(engine, Folder + "/", "Lager", false) ? "running" : "idle");
  });
  return child.exited ? child.message : "child failed: " + child.message;
}

bool IsSwapFileOfLager(const std::string& Name) { return Name.rfind("Lager.", 0) == 0 && IsSwapFileName(Name); }

bool IsAside(const std::string& Name) { return Name.size() > 6 && Name.compare(Name.size() - 6, 6, ".aside") == 0; }

// A new file on its way in: partial or staged.
bool IsIncomingFileOfLager(const std::string& Name) { return IsSwapFileOfLager(Name) && !IsAside(Name); }

std::vector<std::string> WithoutAsides(std::vector<std::string> Names) {
  std::erase_if(Names, IsAside);
  return Names;
}

struct StagingSource {
  const char* Name;
  bool BesideTable;  // moved within the table's folder rather than copied
};

class TableSwapTest : public ::testing::TestWithParam<StagingSource> {
 protected:
  void SetUp() override {
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      WriteFile(dir_.file(std::string("Lager") + ext), std::string("alt") + ext);
      WriteFile(SourceFolder() + "/Neu" + ext, std::string("neu") + ext);
    }
  }
  std::string SourceFolder() const { return GetParam().BesideTable ? dir_.path() : other_.path(); }

  testkit::TempDir dir_;
  testkit::TempDir other_;
};

TEST_P(TableSwapTest, AnotherProcessNeverTakesARunningStagingForLeftovers) {
  TDataEngine engine;
  auto plan = testkit::InstallFaultFiles(engine);
  struct Look {
    std::string Event;
    std::string Recovery;
    std::vector<std::string> Before;
    std::vector<std::string> After;
  };
  std::vector<Look> looks;
  plan->SetWatcher([&](testkit::FaultOp Op, const std::string& FileName) {
    if (Op == testkit::FaultOp::Read || Op == testkit::FaultOp::Write) return;
    Look look;
    look.Event = std::to_string(static_cast<int>(Op)) + " " + FileName;
    look.Before = FolderListing(dir_.path());
    look.Recovery = RecoverInAnotherProcess(dir_.path());
    look.After = FolderListing(dir_.path());
    looks.push_back(std::move(look));
  });
  {
    TTableStager stager(engine, dir_.path() + "/", "Lager", false, TSwapMode::Aside);
    stager.CopyTableFiles(SourceFolder() + "/Neu", false, true);
    stager.Stage();
    stager.Swap();
  }
  plan->SetWatcher({});

  ASSERT_FALSE(looks.empty());
  // Once the new files have arrived, the old ones set aside are leftovers
  // anybody may remove; before, the swap is running.
  for (const Look& look : looks) {
    SCOPED_TRACE(look.Event);
    if (std::any_of(look.Before.begin(), look.Before.end(), IsIncomingFileOfLager)) {
      EXPECT_EQ(look.Recovery, "running");
      EXPECT_EQ(look.After, look.Before);
    } else {
      EXPECT_EQ(WithoutAsides(look.After), WithoutAsides(look.Before));
    }
  }
  for (const char* ext : {".dat", ".idx", ".blb"})
    EXPECT_EQ(ReadFile(dir_.file(std::string("Lager") + ext)), std::string("neu") + ext) << ext;
  const std::vector<std::string> left = FolderListing(dir_.path());
  EXPECT_FALSE(std::any_of(left.begin(), left.end(), IsSwapFileOfLager));
}

INSTANTIATE_TEST_SUITE_P(Sources, TableSwapTest,
                         ::testing::Values(StagingSource{"CopiedFromAnotherFolder", false},
                                           StagingSource{"MovedWithinTheFolder", true}),
                         [](const ::testing::TestParamInfo<StagingSource>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
}  // namespace nimbra
