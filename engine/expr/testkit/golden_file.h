// Golden text files of the expression tests. The files live in the
// directory NIMBRA_EXPR_GOLDEN_DIR names; with NIMBRA_UPDATE_GOLDENS=1 the
// check rewrites the file instead of comparing, so a change shows as a diff
// in the working copy.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace nimbra::exprtest {

testing::AssertionResult MatchesGoldenFile(std::string_view FileName, const std::string& Actual);

}  // namespace nimbra::exprtest

#define EXPECT_GOLDEN_FILE(name, actual) \
  EXPECT_TRUE(::nimbra::exprtest::MatchesGoldenFile((name), (actual)))
