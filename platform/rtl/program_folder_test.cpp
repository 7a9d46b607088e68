#include "platform/rtl/program_folder.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace plat {
namespace {

// The folder holds this very binary, whatever the working directory.
TEST(RunningProgramFolder, HoldsTheRunningBinary) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(std::filesystem::path(folder).is_absolute()) << folder;
  EXPECT_TRUE(std::filesystem::exists(folder + "rtl_tests")) << folder;
}

}  // namespace
}  // namespace plat
