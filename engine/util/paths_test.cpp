/*
 * Runs the path routines over literals written with backslashes, once as they stand and once with
 * each backslash turned into a slash. P() applies the current parameter to inputs and expected
 * values alike, so one line checks both forms. The conversion test stands outside the
 * parameterized cases because its input mixes both delimiters.
 */
#include "engine/util/paths.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// Every case holds with "\" and with "/".
std::string Slash(std::string s, char delimiter) {
  for (auto& c : s)
    if (c == '\\') c = delimiter;
  return s;
}

class PathsTest : public testing::TestWithParam<char> {
 protected:
  std::string P(const std::string& s) const { return Slash(s, GetParam()); }
};

TEST_P(PathsTest, FileExtensions) {
  EXPECT_EQ(RemoveFileExt(P("C:\\data.dir\\orders"), ""), P("C:\\data.dir\\orders"));
  EXPECT_EQ(RemoveFileExt("orders.DAT", ".dat"), "orders");
  // The extension is not the one asked for, so the name comes back whole.
  EXPECT_EQ(RemoveFileExt("orders.DAT", ".idx"), "orders.DAT");
  EXPECT_EQ(RemoveFileExt(P("\\db\\orders.dat"), ""), P("\\db\\orders"));
  EXPECT_EQ(AddFileExt("orders", ".dat", ".dat"), "orders.dat");
  EXPECT_EQ(AddFileExt("orders.dat", ".dat", ".dat"), "orders.dat");
  EXPECT_EQ(AddFileExt(" orders.DAT ", ".dat", ".idx"), "orders.idx");
  // The only dot lies in the directory part, so ".idx" is appended and nothing is replaced.
  EXPECT_EQ(AddFileExt(P("a.b\\orders"), ".dat", ".idx"), P("a.b\\orders.idx"));
  EXPECT_EQ(ExtractTableName(P("\\db\\Orders.dat"), ".dat"), "Orders");
  EXPECT_EQ(ExtractTableName("Orders", ".dat"), "Orders");
}

TEST_P(PathsTest, Delimiters) {
  // The appended delimiter is "/" even after backslashes, so it is kept outside P().
  EXPECT_EQ(AddTrailingBackslash(P(" \\db ")), P("\\db") + "/");
  EXPECT_EQ(AddTrailingBackslash(P("\\db\\")), P("\\db\\"));
  EXPECT_EQ(AddTrailingBackslash(""), "");
  EXPECT_EQ(RemoveTrailingBackslash(P("\\db\\\\")), P("\\db\\"));
  EXPECT_EQ(RemoveTrailingBackslash(P("\\")), P("\\"));
  EXPECT_EQ(RemoveTrailingBackslashes(P("\\db\\\\")), P("\\db"));
  EXPECT_EQ(RemoveTrailingBackslashes(P("\\\\")), P("\\"));
  EXPECT_EQ(RemoveLeadingBackslash(P("\\\\db")), P("\\db"));
  EXPECT_EQ(RemoveLeadingBackslashes(P("\\\\db")), "db");
  EXPECT_EQ(StripBackslashes(P(" \\\\db\\ ")), "db");
  EXPECT_FALSE(ContainsPath("Sales"));
  EXPECT_TRUE(ContainsPath(P(".\\Sales")));
  // A drive colon is enough to make a name a path, even without a slash.
  EXPECT_TRUE(ContainsPath("C:Sales"));
  EXPECT_TRUE(IsMemoryDatabase(P(" \\MEMORY\\ ")));
  EXPECT_FALSE(IsMemoryDatabase("Memory2"));
}

// TEST_P cases run only through an instantiation; this one runs each of them twice, once per
// delimiter.
INSTANTIATE_TEST_SUITE_P(BothDelimiters, PathsTest, testing::Values('\\', '/'));

TEST(PathsTest, ConvertsDelimiters) {
  EXPECT_EQ(ConvertPathDelimiters("C:\\a/b\\c"), "C:/a/b/c");
  EXPECT_EQ(PathDelimiter(), "/");
  EXPECT_EQ(AltPathDelimiter(), "\\");
}

}  // namespace
}  // namespace nimbra
