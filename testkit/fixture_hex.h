// Hex fixture files: a whole binary file as readable text, for golden
// comparisons of table files. Format, one item per line:
//   # comment                   (ignored)
//   size N                      the file's length in bytes (decimal)
//   OFFSET: HH HH ... HH        16 bytes at the hex OFFSET (fewer at the end)
// Lines whose bytes are all zero are left out, so the mostly-zero definition
// areas and block tails cost nothing.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace testkit {

std::string ToFixtureHex(const std::string& Bytes, const std::string& Comment);
// The bytes; fails the test on a malformed line.
std::string FromFixtureHex(const std::string& Text);

// Bytes compared with the fixture file Dir/Name (Dir from the environment
// variable NIMBRA_FIXTURE_DIR). With NIMBRA_UPDATE_GOLDENS=1 the file is
// written instead.
testing::AssertionResult MatchesFixtureHex(const std::string& Name, const std::string& Bytes,
                                           const std::string& Comment);

}  // namespace testkit
