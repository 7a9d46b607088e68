/*
 * Runs the shared utilities on small inputs with fixed expected results. The settings test works
 * on real files in a temporary directory, the folder test on overridden environment variables, and
 * the others on plain values. The table-driven tests use EXPECT, so a failing case prints its
 * label or input and the remaining cases still run.
 */
#include "app/core/vlm_globals.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

// Only the folder varies: each case expects the file name of def, Hammerlook.ini, behind its own
// folder. The program folder is created first because Pfad.ini is written into it.
TEST(VlmGlobals, ResolveSettingsPathFollowsPfadIni) {
  testkit::TempDir dir;
  const std::string program = dir.path() + "/prog/";
  const std::string def = dir.path() + "/data/Velmora/Hammerlook Pro/Hammerlook.ini";
  const std::string def_folder = dir.path() + "/data/Velmora/Hammerlook Pro/";
  std::filesystem::create_directories(program);
  struct Case {
    const char* label;
    std::optional<std::string> pfad;  // nullopt: no Pfad.ini
    std::string expected_folder;
  } cases[] = {
      {"none", std::nullopt, def_folder},
      {"star", "[Pfad]\nIni=*\n", program},
      {"star backslash", "[Pfad]\r\nIni=*\\\r\n", program},
      {"star backslash sub", "[Pfad]\nIni=*\\Sub\n", program + "Sub/"},
      {"star slash sub", "[Pfad]\nIni=*/Sub\n", program + "Sub/"},
      {"absolute", "[Pfad]\nIni=/srv/daten\n", "/srv/daten/"},
      {"missing key", "[Pfad]\nOther=1\n", def_folder},
      {"empty value", "[Pfad]\nIni=\n", def_folder},
      {"relative", "[Pfad]\nIni=daten\n", def_folder},
      {"drive letter", "[Pfad]\nIni=D:\\Daten\n", def_folder},
      {"cp1252", "[Pfad]\nIni=/srv/M\xFCller\n", "/srv/M\xC3\xBCller/"},
      {"utf8", "[Pfad]\nIni=/srv/M\xC3\xBCller/\n", "/srv/M\xC3\xBCller/"},
  };
  for (const Case& c : cases) {
    // Clears the file of the previous case, so that no case depends on an earlier one. remove does
    // not fail when there is no such file, as in the first round.
    std::filesystem::remove(program + "Pfad.ini");
    if (c.pfad) testkit::WriteFile(program + "Pfad.ini", *c.pfad);
    EXPECT_EQ(ResolveSettingsPath(def, program), c.expected_folder + "Hammerlook.ini") << c.label;
  }
}

TEST(VlmGlobals, SpecialAndTempFolders) {
  {
    testkit::ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
    EXPECT_EQ(GetSpecialFolderPath(kCsidlAppData), "/x/data");
  }
  {
    // A relative XDG_DATA_HOME is passed over, so the result is built from HOME.
    testkit::ScopedEnv xdg("XDG_DATA_HOME", "relative");
    testkit::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(GetSpecialFolderPath(kCsidlAppData), "/home/u/.local/share");
    EXPECT_EQ(GetSpecialFolderPath(5), "");
  }
  {
    testkit::ScopedEnv tmp("TMPDIR", "/var/t");
    EXPECT_EQ(GetTempFolderPath(), "/var/t/");
  }
  {
    testkit::ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(GetTempFolderPath(), "/tmp/");
  }
  EXPECT_EQ(AppendBackslash(""), "");
  EXPECT_EQ(AppendBackslash("/a"), "/a/");
  EXPECT_EQ(AppendBackslash("/a/"), "/a/");
}

TEST(VlmGlobals, GroupThousands) {
  plat::GermanLocale locale;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"1234567", "1.234.567"}, {"123", "123"},       {"1234", "1.234"},
               {"123456", "123.456"},    {"-123456", "-123.456"}, {"1234567,891", "1.234.567,891"},
               {"-1234,5", "-1.234,5"},  {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(GroupThousands(c.in, locale), c.out) << c.in;
}

