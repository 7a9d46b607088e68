/*
 * Checks the settings file at two levels: the exact bytes or text it produces, and the values read
 * back from prepared content. Input files are written directly in a temporary directory, so that
 * malformed bytes, bad dates and odd numbers can be fed in. The placement test uses fixed limits
 * and a fixed current window.
 */
#include "app/core/vlm_ini_file.h"

#include <gtest/gtest.h>

#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

TEST(VlmIniFile, StoresUtf8BytesAndReadsThemBack) {
  testkit::TempDir dir;
  const std::string path = dir.file("h.ini");
  {
    TvlmIniFile ini(path);
    ini.WriteString("S", "A", "\xC3\xA4");      // ä
    ini.WriteString("S", "B", "\xC3\x9F");      // ß
    ini.WriteString("S", "C", "\xE2\x82\xAC");  // €
    // The quotes belong to the value and must survive the round trip. The literal is split because
    // f would otherwise extend the hex escape.
    ini.WriteString("S", "Q", "\"VW K\xC3\xA4" "fer\"");
    ini.UpdateFile();
  }
  EXPECT_EQ(testkit::ReadFile(path),
            "[S]\nA=\xC3\xA4\nB=\xC3\x9F\nC=\xE2\x82\xAC\nQ=\"VW K\xC3\xA4" "fer\"\n");
  TvlmIniFile back(path);
  EXPECT_EQ(back.ReadString("S", "C", ""), "\xE2\x82\xAC");
  EXPECT_EQ(back.ReadString("S", "Q", ""), "\"VW K\xC3\xA4" "fer\"");
}

TEST(VlmIniFile, InvalidUtf8IsReadAsCp1252AndDefaultsPassUnchanged) {
  testkit::TempDir dir;
  // FC followed by l is not valid UTF-8, so the whole value is converted as cp1252, where 80 is
  // the euro sign.
  testkit::WriteFile(dir.file("h.ini"), "[S]\nA=M\xFCller \x80\n");
  TvlmIniFile ini(dir.file("h.ini"));
  EXPECT_EQ(ini.ReadString("S", "A", ""), "M\xC3\xBCller \xE2\x82\xAC");
  EXPECT_EQ(ini.ReadString("S", "missing", "\xC3\xA4"), "\xC3\xA4");
}

TEST(VlmIniFile, DatesUseTheGermanFormsAndBadTextGivesTheDefault) {
  testkit::TempDir dir;
  testkit::WriteFile(dir.file("d.ini"),
                     "[D]\nOnlyDate=05.06.2026\nBad=2026-06-05\nFull=05.06.2026 07:08:09\n");
  TvlmIniFile ini(dir.file("d.ini"));
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("D", "OnlyDate", -1), plat::EncodeDate(2026, 6, 5));
  // The year-first form does not parse; the default of -1 cannot be mistaken for the date in the
  // text.
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("D", "Bad", -1), -1);
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("D", "Missing", 7), 7);
  EXPECT_DOUBLE_EQ(ini.ReadDate("D", "Full", -1), plat::EncodeDate(2026, 6, 5));
  ini.WriteDateTime("D", "W", plat::EncodeDate(2026, 1, 2) + plat::EncodeTime(3, 4, 5, 0));
  // The added 0.5 is noon, which the date form leaves out.
  ini.WriteDate("D", "V", plat::EncodeDate(2026, 1, 2) + 0.5);
  EXPECT_EQ(ini.ReadString("D", "W", ""), "02.01.2026 03:04:05");
  EXPECT_EQ(ini.ReadString("D", "V", ""), "02.01.2026");
}

TEST(VlmIniFile, PlacementIgnoresAStoredMinimiseAndRestoresMaximised) {
  testkit::TempDir dir;
  const Rect limits{0, 0, 1920, 1040};
  const Placement current{50, 50, 1024, 700, WindowState::Normal};
  struct Case {
    const char* stored;
    Placement expected;
  } cases[] = {
      {"[F]\nLeft=-5000\nTop=20\nWidth=800\nHeight=600\nWindowState=0\n",
       {0, 20, 800, 600, WindowState::Normal}},
      {"[F]\nLeft=10\nTop=20\nWidth=800\nHeight=600\nWindowState=1\n",
       {10, 20, 800, 600, WindowState::Normal}},
      {"[F]\nWindowState=2\n", {0, 0, 1024, 700, WindowState::Maximized}},
      {"[F]\nWidth=x\nWindowState=9\n", {0, 0, 1024, 700, WindowState::Normal}},
  };
  // With no position stored, the third case falls back to 0,0 and the current size. In the last, x
  // is no number and 9 no accepted state, so width and state come from current.
  for (const Case& c : cases) {
    testkit::WriteFile(dir.file("p.ini"), c.stored);
    TvlmIniFile ini(dir.file("p.ini"));
    EXPECT_EQ(RestoreFormPlacement(ini, "F", current, limits, true), c.expected) << c.stored;
  }
  TvlmIniFile out(dir.file("o.ini"));
  SaveFormPlacement(out, "F", {1, 2, 3, 4, WindowState::Maximized});
  EXPECT_EQ(out.Text(), "[F]\nWindowState=2\n");
  // Works on the same object, so WindowState is rewritten in place and the four position keys are
  // added behind it.
  SaveFormPlacement(out, "F", {1, 2, 3, 4, WindowState::Normal});
  EXPECT_EQ(out.Text(), "[F]\nWindowState=0\nLeft=1\nTop=2\nWidth=3\nHeight=4\n");
}

}  // namespace
}  // namespace hammerlook