TEST(VlmGlobals, ExtractFieldCountsCodePoints) {
  EXPECT_EQ(ExtractField("Deutschland (DE)", U'(', 0), "");
  EXPECT_EQ(ExtractField("Deutschland (DE)", U'(', 1), "Deutschland ");
  EXPECT_EQ(ExtractField("Deutschland (DE)", U'(', 2), "DE)");
  EXPECT_EQ(ExtractField("Deutschland (DE)", U'(', 3), "");
  // The separator takes two bytes in UTF-8 but counts as one code point. The literals are split
  // because b and c would otherwise be read as further digits of the hex escape.
  EXPECT_EQ(ExtractField("a\xC3\xA4" "b\xC3\xA4" "c", U'\u00E4', 3), "c");
}

TEST(VlmGlobals, HexToInt64Wraps) {
  EXPECT_EQ(HexToInt64("1f"), 31);
  // G adds 0 but still takes up a place: 0 * 16 + 1 = 1.
  EXPECT_EQ(HexToInt64("G1"), 1);
  // Sixteen F digits sum to 2^64 - 1, which is -1 as a signed 64-bit value.
  EXPECT_EQ(HexToInt64("FFFFFFFFFFFFFFFF"), -1);
  // A seventeenth digit's weight has wrapped to 0.
  EXPECT_EQ(HexToInt64("10000000000000001"), 1);
  EXPECT_EQ(HexToInt64(""), 0);
}

TEST(VlmGlobals, NewGuidStringForm) {
  std::string guid = NewGuidString();
  // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 9, 14, 19 and 24 and the closing brace at
  // 37. ASSERT ends the test on any other length, before those fixed positions are compared.
  ASSERT_EQ(guid.size(), 38u);
  for (size_t i = 0; i < guid.size(); ++i) {
    char c = guid[i];
    if (i == 0) EXPECT_EQ(c, '{');
    else if (i == 37) EXPECT_EQ(c, '}');
    else if (i == 9 || i == 14 || i == 19 || i == 24) EXPECT_EQ(c, '-') << i;
    else EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << guid;
  }
  EXPECT_NE(guid, NewGuidString());
}

TEST(VlmGlobals, ReplaceRepeatedAlwaysEnds) {
  EXPECT_EQ(ReplaceRepeated("a    b", "  ", " "), "a b");
  EXPECT_EQ(ReplaceRepeated("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceRepeated("a-b", "-", "--"), "a--b");   // would grow forever
  EXPECT_EQ(ReplaceRepeated("aXb", "X", "YXY"), "aYXYb");
  // One pass gives xx, the next gives x, and a third finds nothing to change.
  EXPECT_EQ(ReplaceRepeated("xxxx", "xx", "x"), "x");
  EXPECT_EQ(ReplaceRepeated("ab", "ab", "ba"), "ba");  // length never changes, still ends
}

TEST(VlmGlobals, VersionTable) {
  EXPECT_EQ(GetVersionInfoString("Productname"), "Hammerlook Pro");
  EXPECT_EQ(GetVersionInfoString("ProductVersion"), GetVersionInfoString("PRODUCTVERSION"));
  EXPECT_NE(GetVersionInfoString("ProductVersion"), "Undefiniert");
  EXPECT_EQ(GetVersionInfoString("NoSuchKey"), "Undefiniert");
}

// The bottom limit is 1040, from the work area, not 1080. "too wide": 100 + 3000 = 3100 passes
// 1920, so the width becomes 1024 and left 896. "too low": 900 + 600 = 1500 passes 1040, so the
// height becomes 700 and top 340.
TEST(VlmGlobals, PlacementClamp) {
  const Monitor one{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
  const Monitor left{{-1280, 0, 0, 1024}, {-1280, 0, 0, 984}};
  struct Case {
    const char* label;
    std::vector<Monitor> monitors;
    Placement stored;
    Placement expected;
  } cases[] = {
      {"left -5000", {one}, {-5000, 10, 800, 600}, {0, 10, 800, 600}},
      {"two monitors keep left", {left, one}, {-1000, 10, 800, 600}, {-1000, 10, 800, 600}},
      {"too wide", {one}, {100, 10, 3000, 600}, {1920 - 1024, 10, 1024, 600}},
      {"too low", {one}, {10, 900, 800, 600}, {10, 1040 - 700, 800, 700}},
  };
  for (const Case& c : cases) {
    Rect limits = WorkAreaLimits(c.monitors);
    EXPECT_EQ(ClampPlacement(c.stored, limits, 1024, 700), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace hammerlook
